#pragma once
// A second, deliberately plain implementation of the phaser's arithmetic,
// written on its own rather than from src/dsp: it makes the golden files, and
// the real DSP must match it to the bit. Zero-time-constant smoothing and the
// infinite increment limits, which change no value, are left out.

#include <cstdint>

class PlainPhaser {
public:
    // Init, parameters, sample rate and reset, in the processor's order.
    PlainPhaser(float fs_hz, float rate_hz, float amount_octaves, float center_hz);

    // Index as for pluginDspSetParameter: 0 rate, 1 amount, 2 center.
    void setParameter(uint64_t index, float value);
    void process(const float* in, float* out, int n);

private:
    float sample(float x);
    void updateFilter();

    float fs_;
    float rate_;
    float amount_;
    float center_;
    // LFO
    float increment_;
    float rate_in_use_;
    float phase_;
    // Shared all-pass coefficients
    float smoothing_;
    float fc_;
    float w_;
    float t_;
    float a_;
    float g_;
    float k_;
    // Stage histories
    float y_[4];
    float v_[4];
};
