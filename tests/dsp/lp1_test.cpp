#include "dsp/lp1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "dsp_test_util.h"

namespace {

constexpr double kPi = 3.141592653589793;

Lp1Coeffs primedLp1(float fs_hz, float cutoff_hz) {
    Lp1Coeffs c{};
    cv_lp1_defaults(&c);
    cv_lp1_use_sample_rate(&c, fs_hz);
    c.cutoff = cutoff_hz;
    cv_lp1_prime(&c);
    return c;
}

bool sameRecord(const Lp1Coeffs& a, const Lp1Coeffs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Lp1, CoefficientsAt48kHzFor1kHz) {
    const Lp1Coeffs c = primedLp1(48000.0f, 1000.0f);
    EXPECT_NEAR(c.warp_tan, 0.06533, 1e-5);  // exact tangent 0.06554
    EXPECT_NEAR(c.warp_tan / std::tan(kPi * 1000.0 / 48000.0), 1.0, 0.008);
    EXPECT_NEAR(c.coef_a, 938.67, 0.01);
    EXPECT_NEAR(c.coef_g, 0.06133, 1e-5);
    EXPECT_NEAR(c.coef_k, 0.001, 0.001 * 1.3e-5);
    // A and G as the prewarped one-pole defines them from t.
    const double fc = 1000.0;
    const double t = c.warp_tan;
    EXPECT_NEAR(c.coef_a / (fc * fc / (fc + t * fc)), 1.0, 1e-5);
    EXPECT_NEAR(c.coef_g / (t * fc / (fc + t * fc)), 1.0, 1e-5);
}

struct LimitCase {
    float fs_hz;
    float cutoff_hz;
};
// Prewarp frequencies at or above 0.499 fs.
const LimitCase kLimitCases[] = {
    {48000.0f, 23953.0f}, {48000.0f, 24000.0f}, {48000.0f, 320000.0f},
    {96000.0f, 48000.0f}, {8000.0f, 20000.0f},  {384000.0f, 320000.0f},
};

TEST(Lp1, PrewarpsAtOrAbove0499TimesTheSampleRateUseTheTangentLimit) {
    for (const LimitCase& lc : kLimitCases) {
        SCOPED_TRACE(testing::Message() << lc.cutoff_hz << " Hz at " << lc.fs_hz << " Hz");
        const Lp1Coeffs c = primedLp1(lc.fs_hz, lc.cutoff_hz);
        EXPECT_EQ(bitsOf(c.warp_tan), Bits{0x439F2CA1u});  // 318.34866
        EXPECT_TRUE(std::isfinite(c.coef_a) && std::isfinite(c.coef_g) && std::isfinite(c.coef_k));
    }
    const Lp1Coeffs c = primedLp1(48000.0f, 320000.0f);
    EXPECT_NEAR(c.coef_a, 1002.04, 0.01);
    EXPECT_NEAR(c.coef_g, 0.99687, 1e-5);
    const Lp1Coeffs nan = primedLp1(48000.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(bitsOf(nan.warp_tan), Bits{0x439F2CA1u});
}

TEST(Lp1, UpdateLeavesTheRecordBitIdenticalOnceBothValuesHaveSnapped) {
    const float glide_targets[] = {1000.0f, 3000.0f, 1.25f, 320000.0f};
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (float target : glide_targets) {
            SCOPED_TRACE(testing::Message() << "1000 -> " << target << " Hz at " << fs << " Hz");
            Lp1Coeffs c = primedLp1(fs, 1000.0f);
            c.cutoff = target;
            int samples = 0;
            while ((c.cutoff_smoothed != c.cutoff || c.warp_smoothed != cv_lp1_warp_target(&c)) && samples < 48000) {
                cv_lp1_do_update_coeffs(&c, false);
                ++samples;
            }
            EXPECT_LT(samples, 48000);
            const Lp1Coeffs snapped = c;
            for (int n = 0; n < 100; ++n) {
                cv_lp1_do_update_coeffs(&c, false);
            }
            EXPECT_TRUE(sameRecord(c, snapped));
        }
    }
}

// The tick stalls once a step would move y by less than half an ulp of u:
// e shrinks by 2 t / (1 + t) of itself per sample, so it ends within
// ulp (1 + t) / (4 t) of 0, about 1e-5 of the input for 20 Hz at 48 kHz.
double settlingDeadBand(float u, float t) {
    const double ulp = std::ldexp(1.0, -23) * std::fabs(u);
    return ulp * (1.0 + t) / (4.0 * t);
}

TEST(Lp1, ConstantInputSettlesOnTheInputInBothForms) {
    for (float cutoff : {20.0f, 1000.0f, 20000.0f, 320000.0f}) {
        SCOPED_TRACE(cutoff);
        const Lp1Coeffs c = primedLp1(48000.0f, cutoff);
        Lp1State low{};
        Lp1State all{};
        float y_low = 0.0f;
        float y_all = 0.0f;
        for (int n = 0; n < 48000; ++n) {
            y_low = cv_lp1_tick(&c, &low, 0.5f);
            y_all = cv_allpass1_tick(&c, &all, 0.5f);
        }
        const double band = settlingDeadBand(0.5f, c.warp_tan);
        EXPECT_NEAR(y_low, 0.5f, band);
        EXPECT_NEAR(y_all, 0.5f, 2.0 * band);
        EXPECT_NEAR(all.slope_prev, 0.0f, band * cutoff);
    }
}

// Steady-state gain and phase of a stage for a sine of `period` samples,
// from its correlation with sine and cosine over whole periods.
struct Response {
    double gain;
    double phase;  // radians
};
template <class Tick>
Response measure(Tick tick, int period) {
    const double w = 2.0 * kPi / period;
    for (int n = 0; n < 9600; ++n) {
        tick(static_cast<float>(std::sin(w * n)));
    }
    double in_phase = 0.0;
    double quadrature = 0.0;
    const int length = 4800;
    for (int n = 9600; n < 9600 + length; ++n) {
        const double y = tick(static_cast<float>(std::sin(w * n)));
        in_phase += y * std::sin(w * n);
        quadrature += y * std::cos(w * n);
    }
    return {2.0 * std::hypot(in_phase, quadrature) / length, std::atan2(quadrature, in_phase)};
}

// The bilinear one-pole prewarped with tangent t, at digital frequency f:
// low-pass 1 / (1 + j r), all-pass (1 - j r) / (1 + j r), r = tan(pi f / fs) / t.
TEST(Lp1, StagesFollowTheBilinearOnePoleResponse) {
    const float fs = 48000.0f;
    const int periods[] = {480, 96, 48, 24, 12, 6};  // 100 Hz to 8 kHz
    for (float cutoff : {100.0f, 1000.0f, 10000.0f}) {
        const Lp1Coeffs c = primedLp1(fs, cutoff);
        for (int period : periods) {
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << ", period " << period);
            const double r = std::tan(kPi / period) / c.warp_tan;
            Lp1State low{};
            const Response lp = measure([&](float u) { return cv_lp1_tick(&c, &low, u); }, period);
            EXPECT_NEAR(lp.gain, 1.0 / std::hypot(1.0, r), 1e-4);
            EXPECT_NEAR(lp.phase, -std::atan(r), 1e-3);
            Lp1State all{};
            const Response ap = measure([&](float u) { return cv_allpass1_tick(&c, &all, u); }, period);
            EXPECT_NEAR(ap.gain, 1.0, 1e-4);
            EXPECT_NEAR(ap.phase, -2.0 * std::atan(r), 1e-3);
        }
    }
}

