#pragma once
// The fixed test signal of the DSP and golden tests, in a header of its own that needs no
// C++ library beyond its headers, so that the ARM64 Windows host renders it too.

#include <bit>
#include <cstdint>

// Half-scale noise from a fixed-seed LCG plus a quarter-scale sine of 1/96
// turn per sample from a rotation recurrence. Plain float arithmetic with no
// library call, so it is the same on every platform and compiler.
inline void fillTestSignal(float* signal, int n) {
    constexpr float rot_cos = std::bit_cast<float>(0x3F7F73AFu);  // cos(2 pi / 96)
    constexpr float rot_sin = std::bit_cast<float>(0x3D85F213u);  // sin(2 pi / 96)
    uint32_t lcg = 0x2545F491u;
    float c = 1.0f;
    float s = 0.0f;
    for (int i = 0; i < n; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;  // [-1, 1)
        signal[i] = 0.5f * noise + 0.25f * s;
        const float next_c = rot_cos * c - rot_sin * s;
        s = rot_sin * c + rot_cos * s;
        c = next_c;
    }
}
