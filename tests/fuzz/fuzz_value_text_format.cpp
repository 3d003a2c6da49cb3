// Shown values: the controller's getParamStringByValue given any normalized value.
//
// Properties: the text stays inside the String128, is terminated there and nothing after
// the terminator is written (the units around it carry a guard pattern); it reads as a
// number with exactly two decimals (optional "-", integer digits without leading zeros,
// ".", two digits), or "nan", "inf" or "-inf"; and a number reads back through TCharToD
// within half a hundredth of the plain value it shows. An identifier that names no
// parameter leaves the buffer untouched.
//
// Input: the normalized value as eight bytes, any bit pattern; a short input gives 0.
#include <cmath>
#include <string>
#include <vector>

#include "data/params.h"
#include "fuzz_support.h"
#include "value_text.h"

namespace {

constexpr TChar kGuard = 0xA5A5;
constexpr int kGuardUnits = 16;

bool isDigit(TChar unit) { return unit >= u'0' && unit <= u'9'; }

// -?(0|[1-9][0-9]*)\.[0-9][0-9]
bool isTwoDecimalNumber(const std::u16string& text) {
    size_t i = text.size() > 0 && text[0] == u'-' ? 1 : 0;
    const size_t integerStart = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    const size_t integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == u'0')) return false;
    return text.size() == i + 3 && text[i] == u'.' && isDigit(text[i + 1]) && isDigit(text[i + 2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const double normalized = input.take<double>();
    FuzzController controller;

    for (int position = 0; position <= kParamCount; ++position) {
        const bool known = position < kParamCount;
        const ParamID id = known ? parameterInfo[position].id : 0;
        // The String128 between guard units, in a heap block of exactly that size.
        std::vector<TChar> buffer(kGuardUnits + kString128Units + kGuardUnits, kGuard);
        TChar* string = buffer.data() + kGuardUnits;
        const tresult result = controller->vtbl->getParamStringByValue(controller.get(), id, normalized, string);
        if (!known) {
            fuzzCheck(result == kResultFalse, "getParamStringByValue refuses an unknown identifier");
            for (TChar unit : buffer) fuzzCheck(unit == kGuard, "a refused getParamStringByValue writes nothing");
            continue;
        }
        fuzzCheck(result == kResultOk, "getParamStringByValue answers every parameter");
        for (int i = 0; i < kGuardUnits; ++i)
            fuzzCheck(buffer[i] == kGuard && buffer[kGuardUnits + kString128Units + i] == kGuard,
                      "getParamStringByValue writes inside the String128 only");
        int length = 0;
        while (length < kString128Units && string[length] != 0) ++length;
        fuzzCheck(length < kString128Units, "getParamStringByValue terminates the text inside the String128");
        for (int i = length + 1; i < kString128Units; ++i)
            fuzzCheck(string[i] == kGuard, "getParamStringByValue writes nothing after the terminator");

        const std::u16string text(string, static_cast<size_t>(length));
        const double plain = controller->vtbl->normalizedParamToPlain(controller.get(), id, normalized);
        fuzzCheck((text == u"nan") == std::isnan(plain), "NaN, and only NaN, shows as nan");
        if (text == u"nan") continue;
        if (text == u"inf" || text == u"-inf") {
            // Past 123 integer digits a number no longer fits.
            fuzzCheck((text == u"inf" ? plain : -plain) >= 1e123, "only infinities and huge values show as inf");
            continue;
        }
        fuzzCheck(isTwoDecimalNumber(text) && text != u"-0.00",
                  "getParamStringByValue writes a number with two decimals");
        double parsed = 0.0;
        TCharToD(string, &parsed);
        fuzzCheck(std::fabs(parsed - plain) <= 0.005 + 1e-12 * std::fabs(plain),
                  "the text reads back within half a hundredth of the value");
    }
    return 0;
}
