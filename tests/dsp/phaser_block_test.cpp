// The block path against the ticks it replaces: after every block the output
// bits and the whole PluginDsp record must be those of
// cv_phaser_run_per_sample, whatever the block sizes, sample rate, parameter
// changes between blocks, SIMD level and buffer layout (in place or not).

#include "dsp/block/phaser_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "dsp_test_util.h"

namespace {

// Where the block path writes: its own output buffer, or over its input, as a host
// may hand the same buffer for both.
enum class Buffers { separate, in_place };

// Runs the body once per SIMD level the CPU has and per buffer layout, then goes back
// to detection.
// The baseline of the architecture always runs.
template <class Body>
void forEachSimdLevelAndBuffers(Body body) {
    struct Level {
        CvSimdLevel level;
        const char* name;
    };
    int levels_run = 0;
    for (Level level : {Level{cv_simd_sse2, "SSE2"}, Level{cv_simd_avx2, "AVX2"}, Level{cv_simd_neon, "NEON"}}) {
        if (!cv_phaser_force_simd_level(level.level)) {
            continue;
        }
        ++levels_run;
        SCOPED_TRACE(level.name);
        for (Buffers buffers : {Buffers::separate, Buffers::in_place}) {
            SCOPED_TRACE(buffers == Buffers::in_place ? "in place" : "separate buffers");
            body(buffers);
        }
    }
    cv_phaser_force_simd_level(cv_simd_detect);
    EXPECT_GE(levels_run, 1);
}

// The same record twice: one driven through pluginDspProcess, one tick by tick
// and then recovered as the adapter recovers after each run.
class Twins {
public:
    Twins(Buffers buffers, float fs_hz, PhaserSettings s) : buffers_(buffers) {
        startDsp(&block_, fs_hz, s);
        startDsp(&reference_, fs_hz, s);
    }

    void setParameter(uint64_t index, float value) {
        pluginDspSetParameter(&block_, index, value);
        pluginDspSetParameter(&reference_, index, value);
    }

    const Lp1Coeffs& referenceLp1() const { return reference_.coeffs.lp1; }

    void setSampleRate(float fs_hz) {
        pluginDspSetSampleRate(&block_, fs_hz);
        pluginDspSetSampleRate(&reference_, fs_hz);
    }

    // One block of n samples from in through both; false, with the first
    // difference reported, when outputs or records differ.
    testing::AssertionResult process(const float* in, int n) {
        std::vector<float> out_block(static_cast<size_t>(n) + 1, 7.0f);
        std::vector<float> out_reference(out_block.size(), 7.0f);
        const float* input = in;
        float* output = out_block.data();
        if (buffers_ == Buffers::in_place) {
            std::copy(in, in + n, out_block.begin());
            input = output;
        }
        pluginDspProcess(&block_, &input, &output, n);
        cv_phaser_run_per_sample(&reference_.coeffs, &reference_.state, in, out_reference.data(), n);
        cv_phaser_recover(&reference_.state);
        for (size_t i = 0; i < out_block.size(); ++i) {
            if (bitsOf(out_block[i]) != bitsOf(out_reference[i])) {
                return testing::AssertionFailure()
                       << "sample " << i << " of " << n << ": " << testing::PrintToString(bitsOf(out_block[i]))
                       << ", ticks give " << testing::PrintToString(bitsOf(out_reference[i]));
            }
        }
        return sameRecords();
    }

private:
    // The whole record compared; on a difference, the first differing word.
    testing::AssertionResult sameRecords() const {
        if (std::memcmp(&block_, &reference_, sizeof block_) == 0) {
            return testing::AssertionSuccess();
        }
        static_assert(sizeof(PluginDsp) % sizeof(uint32_t) == 0);
        uint32_t a[sizeof(PluginDsp) / sizeof(uint32_t)];
        uint32_t b[sizeof a / sizeof a[0]];
        std::memcpy(a, &block_, sizeof a);
        std::memcpy(b, &reference_, sizeof b);
        size_t i = 0;
        while (a[i] == b[i]) {
            ++i;
        }
        return testing::AssertionFailure() << "record word " << i << " is " << testing::PrintToString(Bits{a[i]})
                                           << ", ticks leave " << testing::PrintToString(Bits{b[i]});
    }

