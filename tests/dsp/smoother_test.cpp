/*
 * Checks a one-pole smoother from its settings to its single steps. A time constant, a threshold
 * and a sample rate go into a SmootherCoeffs record, and compute or refresh must then derive the
 * values that the tick calls read. Progress lives in a float owned by the caller, so one record
 * can serve several states. The plain tick closes in on its target geometrically, while the sticky
 * one jumps onto it once the remainder is within a set fraction of the target.
 */
#include "dsp/smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "dsp_test_util.h"

namespace {

// The owner's sequence for the all-pass smoother: 5 ms, sticky within 0.1 %.
SmootherCoeffs fiveMsSmoother(float fs_hz) {
    SmootherCoeffs c{};
    cv_smoother_defaults(&c);
    cv_smoother_set_time_constant(&c, 0.005f);
    cv_smoother_set_threshold(&c, 0.001f);
    cv_smoother_use_sample_rate(&c, fs_hz);
    cv_smoother_compute(&c);
    return c;
}

TEST(Smoother, FiveMillisecondsGiveTheFastReciprocalCutoff) {
    SmootherCoeffs c{};
    cv_smoother_defaults(&c);
    cv_smoother_set_time_constant(&c, 0.005f);
    EXPECT_EQ(bitsOf(c.cutoff), Bits{0x41FEA5D6u});  // 31.830975, not 31.830988
}

TEST(Smoother, CoefficientIsTheBackwardEulerPoleAt48kHz) {
    const SmootherCoeffs c = fiveMsSmoother(48000.0f);
    // The time constant in samples, 240. A backward Euler step keeps 240 / 241 = 0.99585 of the
    // distance to the target.
    const double tau_fs = 0.005 * 48000.0;
    EXPECT_NEAR(c.coeff, tau_fs / (tau_fs + 1.0), 2e-5);  // about 0.99584
    EXPECT_EQ(c.dirty, 0u);
}

TEST(Smoother, ZeroTimeConstantPassesEveryTargetThrough) {
    SmootherCoeffs c{};
    cv_smoother_defaults(&c);
    cv_smoother_set_time_constant(&c, 0.0f);
    cv_smoother_use_sample_rate(&c, 48000.0f);
    cv_smoother_compute(&c);
    EXPECT_EQ(c.cutoff, std::numeric_limits<float>::infinity());
    EXPECT_EQ(bitsOf(c.coeff), Bits{0x00000000u});
    float state = 123.0f;
    for (float target : {1.0f, -7.5f, 1e30f, 2.0e-5f, 0.0f, 96000.0f}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(bitsOf(cv_smoother_tick(&c, target, &state)), bitsOf(target));
        EXPECT_EQ(bitsOf(state), bitsOf(target));
    }
}

TEST(Smoother, CutoffsAboveOneNanosecondTimeConstantSwitchSmoothingOff) {
    const float limit = floatOf(0x4D17C830u);  // 159154944 Hz
    SmootherCoeffs c{};
    cv_smoother_defaults(&c);
    cv_smoother_use_sample_rate(&c, 48000.0f);
    EXPECT_GT(cv_smoother_coeff_of(&c, limit), 0.0f);
    // The limit itself must still smooth. The next float, 16 Hz higher at this size, is the first
    // to give a coefficient of zero.
    const float above = std::nextafter(limit, std::numeric_limits<float>::infinity());
    EXPECT_EQ(bitsOf(cv_smoother_coeff_of(&c, above)), Bits{0x00000000u});
}

TEST(Smoother, RefreshOfFreshSettingsEqualsCompute) {
    SmootherCoeffs refreshed{};
    cv_smoother_defaults(&refreshed);
    cv_smoother_set_time_constant(&refreshed, 0.005f);
    cv_smoother_set_threshold(&refreshed, 0.001f);
    cv_smoother_use_sample_rate(&refreshed, 44100.0f);
    // Copied while the settings are still pending, so both routes start from identical bytes and
    // must also leave the same dirty marks.
    SmootherCoeffs computed = refreshed;
    cv_smoother_refresh(&refreshed);
    cv_smoother_compute(&computed);
    EXPECT_EQ(std::memcmp(&refreshed, &computed, sizeof refreshed), 0);
}

TEST(Smoother, StickyStepRisesAndLandsExactlyOnTheTarget) {
    const SmootherCoeffs c = fiveMsSmoother(48000.0f);
    float state = 1000.0f;
    float previous = state;
    int samples = 0;
    // The sample cap ends the loop after one second if the state never lands. About 1490 steps are
    // expected: 240 * ln(500).
    while (state != 2000.0f && samples < 48000) {
        const float y = cv_smoother_tick_sticky(&c, 2000.0f, &state);
        if (y != 2000.0f) {
            EXPECT_GT(y, previous);
            EXPECT_GT(2000.0f - y, 1.999f);  // snapping starts within 0.1 % of the target
        }
        previous = y;
        ++samples;
    }
    EXPECT_EQ(bitsOf(state), bitsOf(2000.0f));
    // tau * ln(1000 / 2): 31 ms, give or take the discrete steps.
    EXPECT_NEAR(samples, 0.005 * std::log(500.0) * 48000.0, 10.0);
    EXPECT_EQ(bitsOf(cv_smoother_tick_sticky(&c, 2000.0f, &state)), bitsOf(2000.0f));
}

struct SnapCase {
    const char* name;
    float state;
    float target;
    float threshold;
    float expected;
};
// coeff 0.5 from 0 towards 4 steps to 2: 2 off, half the target.
const SnapCase kSnapCases[] = {
    {"within", 0.0f, 4.0f, 0.6f, 4.0f},          {"exactly at the threshold", 0.0f, 4.0f, 0.5f, 4.0f},
    {"just outside", 0.0f, 4.0f, 0.4999f, 2.0f}, {"negative target", 0.0f, -4.0f, 0.5f, -4.0f},
    {"zero threshold", 0.0f, 4.0f, 0.0f, 2.0f},
};

// Landing on the threshold counts as within it: 2 off a target of 4 is exactly 0.5 and snaps,
// while 0.4999 allows only 1.9996 and leaves the state at 2. The negative target shows that the
// band follows the target's magnitude.
TEST(Smoother, StickyStepSnapsWhenWithinTheRelativeThreshold) {
    for (const SnapCase& sc : kSnapCases) {
        SCOPED_TRACE(sc.name);
        SmootherCoeffs c = fiveMsSmoother(48000.0f);
        // Overrides the computed value to get round numbers. The refresh below has to take up the
        // new threshold without recomputing this coefficient.
        c.coeff = 0.5f;
        cv_smoother_set_threshold(&c, sc.threshold);
        cv_smoother_refresh(&c);
        float state = sc.state;
        EXPECT_EQ(bitsOf(cv_smoother_tick_sticky(&c, sc.target, &state)), bitsOf(sc.expected));
        EXPECT_EQ(bitsOf(state), bitsOf(sc.expected));
    }
}

TEST(Smoother, PlainStepDecaysGeometricallyWithoutLanding) {
    const SmootherCoeffs c = fiveMsSmoother(48000.0f);
    float state = 1000.0f;
    for (int n = 1; n <= 2400; ++n) {  // ten time constants
        cv_smoother_tick(&c, 2000.0f, &state);
        SCOPED_TRACE(n);
        // Each step rounds by up to half an ulp of 2000 (6.1e-5), which the
        // pole sums to at most 1 / (1 - coeff) = 241 times that.
        ASSERT_NEAR(2000.0 - state, 1000.0 * std::pow(static_cast<double>(c.coeff), n),
                    1e-6 * (2000.0 - state) + 241.0 * 6.2e-5);
    }
    // After ten time constants about 1000 * e^-10 = 0.05 is left. The sticky step would have
    // landed long before, at a remainder of 2.
    EXPECT_LT(state, 2000.0f);
}

TEST(Smoother, TargetEqualToTheStateStaysInBothSteps) {
    const SmootherCoeffs c = fiveMsSmoother(48000.0f);
    // For a target of 0 the relative band has no width, so the step must return the value exactly
    // without help from the snap.
    for (float value : {0.0f, 1.25f, 1000.0f, 320000.0f, -3.0f}) {
        SCOPED_TRACE(value);
        float state = value;
        EXPECT_EQ(bitsOf(cv_smoother_tick(&c, value, &state)), bitsOf(value));
        EXPECT_EQ(bitsOf(cv_smoother_tick_sticky(&c, value, &state)), bitsOf(value));
    }
}

}  // namespace
