#include "value_text.h"

#include <bit>
#include <cstdint>

namespace {

bool isDigit(TChar unit) { return unit >= u'0' && unit <= u'9'; }

// The value in hundredths, as a non-negative integer of 32-bit limbs, least significant
// first. A double is mantissa × 2^exponent with a 53-bit mantissa, so 100 × mantissa stays
// below 2^60 and the hundredths are exact integer work: a shift, and for negative
// exponents one rounding of the bits shifted out.
constexpr int kLimbs = 14;
constexpr int kLimbBits = 32;
// The widest left shift whose result still fits the limbs; anything wider is at least
// 2^(52 + shift), far beyond the 10^124 (below 2^412) that any String128 text can hold.
constexpr int kWidestShift = kLimbs * kLimbBits - 60;
static_assert(52 + kWidestShift > 412);

// Nine decimal digits per division by 10^9; as 10^9 > 2^29, each division shortens the
// number by more than 29 bits, which bounds the divisions and so the digits written.
constexpr uint32_t kChunk = 1000000000u;
constexpr int kChunkDigits = 9;
constexpr int kMaxDigits = (kLimbs * kLimbBits / 29 + 1) * kChunkDigits;

struct Hundredths {
    uint32_t limb[kLimbs] = {};
};

// False when the value is too wide for the limbs (and so for any text).
bool hundredthsOf(uint64_t mantissa, int exponent, Hundredths* h) {
    const uint64_t scaled = mantissa * 100;
    if (exponent >= 0) {
        if (exponent > kWidestShift) return false;
        const int word = exponent / kLimbBits;
        const int bit = exponent % kLimbBits;
        // scaled spans at most three limbs once shifted by bit.
        for (int i = 0; i < 3; ++i) {
            const int from = i * kLimbBits - bit;
            const uint64_t part = from >= 64 ? 0 : from >= 0 ? scaled >> from : scaled << -from;
            if (word + i < kLimbs) h->limb[word + i] = static_cast<uint32_t>(part);
        }
        return true;
    }
    const int dropped = -exponent;
    uint64_t whole = 0;
    // Below 2^-61 a scaled value under 2^60 is less than half a hundredth: it rounds to 0.
    if (dropped <= 61) {
        whole = scaled >> dropped;
        const uint64_t rest = scaled & ((uint64_t{1} << dropped) - 1);
        const uint64_t half = uint64_t{1} << (dropped - 1);
        if (rest > half || (rest == half && (whole & 1))) ++whole;
    }
    h->limb[0] = static_cast<uint32_t>(whole);
    h->limb[1] = static_cast<uint32_t>(whole >> kLimbBits);
    return true;
}

// Decimal digits of h, least significant first, without leading zeros (at least one);
// h is used up. Returns the count.
int decimalDigits(Hundredths* h, uint8_t digits[kMaxDigits]) {
    int top = kLimbs;
    while (top > 0 && h->limb[top - 1] == 0) --top;
    int count = 0;
    do {
        uint64_t remainder = 0;
        for (int i = top - 1; i >= 0; --i) {
            const uint64_t current = remainder << kLimbBits | h->limb[i];
            h->limb[i] = static_cast<uint32_t>(current / kChunk);
            remainder = current % kChunk;
        }
        while (top > 0 && h->limb[top - 1] == 0) --top;
        for (int d = 0; d < kChunkDigits; ++d, remainder /= 10) digits[count++] = static_cast<uint8_t>(remainder % 10);
    } while (top > 0);
    while (count > 1 && digits[count - 1] == 0) --count;
    return count;
}

void writeWord(TChar* text, const char16_t* word) {
    do *text++ = *word;
    while (*word++);
}

}  // namespace

void formatPlainValue(double plain, TChar* text) {
    const uint64_t bits = std::bit_cast<uint64_t>(plain);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF) return writeWord(text, mantissa ? u"nan" : negative ? u"-inf" : u"inf");
    if (biased != 0) mantissa |= uint64_t{1} << 52;
    const int exponent = (biased != 0 ? biased : 1) - 1075;

    Hundredths h;
    uint8_t digits[kMaxDigits];
    if (!hundredthsOf(mantissa, exponent, &h)) return writeWord(text, negative ? u"-inf" : u"inf");
    int count = decimalDigits(&h, digits);
    const bool sign = negative && (count > 1 || digits[0] != 0);
    while (count < 3) digits[count++] = 0;  // at least "0.0d"
    // The sign, the integer digits, "." and two decimals, then the terminator.
    if (sign + (count - 2) + 3 + 1 > kString128Units) return writeWord(text, negative ? u"-inf" : u"inf");

    if (sign) *text++ = u'-';
    for (int i = count - 1; i >= 2; --i) *text++ = static_cast<TChar>(u'0' + digits[i]);
    *text++ = u'.';
    *text++ = static_cast<TChar>(u'0' + digits[1]);
    *text++ = static_cast<TChar>(u'0' + digits[0]);
    *text = 0;
}

// Every read goes through unit(), which ends the text where a String128 ends.
void TCharToD(const TChar* text, double* value) {
    if (!text || !value) return;
    int at = 0;
    const auto unit = [text](int i) -> TChar { return i < kString128Units ? text[i] : 0; };
    const bool negative = unit(at) == u'-';
    if (negative) ++at;
    double m = 0.0;
    for (; isDigit(unit(at)); ++at) m = m * 10.0 + static_cast<double>(unit(at) - u'0');
    if (unit(at) == u'.' && isDigit(unit(at + 1))) {
        ++at;
        double w = 1.0;
        for (; isDigit(unit(at)); ++at) {
            w = w * 0.1;
            m = m + static_cast<double>(unit(at) - u'0') * w;
        }
    }
    *value = negative ? -m : m;
}
