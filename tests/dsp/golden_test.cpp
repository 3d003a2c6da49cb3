// Golden outputs: the phaser's output for a fixed input, checked in under
// golden/ as little-endian float32, one file per case. PlainPhaser, a second
// implementation written on its own, made the files. The real DSP must
// reproduce them to the bit, and PlainPhaser as it stands must agree with the
// real DSP, so that the files still mean what PlainPhaser computes.
//
// To regenerate after a deliberate change of the arithmetic (change both
// implementations first), run from the build directory:
//   MIRELINE_WRITE_GOLDEN=1 ./tests/dsp/dsp_tests --gtest_filter='Golden.*'
// which writes every file from PlainPhaser before comparing. Without the
// variable the tests only compare.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "dsp_test_util.h"
#include "plain_phaser.h"

namespace {

constexpr int kLength = 4096;

// A parameter change that a host would deliver at the start of a block.
struct Change {
    int at_sample;
    uint64_t index;
    float value;
};

struct GoldenCase {
    std::string name;
    float fs_hz;
    PhaserSettings settings;
    std::vector<Change> changes;  // in sample order
};

std::vector<GoldenCase> goldenCases() {
    // "low" sweeps 12.5 to 800 Hz, where the prewarp target's rounding shows.
    const PhaserSettings kinds[] = {
        kDefaultSettings, {1.0f, 0.0f, 1000.0f}, {20.0f, 4.0f, 20000.0f}, {5.0f, 3.0f, 100.0f}};
    const char* kind_names[] = {"default", "static", "extreme", "low"};
    std::vector<GoldenCase> cases;
    for (int fs : {44100, 48000, 96000}) {
        for (int k = 0; k < 4; ++k) {
            cases.push_back(
                {std::string(kind_names[k]) + "_" + std::to_string(fs), static_cast<float>(fs), kinds[k], {}});
        }
    }
    // Below 31.8 kHz a fast fall through the tangent limit would take the
    // stages' pole below -1; G is held there.
    for (int fs : {8000, 22050}) {
        cases.push_back({"extreme_" + std::to_string(fs), static_cast<float>(fs), kinds[2], {}});
    }
    // Glides of center and amount, and rate changes, which act from the block
    // they arrive with.
    cases.push_back({"automated_48000",
                     48000.0f,
                     kDefaultSettings,
                     {{700, pluginDspParamCenter, 4000.0f},
                      {1500, pluginDspParamRate, 7.0f},
                      {2000, pluginDspParamAmount, 3.5f},
                      {2600, pluginDspParamCenter, 150.0f},
                      {3100, pluginDspParamRate, 0.3f},
                      {3100, pluginDspParamAmount, 0.0f}}});
    return cases;
}

struct RealPhaser {
    PluginDsp dsp;
    RealPhaser(float fs_hz, PhaserSettings s) { startDsp(&dsp, fs_hz, s); }
    void setParameter(uint64_t index, float value) { pluginDspSetParameter(&dsp, index, value); }
    void process(const float* in, float* out, int n) { pluginDspProcess(&dsp, &in, &out, n); }
};

// Blocks of `block` samples, split where a change arrives, like a host that
// delivers each change at sample offset 0 of its block.
template <class Phaser>
std::vector<float> render(Phaser& phaser, const GoldenCase& c, int block) {
    const std::vector<float> in = testSignal(kLength);
    std::vector<float> out(in.size());
    size_t next = 0;
    int pos = 0;
    while (pos < kLength) {
        for (; next < c.changes.size() && c.changes[next].at_sample == pos; ++next) {
            phaser.setParameter(c.changes[next].index, c.changes[next].value);
        }
        int end = std::min(pos + block, kLength);
        if (next < c.changes.size()) {
            end = std::min(end, c.changes[next].at_sample);
        }
        phaser.process(in.data() + pos, out.data() + pos, end - pos);
        pos = end;
    }
    return out;
}

std::vector<float> renderPlain(const GoldenCase& c) {
    PlainPhaser plain(c.fs_hz, c.settings.rate_hz, c.settings.amount_octaves, c.settings.center_hz);
    return render(plain, c, 512);
}

std::string goldenPath(const GoldenCase& c) { return std::string(MIRELINE_GOLDEN_DIR) + "/" + c.name + ".f32"; }

bool regenerating() {
    const char* flag = std::getenv("MIRELINE_WRITE_GOLDEN");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

void writeGolden(const std::string& path, const std::vector<float>& samples) {
    std::vector<unsigned char> bytes;
    for (float x : samples) {
        const uint32_t u = bitsOf(x).value;
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(u >> shift));
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// The checked-in output, written first from PlainPhaser when regenerating.
std::vector<float> reference(const GoldenCase& c) {
    const std::string path = goldenPath(c);
    if (regenerating()) {
        writeGolden(path, renderPlain(c));
    }
    std::vector<float> samples;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        ADD_FAILURE() << "missing " << path << "; regenerate with MIRELINE_WRITE_GOLDEN=1";
        return samples;
    }
    unsigned char b[4];
    while (std::fread(b, 1, 4, f) == 4) {
        samples.push_back(floatOf(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24));
    }
    std::fclose(f);
    return samples;
}

testing::AssertionResult sameBits(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size()) {
        return testing::AssertionFailure() << expected.size() << " reference samples, " << actual.size() << " produced";
    }
    size_t mismatches = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (bitsOf(expected[i]) != bitsOf(actual[i])) {
            first = mismatches == 0 ? i : first;
            ++mismatches;
        }
    }
    if (mismatches == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << mismatches << " samples differ, the first at " << first << ": reference "
                                       << testing::PrintToString(bitsOf(expected[first])) << " (" << expected[first]
                                       << "), produced " << testing::PrintToString(bitsOf(actual[first])) << " ("
                                       << actual[first] << ")";
}

// Compared directly, not through the files PlainPhaser itself wrote: a change to
// either implementation shows here even while the files are being regenerated.
TEST(Golden, PlainImplementationAgreesWithPluginDsp) {
    for (const GoldenCase& c : goldenCases()) {
        SCOPED_TRACE(c.name);
        RealPhaser real(c.fs_hz, c.settings);
        EXPECT_TRUE(sameBits(renderPlain(c), render(real, c, 512)));
    }
}

TEST(Golden, PluginDspReproducesTheReferenceFilesInAnyBlockSize) {
    for (const GoldenCase& c : goldenCases()) {
        const std::vector<float> expected = reference(c);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kLength)) << c.name;
        for (int block : {512, 331, 64}) {
            SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
            RealPhaser real(c.fs_hz, c.settings);
            EXPECT_TRUE(sameBits(expected, render(real, c, block)));
        }
    }
}

}  // namespace
