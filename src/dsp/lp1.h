#pragma once
// cv_lp1: trapezoidal (bilinear) one-pole low-pass, dy/dt = 2 pi fc (u - y),
// prewarped at w; here w follows the cutoff, so the filter is exact at fc.
// With g = t fc / w, t = tan(pi w / fs), the difference e = u - y obeys
//   e = ((u - y_prev) - g e_prev) / (1 + g).
// The state keeps v = fc e rather than e. cv_allpass1 turns it into the
// first-order all-pass 2 y - u (90 degrees at fc). One Lp1Coeffs serves any
// number of Lp1State; cutoff and prewarp glide through a 5 ms sticky smoother.
// In float a constant input settles only to within about ulp (1 + t) / (4 t)
// of itself (1e-5 relative for 20 Hz at 48 kHz): there a step of e no longer
// moves y.

#include <cstdint>

#include "dsp/fastmath.h"
#include "dsp/smoother.h"

struct Lp1Coeffs {
    SmootherCoeffs smoother;  // shared by cutoff and prewarp: 5 ms, threshold 0.001
    float cutoff_smoothed;    // fc, Hz
    float warp_smoothed;      // w, Hz
    float pi_div_fs;          // pi / sample rate, s
    float warp_tan;           // t = tan(pi_div_fs * w), argument limited to 0.499 pi
    float coef_a;             // A = w fc / (w + t fc)
    float coef_g;             // G = t fc / (w + t fc)
    float coef_k;             // K = 1 / fc
    float cutoff;             // target cutoff, Hz; written by the owner before each update
    float warp_follow;        // weight with which the prewarp follows the cutoff; 1
    float warp_freq;          // fixed prewarp, Hz, for the part warp_follow leaves; 1000
};

struct Lp1State {
    float out_prev;    // previous low-pass output
    float slope_prev;  // previous v = fc (u - y); carried over unscaled when fc moves
};

// 0.499 pi: keeps t finite (318.34866) for prewarps at or above 0.499 fs.
inline constexpr float cv_lp1_tan_arg_max = std::bit_cast<float>(0x3FC8A8E9u);  // 1.5676547

inline void cv_lp1_do_update_coeffs(Lp1Coeffs* c, bool force);

inline void cv_lp1_defaults(Lp1Coeffs* c) {
    cv_smoother_defaults(&c->smoother);
    cv_smoother_set_time_constant(&c->smoother, 0.005f);
    cv_smoother_set_threshold(&c->smoother, 0.001f);
    c->cutoff = 1000.0f;
    c->warp_follow = 1.0f;
    c->warp_freq = 1000.0f;
}

inline void cv_lp1_use_sample_rate(Lp1Coeffs* c, float fs_hz) {
    cv_smoother_use_sample_rate(&c->smoother, fs_hz);
    c->pi_div_fs = cv_fastmath_pi / fs_hz;
}

inline float cv_lp1_warp_target(const Lp1Coeffs* c) {
    return (c->cutoff - c->warp_freq) * c->warp_follow + c->warp_freq;
}

// Starts both smoothed values on their targets: no glide after a reset.
inline void cv_lp1_prime(Lp1Coeffs* c) {
    cv_smoother_compute(&c->smoother);
    c->cutoff_smoothed = c->cutoff;
    c->warp_smoothed = cv_lp1_warp_target(c);
    cv_lp1_do_update_coeffs(c, true);
}

// Once per sample after the owner wrote cutoff (force clear), or from prime
// (force set). Does nothing while both smoothed values sit on their targets:
// the tangent is redone only when w moved, K only when fc moved.
inline void cv_lp1_do_update_coeffs(Lp1Coeffs* c, bool force) {
    const float warp_target = cv_lp1_warp_target(c);
    const bool warp_moves = !(c->warp_smoothed == warp_target);
    const bool cutoff_moves = force || !(c->cutoff == c->cutoff_smoothed);
    if (!warp_moves && !cutoff_moves) {
        return;
    }
    if (warp_moves || force) {
        cv_smoother_tick_sticky(&c->smoother, warp_target, &c->warp_smoothed);
        float x = c->pi_div_fs * c->warp_smoothed;
        if (!(x < cv_lp1_tan_arg_max)) {
            x = cv_lp1_tan_arg_max;
        }
        c->warp_tan = cv_fastmath_tan(x);
    }
    if (cutoff_moves) {
        cv_smoother_tick_sticky(&c->smoother, c->cutoff, &c->cutoff_smoothed);
        c->coef_k = cv_fastmath_reciprocal(c->cutoff_smoothed);
    }
    const float fc = c->cutoff_smoothed;
    const float w = c->warp_smoothed;
    const float t = c->warp_tan;
    const float d = fc * t + w;
    const float q = cv_fastmath_reciprocal(d) * fc;
    c->coef_a = q * w;
    c->coef_g = q * t;
}

inline float cv_lp1_tick(const Lp1Coeffs* c, Lp1State* s, float u) {
    const float v = (u - s->out_prev) * c->coef_a - s->slope_prev * c->coef_g;
    const float y = u - v * c->coef_k;
    s->out_prev = y;
    s->slope_prev = v;
    return y;
}

inline float cv_allpass1_tick(const Lp1Coeffs* c, Lp1State* s, float u) {
    const float y = cv_lp1_tick(c, s, u);
    return (y + y) - u;
}
