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

// The rules of the coefficients and of the step are written once over float and the
// lane types of fastmath_lanes.h, with which the block path computes several samples
// at once.

// 0.499 pi: keeps t finite (318.34866) for prewarps at or above 0.499 fs.
inline constexpr float cv_lp1_tan_arg_max = std::bit_cast<float>(0x3FC8A8E9u);  // 1.5676547

inline void cv_lp1_do_update_coeffs(Lp1Coeffs* c, bool force);

// The prewarp that follows a cutoff.
template <class T>
[[gnu::always_inline]] inline T cv_lp1_warp_of(const Lp1Coeffs* c, T cutoff) {
    return (cutoff - c->warp_freq) * c->warp_follow + c->warp_freq;
}

// The tangent's argument for a prewarp, pi w / fs up to cv_lp1_tan_arg_max.
template <class T>
[[gnu::always_inline]] inline T cv_lp1_tan_arg(const Lp1Coeffs* c, T warp) {
    const T x = c->pi_div_fs * warp;
    return x < cv_lp1_tan_arg_max ? x : cv_lp1_tan_arg_max;
}

// A and G from fc, w and t, G before the pole limit.
template <class T>
[[gnu::always_inline]] inline void cv_lp1_coeffs_of(T fc, T w, T t, T* a, T* g) {
    const T q = cv_fastmath_reciprocal(fc * t + w) * fc;
    *a = q * w;
    *g = q * t;
}

// G, limited so that no stage's pole leaves the unit circle. The tick keeps
// v = fc e (e = u - y) and carries v over unscaled, so a cutoff that moves
// from fc' to fc hands e on with the factor
//   (A - G fc') / fc  =  (1 - t fc' / fc) / (1 + t)   (w = fc),
// (1 - t) / (1 + t) while fc stays. A fall by more than 2 / t of fc in one
// sample takes it below -1, and a fast sweep down through the tangent limit
// (t = 318.35) then multiplies e by nearly the ratio of the cutoffs passed,
// stage after stage, past any bound on the output (tests/stability/
// output_bound.h). The 5 ms smoother falls by at most 1 - coeff a sample,
// so this takes t above 2 / (1 / coeff - 1): 80 at 8 kHz (fc within 0.4 %
// of fs / 2), 222 at 22.05 kHz, and more than the limit from 31.8 kHz up,
// where nothing changes. There G is held to (A + fc) / fc', which puts the
// pole on -1: e keeps its size instead of growing. k_before is 1 / fc', the
// K of the sample before.
template <class T>
[[gnu::always_inline]] inline T cv_lp1_pole_limited_g(T g, T a, T fc, T k_before) {
    const T g_max = (a + fc) * k_before;
    return g_max < g ? g_max : g;
}

// One step of the low-pass on the state (out_prev, slope_prev); gives y.
template <class T>
[[gnu::always_inline]] inline T cv_lp1_step(T a, T g, T k, T* out_prev, T* slope_prev, T u) {
    const T v = (u - *out_prev) * a - *slope_prev * g;
    const T y = u - v * k;
    *out_prev = y;
    *slope_prev = v;
    return y;
}

// The all-pass of the same step: 2 y - u.
template <class T>
[[gnu::always_inline]] inline T cv_allpass1_step(T a, T g, T k, T* out_prev, T* slope_prev, T u) {
    const T y = cv_lp1_step(a, g, k, out_prev, slope_prev, u);
    return (y + y) - u;
}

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

inline float cv_lp1_warp_target(const Lp1Coeffs* c) { return cv_lp1_warp_of(c, c->cutoff); }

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
        c->warp_tan = cv_fastmath_tan(cv_lp1_tan_arg(c, c->warp_smoothed));
    }
    // Prime has no sample before (and no K yet).
    const float k_before = force ? 0.0f : c->coef_k;
    if (cutoff_moves) {
        cv_smoother_tick_sticky(&c->smoother, c->cutoff, &c->cutoff_smoothed);
        c->coef_k = cv_fastmath_reciprocal(c->cutoff_smoothed);
    }
    const float fc = c->cutoff_smoothed;
    float g;
    cv_lp1_coeffs_of(fc, c->warp_smoothed, c->warp_tan, &c->coef_a, &g);
    c->coef_g = force ? g : cv_lp1_pole_limited_g(g, c->coef_a, fc, k_before);
}

inline float cv_lp1_tick(const Lp1Coeffs* c, Lp1State* s, float u) {
    return cv_lp1_step(c->coef_a, c->coef_g, c->coef_k, &s->out_prev, &s->slope_prev, u);
}

inline float cv_allpass1_tick(const Lp1Coeffs* c, Lp1State* s, float u) {
    return cv_allpass1_step(c->coef_a, c->coef_g, c->coef_k, &s->out_prev, &s->slope_prev, u);
}
