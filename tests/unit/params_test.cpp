// The value rules: mapping between normalized and plain values, rounding and limiting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/params.h"
#include "dsp/plugin_dsp.h"

namespace {

// Calls the value functions directly on entries of the parameter table and compares their results
// exactly, with no module loaded and no state kept between tests. The three references are bound
// to table positions 0, 1 and 2, the same positions the identifier test expects, so reordering the
// table breaks both. Mapping, adjusting and clamping are tested one by one first, then
// acceptPlainValue, whose results combine rounding and limiting.
const ParameterInDataEntry& rate = parameterInData[0];
const ParameterInDataEntry& amount = parameterInData[1];
const ParameterInDataEntry& center = parameterInData[2];
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Exact doubles throughout: the rules are exact in 64-bit arithmetic.
struct MapCase {
    const char* label;
    const ParameterInDataEntry* entry;
    double normalized;
    double plain;
};
const MapCase kToPlain[] = {
    {"rate 0", &rate, 0.0, 0.01},
    {"amount 0", &amount, 0.0, 0.0},
    {"center 0", &center, 0.0, 20.0},
    {"rate 1", &rate, 1.0, 19.999999999999996},
    {"amount 1", &amount, 1.0, 4.0},
    {"center 1", &center, 1.0, 19999.999999999996},
    {"rate 0.5", &rate, 0.5, 0.44721359549995787},
    {"amount 0.5", &amount, 0.5, 2.0},
    {"center 0.5", &center, 0.5, 632.4555320336758},
    {"rate default", &rate, 0.6058715015092473, 1.0000000000000004},
    {"center default", &center, 0.5663233347786729, 999.9999999999999},
    {"amount outside", &amount, 1.5, 6.0},
};

TEST(ValueRules, NormalizedMapsToPlainExactly) {
    for (const MapCase& c : kToPlain) {
        SCOPED_TRACE(c.label);
        // Compared without tolerance, so even a rearranged formula that rounds differently fails
        // here.
        EXPECT_EQ(mapNormalizedToPlain(*c.entry, c.normalized), c.plain);
    }
}

TEST(ValueRules, DefaultsMapToTheAdvertisedNormalizedValues) {
    for (int position = 0; position < kParamCount; ++position) {
        SCOPED_TRACE(position);
        const ParameterInDataEntry& entry = paramEntryAt(position);
        // Ties two tables together: a changed default in the entry needs the matching normalized
        // value in parameterInfo at the same position.
        EXPECT_EQ(mapPlainToNormalized(entry, entry.def), parameterInfo[position].defaultNormalizedValue);
        if (entry.flags & kParamExponential) {
            // The factor is stored in the entry, so it must follow any change of min or max; for
            // the rate it is log(20 / 0.01) = log(2000).
            EXPECT_EQ(entry.mapK, std::log(entry.max / entry.min));
        }
    }
}

// The DSP's own record starts where the parameters do, so that nothing depends on the
// defaults being loaded over it.
TEST(ValueRules, TheDspStartsAtTheParametersDefaults) {
    PluginDsp dsp;
    pluginDspInit(&dsp);
    EXPECT_EQ(dsp.coeffs.lfo.rate, static_cast<float>(parameterInData[pluginDspParamRate].def));
    EXPECT_EQ(dsp.coeffs.amount, static_cast<float>(parameterInData[pluginDspParamAmount].def));
    EXPECT_EQ(dsp.coeffs.center, static_cast<float>(parameterInData[pluginDspParamCenter].def));
}

TEST(ValueRules, PlainToNormalizedNeitherClampsNorFails) {
    // On an exponential entry 0 leads to log(0), minus infinity, and a negative value to NaN. The
    // linear amount just divides by its range of 4: -3 gives -0.75.
    EXPECT_EQ(mapPlainToNormalized(rate, 0.0), -kInf);
    EXPECT_EQ(mapPlainToNormalized(center, 0.0), -kInf);
    EXPECT_TRUE(std::isnan(mapPlainToNormalized(rate, -1.0)));
    EXPECT_GT(mapPlainToNormalized(rate, 40.0), 1.0);
    EXPECT_EQ(mapPlainToNormalized(amount, -3.0), -0.75);
    EXPECT_EQ(mapPlainToNormalized(amount, 99999.0), 24999.75);
}

// Every parameter here is continuous, which the rule must leave alone. The integer rule
// is kept for entries of other kinds; its one fault that would matter anywhere is an
// undefined conversion of a value outside the 32-bit range, or of a NaN.
TEST(ValueRules, AdjustLeavesContinuousValuesAloneAndConvertsNothingUndefined) {
    for (const ParameterInDataEntry* entry : {&rate, &amount, &center})
        for (double v : {0.123, -3.5, 2.5, 1e12, kInf})
            EXPECT_EQ(adjustPlainValue(*entry, v), v) << "flags " << entry->flags << " value " << v;
    const ParameterInDataEntry integer{0, -10, 10, 0, kParamInteger, 0};
    // Adjusting stops at the 32-bit limits and not at the entry's own range of -10 to 10, which is
    // left to clamping.
    EXPECT_EQ(adjustPlainValue(integer, 1e12), 2147483647.0);
    EXPECT_EQ(adjustPlainValue(integer, -1e12), -2147483648.0);
    EXPECT_EQ(adjustPlainValue(integer, kNaN), 0.0);
}

TEST(ValueRules, ClampLimitsToTheRangeAndPassesNaN) {
    EXPECT_EQ(clampPlainValue(rate, 25.0), 20.0);
    EXPECT_EQ(clampPlainValue(rate, 0.001), 0.01);
    EXPECT_EQ(clampPlainValue(rate, 5.0), 5.0);
    EXPECT_EQ(clampPlainValue(center, -kInf), 20.0);
    EXPECT_EQ(clampPlainValue(center, kInf), 20000.0);
    // Clamping does not filter NaN, so a caller that cannot bear it has to test for it first.
    EXPECT_TRUE(std::isnan(clampPlainValue(amount, kNaN)));
}

TEST(ValueRules, AcceptRefusesNaNAndLimitsEverythingElse) {
    const ParameterInDataEntry integer{0, -10, 10, 0, kParamInteger, 0};
    struct Case {
        const ParameterInDataEntry* entry;
        double in, out;
    };
    const Case cases[] = {
        {&rate, 25.0, 20.0},      {&rate, 0.001, 0.01},  {&rate, 5.0, 5.0},  {&center, -kInf, 20.0},
        {&center, kInf, 20000.0}, {&amount, -0.0, -0.0}, {&integer, 2.5, 3}, {&integer, 1e12, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.entry->flags << " value " << c.in);
        double accepted = kNaN;
        ASSERT_TRUE(acceptPlainValue(*c.entry, c.in, &accepted));
        EXPECT_EQ(std::signbit(accepted), std::signbit(c.out));
        EXPECT_EQ(accepted, c.out);
    }
    double untouched = 7.0;
    EXPECT_FALSE(acceptPlainValue(amount, kNaN, &untouched));
    EXPECT_FALSE(acceptPlainValue(integer, -kNaN, &untouched));  // NaN is refused before the integer rule
    EXPECT_EQ(untouched, 7.0);
}

TEST(ValueRules, IdentifiersFindTheirPositionAndAnythingElseNone) {
    EXPECT_EQ(paramPositionById(0x6840F1E0), 0);
    EXPECT_EQ(paramPositionById(0x38F50098), 1);
    EXPECT_EQ(paramPositionById(0x16DCE895), 2);
    for (ParamID id : {0u, 1u, 0xFFFFFFFFu, 0x6840F1E1u}) EXPECT_EQ(paramPositionById(id), kNoPosition) << id;
    EXPECT_EQ(&paramEntryAt(kNoPosition), &rate);  // value-only callers carry on with the rate
    for (int outside : {-2, kParamCount, 1000}) EXPECT_EQ(&paramEntryAt(outside), &rate) << outside;
}

}  // namespace
