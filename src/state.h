// The persistent state: three plain values as little-endian 32-bit floats in data-index
// order, 12 bytes, no header. One reader of host streams and one blob codec serve both
// the processor and the controller.
#pragma once

#include <cstdint>

#include "data/params.h"
#include "vst3_abi.h"

inline constexpr int64_t kStateBlobBytes = 12;

// Reads the whole stream, whatever its position, into a malloc'd buffer that the caller
// frees. On success with length <= 0 there is no buffer (null). On failure nothing is held.
bool stateRead(IBStream* stream, uint8_t** data, int64_t* length);

// Decodes the first 12 bytes of blob into plain values, adjusted and clamped with each
// data index's entry. False, with values untouched, when any of the three is NaN.
bool stateDecodeBlob(const uint8_t* blob, double values[kParamCount]);

void stateEncodeBlob(const float values[kParamCount], uint8_t blob[kStateBlobBytes]);
