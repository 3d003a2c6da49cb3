// The lane kernels against the scalar functions they run four at a time: every lane must
// have the scalar function's bits, over each kernel's whole domain.
#include "dsp/block/fastmath_lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp_test_util.h"

namespace {

// Edge values of [low, high), then random values spread over its binades.
std::vector<float> domain(float low, float high) {
    std::vector<float> values = {low, std::nextafter(low, high), std::nextafter(high, low)};
    for (float x = std::ceil(low); x < high && values.size() < 400; x += 0.25f) values.push_back(x);
    std::mt19937 random(2718);
    const uint32_t lo = bitsOf(low).value, hi = bitsOf(high).value;
    std::uniform_real_distribution<float> uniform(low, high);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(uniform(random));
        // Patterns between the ends' patterns: for a range of one sign, every binade alike.
        if (low >= 0.0f) values.push_back(floatOf(std::uniform_int_distribution<uint32_t>(lo, hi - 1)(random)));
    }
    while (values.size() % 4 != 0) values.push_back(low);
    return values;
}

// The first input of values whose lane differs from scalar, with both results.
template <class Lanes, class Scalar>
testing::AssertionResult sameBits(const std::vector<float>& values, Lanes lanes, Scalar scalar) {
    for (size_t i = 0; i < values.size(); i += 4) {
        const CvF4 result = lanes(cv_lanes_load<CvF4>(&values[i]));
        for (int lane = 0; lane < 4; ++lane) {
            const float x = values[i + static_cast<size_t>(lane)];
            if (bitsOf(result[lane]) != bitsOf(scalar(x))) {
                return testing::AssertionFailure() << "at " << testing::PrintToString(bitsOf(x)) << " (" << x
                                                   << "): lane " << testing::PrintToString(bitsOf(result[lane]))
                                                   << ", scalar " << testing::PrintToString(bitsOf(scalar(x)));
            }
        }
    }
    return testing::AssertionSuccess();
}

TEST(FastMathLanes, ReciprocalHasTheScalarBits) {
    std::vector<float> values = domain(1e-30f, 1e30f);
    for (size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);
    values.insert(values.end(), {0.0f, -0.0f, 1.0f, -1.0f});
    EXPECT_TRUE(sameBits(
        values, [](CvF4 x) { return cv_fastmath_reciprocal(x); }, [](float x) { return cv_fastmath_reciprocal(x); }));
}

TEST(FastMathLanes, SinesHaveTheScalarBitsOnTheirDomains) {
    EXPECT_TRUE(sameBits(
        domain(0.0f, 1.0f), [](CvF4 x) { return cv_fastmath_sin_turns_unit(x); },
        [](float x) { return cv_fastmath_sin_turns(x); }));
    EXPECT_TRUE(sameBits(
        domain(0.0f, 0.5f), [](CvF4 x) { return cv_fastmath_sin_turns_half(x); },
        [](float x) { return cv_fastmath_sin_turns(x); }));
}

TEST(FastMathLanes, TangentHasTheScalarBitsUpToTheLimit) {
    std::vector<float> values = domain(0.0f, 0.499f * 3.14159265f);
    values.push_back(floatOf(0x3FC8A8E9u));  // the all-pass's limit, 0.499 pi
    while (values.size() % 4 != 0) values.push_back(0.0f);
    EXPECT_TRUE(sameBits(
        values,
        [](CvF4 x) {
            CvF4 sine, cosine;
            cv_lanes_tan_parts(x, &sine, &cosine);
            return cv_lanes_tan_of_parts(sine, cosine);
        },
        [](float x) { return cv_fastmath_tan(x); }));
}

TEST(FastMathLanes, PowerOfTwoHasTheScalarBitsInItsRange) {
    std::vector<float> values = domain(-126.0f, 128.0f);
    std::vector<float> near_zero = domain(1e-30f, 1.0f);
    for (float x : near_zero) values.insert(values.end(), {x, -x});
    values.insert(values.end(), {-0.0f, 0.0f, -1.0f, -125.5f});
    EXPECT_TRUE(sameBits(
        values, [](CvF4 x) { return cv_fastmath_exp2_in_range(x); }, [](float x) { return cv_fastmath_exp2(x); }));
}

}  // namespace
