// The phaser through the adapter, driven as the processor drives it.

#include "dsp/plugin_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "dsp_test_util.h"

namespace {

struct SettingsCase {
    const char* name;
    PhaserSettings settings;
};
// Fields run rate in Hz, sweep depth in octaves, then center in Hz. "extreme" sweeps up to 20000 *
// 2^4 = 320000 Hz, while "lowest" keeps the cutoff near 20 Hz, where the filters settle slowest.
const SettingsCase kSettings[] = {
    {"default", kDefaultSettings},
    {"static", {1.0f, 0.0f, 1000.0f}},
    {"extreme", {20.0f, 4.0f, 20000.0f}},
    {"lowest", {0.01f, 4.0f, 20.0f}},
};

// Compares raw bytes, so +0 and -0 count as different and so would any padding that two records do
// not share.
bool sameRecord(const PluginDsp& a, const PluginDsp& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The two fill patterns differ in every bit, so a byte that init leaves unwritten keeps its 0x00
// or 0xFF and fails the comparison.
TEST(Phaser, InitGivesTheSameRecordWhateverTheMemoryHeld) {
    PluginDsp zeros;
    PluginDsp ones;
    std::memset(&zeros, 0x00, sizeof zeros);
    std::memset(&ones, 0xFF, sizeof ones);
    pluginDspInit(&zeros);
    pluginDspInit(&ones);
    EXPECT_TRUE(sameRecord(zeros, ones));
}

TEST(Phaser, SilenceInGivesExactSilenceOut) {
    for (float fs : {8000.0f, 48000.0f, 384000.0f}) {
        for (const SettingsCase& c : kSettings) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << fs << " Hz");
            PluginDsp dsp;
            startDsp(&dsp, fs, c.settings);
            const std::vector<float> in(20000, 0.0f);
            // Starting from 1.0 makes a sample that is never written show up as an error. The bit
            // comparison below is stricter than ==, since it also rejects -0.0.
            std::vector<float> out(in.size(), 1.0f);
            processInBlocks(&dsp, in.data(), out.data(), static_cast<int>(in.size()), 512);
            for (size_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(bitsOf(out[i]), Bits{0x00000000u}) << "sample " << i;
            }
        }
    }
}

// A constant goes through the all-pass chain unchanged once it has settled, so the direct and
// filtered paths add up: 0.25 + 0.25 = 0.5. One second of input leaves time for that even at 20
// Hz, and only the last 1000 samples are checked.
TEST(Phaser, ConstantInputSettlesToTwiceTheInput) {
    for (const SettingsCase& c : kSettings) {
        SCOPED_TRACE(c.name);
        PluginDsp dsp;
        startDsp(&dsp, 48000.0f, c.settings);
        const std::vector<float> in(48000, 0.25f);
        std::vector<float> out(in.size());
        processInBlocks(&dsp, in.data(), out.data(), static_cast<int>(in.size()), 512);
        // Each all-pass stage settles within twice the low-pass dead band
        // ulp (1 + t) / (4 t) of its input (see the lp1 tests): 4e-5 of the
        // input at 20 Hz and 48 kHz.
        const double t = dsp.coeffs.lp1.warp_tan;
        // The ulp of 0.25 is 2^-25, about 3e-8, and the bands of all stages add up. A small t
        // widens the band. At higher cutoffs it can fall below 1e-6, where the floor in the
        // assertion takes over and leaves room for ordinary rounding near 0.5.
        const double band = cv_phaser_stage_count * 2.0 * std::ldexp(0.25, -23) * (1.0 + t) / (4.0 * t);
        for (size_t i = in.size() - 1000; i < in.size(); ++i) {
            ASSERT_NEAR(out[i], 0.5f, std::max(band, 1e-6)) << "sample " << i;
        }
    }
}

