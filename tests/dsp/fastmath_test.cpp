/*
 * Holds the scalar math approximations to two kinds of promise. Results that must be exact, such
 * as floor, quarter turns and whole powers of two, are compared as bit patterns through bitsOf;
 * the rest are measured in double against the true value and kept under an error limit. The tests
 * share no state, only the sweep of magnitudes that feeds the reciprocal, floor and fraction
 * checks.
 */
#include "dsp/fastmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp_test_util.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Values spread over many binades of both signs.
std::vector<float> wideSweep() {
    // 27 mantissas from 1 to about 1.96 at each of 121 exponents, in both signs: 6534 values, all
    // normal and none zero, so a caller may divide by them.
    std::vector<float> values;
    for (int e = -60; e <= 60; ++e) {
        for (float m = 1.0f; m < 2.0f; m += 0.0371f) {
            values.push_back(std::ldexp(m, e));
            values.push_back(-std::ldexp(m, e));
        }
    }
    return values;
}

TEST(FastMathReciprocal, StaysWithinItsRelativeErrorOverManyMagnitudes) {
    EXPECT_NEAR(cv_fastmath_reciprocal(2.0f), 0.5f, 0.5f * 1.3e-5f);
    for (float x : wideSweep()) {
        SCOPED_TRACE(x);
        // Two 24-bit significands multiply exactly in double, so the check adds no rounding of its
        // own.
        EXPECT_LE(std::fabs(static_cast<double>(cv_fastmath_reciprocal(x)) * x - 1.0), 1.3e-5);
    }
}

// Each refinement's product rounds before the subtraction: where a fused multiply-add
// would give other bits, the reciprocal has those of the separate steps.
TEST(FastMathReciprocal, RoundsEachProductBeforeItsSubtraction) {
    int fused_differs = 0;
    std::mt19937 random(31);
    for (int i = 0; i < 100000; ++i) {
        // Every pattern of 2^-60 to 2^60, positive and negative.
        const float x = floatOf(std::uniform_int_distribution<uint32_t>(0x21800000u, 0x5D800000u)(random) |
                                (i % 2 == 0 ? 0u : 0x80000000u));
        // Subtracting patterns roughly negates the exponent and keeps the sign. For x = 1 the
        // start is 0x3F70E840, about 0.941; the refinements bring it to 0.9965 and then 0.999988,
        // since each squares the relative error.
        float rounded = floatOf(0x7EF0E840u - bitsOf(x).value);
        float fused = rounded;
        for (int refinement = 0; refinement < 2; ++refinement) {
            rounded = (rounded + rounded) - roundedProduct(roundedProduct(x, rounded), rounded);
            fused = std::fma(-roundedProduct(x, fused), fused, fused + fused);
        }
        ASSERT_EQ(bitsOf(cv_fastmath_reciprocal(x)), bitsOf(rounded)) << x;
        fused_differs += bitsOf(fused) != bitsOf(rounded);
    }
    // Without such an input, a fused reciprocal would pass the comparison above too.
    EXPECT_GT(fused_differs, 0) << "no input where fusing shows";
}

TEST(FastMathReciprocal, SignedZeroGivesSignedInfinity) {
    // By the steps of the test above, zero starts near 1.6e38 and doubles twice, as the subtracted
    // product is 0; the second doubling overflows to infinity.
    EXPECT_EQ(bitsOf(cv_fastmath_reciprocal(0.0f)), bitsOf(std::numeric_limits<float>::infinity()));
    EXPECT_EQ(bitsOf(cv_fastmath_reciprocal(-0.0f)), bitsOf(-std::numeric_limits<float>::infinity()));
}

TEST(FastMathFloor, IsExactIncludingSignedZeroAndLargeValues) {
    // 8388607.5 is the largest float with a fractional part; 1e20 lies beyond a 32-bit integer,
    // and -1e-30 must still go down to -1.
    const float cases[] = {-2.5f,      -2.0f,       -0.3f,     0.7f,       -0.0f,      0.0f,
                           1.0f,       -1.0f,       0.999999f, -0.999999f, 8388607.5f, -8388607.5f,
                           8388608.0f, -8388609.0f, 1e20f,     -1e20f,     1e-30f,     -1e-30f};
    for (float x : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bitsOf(cv_fastmath_floor(x)), bitsOf(std::floor(x)));
    }
    for (float x : wideSweep()) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bitsOf(cv_fastmath_floor(x)), bitsOf(std::floor(x)));
    }
}