    Buffers buffers_;
    PluginDsp block_;
    PluginDsp reference_;
};

struct SweepCase {
    const char* name;
    float fs_hz;
    PhaserSettings settings;
};
const SweepCase kSweeps[] = {
    {"default at 48 kHz", 48000.0f, kDefaultSettings},
    {"default at 44.1 kHz", 44100.0f, kDefaultSettings},
    {"static at 48 kHz", 48000.0f, {1.0f, 0.0f, 1000.0f}},
    {"fast, deep and high at 48 kHz", 48000.0f, {20.0f, 4.0f, 20000.0f}},
    {"slow, deep and low at 48 kHz", 48000.0f, {0.01f, 4.0f, 20.0f}},
    {"fast and deep at 8 kHz", 8000.0f, {20.0f, 4.0f, 1000.0f}},
    {"default at 384 kHz", 384000.0f, kDefaultSettings},
    {"stopped LFO at 384 kHz", 384000.0f, {0.01f, 3.0f, 5000.0f}},
    // An increment of 2^-10 turn: the phase sums are exact and land on 1.
    {"phase landing on whole turns", 16384.0f, {16.0f, 2.0f, 1000.0f}},
    {"sweep cut at 40 fs at 1 kHz", 1000.0f, {20.0f, 4.0f, 20000.0f}},
    {"static center above 40 fs", 400.0f, {1.0f, 0.0f, 20000.0f}},
};

// Block sizes 0, 1 and 2, odd ones, the group and a sample either side, and
// far more than a group.
int randomBlockSize(std::mt19937& random) {
    const int sizes[] = {0, 1, 2, 3, 7, 15, 16, 17, 31, 33, 64, 100, 331, 512, 1024, 4097};
    return sizes[std::uniform_int_distribution<int>(0, std::size(sizes) - 1)(random)];
}

TEST(PhaserBlock, EqualsTheTicksInRandomBlockSizes) {
    forEachSimdLevelAndBuffers([](Buffers buffers) {
        for (const SweepCase& c : kSweeps) {
            SCOPED_TRACE(c.name);
            const std::vector<float> in = testSignal(4097);
            Twins twins(buffers, c.fs_hz, c.settings);
            std::mt19937 random(12345);
            for (int done = 0; done < 40000;) {
                const int n = randomBlockSize(random);
                ASSERT_TRUE(twins.process(in.data(), n)) << "after " << done << " samples";
                done += n;
            }
        }
    });
}

// The four stages, each product rounded before the sum it feeds or fused into it,
// on the coefficients the ticks used at each sample.
std::vector<float> stageChain(const std::vector<float>& in, const std::vector<Lp1Coeffs>& coeffs, bool fused) {
    std::vector<float> out(in.size());
    float out_prev[cv_phaser_stage_count] = {};
    float slope_prev[cv_phaser_stage_count] = {};
    for (size_t i = 0; i < in.size(); ++i) {
        const Lp1Coeffs& c = coeffs[i];
        float u = in[i];
        for (int s = 0; s < cv_phaser_stage_count; ++s) {
            const float slope_g = roundedProduct(slope_prev[s], c.coef_g);
            const float v = fused ? std::fma(u - out_prev[s], c.coef_a, -slope_g)
                                  : roundedProduct(u - out_prev[s], c.coef_a) - slope_g;
            const float y = fused ? std::fma(-v, c.coef_k, u) : u - roundedProduct(v, c.coef_k);
            out_prev[s] = y;
            slope_prev[s] = v;
            u = (y + y) - u;
        }
        out[i] = u + in[i];
    }
    return out;
}

// No multiply-add is fused, in the ticks or the block path at any level: aarch64 has
// the instruction and compilers contract there by default. The signal passes where a
// fused stage step gives other bits, swept and with fixed coefficients.
TEST(PhaserBlock, RoundsEveryProductBeforeItsSum) {
    constexpr int n = 1000;
    const std::vector<float> in = testSignal(n);
    for (PhaserSettings settings : {kDefaultSettings, PhaserSettings{1.0f, 0.0f, 1000.0f}}) {
        SCOPED_TRACE(settings.amount_octaves);
        PluginDsp ticks;
        startDsp(&ticks, 48000.0f, settings);
        std::vector<Lp1Coeffs> coeffs;
        for (float x : in) {
            cv_phaser_tick(&ticks.coeffs, &ticks.state, x);
            coeffs.push_back(ticks.coeffs.lp1);
        }
        const std::vector<float> rounded = stageChain(in, coeffs, false);
        ASSERT_NE(rounded, stageChain(in, coeffs, true)) << "no sample where fusing shows";
        std::vector<float> out(n);
        PluginDsp per_sample;
        startDsp(&per_sample, 48000.0f, settings);
        cv_phaser_run_per_sample(&per_sample.coeffs, &per_sample.state, in.data(), out.data(), n);
        EXPECT_EQ(out, rounded) << "ticks";
        forEachSimdLevelAndBuffers([&](Buffers buffers) {
            PluginDsp block;
            startDsp(&block, 48000.0f, settings);
            std::vector<float> block_out(in);
            const float* input = buffers == Buffers::in_place ? block_out.data() : in.data();
            float* output = block_out.data();
            pluginDspProcess(&block, &input, &output, n);
            EXPECT_EQ(block_out, rounded);
        });
    }
}

// A host's automation: any parameter to any value of its range, or to an
// end of it, at a random block boundary.
TEST(PhaserBlock, EqualsTheTicksWithParameterChangesBetweenBlocks) {
    const float sample_rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
    forEachSimdLevelAndBuffers([&](Buffers buffers) {
        for (float fs : sample_rates) {
            SCOPED_TRACE(fs);
            const std::vector<float> in = testSignal(4097);
            Twins twins(buffers, fs, kDefaultSettings);
            std::mt19937 random(static_cast<uint32_t>(fs));
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int block = 0; block < 400; ++block) {
                if (unit(random) < 0.3f) {
                    const auto index = std::uniform_int_distribution<uint64_t>(0, 2)(random);
                    const float lows[] = {0.01f, 0.0f, 20.0f};
                    const float highs[] = {20.0f, 4.0f, 20000.0f};
                    const float at = unit(random);
                    const float value = at < 0.1f   ? lows[index]
                                        : at > 0.9f ? highs[index]
                                                    : lows[index] + (highs[index] - lows[index]) * unit(random);
                    twins.setParameter(index, value);
                }
                const int n = randomBlockSize(random);
                ASSERT_TRUE(twins.process(in.data(), n)) << "block " << block;
            }
        }
    });
}

