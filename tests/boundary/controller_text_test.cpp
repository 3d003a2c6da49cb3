// Parameter values as text: what getParamStringByValue shows, what getParamValueByString
// selects, and the exported parser TCharToD.
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "loaded_controller.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr TChar kPatternUnit = 0xA5A5;
constexpr int kGuardUnits = 16;

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The exact binary value rounded to hundredths, ties to even, by the standard library's
// own conversion; then the display rules: no "-0.00", a single "nan", and infinity for a
// text that would not fit 128 units with its terminator.
std::u16string expectedText(double plain) {
    if (std::isnan(plain)) return u"nan";
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, plain, std::chars_format::fixed, 2).ptr;
    std::string text(buffer, end);
    if (text == "-0.00") text = "0.00";
    if (text.size() + 1 > kString128Units) text = plain < 0 ? "-inf" : "inf";
    return widen(text);
}

// Amount is linear from 0 to 4 octaves: a normalized value of plain / 4 maps back to plain
// exactly, so the formatter can be reached with any plain value.
double amountNormalizedOf(double plain) { return plain / 4; }

class ControllerText : public LoadedController {
protected:
    // The text written for a normalized value; fails the test if anything is written after
    // the terminator or past the String128.
    std::u16string text(ParamID id, double valueNormalized) {
        TChar buffer[kString128Units + kGuardUnits];
        std::fill(std::begin(buffer), std::end(buffer), kPatternUnit);
        EXPECT_EQ(ec()->getParamStringByValue(controller_, id, valueNormalized, buffer), kResultOk);
        int terminator = 0;
        while (terminator < kString128Units && buffer[terminator] != 0) ++terminator;
        EXPECT_LT(terminator, kString128Units) << "no terminator inside the String128";
        for (int i = terminator + 1; i < kString128Units + kGuardUnits; ++i) {
            EXPECT_EQ(buffer[i], kPatternUnit) << "unit " << i << " written after the terminator";
            if (buffer[i] != kPatternUnit) break;
        }
        return std::u16string(buffer, static_cast<size_t>(terminator));
    }
    std::u16string plainText(double plain) { return text(kAmountId, amountNormalizedOf(plain)); }

    double parse(const std::u16string& s) {
        double value = 12345.0;
        parser_(s.c_str(), &value);
        return value;
    }

    void SetUp() override {
        LoadedController::SetUp();
        if (HasFatalFailure()) return;
        parser_ = reinterpret_cast<TCharToDProc>(module_->symbol("TCharToD"));
        if (!kComLayout) {
            ASSERT_NE(parser_, nullptr);  // exported on Linux and macOS only
        }
    }

    TCharToDProc parser_ = nullptr;
};

struct PlainCase {
    double plain;
    const char16_t* text;
};
const PlainCase kPlainTexts[] = {
    {1, u"1.00"},
    {0.5, u"0.50"},
    {3.5, u"3.50"},
    {0, u"0.00"},
    {-0.0, u"0.00"},
    {1000, u"1000.00"},
    {20000, u"20000.00"},
    {123.45, u"123.45"},
    {0.55, u"0.55"},
    {99.99, u"99.99"},
    {19.999, u"20.00"},
    {0.3, u"0.30"},
    {0.6, u"0.60"},
    {0.75, u"0.75"},
    {0.25, u"0.25"},
    {1.25, u"1.25"},
    {0.05, u"0.05"},
    {0.01, u"0.01"},
    {-0.5, u"-0.50"},
    {-1.5, u"-1.50"},
    // Exact halves of a hundredth go to the even hundredth.
    {0.125, u"0.12"},
    {0.375, u"0.38"},
    {-0.125, u"-0.12"},
    {2.625, u"2.62"},
    // Decimal-looking halves are not halves in binary: the stored value decides.
    {1.005, u"1.00"},
    {0.995, u"0.99"},
    {9.995, u"9.99"},
    {-0.005, u"-0.01"},
    {0.015, u"0.01"},
    {2.675, u"2.67"},
    {1.115, u"1.11"},
    // Rounding to zero drops the sign; a carry runs through every digit.
    {-0.004, u"0.00"},
    {-1e-300, u"0.00"},
    {9.996, u"10.00"},
    {99999.999, u"100000.00"},
    {19.999999999999996, u"20.00"},
    {999.9999999999999, u"1000.00"},
    // Integers are exact as far as doubles reach.
    {9007199254740992.0, u"9007199254740992.00"},
    {2251799813685248.5, u"2251799813685248.50"},
    {1e22, u"10000000000000000000000.00"},
    {-1e22, u"-10000000000000000000000.00"},
    {kInf, u"inf"},
    {-kInf, u"-inf"},
    {kNaN, u"nan"},
    {-kNaN, u"nan"},
};

