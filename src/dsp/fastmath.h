#pragma once
// cv_fastmath: single-precision approximations for the per-sample path.
// No table, no division, no math library; every result is reproducible to the
// bit as long as nothing fuses, reorders or widens (the mireline_fp flags).
// Bit patterns go through std::bit_cast, never through pointer casts.

#include <bit>
#include <cstdint>

inline constexpr float cv_fastmath_pi = std::bit_cast<float>(0x40490FDBu);            // 3.1415927
inline constexpr float cv_fastmath_half_pi = std::bit_cast<float>(0x3FC90FDBu);       // 1.5707964
inline constexpr float cv_fastmath_one_over_2pi = std::bit_cast<float>(0x3E22F983u);  // 0.15915494

inline constexpr uint32_t cv_fastmath_sign_bit = 0x80000000u;

// Polynomial coefficients of the sine (in the folded angle y) and of 2^f.
inline constexpr float cv_fastmath_sin_c2 = std::bit_cast<float>(0xBD6B0CE4u);   // -0.05738534
inline constexpr float cv_fastmath_sin_c3 = std::bit_cast<float>(0x3DE2CB8Fu);   // 0.11073982, negated in use
inline constexpr float cv_fastmath_exp2_c1 = std::bit_cast<float>(0x3F317218u);  // 0.6931472
inline constexpr float cv_fastmath_exp2_c2 = std::bit_cast<float>(0x3E68DE81u);  // 0.22741129
inline constexpr float cv_fastmath_exp2_c3 = std::bit_cast<float>(0x3DA2B23Fu);  // 0.07944154

// The bit-level steps the kernels below take, for float here and for the vector types
// in fastmath_lanes.h: each kernel is written once over both, so that a lane has the
// scalar function's bits by construction.
template <class T>
struct CvFastmathOps;

template <>
struct CvFastmathOps<float> {
    using U = uint32_t;
    using I = int32_t;
    static U bits(float x) { return std::bit_cast<U>(x); }
    static float from_bits(U u) { return std::bit_cast<float>(u); }
    static I signed_of(U u) { return static_cast<I>(u); }
    static U unsigned_of(I i) { return static_cast<U>(i); }
    static I truncated(float x) { return static_cast<I>(x); }  // toward zero
    static float converted(I i) { return static_cast<float>(i); }
};

// |x| by clearing the sign bit.
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_abs(T x) {
    using Ops = CvFastmathOps<T>;
    return Ops::from_bits(Ops::bits(x) & ~cv_fastmath_sign_bit);
}

// 1/x for finite, non-zero x of either sign; relative error at most 1.3e-5.
// +0 gives +inf and -0 gives -inf (the second refinement overflows), which
// the smoother relies on for a time constant of 0.
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_reciprocal(T x) {
    using Ops = CvFastmathOps<T>;
    T r = Ops::from_bits(0x7EF0E840u - Ops::bits(x));
    r = (r + r) - (x * r) * r;
    r = (r + r) - (x * r) * r;
    return r;
}

// Exact floor for every finite x, by masking the fraction bits: no
// float-to-integer conversion.
inline float cv_fastmath_floor(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int32_t biased_exponent = static_cast<int32_t>((bits >> 23) & 0xFFu);
    int32_t fraction_bits = 150 - biased_exponent;  // low bits below the units place
    fraction_bits = fraction_bits < 0 ? 0 : (fraction_bits > 23 ? 23 : fraction_bits);
    const uint32_t mask = biased_exponent < 127 ? cv_fastmath_sign_bit : 0xFFFFFFFFu << fraction_bits;
    const float truncated = std::bit_cast<float>(bits & mask);  // toward zero, signed zero if |x| < 1
    const uint32_t negative_non_integral =
        std::bit_cast<uint32_t>(truncated) & std::bit_cast<uint32_t>(x - truncated) & cv_fastmath_sign_bit;
    return negative_non_integral != 0 ? truncated - 1.0f : truncated;
}

// x - floor(x): in [0, 1) for x >= 0; a negative x just below an integer
// can round up to 1.
inline float cv_fastmath_fraction(float x) { return x - cv_fastmath_floor(x); }

// The sine's fold and polynomial: sin(2 pi p) up to its sign, from |u|,
// u = 2 p - 1. The angle is folded into y in [0, pi/2].
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_sin_folded(T abs_u) {
    const T w = cv_fastmath_abs((abs_u + abs_u) - 1.0f);
    const T y = cv_fastmath_half_pi - w * cv_fastmath_half_pi;
    return (cv_fastmath_sin_c2 - y * cv_fastmath_sin_c3) * (y * y) + y;
}

// sin(2 pi p) for p in [0, 1], the fraction of a turn (+0, not -0).
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_sin_turns_unit(T p) {
    using Ops = CvFastmathOps<T>;
    const T u = (p + p) - 1.0f;                                                       // [-1, 1]
    const T s = Ops::from_bits((Ops::bits(u) & cv_fastmath_sign_bit) | 0x3F800000u);  // sign of u as +-1
    return cv_fastmath_sin_folded(cv_fastmath_abs(u)) * -s;
}

// cv_fastmath_sin_turns_unit for p in [0, 0.5): there u is negative, so the
// sign factor -s is +1 and |u| is -u; the steps that change nothing are left
// out.
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_sin_turns_half(T p) {
    return cv_fastmath_sin_folded(-((p + p) - 1.0f));
}

// sin(2 pi x) for x in turns, any finite x; absolute error at most about
// 0.011, exact at the quarter turns (0, 1, -0, -1).
inline float cv_fastmath_sin_turns(float x) { return cv_fastmath_sin_turns_unit(cv_fastmath_fraction(x)); }

// cos(2 pi x) for x in turns.
inline float cv_fastmath_cos_turns(float x) { return cv_fastmath_sin_turns(x + 0.25f); }

// tan x for x in radians, 0 to 0.499 pi (callers limit it); relative error
// below 0.8 %.
inline float cv_fastmath_tan(float x) {
    const float q = x * cv_fastmath_one_over_2pi;
    return cv_fastmath_sin_turns(q) * cv_fastmath_reciprocal(cv_fastmath_cos_turns(q));
}

// 2 to the power x for x in [-126, 128), where it needs no branch; relative
// error at most 6.2e-4, exact at integers.
template <class T>
[[gnu::always_inline]] inline T cv_fastmath_exp2_in_range(T x) {
    using Ops = CvFastmathOps<T>;
    using I = typename Ops::I;
    // One below floor for negative integers and -0, so that f is 1 there and
    // -126 reaches the zero pattern through i = -127.
    const I i = Ops::truncated(x) - Ops::signed_of(Ops::bits(x) >> 31);
    const T f = x - Ops::converted(i);                            // [0, 1]
    const T p = Ops::from_bits(Ops::unsigned_of(i + 127) << 23);  // 2^i
    return ((cv_fastmath_exp2_c3 * f + cv_fastmath_exp2_c2) * f + cv_fastmath_exp2_c1) * (f * p) + p;
}

// 2 to the power x for x below 128 (no upper check: 128 and above overflow
// the exponent field); 0 at and below -126.
inline float cv_fastmath_exp2(float x) {
    constexpr float lower_limit = std::bit_cast<float>(0xC2FC0000u);  // -126
    if (x < lower_limit) {
        return 0.0f;
    }
    return cv_fastmath_exp2_in_range(x);
}