// A new sample rate without reset leaves the tangent of the old one in the
// record until the prewarp moves: exactly as long as the ticks keep it.
TEST(PhaserBlock, EqualsTheTicksAfterASampleRateChangeWithoutReset) {
    forEachSimdLevelAndBuffers([](Buffers buffers) {
        for (const SweepCase& c : kSweeps) {
            SCOPED_TRACE(c.name);
            const std::vector<float> in = testSignal(1000);
            Twins twins(buffers, c.fs_hz, c.settings);
            ASSERT_TRUE(twins.process(in.data(), 1000));
            twins.setSampleRate(c.fs_hz * 0.5f);
            for (int n : {1, 17, 1000}) {
                ASSERT_TRUE(twins.process(in.data(), n)) << "block of " << n;
            }
        }
        // A center one ulp up moves the cutoff, while its prewarp target
        // rounds to the old one (100 - 1000 + 1000): K, A and G are redone
        // with the stale tangent.
        const std::vector<float> in = testSignal(600);
        Twins twins(buffers, 48000.0f, {1.0f, 0.0f, 100.0f});
        ASSERT_TRUE(twins.process(in.data(), 600));
        twins.setSampleRate(96000.0f);
        twins.setParameter(pluginDspParamCenter, std::nextafter(100.0f, 200.0f));
        for (int n : {1, 40, 600}) {
            ASSERT_TRUE(twins.process(in.data(), n)) << "nudged center, block of " << n;
        }
    });
}