TEST(FastMathFraction, LiesInTheUnitIntervalForNonNegativeArguments) {
    for (float x : wideSweep()) {
        // Just below zero the fraction can round to 1: for -2^-60 it is 1 - 2^-60, which no float
        // holds.
        if (x < 0.0f) {
            continue;
        }
        SCOPED_TRACE(x);
        const float f = cv_fastmath_fraction(x);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
    }
}

struct TurnCase {
    float turns;
    // A bit pattern, because the sign of zero counts: half a turn expects -0, which would compare
    // equal to 0 as a float.
    uint32_t sine;
};
// Quarter turns come out exact, also after range reduction.
const TurnCase kQuarterTurns[] = {
    {0.0f, 0x00000000u},  {0.25f, 0x3F800000u},  {0.5f, 0x80000000u},   {0.75f, 0xBF800000u},
    {1.25f, 0x3F800000u}, {-0.25f, 0xBF800000u}, {-0.75f, 0x3F800000u}, {3.5f, 0x80000000u},
};

TEST(FastMathSinTurns, IsExactAtQuarterTurns) {
    for (const TurnCase& c : kQuarterTurns) {
        SCOPED_TRACE(c.turns);
        EXPECT_EQ(bitsOf(cv_fastmath_sin_turns(c.turns)), Bits{c.sine});
    }
}

TEST(FastMathSinTurns, StaysWithinItsAbsoluteErrorOfSineAndCosine) {
    for (int i = -40000; i <= 40000; ++i) {
        // About four turns each way. 9973 is prime, so apart from whole turns no sample falls on
        // an exact quarter turn.
        const float x = static_cast<float>(i) / 9973.0f;
        SCOPED_TRACE(x);
        EXPECT_LE(std::fabs(cv_fastmath_sin_turns(x) - std::sin(kTwoPi * x)), 0.011);
        const double cos_arg = static_cast<double>(x + 0.25f) - 0.25;  // the argument actually used
        EXPECT_LE(std::fabs(cv_fastmath_cos_turns(x) - std::cos(kTwoPi * cos_arg)), 0.011);
    }
}

TEST(FastMathTan, HitsTheLimitValueToTheBitAndZeroAtZero) {
    EXPECT_EQ(bitsOf(cv_fastmath_tan(floatOf(0x3FC8A8E9u))), Bits{0x439F2CA1u});  // 0.499 pi -> 318.34866
    EXPECT_EQ(bitsOf(cv_fastmath_tan(0.0f)), Bits{0x00000000u});
}

TEST(FastMathTan, StaysWithinItsRelativeErrorUpToTheLimit) {
    const float limit = floatOf(0x3FC8A8E9u);
    // Starts at 1 because the relative error at zero would be 0 / 0.
    for (int i = 1; i <= 20000; ++i) {
        const float x = limit * static_cast<float>(i) / 20000.0f;
        SCOPED_TRACE(x);
        EXPECT_LT(std::fabs(cv_fastmath_tan(x) / std::tan(static_cast<double>(x)) - 1.0), 0.008);
    }
}

TEST(FastMathExp2, IsExactAtIntegers) {
    // -126 is left out because the result there is already zero, as the next test checks, and
    // 2^128 overflows a float.
    for (int n = -125; n <= 127; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(bitsOf(cv_fastmath_exp2(static_cast<float>(n))), bitsOf(std::ldexp(1.0f, n)));
    }
    EXPECT_EQ(bitsOf(cv_fastmath_exp2(-0.0f)), bitsOf(1.0f));
}

TEST(FastMathExp2, IsZeroAtAndBelowTheLowerLimit) {
    const float cases[] = {-126.0f, -126.0001f, -127.0f, -1000.0f, -std::numeric_limits<float>::max()};
    for (float x : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(bitsOf(cv_fastmath_exp2(x)), Bits{0x00000000u});
    }
    const float just_above = cv_fastmath_exp2(-125.5f);
    EXPECT_TRUE(std::isnormal(just_above));
    EXPECT_NEAR(just_above, 1.66e-38f, 0.01e-38f);
}

TEST(FastMathExp2, StaysWithinItsRelativeErrorAboveTheLowerLimit) {
    for (int i = 1; i <= 200000; ++i) {
        // Runs from just above -126, where results turn nonzero, to 127.99, short of the overflow
        // at 128.
        const float x = -126.0f + 253.99f * static_cast<float>(i) / 200000.0f;
        SCOPED_TRACE(x);
        EXPECT_LE(std::fabs(cv_fastmath_exp2(x) / std::exp2(static_cast<double>(x)) - 1.0), 6.2e-4);
    }
}

}  // namespace
