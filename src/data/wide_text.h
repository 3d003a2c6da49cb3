// UTF-16 texts made at compile time from the 8-bit ones, so that each text is typed once.
// ASCII only, where every byte is its own unit: a byte above 0x7F stops the build.
#pragma once

#include <cstddef>

#include "vst3_abi.h"

// A whole array of Units UTF-16 units, as the hosts' records hold a text: the text, then
// zero units to the end.
template <size_t Units>
struct WideText {
    TChar units[Units];
};

void wideTextNeedsAscii();  // never defined: reached only at compile time, where it is the error

template <size_t Units, size_t N>
consteval WideText<Units> wideText(const char (&text)[N]) {
    static_assert(N <= Units, "the text and its terminating zero must fit the array");
    WideText<Units> wide{};
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<unsigned char>(text[i]) > 0x7F) wideTextNeedsAscii();
        wide.units[i] = static_cast<TChar>(text[i]);
    }
    return wide;
}
