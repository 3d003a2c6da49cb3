// The block path against the per-sample definition at the NEON level, as the ARM64
// Windows module's compiler built them: one record driven through pluginDspProcess, its
// twin tick by tick, the same bits out and the same records after every block, over
// block sizes from 0 to past a page, in place and apart, with parameter changes between
// blocks (tests/dsp/phaser_block_test.cpp does the same with GoogleTest on the other
// targets).
//   block_twins
#include "arm64_host.h"
#include "dsp/phaser.h"
#include "dsp/plugin_dsp.h"
#include "test_signal.h"

using namespace arm64host;

namespace {

constexpr int kSignalLength = 4097;
float testInput[kSignalLength];
float outBlock[kSignalLength + 1], outTicks[kSignalLength + 1];

struct TwinCase {
    const char* name;
    float fs_hz, rate, amount, center;
};
const TwinCase kCases[] = {
    {"default at 48 kHz", 48000, 1, 2, 1000},
    {"static at 44.1 kHz", 44100, 1, 0, 1000},
    {"fast, deep and high at 48 kHz", 48000, 20, 4, 20000},
    {"slow, deep and low at 48 kHz", 48000, 0.01f, 4, 20},
    {"fast and deep at 8 kHz", 8000, 20, 4, 1000},
    {"stopped LFO at 384 kHz", 384000, 0.01f, 3, 5000},
};
const int kBlockSizes[] = {0, 1, 2, 3, 7, 15, 16, 17, 31, 33, 64, 100, 331, 512, 1024, 4097};

void start(PluginDsp* dsp, const TwinCase& c) {
    pluginDspInit(dsp);
    pluginDspSetParameter(dsp, pluginDspParamRate, c.rate);
    pluginDspSetParameter(dsp, pluginDspParamAmount, c.amount);
    pluginDspSetParameter(dsp, pluginDspParamCenter, c.center);
    pluginDspSetSampleRate(dsp, c.fs_hz);
    pluginDspReset(dsp);
}

// One block through both twins; false, with the first difference said, when they part.
bool sameBlock(PluginDsp* block, PluginDsp* ticks, int n, bool inPlace) {
    for (int i = 0; i <= n; ++i) outBlock[i] = outTicks[i] = 7.0f;
    const float* input = testInput;
    float* output = outBlock;
    if (inPlace) {
        for (int i = 0; i < n; ++i) outBlock[i] = testInput[i];
        input = output;
    }
    pluginDspProcess(block, &input, &output, n);
    cv_phaser_run_per_sample(&ticks->coeffs, &ticks->state, testInput, outTicks, n);
    cv_phaser_recover(&ticks->state);
    for (int i = 0; i <= n; ++i)
        if (!ARM64_CHECK_EQ(bitsOf(outBlock[i]), bitsOf(outTicks[i]))) {
            say("    at sample ");
            sayNumber(i);
            say(" of a block of ");
            sayNumber(n);
            say("\n");
            return false;
        }
    return ARM64_CHECK(std::memcmp(block, ticks, sizeof *block) == 0);
}

}  // namespace

int arm64Main(int count, const wchar_t* const*) {
    if (count != 0) {
        say("usage: block_twins\n");
        return 2;
    }
    if (!ARM64_CHECK(cv_phaser_simd_level() == cv_simd_neon && cv_phaser_force_simd_level(cv_simd_neon))) return 1;
    fillTestSignal(testInput, kSignalLength);
    static PluginDsp block, ticks;
    for (bool inPlace : {false, true}) {
        for (const TwinCase& c : kCases) {
            currentCase = c.name;
            start(&block, c);
            start(&ticks, c);
            uint32_t dice = 12345;
            int blocks = 0;
            for (int done = 0; done < 40000; ++blocks) {
                dice = dice * 1664525u + 1013904223u;
                const int n = kBlockSizes[(dice >> 16) % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
                // Every eighth block the center and amount move, as automation does.
                if (blocks % 8 == 7) {
                    const float unit = static_cast<float>(dice >> 8) * 0x1p-24f;
                    for (PluginDsp* dsp : {&block, &ticks}) {
                        pluginDspSetParameter(dsp, pluginDspParamCenter, 20 + 19980 * unit);
                        pluginDspSetParameter(dsp, pluginDspParamAmount, 4 * unit);
                    }
                }
                if (!sameBlock(&block, &ticks, n, inPlace)) break;
                done += n;
            }
        }
    }
    currentCase = "";
    say(failures == 0 ? "passed\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}
