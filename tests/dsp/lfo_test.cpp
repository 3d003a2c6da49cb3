/*
 * Tests the sine LFO by driving its coefficient and state records through the plain cv_lfo
 * functions. Each test starts from a primed pair, ticks it and checks the returned sine, the phase
 * left in the state, or both. Phase is counted in turns. A changed rate reaches the ticks only
 * through a prime or a refresh, so the order of these calls is part of what is tested.
 */
#include "dsp/lfo.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp_test_util.h"

namespace {

struct Lfo {
    LfoCoeffs coeffs{};
    LfoState state{};
};

// The rate is stored before the prime, which takes it into the increment; set afterwards, it would
// need a cv_lfo_refresh to have effect.
Lfo primedLfo(float fs_hz, float rate_hz) {
    Lfo lfo;
    cv_lfo_defaults(&lfo.coeffs);
    lfo.coeffs.rate = rate_hz;
    cv_lfo_use_sample_rate(&lfo.coeffs, fs_hz);
    cv_lfo_prime(&lfo.coeffs, &lfo.state);
    return lfo;
}

TEST(Lfo, FirstTickAfterPrimeGivesTheSineOfOneIncrement) {
    const float rates[] = {0.01f, 1.0f, 20.0f};
    const float sample_rates[] = {44100.0f, 48000.0f, 96000.0f};
    for (float fs : sample_rates) {
        for (float rate : rates) {
            SCOPED_TRACE(testing::Message() << fs << " Hz, rate " << rate);
            Lfo lfo = primedLfo(fs, rate);
            EXPECT_EQ(bitsOf(lfo.state.phase), bitsOf(0.0f));
            // Bits are compared, so this keeps the order reciprocal, then product: rate / fs could
            // round differently.
            const float increment = (1.0f / fs) * rate;
            EXPECT_EQ(bitsOf(cv_lfo_tick(&lfo.coeffs, &lfo.state)), bitsOf(cv_fastmath_sin_turns(increment)));
            EXPECT_EQ(bitsOf(lfo.state.phase), bitsOf(increment));
        }
    }
}

TEST(Lfo, RunsOneSineCyclePerSecondAtOneHertz) {
    Lfo lfo = primedLfo(48000.0f, 1.0f);
    // Starts at 1 because a tick advances the phase before taking the sine; 48000 ticks then make
    // one whole turn.
    for (int n = 1; n <= 48000; ++n) {
        const float out = cv_lfo_tick(&lfo.coeffs, &lfo.state);
        SCOPED_TRACE(n);
        // Sine error 0.011 plus 2 pi times the phase drift below.
        ASSERT_NEAR(out, std::sin(6.283185307179586 * n / 48000.0), 0.011 + 6.3 * 1.5e-3);
    }
    // Each advance rounds by at most half an ulp of the phase (3e-8 below 1).
    EXPECT_NEAR(std::fmod(lfo.state.phase + 0.5, 1.0) - 0.5, 0.0, 48000 * 3e-8);
}

struct StepCase {
    const char* name;
    float fs_hz;
    float rate_hz;
    bool stops;
};
// The smallest step is 6e-8 turn, itself still allowed: 0.01 / 166000 is 6.02e-8 and runs, 0.01 /
// 176400 is 5.67e-8 and stops. At 1 Hz sample rate the increment is the rate itself, so the last
// two cases are neighbouring floats on either side of the limit.
const StepCase kStepCases[] = {
    {"0.01 Hz at 48 kHz", 48000.0f, 0.01f, false},
    {"0.01 Hz at 166 kHz", 166000.0f, 0.01f, false},
    {"0.01 Hz at 176.4 kHz", 176400.0f, 0.01f, true},
    {"0.01 Hz at 384 kHz", 384000.0f, 0.01f, true},
    {"increment 6e-8 exactly", 1.0f, std::bit_cast<float>(0x3380D959u), false},
    {"increment just below 6e-8", 1.0f, std::bit_cast<float>(0x3380D958u), true},
};

TEST(Lfo, IncrementsBelowTheSmallestStepStopThePhase) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        Lfo lfo = primedLfo(c.fs_hz, c.rate_hz);
        for (int n = 0; n < 1000; ++n) {
            cv_lfo_tick(&lfo.coeffs, &lfo.state);
        }
        if (c.stops) {
            EXPECT_EQ(bitsOf(lfo.state.phase), bitsOf(0.0f));
        } else {
            // No wrap to allow for: the largest total is 1000 * 0.01 / 48000, about 2.1e-4 turn.
            const double expected = 1000.0 * c.rate_hz / c.fs_hz;
            EXPECT_NEAR(lfo.state.phase, expected, 1e-4 * expected);
        }
    }
}

TEST(Lfo, OutputHoldsOnceTheRateDropsBelowTheSmallestStep) {
    Lfo lfo = primedLfo(176400.0f, 1.0f);
    float last = 0.0f;
    for (int n = 0; n < 30000; ++n) {
        last = cv_lfo_tick(&lfo.coeffs, &lfo.state);
    }
    // 30000 ticks reach 0.17 turn, a sine near 0.88, so the held value can't be mistaken for the 0
    // of a reset phase.
    ASSERT_GT(std::fabs(last), 0.5f);
    lfo.coeffs.rate = 0.01f;
    cv_lfo_refresh(&lfo.coeffs);
    for (int n = 0; n < 1000; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(bitsOf(cv_lfo_tick(&lfo.coeffs, &lfo.state)), bitsOf(last));
    }
}

TEST(Lfo, ARateChangeWaitsForTheNextRefreshWhichLeavesThePhase) {
    Lfo changed = primedLfo(48000.0f, 1.0f);
    Lfo unchanged = changed;
    changed.coeffs.rate = 5.0f;
    for (int n = 0; n < 100; ++n) {
        cv_lfo_tick(&changed.coeffs, &changed.state);
        cv_lfo_tick(&unchanged.coeffs, &unchanged.state);
    }
    EXPECT_EQ(bitsOf(changed.state.phase), bitsOf(unchanged.state.phase));

    const float phase_before = changed.state.phase;
    cv_lfo_refresh(&changed.coeffs);
    EXPECT_EQ(bitsOf(changed.state.phase), bitsOf(phase_before));
    EXPECT_EQ(changed.coeffs.rate_applied, 5.0f);
    cv_lfo_tick(&changed.coeffs, &changed.state);
    // The step is now 1.04e-4 turn; the old rate would give 2.1e-5, far outside the tolerance.
    EXPECT_NEAR(changed.state.phase - phase_before, 5.0 / 48000.0, 1e-8);
}

}  // namespace