TEST(Phaser, EmptyProcessAppliesAPendingRateAndLeavesThePhase) {
    const std::vector<float> in = testSignal(1000);
    std::vector<float> out(in.size());
    PluginDsp changed;
    startDsp(&changed, 48000.0f, kDefaultSettings);
    processInBlocks(&changed, in.data(), out.data(), static_cast<int>(in.size()), 512);
    // The copy is taken before the rate changes, so any difference found below comes from the
    // parameter call or from the empty process call.
    PluginDsp unchanged = changed;

    pluginDspSetParameter(&changed, pluginDspParamRate, 7.0f);
    // The channel arrays are valid but their single entry is null, so reading or writing even one
    // sample would dereference a null pointer.
    const float* no_input = nullptr;
    float* no_output = nullptr;
    pluginDspProcess(&changed, &no_input, &no_output, 0);  // touches no buffer

    EXPECT_EQ(bitsOf(changed.coeffs.lfo_state.phase), bitsOf(unchanged.coeffs.lfo_state.phase));
    EXPECT_EQ(std::memcmp(&changed.coeffs.lp1, &unchanged.coeffs.lp1, sizeof(Lp1Coeffs)), 0);
    EXPECT_EQ(std::memcmp(&changed.state, &unchanged.state, sizeof(PhaserState)), 0);
    EXPECT_NEAR(changed.coeffs.lfo.increment_target, 7.0 / 48000.0, 1e-10);

    // One sample shows that the new rate is used at once, without a glide from the old one. The
    // phase is about 1000 / 48000 = 0.021 here, where a float step is 1.9e-9, hence a wider
    // tolerance than for the increment itself.
    const float phase_before = changed.coeffs.lfo_state.phase;
    processInBlocks(&changed, in.data(), out.data(), 1, 1);
    EXPECT_NEAR(changed.coeffs.lfo_state.phase - phase_before, 7.0 / 48000.0, 1e-8);
}

TEST(Phaser, UnknownParameterIndexChangesNothing) {
    PluginDsp dsp;
    startDsp(&dsp, 48000.0f, kDefaultSettings);
    const std::vector<float> in = testSignal(700);
    std::vector<float> out(in.size());
    processInBlocks(&dsp, in.data(), out.data(), static_cast<int>(in.size()), 512);
    const PluginDsp before = dsp;
    // 3 is the first index after rate, amount and center. 2^32 would turn into 0, the rate, if the
    // index were cut to 32 bits, and 5.0 is a valid rate that would then change the record.
    for (uint64_t index : {uint64_t{3}, uint64_t{4}, uint64_t{1} << 32, ~uint64_t{0}}) {
        SCOPED_TRACE(index);
        pluginDspSetParameter(&dsp, index, 5.0f);
        EXPECT_TRUE(sameRecord(dsp, before));
    }
}

struct FirstSampleCase {
    const char* name;
    PhaserSettings settings;
    bool lands_on_target;  // the first step is within the 0.1 % snap
};
// The first target lies amount * ln 2 * sin(2 pi * rate / 48000) away from the center, as a
// fraction of it. At 1 Hz and 2 octaves that is 0.018 %, inside the snap. At 20 Hz and 4 octaves
// it is 0.73 %, outside it.
const FirstSampleCase kFirstSample[] = {
    {"default", kDefaultSettings, true},
    {"fast and deep", {20.0f, 4.0f, 1000.0f}, false},
};