TEST_F(ControllerText, ShowsPlainValuesRoundedToTheNearestHundredth) {
    for (const PlainCase& c : kPlainTexts) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.plain);
        EXPECT_EQ(narrow(plainText(c.plain)), narrow(c.text));
    }
}

struct NormalizedCase {
    const char* label;
    ParamID id;
    double normalized;
    const char16_t* text;
};
const NormalizedCase kNormalizedTexts[] = {
    {"rate 0", kRateId, 0, u"0.01"},
    {"rate 0.5", kRateId, 0.5, u"0.45"},
    {"rate default", kRateId, 0.6058715015092473, u"1.00"},
    {"rate 1", kRateId, 1, u"20.00"},
    {"rate far above overflows", kRateId, 1e6, u"inf"},
    {"rate -inf maps to 0 Hz", kRateId, -kInf, u"0.00"},
    {"amount 0.25", kAmountId, 0.25, u"1.00"},
    {"amount 0.075", kAmountId, 0.075, u"0.30"},
    {"amount -0.1 unclamped", kAmountId, -0.1, u"-0.40"},
    {"amount -0.3 unclamped", kAmountId, -0.3, u"-1.20"},
    {"amount 2 unclamped", kAmountId, 2, u"8.00"},
    {"amount NaN", kAmountId, kNaN, u"nan"},
    {"amount -inf", kAmountId, -kInf, u"-inf"},
    {"center 0", kCenterId, 0, u"20.00"},
    {"center 0.5", kCenterId, 0.5, u"632.46"},
    {"center default", kCenterId, 0.5663233347786729, u"1000.00"},
    {"center 1", kCenterId, 1, u"20000.00"},
};

TEST_F(ControllerText, ShowsEachParametersMappedValueUnclamped) {
    for (const NormalizedCase& c : kNormalizedTexts) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(narrow(text(c.id, c.normalized)), narrow(c.text));
    }
}

// The widest finite texts: 124 integer digits fill the String128 exactly, 123 with a sign.
// One step wider, the value is shown as an infinity.
TEST_F(ControllerText, ShowsTheWidestValuesThatFitAndInfinityBeyond) {
    const auto integerDigits = [](double v) {
        char buffer[400];
        return std::to_chars(buffer, buffer + sizeof buffer, std::fabs(v), std::chars_format::fixed, 0).ptr - buffer;
    };
    for (const int digits : {124, 123}) {
        const bool negative = digits == 123;
        SCOPED_TRACE(negative ? "negative" : "positive");
        double widest = std::pow(10.0, digits);  // near 10^digits, on either side of it
        while (integerDigits(widest) > digits) widest = std::nextafter(widest, 0.0);
        while (integerDigits(std::nextafter(widest, kInf)) == digits) widest = std::nextafter(widest, kInf);
        const double beyond = std::nextafter(widest, kInf);
        if (negative) widest = -widest;
        const std::u16string fits = plainText(widest);
        EXPECT_EQ(fits.size(), static_cast<size_t>(kString128Units - 1));
        EXPECT_EQ(narrow(fits), narrow(expectedText(widest)));
        EXPECT_EQ(narrow(plainText(negative ? -beyond : beyond)), negative ? "-inf" : "inf");
    }
    EXPECT_EQ(narrow(plainText(1e300)), "inf");
    EXPECT_EQ(narrow(plainText(-std::numeric_limits<double>::max())), "-inf");
}

