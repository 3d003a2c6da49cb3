// Typed text: TCharToD and the controller's getParamValueByString given any UTF-16 text.
//
// Properties: neither reads past the buffer (the sanitizer sees every unit past its end).
// TCharToD stores a number: never NaN, negative exactly when the text starts with "-", and
// finite for any text that fits a String128 (127 digits at most). getParamValueByString
// answers every parameter with a normalized value in [0, 1], the one of TCharToD's number
// brought into the parameter's range; for an identifier that names no parameter it answers
// kResultFalse and stores nothing.
//
// Input: byte 0 chooses the shape of the text, the rest are UTF-16 units, little-endian.
//   even: the units as given, then a terminator; a zero unit inside ends the text early,
//         and without one the appended terminator is the only one in the buffer.
//   odd:  a String128 filled up to its last unit: 127 units taken in turn from the
//         input's non-zero units (or "9"), then the terminator, in a buffer of exactly
//         128 units, the longest text a host's text field holds.
#include <cmath>
#include <vector>

#include "data/params.h"
#include "fuzz_support.h"
#include "value_text.h"

namespace {

std::vector<TChar> textOf(FuzzInput& input) {
    const bool fillString128 = input.byte() & 1;
    std::vector<TChar> units;
    while (input.remaining() >= sizeof(TChar)) units.push_back(input.take<TChar>());
    if (!fillString128) {
        units.push_back(0);
        return units;
    }
    std::vector<TChar> nonZero;
    for (TChar unit : units)
        if (unit != 0) nonZero.push_back(unit);
    if (nonZero.empty()) nonZero.push_back(u'9');
    std::vector<TChar> full(kString128Units);
    for (int i = 0; i < kString128Units - 1; ++i) full[i] = nonZero[static_cast<size_t>(i) % nonZero.size()];
    full[kString128Units - 1] = 0;
    return full;
}

size_t textLength(const std::vector<TChar>& text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    // Copied into a buffer of exactly its size, so a read past the end is caught.
    const std::vector<TChar> text = textOf(input);

    double value = 12345.0;
    TCharToD(text.data(), &value);
    fuzzCheck(!std::isnan(value), "TCharToD stores a number, never NaN");
    fuzzCheck(std::signbit(value) == (text[0] == u'-'), "TCharToD's result is negative exactly after a leading '-'");
    if (textLength(text) < kString128Units)
        fuzzCheck(std::isfinite(value), "a String128's text parses to a finite value");

    FuzzController controller;
    // The controller takes the text as a mutable pointer; it must not write to it.
    std::vector<TChar> given = text;
    for (int position = 0; position < kParamCount; ++position) {
        const ParamID id = parameterInfo[position].id;
        const ParameterInDataEntry& entry = parameterInData[parameterInfoToDataIndex[position]];
        double normalized = -1.0;
        fuzzCheck(controller->vtbl->getParamValueByString(controller.get(), id, given.data(), &normalized) == kResultOk,
                  "getParamValueByString answers every parameter");
        fuzzCheck(normalized >= 0.0 && normalized <= 1.0, "getParamValueByString gives a normalized value in [0, 1]");
        const double inRange = value < entry.min ? entry.min : value > entry.max ? entry.max : value;
        const double plain = controller->vtbl->normalizedParamToPlain(controller.get(), id, normalized);
        fuzzCheck(std::fabs(plain - inRange) <= 1e-12 * entry.max,
                  "getParamValueByString gives the parsed number, brought into range");
    }
    double untouched = 12345.0;
    fuzzCheck(controller->vtbl->getParamValueByString(controller.get(), 0, given.data(), &untouched) == kResultFalse &&
                  untouched == 12345.0,
              "getParamValueByString refuses an unknown identifier and stores nothing");
    fuzzCheck(given == text, "getParamValueByString leaves the text as it was");
    return 0;
}
