#pragma once
// cv_fastmath_lanes: the vector types on which the kernels of fastmath.h run 4 or 8
// samples at once, lane by lane with the scalar function's bits, and the few lane
// operations around them. Written with the compilers' vector extensions rather than
// intrinsics so that one text serves SSE2, AVX2 and NEON: everything is force-inlined, and
// compiles to whatever instruction set the function it lands in targets. Include only
// where 8-float vectors never cross a call (see phaser_block.cpp): the ABI warning for
// them is off there.

#include <cstdint>
#include <cstring>

#include "dsp/fastmath.h"

typedef float CvF4 __attribute__((vector_size(16)));
typedef int32_t CvI4 __attribute__((vector_size(16)));
typedef uint32_t CvU4 __attribute__((vector_size(16)));
typedef float CvF8 __attribute__((vector_size(32)));
typedef int32_t CvI8 __attribute__((vector_size(32)));
typedef uint32_t CvU8 __attribute__((vector_size(32)));

// The fast math's bit-level steps lane by lane; comparisons give all-ones or zero per
// lane, in I.
template <class F, class SignedLanes, class UnsignedLanes, int kCount>
struct CvLaneOps {
    using I = SignedLanes;
    using U = UnsignedLanes;
    static constexpr int count = kCount;
    [[gnu::always_inline]] static U bits(F x) { return reinterpret_cast<U>(x); }
    [[gnu::always_inline]] static F from_bits(U u) { return reinterpret_cast<F>(u); }
    [[gnu::always_inline]] static I signed_of(U u) { return reinterpret_cast<I>(u); }
    [[gnu::always_inline]] static U unsigned_of(I i) { return reinterpret_cast<U>(i); }
    [[gnu::always_inline]] static I truncated(F x) { return __builtin_convertvector(x, I); }  // toward zero
    [[gnu::always_inline]] static F converted(I i) { return __builtin_convertvector(i, F); }
};
template <>
struct CvFastmathOps<CvF4> : CvLaneOps<CvF4, CvI4, CvU4, 4> {};
template <>
struct CvFastmathOps<CvF8> : CvLaneOps<CvF8, CvI8, CvU8, 8> {};
template <class F>
using CvLanes = CvFastmathOps<F>;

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

// Lanes of a where mask is set, of b elsewhere; moves bits, computes nothing.
template <class F>
[[gnu::always_inline]] inline F cv_lanes_select(typename CvLanes<F>::I mask, F a, F b) {
    using Ops = CvLanes<F>;
    const typename Ops::U m = Ops::unsigned_of(mask);
    return Ops::from_bits((Ops::bits(a) & m) | (Ops::bits(b) & ~m));
}

// cv_fastmath_tan for x in [0, 0.499 pi], in two halves so that a caller
// can put other work between them: the sine and cosine (both arguments
// then lie in [0, 0.5)), then their quotient.
template <class F>
[[gnu::always_inline]] inline void cv_lanes_tan_parts(F x, F* sine, F* cosine) {
    const F q = x * cv_fastmath_one_over_2pi;
    *sine = cv_fastmath_sin_turns_half(q);
    *cosine = cv_fastmath_sin_turns_half(q + 0.25f);
}

template <class F>
[[gnu::always_inline]] inline F cv_lanes_tan_of_parts(F sine, F cosine) {
    return sine * cv_fastmath_reciprocal(cosine);
}
