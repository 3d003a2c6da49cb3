#pragma once
// cv_lfo: phase accumulator in turns through the fast sine, output in [-1, 1].
// At 48 kHz and 1 Hz the increment is 1/48000 turn: one cycle per 48000
// samples. Amplitude and offset belong to the owner (the phaser).

#include <cstdint>
#include <limits>

#include "dsp/fastmath.h"
#include "dsp/smoother.h"

struct LfoCoeffs {
    SmootherCoeffs smoother;   // of the increment; time constant 0, so it passes through
    float increment_smoothed;  // that smoother's state: the increment of the last sample
    float sample_period;       // 1 / sample rate, s
    float increment_target;    // sample_period * rate, turns per sample
    float rate;                // Hz; written by the owner, applied at the next refresh
    float increment_min;       // turns per sample; -inf
    float increment_max;       // turns per sample; +inf
    float rate_applied;        // Hz; the rate increment_target was computed from
};

struct LfoState {
    float phase;  // turns, [0, 1)
};

inline void cv_lfo_defaults(LfoCoeffs* c) {
    cv_smoother_defaults(&c->smoother);
    c->rate = 1.0f;
    c->increment_min = -std::numeric_limits<float>::infinity();
    c->increment_max = std::numeric_limits<float>::infinity();
}

inline void cv_lfo_use_sample_rate(LfoCoeffs* c, float fs_hz) {
    cv_smoother_use_sample_rate(&c->smoother, fs_hz);
    c->sample_period = 1.0f / fs_hz;
}

// Restarts at phase 0, whose output is 0.
inline void cv_lfo_prime(LfoCoeffs* c, LfoState* s) {
    cv_smoother_compute(&c->smoother);
    c->increment_target = c->sample_period * c->rate;
    c->rate_applied = c->rate;
    c->increment_smoothed = c->increment_target;
    s->phase = 0.0f;
}

// Once per block, before its samples: a rate written since takes effect here.
inline void cv_lfo_refresh(LfoCoeffs* c) {
    cv_smoother_refresh(&c->smoother);
    if (!(c->rate == c->rate_applied)) {
        c->rate_applied = c->rate;
        c->increment_target = c->sample_period * c->rate;
    }
}

// The phase step from the smoothed increment. Increments below 6e-8 turn
// (0.01 Hz above about 166.7 kHz) are taken as 0: the phase stops and the
// output holds.
inline float cv_lfo_limit_increment(const LfoCoeffs* c, float smoothed) {
    constexpr float smallest_increment = std::bit_cast<float>(0x3380D959u);  // 6e-8
    float i = smoothed < c->increment_min ? c->increment_min : smoothed;
    i = i > c->increment_max ? c->increment_max : i;
    if (cv_fastmath_abs(i) < smallest_increment) {
        i = 0.0f;
    }
    return i;
}

// Advances first, so the first tick after prime gives the sine of one
// increment.
inline float cv_lfo_tick(LfoCoeffs* c, LfoState* s) {
    const float i =
        cv_lfo_limit_increment(c, cv_smoother_tick(&c->smoother, c->increment_target, &c->increment_smoothed));
    s->phase = cv_fastmath_fraction(s->phase + i);
    return cv_fastmath_sin_turns(s->phase);
}
