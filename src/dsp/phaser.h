#pragma once
// cv_phaser: four all-pass stages on one shared, LFO-swept coefficient record,
// summed with the dry input. The cutoff target is
//   center * 2^(amount * lfo),
// 1.25 Hz to 320 kHz over the parameter ranges; the all-pass tangent limit
// handles targets at or above 0.499 fs. Notches fall where the chain's phase
// shift is an odd multiple of 180 degrees.
//
// Targets are limited to 40 fs, which is 320 kHz at 8 kHz: from 8 kHz up
// nothing changes. Above 0.499 fs a cutoff no longer moves the tangent, only
// the stages' memory, which carries over unscaled, so a slow fall through the
// octaves above the limit builds it up with every octave passed. Below 8 kHz
// more of them lie above it (at 1 Hz all 18 of the range); 40 fs keeps them to
// the 6.3 of 8 kHz, under the bound the tests hold the output to
// (tests/stability/output_bound.h).

#include <cstdint>
#include <limits>

#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/lp1.h"

inline constexpr int cv_phaser_stage_count = 4;

struct PhaserCoeffs {
    LfoCoeffs lfo;       // lfo.rate is the modulation rate, Hz
    LfoState lfo_state;  // kept here: the sweep is part of the coefficient computation
    Lp1Coeffs lp1;       // shared by all stages; cutoff rewritten every sample
    float center;        // Hz; range enforced by the parameter rules, stored as given
    float amount;        // octaves; likewise
    float cutoff_max;    // Hz, 40 fs; the largest cutoff target
};

// The cutoff target for a cutoff asked for; a NaN passes. Over float and the lane
// types of fastmath_lanes.h.
template <class T>
[[gnu::always_inline]] inline T cv_phaser_limit_cutoff(const PhaserCoeffs* c, T cutoff) {
    return c->cutoff_max < cutoff ? c->cutoff_max : cutoff;
}

struct PhaserState {
    Lp1State stage[cv_phaser_stage_count];  // signal history only, in chain order
};

// Rate, center and amount at the parameters' defaults (data/params.cpp), which every
// front also loads over them (param_defaults.h).
inline void cv_phaser_defaults(PhaserCoeffs* c) {
    cv_lfo_defaults(&c->lfo);
    cv_lp1_defaults(&c->lp1);
    c->center = 1000.0f;
    c->amount = 2.0f;
    c->cutoff_max = std::numeric_limits<float>::infinity();  // until a sample rate
}

inline void cv_phaser_use_sample_rate(PhaserCoeffs* c, float fs_hz) {
    cv_lfo_use_sample_rate(&c->lfo, fs_hz);
    cv_lp1_use_sample_rate(&c->lp1, fs_hz);
    c->cutoff_max = 40.0f * fs_hz;
}

// The LFO restarts at phase 0, whose output 0 puts the cutoff on center.
inline void cv_phaser_prime(PhaserCoeffs* c, PhaserState* s) {
    cv_lfo_prime(&c->lfo, &c->lfo_state);
    c->lp1.cutoff = cv_phaser_limit_cutoff(c, c->center);
    cv_lp1_prime(&c->lp1);
    for (Lp1State& stage : s->stage) {
        stage.out_prev = 0.0f;
        stage.slope_prev = 0.0f;
    }
}

// Once per block, after the run: a stage memory that is no longer finite (a
// NaN, an infinity or an overflow came in) would make every later sample NaN,
// so the stages start again from silence, as after prime; the LFO and the
// smoothed coefficients go on. Finite memory is left as it is.
inline void cv_phaser_recover(PhaserState* s) {
    float nan_unless_finite = 0.0f;  // x - x: 0 for a finite x, NaN for the rest
    for (const Lp1State& stage : s->stage) {
        nan_unless_finite += (stage.out_prev - stage.out_prev) + (stage.slope_prev - stage.slope_prev);
    }
    if (nan_unless_finite != 0.0f) {
        *s = PhaserState{};
    }
}

inline void cv_phaser_refresh(PhaserCoeffs* c) { cv_lfo_refresh(&c->lfo); }

inline float cv_phaser_tick(PhaserCoeffs* c, PhaserState* s, float x) {
    const float lfo = cv_lfo_tick(&c->lfo, &c->lfo_state);
    const float octaves = lfo * c->amount;
    c->lp1.cutoff = cv_phaser_limit_cutoff(c, c->center * cv_fastmath_exp2(octaves));
    cv_lp1_do_update_coeffs(&c->lp1, false);
    float a = x;
    for (Lp1State& stage : s->stage) {
        a = cv_allpass1_tick(&c->lp1, &stage, a);
    }
    return a + x;
}

// The definition of a run, one tick after the other; cv_phaser_run
// (phaser_block.h) computes the same faster. Reads each input sample before
// writing its output, so in and out may be the same buffer. n <= 0 still
// refreshes.
inline void cv_phaser_run_per_sample(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n) {
    cv_phaser_refresh(c);
    for (int32_t i = 0; i < n; ++i) {
        out[i] = cv_phaser_tick(c, s, in[i]);
    }
}
