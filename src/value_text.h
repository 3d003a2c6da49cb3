// Parameter values as text: the plug-in's own formatter and parser, no locale.
#pragma once

#include "platform.h"
#include "vst3_abi.h"

// Reads an optional leading "-", digits, and "." with further digits; stops at the first
// unit that does not fit. Never fails: text with no number yields 0 ("-" alone, -0).
POSIX_MODULE_EXPORT void TCharToD(const TChar* text, double* value);
