// The plug-in's UTF-16 texts as the tools and the tests print and compare them.
#pragma once

#include <cstddef>
#include <string>

#include "vst3_abi.h"

// The text up to its first zero unit, or maxUnits units where it has none, as UTF-8.
std::string utf16ToUtf8(const TChar* text, size_t maxUnits);
