// The run that bench/mca-block-loops traces: one channel at 48 kHz, rate 1 Hz, center
// 1000 Hz, amount 2 octaves (sweeping) or 0 (static), at a forced SIMD level. From phase
// 0.25, a warm-up of 4800 samples, in which the smoothers settle on the sweep; then one
// block of each given length, whose phases stay in one binade (below 0.5) for up to
// 7200 samples in all, where the vectors of phases take their usual course.
//   mca_block_trace sse2|avx2|neon sweeping|static LENGTH...

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/plugin_dsp.h"

int main(int argc, char** argv) {
    static const char* const levels[] = {"sse2", "avx2", "neon"};
    static const CvSimdLevel level_of[] = {cv_simd_sse2, cv_simd_avx2, cv_simd_neon};
    int level = -1;
    for (int i = 0; argc >= 4 && i < 3; ++i) {
        if (std::strcmp(argv[1], levels[i]) == 0) {
            level = i;
        }
    }
    if (level < 0 || (std::strcmp(argv[2], "sweeping") != 0 && std::strcmp(argv[2], "static") != 0)) {
        std::fprintf(stderr, "usage: %s sse2|avx2|neon sweeping|static LENGTH...\n", argv[0]);
        return 1;
    }
    if (!cv_phaser_force_simd_level(level_of[level])) {
        std::fprintf(stderr, "%s: this CPU has no %s\n", argv[0], argv[1]);
        return 1;
    }
    constexpr float kRate = 48000.0f;
    PluginDsp dsp;
    pluginDspInit(&dsp);
    pluginDspSetParameter(&dsp, pluginDspParamRate, 1.0f);
    pluginDspSetParameter(&dsp, pluginDspParamAmount, std::strcmp(argv[2], "static") == 0 ? 0.0f : 2.0f);
    pluginDspSetParameter(&dsp, pluginDspParamCenter, 1000.0f);
    pluginDspSetSampleRate(&dsp, kRate);
    pluginDspReset(&dsp);

    dsp.coeffs.lfo_state.phase = 0.25f;
    std::vector<float> buffer(static_cast<size_t>(0.1f * kRate));
    uint32_t noise = 1;
    for (float& x : buffer) {
        noise = noise * 1664525u + 1013904223u;
        x = static_cast<float>(noise >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
    cv_phaser_run(&dsp.coeffs, &dsp.state, buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    for (int i = 3; i < argc; ++i) {
        const int32_t n = std::atoi(argv[i]);
        if (n < 1 || static_cast<size_t>(n) > buffer.size()) {
            std::fprintf(stderr, "%s: a length is 1 to %zu\n", argv[0], buffer.size());
            return 1;
        }
        cv_phaser_run(&dsp.coeffs, &dsp.state, buffer.data(), buffer.data(), n);
    }
    return buffer[0] == 12345.0f ? 2 : 0;  // keeps the work observable
}
