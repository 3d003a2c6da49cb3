// The LV2 plug-in's ports by index: mono audio in and out, then one control input per
// parameter in parameterInfo's order, carrying its plain value. Their symbols and names are
// identity, in data/ids.h.
#pragma once

#include <cstdint>

#include "data/params.h"

inline constexpr uint32_t kLv2PortInput = 0;
inline constexpr uint32_t kLv2PortOutput = 1;
inline constexpr uint32_t kLv2PortFirstControl = 2;  // + position
inline constexpr uint32_t kLv2PortCount = kLv2PortFirstControl + kParamCount;