// A sample in which neither smoothed value moves keeps the G before, also a
// G held down by the pole limit of a fast fall: the block path must carry it
// rather than compute it from fc and w again. At 8 kHz a fall from 20 kHz
// holds G from its first sample; then the center is set onto the smoothed
// cutoff, with an amount so small that the LFO leaves the target there but
// keeps the block path sweeping.
TEST(PhaserBlock, EqualsTheTicksWhereAHeldGStays) {
    forEachSimdLevelAndBuffers([](Buffers buffers) {
        const std::vector<float> in = testSignal(700);
        Twins twins(buffers, 8000.0f, {1.0f, 0.0f, 20000.0f});
        ASSERT_TRUE(twins.process(in.data(), 100));
        twins.setParameter(pluginDspParamCenter, 20.0f);
        ASSERT_TRUE(twins.process(in.data(), 5));
        const Lp1Coeffs& lp1 = twins.referenceLp1();
        const float fc = lp1.cutoff_smoothed;
        const float q = cv_fastmath_reciprocal(fc * lp1.warp_tan + lp1.warp_smoothed) * fc;
        ASSERT_NE(bitsOf(lp1.coef_g), bitsOf(q * lp1.warp_tan)) << "G is not held";
        twins.setParameter(pluginDspParamCenter, fc);
        twins.setParameter(pluginDspParamAmount, 1e-30f);
        ASSERT_EQ(bitsOf(lp1.warp_smoothed), bitsOf((fc - lp1.warp_freq) + lp1.warp_freq)) << "the prewarp moves";
        for (int n : {1, 17, 64, 600}) {
            ASSERT_TRUE(twins.process(in.data(), n)) << "block of " << n;
        }
        ASSERT_EQ(bitsOf(lp1.cutoff_smoothed), bitsOf(fc)) << "the cutoff moved";
    });
}

struct OutsideCase {
    const char* name;
    uint64_t index;
    float value;
};
// Values no parameter rule lets through, stored unchanged all the same: the
// block path must hand them to the ticks and take over again after. Only finite
// ones: a NaN rate or an infinite amount would reach exp2 outside its domain,
// where its integer conversion is undefined (the intake never hands them over).
const OutsideCase kOutside[] = {
    {"negative rate", pluginDspParamRate, -3.0f},
    {"rate of a whole turn per sample", pluginDspParamRate, 48000.0f},
    {"amount of 12 octaves", pluginDspParamAmount, 12.0f},
    {"negative amount", pluginDspParamAmount, -2.0f},
    {"center 0", pluginDspParamCenter, 0.0f},
    {"center 1 Hz", pluginDspParamCenter, 1.0f},
    {"center 10 MHz", pluginDspParamCenter, 1e7f},
    {"negative center", pluginDspParamCenter, -500.0f},
};

TEST(PhaserBlock, EqualsTheTicksOutsideTheParameterRangesAndBackAgain) {
    forEachSimdLevelAndBuffers([](Buffers buffers) {
        for (const OutsideCase& c : kOutside) {
            SCOPED_TRACE(c.name);
            const std::vector<float> in = testSignal(4000);
            const PhaserSettings inside{5.0f, 3.0f, 800.0f};
            Twins twins(buffers, 48000.0f, inside);
            ASSERT_TRUE(twins.process(in.data(), 700));
            twins.setParameter(c.index, c.value);
            for (int n : {1, 33, 700}) {
                ASSERT_TRUE(twins.process(in.data(), n)) << "outside, block of " << n;
            }
            const float back[] = {inside.rate_hz, inside.amount_octaves, inside.center_hz};
            twins.setParameter(c.index, back[c.index]);
            for (int n : {1, 33, 700, 4000}) {
                ASSERT_TRUE(twins.process(in.data(), n)) << "back inside, block of " << n;
            }
        }
    });
}

}  // namespace