// Every magnitude, sign and parameter against the library's exact conversion.
TEST_F(ControllerText, MatchesExactDecimalRoundingForValuesOfEveryMagnitude) {
    std::mt19937_64 random(0x6d6972656c696e65);
    std::vector<std::pair<ParamID, double>> cases;  // identifier, normalized value
    std::uniform_int_distribution<int> exponent(-40, 430);
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53) + 0.5;  // [0.5, 1)
        const double plain = std::ldexp(random() & 1 ? -mantissa : mantissa, exponent(random));
        cases.emplace_back(kAmountId, amountNormalizedOf(plain));
    }
    // Exact halves of a hundredth and the doubles either side of them.
    std::uniform_int_distribution<int64_t> whole(0, int64_t{1} << 40);
    for (int i = 0; i < 4000; ++i) {
        const double half = static_cast<double>(whole(random)) + (2 * (i % 4) + 1) / 8.0;
        for (double plain : {half, std::nextafter(half, 0.0), std::nextafter(half, kInf), -half})
            cases.emplace_back(kAmountId, amountNormalizedOf(plain));
    }
    // Each mapping over its range and well beyond: tiny, subnormal and overflowing values.
    std::uniform_real_distribution<double> inRange(-0.5, 1.5), wide(-100.0, 100.0);
    for (ParamID id : kParamIds) {
        for (int i = 0; i < 3000; ++i) {
            cases.emplace_back(id, inRange(random));
            cases.emplace_back(id, wide(random));
        }
    }
    int failures = 0;
    for (const auto& [id, normalized] : cases) {
        const double plain = ec()->normalizedParamToPlain(controller_, id, normalized);
        const std::u16string shown = text(id, normalized);
        if (shown != expectedText(plain) && ++failures <= 10)
            ADD_FAILURE() << "id " << id << " plain " << std::hexfloat << plain << ": " << narrow(shown)
                          << ", expected " << narrow(expectedText(plain));
    }
    EXPECT_EQ(failures, 0);
}

// Text parsed again lies within half a hundredth of the value, up to the parser's own
// rounding, which can cost a unit in the last place at each of its two decimal steps.
TEST_F(ControllerText, TextParsedAgainComesBackWithinHalfAHundredth) {
    if (!parser_) GTEST_SKIP() << "this system's module does not export TCharToD";
    std::mt19937_64 random(0x74657874);
    std::uniform_int_distribution<int> exponent(-12, 52);
    for (int i = 0; i < 20000; ++i) {
        const double mantissa = std::ldexp(static_cast<double>(random() >> 11), -53) + 0.5;
        const double plain = std::ldexp(random() & 1 ? -mantissa : mantissa, exponent(random));
        const double back = parse(plainText(plain));
        const double tolerance =
            0.005 + 2 * std::ldexp(std::numeric_limits<double>::epsilon(), std::max(std::ilogb(plain), 0));
        ASSERT_LE(std::fabs(back - plain), tolerance)
            << std::hexfloat << plain << " shown as " << narrow(plainText(plain));
    }
}

struct ParseCase {
    const char* label;
    std::u16string text;
    double value;
};
const ParseCase kParses[] = {
    {"digits", u"1000", 1000},
    {"stops at a space", u"1000 Hz", 1000},
    {"decimals", u"2.5", 2.5},
    {"a point first", u".5", 0.5},
    {"a point last", u"5.", 5},
    {"no comma", u"1,5", 1},
    {"no exponent", u"1e3", 1},
    {"tenths by repeated division", u"0.3", 0.30000000000000004},
    {"hundredths likewise", u"0.01", 0.010000000000000002},
    {"negative", u"-3", -3},
    {"negative fraction", u"-.5", -0.5},
    {"empty", u"", 0},
    {"letters", u"abc", 0},
    {"no plus sign", u"+2", 0},
    {"no leading space", u" 2", 0},
};

TEST_F(ControllerText, TheExportedParserReadsTheLeadingNumberOnly) {
    if (!parser_) GTEST_SKIP() << "this system's module does not export TCharToD";
    for (const ParseCase& c : kParses) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parse(c.text), c.value);
    }
    const double minusAlone = parse(u"-");
    EXPECT_EQ(minusAlone, 0.0);
    EXPECT_TRUE(std::signbit(minusAlone));
}