TEST(Lp1, AllPassShiftsAQuarterTurnAtItsCutoff) {
    const Lp1Coeffs c = primedLp1(48000.0f, 1000.0f);
    Lp1State all{};
    const Response ap = measure([&](float u) { return cv_allpass1_tick(&c, &all, u); }, 48);
    EXPECT_NEAR(ap.phase, -kPi / 2.0, 0.008);  // the tangent's error moves the cutoff slightly
}

// A glide from one cutoff to another, sample by sample: the pole with which
// each sample hands the memory u - y on, (A K' - G) / (K' fc) for the K' of
// the sample before, and whether G was held below q t.
struct Glide {
    double lowest_pole = 0.0;
    int held = 0;
};
Glide glide(float fs_hz, float from_hz, float to_hz, int samples) {
    Lp1Coeffs c = primedLp1(fs_hz, from_hz);
    c.cutoff = to_hz;
    Glide result;
    for (int n = 0; n < samples; ++n) {
        const double k_before = c.coef_k;
        cv_lp1_do_update_coeffs(&c, false);
        const float fc = c.cutoff_smoothed;
        const float q = cv_fastmath_reciprocal(fc * c.warp_tan + c.warp_smoothed) * fc;
        result.held += bitsOf(c.coef_g) != bitsOf(q * c.warp_tan);
        const double pole = (c.coef_a * k_before - c.coef_g) / (k_before * fc);
        result.lowest_pole = std::min(result.lowest_pole, pole);
    }
    return result;
}

struct FallCase {
    float fs_hz;
    float from_hz;
    float to_hz;
    bool held;  // a fall somewhere fast enough for a pole below -1
};
// Falls from the highest cutoff target to the lowest, and rises back, at each
// kind of sample rate; and a fall that never comes near the tangent limit.
const FallCase kFalls[] = {
    {8000.0f, 320000.0f, 1.25f, true},    {8000.0f, 1.25f, 320000.0f, false},  {8000.0f, 1000.0f, 1.25f, false},
    {22050.0f, 320000.0f, 1.25f, true},   {22050.0f, 1.25f, 320000.0f, false}, {32000.0f, 320000.0f, 1.25f, false},
    {44100.0f, 320000.0f, 1.25f, false},  {48000.0f, 320000.0f, 1.25f, false}, {96000.0f, 320000.0f, 1.25f, false},
    {384000.0f, 320000.0f, 1.25f, false},
};

// Where the fall is fast enough, G is held so that the pole stops at -1 (up
// to the rounding of A, G and K); everywhere else G is exactly q t and the
// pole stays inside the unit circle by itself.
TEST(Lp1, GIsHeldExactlyWhereAFallWouldTakeThePoleBelowMinusOne) {
    for (const FallCase& f : kFalls) {
        SCOPED_TRACE(testing::Message() << f.fs_hz << " Hz, " << f.from_hz << " to " << f.to_hz << " Hz");
        const Glide g = glide(f.fs_hz, f.from_hz, f.to_hz, static_cast<int>(f.fs_hz / 10));
        EXPECT_EQ(g.held > 0, f.held) << g.held << " samples held";
        EXPECT_GE(g.lowest_pole, -1.0 - 1e-5);
        if (f.held) {
            EXPECT_LE(g.lowest_pole, -1.0 + 1e-5);
        }
    }
}

}  // namespace