TEST(Phaser, FirstSampleAfterResetIsOneIncrementAndOneSmoothingStepIn) {
    for (const FirstSampleCase& c : kFirstSample) {
        SCOPED_TRACE(c.name);
        PluginDsp dsp;
        startDsp(&dsp, 48000.0f, c.settings);
        const float in = 0.5f;
        float out = 0.0f;
        processInBlocks(&dsp, &in, &out, 1, 1);
        // Written as reciprocal times rate, not as rate / 48000, because the two can round
        // differently and the phase is compared to the bit. It equals the phase itself because
        // reset starts the LFO at zero.
        const float increment = (1.0f / 48000.0f) * c.settings.rate_hz;
        EXPECT_EQ(bitsOf(dsp.coeffs.lfo_state.phase), bitsOf(increment));
        const double center = c.settings.center_hz;
        const double target = dsp.coeffs.lp1.cutoff;
        EXPECT_NEAR(target / center, std::exp2(c.settings.amount_octaves * std::sin(6.283185307179586 * increment)),
                    1e-3);
        // The share of the way from the center, where reset left the smoothed cutoff, to the new
        // target. In the fast case the target is 7.3 Hz away and one step covers 1 - coeff, about
        // 0.0042 of that.
        const double moved = (dsp.coeffs.lp1.cutoff_smoothed - center) / (target - center);
        if (c.lands_on_target) {
            EXPECT_EQ(bitsOf(dsp.coeffs.lp1.cutoff_smoothed), bitsOf(dsp.coeffs.lp1.cutoff));
        } else {
            // One 5 ms step; rounding near 1000 Hz (3e-5 on a 0.03 Hz move) allows 1e-5.
            EXPECT_NEAR(moved, 1.0 - dsp.coeffs.lp1.smoother.coeff, 1e-5);
        }
    }
}

TEST(Phaser, AmountZeroFreezesTheCoefficientsAfterReset) {
    PluginDsp dsp;
    startDsp(&dsp, 48000.0f, {20.0f, 0.0f, 1500.0f});
    // Taken after reset has primed the filter. With no depth the target is center * 2^0 on every
    // sample, so the smoother is already there and nothing may be recomputed, although the LFO
    // runs through 20 cycles.
    const Lp1Coeffs primed = dsp.coeffs.lp1;
    const std::vector<float> in = testSignal(48000);
    std::vector<float> out(in.size());
    processInBlocks(&dsp, in.data(), out.data(), static_cast<int>(in.size()), 512);
    EXPECT_EQ(std::memcmp(&dsp.coeffs.lp1, &primed, sizeof primed), 0);
}

TEST(Phaser, ResetStartsOverWithoutGlideFromTheOldState) {
    const std::vector<float> in = testSignal(4000);
    std::vector<float> out(in.size());
    PluginDsp reused;
    startDsp(&reused, 44100.0f, kDefaultSettings);
    processInBlocks(&reused, in.data(), out.data(), 3000, 512);
    pluginDspSetParameter(&reused, pluginDspParamCenter, 5000.0f);
    // 1000 samples are only 23 ms at 44.1 kHz, so the smoothed cutoff may still be gliding to the
    // new center when the sample rate changes and reset is called.
    processInBlocks(&reused, in.data(), out.data(), 1000, 512);
    pluginDspSetSampleRate(&reused, 96000.0f);
    pluginDspReset(&reused);

    PluginDsp fresh;
    // These must be the default rate and amount with the center set above, otherwise the two
    // outputs could not match to the bit.
    startDsp(&fresh, 96000.0f, {1.0f, 2.0f, 5000.0f});
    std::vector<float> out_fresh(in.size());
    processInBlocks(&reused, in.data(), out.data(), static_cast<int>(in.size()), 512);
    processInBlocks(&fresh, in.data(), out_fresh.data(), static_cast<int>(in.size()), 512);
    EXPECT_EQ(std::memcmp(out.data(), out_fresh.data(), out.size() * sizeof(float)), 0);
}