// A String128 holds 128 units, terminated or not: a host that fills it whole gets the
// number of those units, however its memory goes on. Amount is linear from 0, so a digit
// read past the String128 would make a normalized 0 positive. The exact-size buffers let
// the sanitizers catch a read past them.
TEST_F(ControllerText, ReadsTextNoFurtherThanAString128Holds) {
    std::u16string zeros = u"0." + std::u16string(kString128Units - 2, u'0');
    std::u16string longer = zeros + u"99999";
    double value = kNaN;
    ASSERT_EQ(ec()->getParamValueByString(controller_, kAmountId, longer.data(), &value), kResultOk);
    EXPECT_EQ(value, 0.0);
    std::vector<TChar> unterminated(zeros.begin(), zeros.end());
    ASSERT_EQ(unterminated.size(), static_cast<size_t>(kString128Units));
    ASSERT_EQ(ec()->getParamValueByString(controller_, kAmountId, unterminated.data(), &value), kResultOk);
    EXPECT_EQ(value, 0.0);

    if (!parser_) return;  // this system's module does not export TCharToD
    const std::u16string nines(kString128Units, u'9');
    const double whole = parse(nines);
    EXPECT_TRUE(std::isfinite(whole)) << whole;
    EXPECT_GT(whole, 9.9e127);
    EXPECT_EQ(parse(nines + std::u16string(300, u'9')), whole);
    std::vector<TChar> exact(nines.begin(), nines.end());
    double fromExact = 0.0;
    parser_(exact.data(), &fromExact);
    EXPECT_EQ(fromExact, whole);
}

// Typed text selects a plain value limited to the range, so the host always receives a
// normalized value inside [0, 1].
struct TypedCase {
    const char* label;
    ParamID id;
    std::u16string text;
    double normalized;
};
const TypedCase kTyped[] = {
    {"center default", kCenterId, u"1000", 0.5663233347786729},
    {"rate default", kRateId, u"1", 0.6058715015092473},
    {"amount middle", kAmountId, u"2", 0.5},
    {"amount decimals", kAmountId, u"2.5", 0.625},
    {"rate top", kRateId, u"20", 1},
    {"center top", kCenterId, u"20000", 1},
    {"rate above", kRateId, u"25 Hz", 1},
    {"amount far above", kAmountId, u"99999", 1},
    {"center overflowing digits", kCenterId, std::u16string(400, u'9'), 1},
    {"rate zero", kRateId, u"0", 0},
    {"rate below", kRateId, u"0.001", 0},
    {"amount negative", kAmountId, u"-3", 0},
    {"center negative", kCenterId, u"-5", 0},
    {"amount no number", kAmountId, u"abc", 0},
    {"rate empty", kRateId, u"", 0},
};

TEST_F(ControllerText, TypedTextSelectsAValueInsideTheRange) {
    for (const TypedCase& c : kTyped) {
        SCOPED_TRACE(c.label);
        std::u16string typed = c.text;
        double value = kNaN;
        ASSERT_EQ(ec()->getParamValueByString(controller_, c.id, typed.data(), &value), kResultOk);
        EXPECT_EQ(value, c.normalized);
    }
}

TEST_F(ControllerText, UnknownIdentifiersAreRefusedAndNothingIsWritten) {
    TChar buffer[kString128Units];
    std::fill(std::begin(buffer), std::end(buffer), kPatternUnit);
    EXPECT_EQ(ec()->getParamStringByValue(controller_, kNoSuchId, 0.5, buffer), kResultFalse);
    for (TChar unit : buffer) ASSERT_EQ(unit, kPatternUnit);

    std::u16string typed = u"1000";
    double value = 12345.0;
    EXPECT_EQ(ec()->getParamValueByString(controller_, kNoSuchId, typed.data(), &value), kResultFalse);
    EXPECT_EQ(value, 12345.0);
}

TEST_F(ControllerText, TextCallsLeaveTheStoredValuesAlone) {
    ASSERT_EQ(ec()->setParamNormalized(controller_, kAmountId, 0.75), kResultOk);
    std::u16string typed = u"1";
    double value = 0;
    for (ParamID id : kParamIds) {
        text(id, 0.1);
        ASSERT_EQ(ec()->getParamValueByString(controller_, id, typed.data(), &value), kResultOk);
    }
    EXPECT_EQ(normalized(kRateId), 0.6058715015092473);
    EXPECT_EQ(normalized(kAmountId), 0.75);
    EXPECT_EQ(normalized(kCenterId), 0.5663233347786729);
}

}  // namespace
