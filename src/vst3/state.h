// The VST 3 side of the persistent state (state_blob.h): one reader of host streams
// serves both the processor and the controller.
#pragma once

#include <cstdint>

#include "state_blob.h"
#include "vst3_abi.h"

// How long a state stream may be: the processor takes exactly the blob, the controller
// a stream that starts with it.
enum class StateLength { Exactly, AtLeast };

// Reads the first 12 bytes of the stream, whatever its position, into a malloc'd 12-byte
// buffer that the caller frees, when the stream's length keeps the rule. On failure (a
// failed seek or tell, another length, no memory, a short read) nothing is held.
bool stateRead(IBStream* stream, StateLength rule, uint8_t** blob);
