#pragma once
// Helpers shared by the DSP tests: hex-printing bit patterns, the fixed test
// signal, and setting up and running a PluginDsp the way the processor does.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "test_signal.h"

// A float's bit pattern; compares as an integer and prints as hex, so that a
// failing EXPECT_EQ shows both patterns.
struct Bits {
    uint32_t value;
    friend bool operator==(Bits, Bits) = default;
};
inline void PrintTo(Bits b, std::ostream* os) {
    *os << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << b.value;
}
inline Bits bitsOf(float x) { return Bits{std::bit_cast<uint32_t>(x)}; }
inline float floatOf(uint32_t pattern) { return std::bit_cast<float>(pattern); }

// x * y rounded on its own: through a volatile, which no compiler fuses into the sum
// that uses it, whatever its contraction setting.
inline float roundedProduct(float x, float y) {
    volatile float product = x * y;
    return product;
}

// The fixed test signal (test_signal.h) of n samples.
inline std::vector<float> testSignal(int n) {
    std::vector<float> signal(static_cast<size_t>(n));
    fillTestSignal(signal.data(), n);
    return signal;
}

struct PhaserSettings {
    float rate_hz;
    float amount_octaves;
    float center_hz;
};
inline constexpr PhaserSettings kDefaultSettings{1.0f, 2.0f, 1000.0f};

inline void setPhaserParameters(PluginDsp* dsp, PhaserSettings s) {
    pluginDspSetParameter(dsp, pluginDspParamRate, s.rate_hz);
    pluginDspSetParameter(dsp, pluginDspParamAmount, s.amount_octaves);
    pluginDspSetParameter(dsp, pluginDspParamCenter, s.center_hz);
}

// The processor's sequence: init, the three parameters, then activation.
inline void startDsp(PluginDsp* dsp, float fs_hz, PhaserSettings s) {
    pluginDspInit(dsp);
    setPhaserParameters(dsp, s);
    pluginDspSetSampleRate(dsp, fs_hz);
    pluginDspReset(dsp);
}

inline void processInBlocks(PluginDsp* dsp, const float* in, float* out, int n, int block) {
    for (int start = 0; start < n; start += block) {
        const float* input = in + start;
        float* output = out + start;
        pluginDspProcess(dsp, &input, &output, std::min(block, n - start));
    }
}
