// Parameter values as text: the plug-in's own formatter and parser, no locale.
#pragma once

#include "platform.h"
#include "vst3_abi.h"

// Writes plain into text (a String128) as an optional "-", the integer digits (a single
// "0" below 1), "." and two decimals, with no unit. The decimals are the exact binary value
// rounded to the nearest hundredth, ties to the even hundredth; a value that rounds to zero
// has no sign. NaN is written "nan" and infinities "inf" and "-inf", and so is any finite
// value whose digits would not fit the 128 units with the terminator (more than 124
// integer digits, 123 when negative): no such value lies near any parameter's range.
// Allocates nothing and writes nothing after the terminator.
void formatPlainValue(double plain, TChar* text);

// Reads an optional leading "-", digits, and "." with further digits; stops at the first
// unit that does not fit, and after the 128 units of a String128, terminated or not. Never
// fails: text with no number yields 0 ("-" alone, -0). A null text or value: nothing read
// or written.
POSIX_MODULE_EXPORT void TCharToD(const TChar* text, double* value);