// The cutoff target stops at 40 times the sample rate: at 8 kHz the sweep's
// top, 320 kHz, just reaches it, and every bit is as without the limit (the
// golden outputs show the same at the higher rates); below, the top is cut to
// the limit, and so is a center above it.
TEST(Phaser, CutoffTargetStopsAtFortyTimesTheSampleRate) {
    struct LimitCase {
        float fs_hz;
        PhaserSettings settings;
        float highest_target;  // Hz
        bool as_without_limit;
    };
    // The limits are 40 * fs. At 4 kHz, 160 kHz cuts a 320 kHz top; at 100 Hz, 4 kHz cuts 1000 *
    // 2^4 = 16 kHz; at 400 Hz there is no sweep, but the 20 kHz center itself exceeds 16 kHz.
    const LimitCase cases[] = {
        {8000.0f, {20.0f, 4.0f, 20000.0f}, 320000.0f, true},
        {4000.0f, {20.0f, 4.0f, 20000.0f}, 160000.0f, false},
        {100.0f, {1.0f, 4.0f, 1000.0f}, 4000.0f, false},
        {400.0f, {1.0f, 0.0f, 20000.0f}, 16000.0f, false},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs_hz << " Hz, center " << c.settings.center_hz);
        PluginDsp limited;
        PluginDsp unlimited;
        startDsp(&limited, c.fs_hz, c.settings);
        startDsp(&unlimited, c.fs_hz, c.settings);
        // Lifted only after startDsp, so both records start from the same primed state and can
        // differ only in how they treat later targets.
        unlimited.coeffs.cutoff_max = std::numeric_limits<float>::infinity();
        // The extra 64 samples matter at low rates: at 100 Hz the run has 74 samples, 0.74 s,
        // enough for the 1 Hz LFO to reach its peak at 0.25 s.
        const int length = static_cast<int>(c.fs_hz * 0.1f) + 64;  // two LFO cycles at 20 Hz
        const std::vector<float> in = testSignal(length);
        std::vector<float> out(in.size());
        std::vector<float> out_unlimited(in.size());
        float highest = limited.coeffs.lp1.cutoff;
        // Single-sample blocks let the target be read after every sample; a longer block would
        // show only its last one.
        for (int i = 0; i < length; ++i) {
            processInBlocks(&limited, &in[i], &out[i], 1, 1);
            processInBlocks(&unlimited, &in[i], &out_unlimited[i], 1, 1);
            highest = std::max(highest, limited.coeffs.lp1.cutoff);
        }
        EXPECT_EQ(bitsOf(highest), bitsOf(c.highest_target));
        // The outputs must also differ where the flag is false, which proves that the limit really
        // acts there.
        EXPECT_EQ(std::memcmp(out.data(), out_unlimited.data(), out.size() * sizeof(float)) == 0, c.as_without_limit);
    }
}

// Every end and the middle of every parameter range, switched from one to the
// next without reset, at sample rates from 8 kHz to 384 kHz.
TEST(Phaser, OutputStaysFiniteOverTheParameterRanges) {
    // The middle rate and center are geometric means, sqrt(0.01 * 20) and sqrt(20 * 20000); the
    // middle amount is the arithmetic one.
    const float rates[] = {0.01f, 0.4472136f, 20.0f};
    const float amounts[] = {0.0f, 2.0f, 4.0f};
    const float centers[] = {20.0f, 632.4555f, 20000.0f};
    const float sample_rates[] = {8000.0f,  11025.0f, 16000.0f,  22050.0f,  44100.0f,  48000.0f,
                                  88200.0f, 96000.0f, 176400.0f, 192000.0f, 352800.0f, 384000.0f};
    for (float fs : sample_rates) {
        const int length = static_cast<int>(0.06f * fs);  // more than a cycle at 20 Hz
        const std::vector<float> in = testSignal(length);
        std::vector<float> out(in.size());
        PluginDsp dsp;
        startDsp(&dsp, fs, kDefaultSettings);
        for (float rate : rates) {
            for (float amount : amounts) {
                // The center varies fastest, so each change of amount or rate also drops it from
                // 20000 to 20 Hz while the filters still hold the state of the previous setting.
                for (float center : centers) {
                    SCOPED_TRACE(testing::Message()
                                 << fs << " Hz: rate " << rate << ", amount " << amount << ", center " << center);
                    setPhaserParameters(&dsp, {rate, amount, center});
                    processInBlocks(&dsp, in.data(), out.data(), length, 512);
                    for (int i = 0; i < length; ++i) {
                        ASSERT_TRUE(std::isfinite(out[static_cast<size_t>(i)])) << "sample " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
