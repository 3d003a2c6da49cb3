// The plug-in's UTF-16 texts as the tools and the tests print and compare them, and the
// check that a text the tools write is UTF-8.
#pragma once

#include <cstddef>
#include <string>

#include "vst3_abi.h"

// The text up to its first zero unit, or maxUnits units where it has none, as UTF-8.
std::string utf16ToUtf8(const TChar* text, size_t maxUnits);

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing
// beyond U+10FFFF.
bool isUtf8(const std::string& text);
