// A fixed workload for bench/callgrind-per-sample: one second of 48 kHz
// noise through the phaser in blocks, by the chosen path and settings, so
// that callgrind's instruction count divided by the samples is a cost per
// sample that does not depend on the machine's load.
//   callgrind_workload PATH SETTINGS BLOCK
// PATH: block | per-sample | none (everything but the processing, to be
// subtracted); SETTINGS: sweeping | static; BLOCK: samples.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/plugin_dsp.h"

int main(int argc, char** argv) {
    if (argc != 4 ||
        (std::strcmp(argv[1], "block") != 0 && std::strcmp(argv[1], "per-sample") != 0 &&
         std::strcmp(argv[1], "none") != 0) ||
        (std::strcmp(argv[2], "sweeping") != 0 && std::strcmp(argv[2], "static") != 0) || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: %s block|per-sample|none sweeping|static BLOCK\n", argv[0]);
        return 1;
    }
    const bool per_sample = std::strcmp(argv[1], "per-sample") == 0;
    const bool none = std::strcmp(argv[1], "none") == 0;
    const float amount = std::strcmp(argv[2], "static") == 0 ? 0.0f : 2.0f;
    const int block = std::atoi(argv[3]);
    constexpr int kSamples = 48000;

    PluginDsp dsp;
    pluginDspInit(&dsp);
    pluginDspSetParameter(&dsp, pluginDspParamRate, 1.0f);
    pluginDspSetParameter(&dsp, pluginDspParamAmount, amount);
    pluginDspSetParameter(&dsp, pluginDspParamCenter, 1000.0f);
    pluginDspSetSampleRate(&dsp, 48000.0f);
    pluginDspReset(&dsp);

    std::vector<float> signal(kSamples);
    uint32_t lcg = 1u;
    for (float& x : signal) {
        lcg = lcg * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;
    }
    for (int start = 0; start < kSamples; start += block) {
        const int n = start + block <= kSamples ? block : kSamples - start;
        float* buffer = signal.data() + start;
        if (none) {
            continue;
        } else if (per_sample) {
            cv_phaser_run_per_sample(&dsp.coeffs, &dsp.state, buffer, buffer, n);
        } else {
            pluginDspProcess(&dsp, &buffer, &buffer, n);
        }
    }
    // The samples: what callgrind-per-sample divides by.
    std::printf("%d\n", kSamples);
    return signal[kSamples - 1] == 12345.0f ? 2 : 0;  // keeps the work observable
}
