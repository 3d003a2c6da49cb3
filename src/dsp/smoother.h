#pragma once
// cv_smoother: backward-Euler one-pole for control values,
//   y = (y_prev - x) * coeff + x,  coeff = tau fs / (tau fs + 1),
// so a step is 1 - 1/e covered after about tau * fs samples (5 ms at 48 kHz:
// coeff about 0.99584). The owner keeps the state float next to its record;
// one record can drive several states.
//
// The record also keeps a second coefficient (cutoff_alt, coeff_alt) and a threshold
// mode, on purpose: they are the record's as its operations define them, computed and
// stored by the same steps, and the block path reproduces the record field for field
// (tests/dsp/phaser_block_test.cpp compares whole PluginDsp records). No tick reads them;
// taking them out would change no output bit, only that record.

#include <cstdint>
#include <limits>

#include "dsp/fastmath.h"

inline constexpr uint32_t cv_smoother_dirty_cutoff = 1u << 0;
inline constexpr uint32_t cv_smoother_dirty_cutoff_alt = 1u << 1;
inline constexpr uint32_t cv_smoother_dirty_threshold = 1u << 2;

struct SmootherCoeffs {
    float fs_div_2pi;        // sample rate / 2 pi, Hz
    float coeff;             // [0, 1); the only coefficient the ticks use
    float coeff_alt;         // from cutoff_alt like coeff from cutoff; kept on purpose (below)
    float threshold_sq;      // threshold squared
    float cutoff;            // Hz, 1 / (2 pi tau); +inf: no smoothing
    float cutoff_alt;        // Hz, always set together with cutoff; kept on purpose, for coeff_alt
    float threshold;         // relative sticky threshold, dimensionless
    int32_t threshold_mode;  // 0; kept on purpose (below)
    uint32_t dirty;          // cv_smoother_dirty_* settings not yet in the coefficients
};

inline void cv_smoother_defaults(SmootherCoeffs* c) {
    c->cutoff = std::numeric_limits<float>::infinity();
    c->cutoff_alt = std::numeric_limits<float>::infinity();
    c->threshold = 0.0f;
    c->threshold_mode = 0;
    c->dirty = 0xFFFFFFFFu;
}

// tau_s of 0 gives an infinite cutoff through the reciprocal of +0. The fast
// reciprocal makes 5 ms a cutoff of 31.830975 Hz, not 31.830988.
inline void cv_smoother_set_time_constant(SmootherCoeffs* c, float tau_s) {
    c->cutoff = cv_fastmath_one_over_2pi * cv_fastmath_reciprocal(tau_s);
    c->cutoff_alt = c->cutoff;
    c->dirty |= cv_smoother_dirty_cutoff | cv_smoother_dirty_cutoff_alt;
}

inline void cv_smoother_set_threshold(SmootherCoeffs* c, float threshold) {
    c->threshold = threshold;
    c->dirty |= cv_smoother_dirty_threshold;
}

inline void cv_smoother_use_sample_rate(SmootherCoeffs* c, float fs_hz) {
    c->fs_div_2pi = fs_hz * cv_fastmath_one_over_2pi;
}

// Cutoffs above 1e9 / (2 pi) Hz (tau below a nanosecond, infinity included)
// mean no smoothing: exactly 0.
inline float cv_smoother_coeff_of(const SmootherCoeffs* c, float cutoff_hz) {
    constexpr float no_smoothing_above = std::bit_cast<float>(0x4D17C830u);  // 159154944 Hz
    if (cutoff_hz > no_smoothing_above) {
        return 0.0f;
    }
    return cv_fastmath_reciprocal(cutoff_hz + c->fs_div_2pi) * c->fs_div_2pi;
}

// The prime of the smoother; needs fs_div_2pi.
inline void cv_smoother_compute(SmootherCoeffs* c) {
    c->coeff = cv_smoother_coeff_of(c, c->cutoff);
    c->coeff_alt = cv_smoother_coeff_of(c, c->cutoff_alt);
    c->threshold_sq = c->threshold * c->threshold;
    c->dirty = 0;
}

inline void cv_smoother_refresh(SmootherCoeffs* c) {
    if (c->dirty == 0) {
        return;
    }
    if ((c->dirty & cv_smoother_dirty_cutoff) != 0) {
        c->coeff = cv_smoother_coeff_of(c, c->cutoff);
    }
    if ((c->dirty & cv_smoother_dirty_cutoff_alt) != 0) {
        c->coeff_alt = cv_smoother_coeff_of(c, c->cutoff_alt);
    }
    if ((c->dirty & cv_smoother_dirty_threshold) != 0) {
        c->threshold_sq = c->threshold * c->threshold;
    }
    c->dirty = 0;
}

// The smoothing step and the sticky test below are written once over float and the
// lane types of fastmath_lanes.h, with which the block path takes several samples'
// steps at once.
template <class T>
[[gnu::always_inline]] inline T cv_smoother_step(const SmootherCoeffs* c, T state, T target) {
    return (state - target) * c->coeff + target;
}

// Whether a step's value y lies within threshold * |target| of the target; false for a
// NaN. A comparison: a bool, or a lane mask.
template <class T>
[[gnu::always_inline]] inline auto cv_smoother_lands(const SmootherCoeffs* c, T y, T target) {
    return (y - target) * (y - target) <= (c->threshold_sq * target) * target;
}

inline float cv_smoother_tick(const SmootherCoeffs* c, float target, float* state) {
    const float y = cv_smoother_step(c, *state, target);
    *state = y;
    return y;
}

// Lands exactly on the target once within threshold * |target| of it, so that
// an owner testing for equality can stop work; a NaN keeps the step's value.
inline float cv_smoother_tick_sticky(const SmootherCoeffs* c, float target, float* state) {
    float y = cv_smoother_step(c, *state, target);
    if (cv_smoother_lands(c, y, target)) {
        y = target;
    }
    *state = y;
    return y;
}
