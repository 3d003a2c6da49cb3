// The persistent state: three plain values as little-endian 32-bit floats in data-index
// order, 12 bytes, no header. One reader of host streams and one blob codec serve both
// the processor and the controller.
#pragma once

#include <cstdint>

#include "data/params.h"
#include "vst3_abi.h"

inline constexpr int64_t kStateBlobBytes = 12;

// How long a state stream may be: the processor takes exactly the blob, the controller
// a stream that starts with it.
enum class StateLength { Exactly, AtLeast };

// Reads the first 12 bytes of the stream, whatever its position, into a malloc'd 12-byte
// buffer that the caller frees, when the stream's length keeps the rule. On failure (a
// failed seek or tell, another length, no memory, a short read) nothing is held.
bool stateRead(IBStream* stream, StateLength rule, uint8_t** blob);

// Decodes the first 12 bytes of blob into plain values, adjusted and clamped with each
// data index's entry. False, with values untouched, when any of the three is NaN.
bool stateDecodeBlob(const uint8_t* blob, double values[kParamCount]);

void stateEncodeBlob(const float values[kParamCount], uint8_t blob[kStateBlobBytes]);
