#pragma once
// cv_fastmath_lanes: the fast math of fastmath.h on 4 or 8 samples at once,
// the same single-precision operations in the same order, lane by lane, so
// that every lane has the scalar function's bits. Written with the compilers'
// vector extensions rather than intrinsics so that one text serves SSE2 and
// AVX2: everything is force-inlined, and compiles to whatever instruction set
// the function it lands in targets. Include only where 8-float vectors never
// cross a call (see phaser_block.cpp): the ABI warning for them is off there.

#include <cstdint>
#include <cstring>

#include "dsp/fastmath.h"

typedef float CvF4 __attribute__((vector_size(16)));
typedef int32_t CvI4 __attribute__((vector_size(16)));
typedef uint32_t CvU4 __attribute__((vector_size(16)));
typedef float CvF8 __attribute__((vector_size(32)));
typedef int32_t CvI8 __attribute__((vector_size(32)));
typedef uint32_t CvU8 __attribute__((vector_size(32)));

template <class F>
struct CvLanes;
template <>
struct CvLanes<CvF4> {
    using I = CvI4;  // comparisons give all-ones or zero per lane
    using U = CvU4;
    static constexpr int count = 4;
};
template <>
struct CvLanes<CvF8> {
    using I = CvI8;
    using U = CvU8;
    static constexpr int count = 8;
};

template <class F>
[[gnu::always_inline]] inline F cv_lanes_splat(float x) {
    F v;
    for (int i = 0; i < CvLanes<F>::count; ++i) {
        v[i] = x;
    }
    return v;
}

// Unaligned: the scratch buffers are plain float arrays.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class F>
[[gnu::always_inline]] inline void cv_lanes_store(float* p, F v) {
    std::memcpy(p, &v, sizeof v);
}

template <class F>
[[gnu::always_inline]] inline F cv_lanes_bits_to_float(typename CvLanes<F>::U u) {
    return reinterpret_cast<F>(u);
}

template <class F>
[[gnu::always_inline]] inline typename CvLanes<F>::U cv_lanes_float_to_bits(F x) {
    return reinterpret_cast<typename CvLanes<F>::U>(x);
}

// Lanes of a where mask is set, of b elsewhere; moves bits, computes nothing.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_select(typename CvLanes<F>::I mask, F a, F b) {
    using U = typename CvLanes<F>::U;
    const U m = reinterpret_cast<U>(mask);
    return cv_lanes_bits_to_float<F>((cv_lanes_float_to_bits(a) & m) | (cv_lanes_float_to_bits(b) & ~m));
}

template <class F>
[[gnu::always_inline]] inline F cv_lanes_reciprocal(F x) {
    using U = typename CvLanes<F>::U;
    F r = cv_lanes_bits_to_float<F>(U{} + 0x7EF0E840u - cv_lanes_float_to_bits(x));
    r = (r + r) - (x * r) * r;
    r = (r + r) - (x * r) * r;
    return r;
}

// cv_fastmath_sin_turns for x in [0, 1), +0 included, -0 not: there the
// fraction step gives x itself, so it is left out.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_sin_turns_unit(F x) {
    using U = typename CvLanes<F>::U;
    const U sign = U{} + cv_fastmath_sign_bit;
    const F u = (x + x) - 1.0f;
    const F s = cv_lanes_bits_to_float<F>((cv_lanes_float_to_bits(u) & sign) | 0x3F800000u);
    const F abs_u = cv_lanes_bits_to_float<F>(cv_lanes_float_to_bits(u) & ~sign);
    const F folded = (abs_u + abs_u) - 1.0f;
    const F w = cv_lanes_bits_to_float<F>(cv_lanes_float_to_bits(folded) & ~sign);
    const F y = cv_fastmath_half_pi - w * cv_fastmath_half_pi;
    const F r = (cv_fastmath_sin_c2 - y * cv_fastmath_sin_c3) * (y * y) + y;
    return r * -s;
}

// cv_lanes_sin_turns_unit for x in [0, 0.5): there u is negative, so the
// sign factor -s is +1 and |u| is -u; the steps that change nothing are left
// out.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_sin_turns_half(F x) {
    using U = typename CvLanes<F>::U;
    const F u = (x + x) - 1.0f;
    const F abs_u = -u;
    const F folded = (abs_u + abs_u) - 1.0f;
    const F w = cv_lanes_bits_to_float<F>(cv_lanes_float_to_bits(folded) & ~(U{} + cv_fastmath_sign_bit));
    const F y = cv_fastmath_half_pi - w * cv_fastmath_half_pi;
    return (cv_fastmath_sin_c2 - y * cv_fastmath_sin_c3) * (y * y) + y;
}

// cv_fastmath_tan for x in [0, 0.499 pi], in two halves so that a caller
// can put other work between them: the sine and cosine (both arguments
// then lie in [0, 0.5)), then their quotient.
template <class F>
[[gnu::always_inline]] inline void cv_lanes_tan_parts(F x, F* sine, F* cosine) {
    const F q = x * cv_fastmath_one_over_2pi;
    *sine = cv_lanes_sin_turns_half(q);
    *cosine = cv_lanes_sin_turns_half(q + 0.25f);
}

template <class F>
[[gnu::always_inline]] inline F cv_lanes_tan_of_parts(F sine, F cosine) {
    return sine * cv_lanes_reciprocal(cosine);
}

// cv_fastmath_exp2 for x in [-126, 128): the zero branch below -126 is left
// out.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_exp2(F x) {
    using I = typename CvLanes<F>::I;
    using U = typename CvLanes<F>::U;
    const I i = __builtin_convertvector(x, I) - reinterpret_cast<I>(cv_lanes_float_to_bits(x) >> 31);
    const F f = x - __builtin_convertvector(i, F);
    const F p = cv_lanes_bits_to_float<F>(reinterpret_cast<U>(i + 127) << 23);
    return ((cv_fastmath_exp2_c3 * f + cv_fastmath_exp2_c2) * f + cv_fastmath_exp2_c1) * (f * p) + p;
}
