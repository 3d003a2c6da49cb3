/*
 * Sweeps the cutoff of four first-order all-pass stages with a sine LFO, in octaves around a
 * center, and adds the dry input to the chain's output. The constructor sets the coefficients
 * straight to their targets and clears the histories. After that each sample advances the phase,
 * lets the shared coefficients glide, then runs the stages. A changed rate is picked up at the
 * start of process, amount and center at the next sample. Even an algebraically equal
 * rearrangement of the float operations can change output bits.
 */
#include "plain_phaser.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t patternOf(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float fromPattern(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Subtracting the bit pattern roughly negates the exponent, which gives a first guess; each Newton
// step then squares its relative error. What error remains tends to be on the low side, so 1 / x
// is no substitute.
float reciprocal(float x) {
    float r = fromPattern(0x7EF0E840u - patternOf(x));
    for (int step = 0; step < 2; ++step) {
        r = 2.0f * r - x * r * r;
    }
    return r;
}

// Exact floor, keeping -0 and integers as they are.
float floorOf(float x) {
    if (std::fabs(x) >= 8388608.0f) {
        return x;
    }
    float t = static_cast<float>(static_cast<int32_t>(x));
    if (t == x) {
        return x;
    }
    if (t > x) {
        t -= 1.0f;
    }
    return t;
}

// Takes an angle in turns and folds it onto a quarter wave. For x = 0.25, u is -0.5 and w is 0, so
// y is half pi, the polynomial gives about 1, and the negative u makes the result positive.
float sinTurns(float x) {
    const float half_pi = 1.57079637f;
    const float p = x - floorOf(x);
    const float u = 2.0f * p - 1.0f;
    const float sign = std::signbit(u) ? -1.0f : 1.0f;
    const float w = std::fabs(2.0f * std::fabs(u) - 1.0f);
    const float y = half_pi - w * half_pi;
    const float r = (-0.05738534f - y * 0.11073982f) * (y * y) + y;
    return -sign * r;
}

float tanOf(float radians) {
    const float turns = radians * 0.15915494f;
    return sinTurns(turns) * reciprocal(sinTurns(turns + 0.25f));
}

float exp2Of(float x) {
    if (x < -126.0f) {
        return 0.0f;
    }
    int32_t i = static_cast<int32_t>(x);
    // -0 comes here too: i = -1 and f = 1 give 0.5 + 0.5 = 1. Negative integers work the same way:
    // -1 gives i = -2 and 0.25 + 0.25 = 0.5.
    if (std::signbit(x)) {
        i -= 1;
    }
    const float f = x - static_cast<float>(i);
    const float p = i == -127 ? 0.0f : std::ldexp(1.0f, i);
    return ((0.07944154f * f + 0.22741129f) * f + 0.6931472f) * (f * p) + p;
}

float glide(float from, float to, float coefficient) {
    const float threshold_sq = 0.001f * 0.001f;
    const float y = (from - to) * coefficient + to;
    const float off = y - to;
    // Landing exactly on the target is what lets updateFilter skip its work once nothing moves.
    // Squaring both sides makes the test work for either sign.
    return off * off <= threshold_sq * to * to ? to : y;
}

// With follow at 1 this returns the cutoff, except that going through 1000 can round it. Returning
// the cutoff directly would lose that rounding.
float prewarpOf(float cutoff) {
    const float fixed = 1000.0f;
    const float follow = 1.0f;
    return (cutoff - fixed) * follow + fixed;
}

}  // namespace

PlainPhaser::PlainPhaser(float fs_hz, float rate_hz, float amount_octaves, float center_hz)
    : fs_(fs_hz), rate_(rate_hz), amount_(amount_octaves), center_(center_hz) {
    const float fs_over_2pi = fs_ * 0.15915494f;
    const float smoothing_cutoff = 0.15915494f * reciprocal(0.005f);
    smoothing_ = reciprocal(smoothing_cutoff + fs_over_2pi) * fs_over_2pi;

    rate_in_use_ = rate_;
    increment_ = (1.0f / fs_) * rate_;
    phase_ = 0.0f;

    fc_ = std::fmin(center_, 40.0f * fs_);
    w_ = prewarpOf(fc_);
    // The cap holds the angle just below half pi, where the cosine in tanOf reaches 0. It takes
    // effect from about 0.499 of the sample rate.
    const float x = std::fmin(3.14159274f / fs_ * w_, 1.5676547f);
    t_ = tanOf(x);
    k_ = reciprocal(fc_);
    const float q = reciprocal(fc_ * t_ + w_) * fc_;
    a_ = q * w_;
    g_ = q * t_;

    for (int s = 0; s < 4; ++s) {
        y_[s] = 0.0f;
        v_[s] = 0.0f;
    }
}

void PlainPhaser::setParameter(uint64_t index, float value) {
    if (index == 0) {
        rate_ = value;
    } else if (index == 1) {
        amount_ = value;
    } else if (index == 2) {
        center_ = value;
    }
}

void PlainPhaser::process(const float* in, float* out, int n) {
    if (rate_ != rate_in_use_) {
        rate_in_use_ = rate_;
        increment_ = (1.0f / fs_) * rate_;
    }
    for (int i = 0; i < n; ++i) {
        out[i] = sample(in[i]);
    }
}

void PlainPhaser::updateFilter() {
    // Kept because k_ may be overwritten below, while the bound on g_ needs the reciprocal of the
    // previous cutoff.
    const float k_before = k_;
    // No higher than 40 times the sample rate.
    const float cutoff = std::fmin(center_ * exp2Of(sinTurns(phase_) * amount_), 40.0f * fs_);
    const float prewarp = prewarpOf(cutoff);
    const bool w_moves = w_ != prewarp;
    const bool fc_moves = fc_ != cutoff;
    if (w_moves) {
        w_ = glide(w_, prewarp, smoothing_);
        const float x = std::fmin(3.14159274f / fs_ * w_, 1.5676547f);
        t_ = tanOf(x);
    }
    if (fc_moves) {
        fc_ = glide(fc_, cutoff, smoothing_);
        k_ = reciprocal(fc_);
    }
    if (w_moves || fc_moves) {
        const float q = reciprocal(fc_ * t_ + w_) * fc_;
        a_ = q * w_;
        // The stage's pole (a - g fc') / fc, fc' the cutoff before, no
        // lower than -1.
        g_ = std::fmin(q * t_, (a_ + fc_) * k_before);
    }
}

float PlainPhaser::sample(float x) {
    // Tiny increments count as 0, so the LFO stands still: 0.01 Hz at 384 kHz is only 2.6e-8 per
    // sample.
    const float step = std::fabs(increment_) < 6e-8f ? 0.0f : increment_;
    const float advanced = phase_ + step;
    phase_ = advanced - floorOf(advanced);
    updateFilter();
    float a = x;
    for (int s = 0; s < 4; ++s) {
        const float v = (a - y_[s]) * a_ - v_[s] * g_;
        const float y = a - v * k_;
        y_[s] = y;
        v_[s] = v;
        a = 2.0f * y - a;
    }
    return a + x;
}
