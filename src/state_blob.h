// The persistent state: three plain values as little-endian 32-bit floats in data-index
// order, 12 bytes, no header. Every front that saves state (the VST 3 processor and
// controller, the Audio Unit's ClassInfo) carries this one blob.
#pragma once

#include <cstdint>

#include "data/params.h"

inline constexpr int64_t kStateBlobBytes = 12;

// Decodes the first 12 bytes of blob into plain values, adjusted and clamped with each
// data index's entry. False, with values untouched, when any of the three is NaN.
bool stateDecodeBlob(const uint8_t* blob, double values[kParamCount]);

void stateEncodeBlob(const float values[kParamCount], uint8_t blob[kStateBlobBytes]);
