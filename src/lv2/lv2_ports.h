// The LV2 plug-in's ports: mono audio in and out, then one control input per parameter in
// parameterInfo's order, carrying its plain value.
#pragma once

#include <cstdint>

#include "data/params.h"

inline constexpr uint32_t kLv2PortInput = 0;
inline constexpr uint32_t kLv2PortOutput = 1;
inline constexpr uint32_t kLv2PortFirstControl = 2;  // + position
inline constexpr uint32_t kLv2PortCount = kLv2PortFirstControl + kParamCount;

inline constexpr const char* lv2AudioSymbols[2] = {"in", "out"};
// By position; hosts keep port values under these in their projects, so they never change.
inline constexpr const char* lv2ControlSymbols[kParamCount] = {"rate", "amount", "center"};
