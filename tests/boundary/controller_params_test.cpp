// The controller's parameters as a host sees them: records, defaults, conversions,
// stored values and the initialize/terminate lifecycle.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "extended_call.h"
#include "loaded_controller.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fills a record before a call, so a byte the controller did not write can be told from one it set
// to zero.
constexpr uint8_t kPattern = 0xA5;

// A String128 holds its text, then zero units to the very end.
void expectWhole128(const TChar (&field)[kString128Units], const std::u16string& text) {
    // Builds the string from exactly the expected length, so a field without a terminator is not
    // read past its end. The loop below then checks the terminator and the rest.
    EXPECT_EQ(std::u16string(field, text.size()), text);
    for (size_t i = text.size(); i < kString128Units; ++i) ASSERT_EQ(field[i], 0) << i;
}

struct RecordCase {
    ParamID id;
    const char16_t* title;
    const char16_t* shortTitle;
    const char16_t* units;
    double defaultNormalized;
};
// Rows stand in position order, because the record test indexes them by position. The defaults are
// plain 1 Hz, 2 octaves and 1000 Hz in normalized form: for the rate ln(1 / 0.01) / ln(20 / 0.01)
// = 0.6059, for the amount 2 / 4 = 0.5.
const RecordCase kRecords[] = {
    {kRateId, u"Modulation rate", u"Mod rate", u"Hz", 0.6058715015092473},
    {kAmountId, u"Modulation amount", u"Mod amount", u"octaves", 0.5},
    {kCenterId, u"Center frequency", u"Center freq", u"Hz", 0.5663233347786729},
};

using ControllerParams = LoadedController;

TEST_F(ControllerParams, DescribesEachParameterInAWholeRecord) {
    ASSERT_EQ(ec()->getParameterCount(controller_), 3);
    for (int32_t position = 0; position < 3; ++position) {
        const RecordCase& c = kRecords[position];
        SCOPED_TRACE(position);
        ParameterInfo info;
        // Without this fill, zeros already lying in the record could pass for the padding that the
        // controller has to write after each text.
        std::memset(&info, kPattern, sizeof info);
        ASSERT_EQ(ec()->getParameterInfo(controller_, position, &info), kResultOk);
        EXPECT_EQ(info.id, c.id);
        expectWhole128(info.title, c.title);
        expectWhole128(info.shortTitle, c.shortTitle);
        expectWhole128(info.units, c.units);
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, c.defaultNormalized);
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, kCanAutomate);
    }
}

TEST_F(ControllerParams, RefusesPositionsOutsideTheTableAndWritesNothing) {
    // 3 is the first position past the table. The negative ones catch a check of the upper bound
    // alone, which would let them index in front of it.
    for (int32_t position : {3, -1, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(position);
        ParameterInfo info;
        std::memset(&info, kPattern, sizeof info);
        EXPECT_EQ(ec()->getParameterInfo(controller_, position, &info), kResultFalse);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
        // Goes over the raw bytes and not the fields, so a partly filled record or a cleared one
        // fails too.
        for (size_t i = 0; i < sizeof info; ++i) ASSERT_EQ(bytes[i], kPattern) << i;
    }
}

TEST_F(ControllerParams, StartsAtTheAdvertisedDefaultsExactly) {
    for (const RecordCase& c : kRecords) {
        SCOPED_TRACE(c.id);
        // Compares doubles with no tolerance: the value read back must be the very one the record
        // advertises, or a host would see a parameter off its default at load.
        EXPECT_EQ(normalized(c.id), c.defaultNormalized);
    }
}

// Both conversions map only: no rounding, no clamping, and any unknown identifier
// answers for the Modulation rate.
struct ConversionCase {
    const char* label;
    ParamID id;
    double normalized;
    double plain;
};
// Rate and center are exponential, the amount is linear. Rate 0.5 gives 0.01 * sqrt(2000) =
// 0.4472, center 0.5 gives 20 * sqrt(1000) = 632.46, and amount 1.5 gives 4 * 1.5 = 6. At 1 the
// exponential pair lands one rounding step under 20 and 20000, so these rows pin the exact
// arithmetic and not just the formula.
const ConversionCase kConversions[] = {
    {"rate 0", kRateId, 0.0, 0.01},
    {"rate 0.5", kRateId, 0.5, 0.44721359549995787},
    {"rate 1", kRateId, 1.0, 19.999999999999996},
    {"amount 0.5", kAmountId, 0.5, 2.0},
    {"amount 1.5 unclamped", kAmountId, 1.5, 6.0},
    {"amount -0.25 unclamped", kAmountId, -0.25, -1.0},
    {"center 0", kCenterId, 0.0, 20.0},
    {"center 0.5", kCenterId, 0.5, 632.4555320336758},
    {"center 1", kCenterId, 1.0, 19999.999999999996},
    {"unknown as rate", kNoSuchId, 0.5, 0.44721359549995787},
};

TEST_F(ControllerParams, ConvertsNormalizedToPlainWithoutLimits) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ec()->normalizedParamToPlain(controller_, c.id, c.normalized), c.plain);
    }
}

TEST_F(ControllerParams, ConvertsPlainToNormalizedWithoutLimits) {
    EXPECT_EQ(normalizedOfPlain(kRateId, 1.0), 0.6058715015092473);
    EXPECT_EQ(normalizedOfPlain(kAmountId, 2.0), 0.5);
    EXPECT_EQ(normalizedOfPlain(kCenterId, 1000.0), 0.5663233347786729);
    // The linear amount divides by 4 whatever the size: 99999 / 4 = 24999.75, and -3 / 4 = -0.75.
    EXPECT_EQ(normalizedOfPlain(kAmountId, 99999.0), 24999.75);
    EXPECT_EQ(normalizedOfPlain(kAmountId, -3.0), -0.75);
    EXPECT_GT(normalizedOfPlain(kRateId, 40.0), 1.0);
    // The inverse of an exponential mapping takes a logarithm, so plain 0 gives minus infinity and
    // a negative plain value gives NaN. Both come back as they are.
    EXPECT_EQ(normalizedOfPlain(kCenterId, 0.0), -kInf);
    EXPECT_TRUE(std::isnan(normalizedOfPlain(kRateId, -1.0)));
    EXPECT_EQ(normalizedOfPlain(kNoSuchId, 1.0), 0.6058715015092473);
}

// setParamNormalized maps, then limits to the range; getParamNormalized maps the stored
// plain value back on every call.
struct StoreCase {
    const char* label;
    ParamID id;
    double normalized;
    // The plain value expected after limiting. The test can't read it directly and compares it
    // through the mapping.
    double storedPlain;
};
// The limit applies to the plain value, after mapping. Amount 1.5 maps to 6 and is stored as 4;
// center -1 maps to 20 / 1000 = 0.02 and is stored as 20. Rate 1 maps to just under 20, so the
// limit leaves it alone. Infinities are accepted and end at a bound, unlike NaN.
const StoreCase kStores[] = {
    {"amount above 1 clamps", kAmountId, 1.5, 4.0},
    {"amount below 0 clamps", kAmountId, -0.25, 0.0},
    {"amount +inf", kAmountId, kInf, 4.0},
    {"amount -inf", kAmountId, -kInf, 0.0},
    {"rate 1 stays unclamped", kRateId, 1.0, 19.999999999999996},
    {"rate far above", kRateId, 1e6, 20.0},
    {"rate -inf", kRateId, -kInf, 0.01},
    {"center 0.5", kCenterId, 0.5, 632.4555320336758},
    {"center below 0", kCenterId, -1.0, 20.0},
};

TEST_F(ControllerParams, StoresTheMappedValueLimitedToTheRange) {
    for (const StoreCase& c : kStores) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(ec()->setParamNormalized(controller_, c.id, c.normalized), kResultOk);
        // Both sides pass through the same plain-to-normalized mapping, so they agree exactly when
        // the stored plain value is the expected one.
        EXPECT_EQ(normalized(c.id), normalizedOfPlain(c.id, c.storedPlain));
    }
    // Checks one clamp against a literal as well, without relying on the mapping: 4 / 4 is exactly
    // 1.
    ASSERT_EQ(ec()->setParamNormalized(controller_, kAmountId, 1.5), kResultOk);
    EXPECT_EQ(normalized(kAmountId), 1.0);
}

TEST_F(ControllerParams, RefusesNaNAndUnknownIdentifiersAndKeepsEveryValue) {
    // Moves the rate off its default, so that a refusal which resets values would show up in the
    // comparison with before.
    ASSERT_EQ(ec()->setParamNormalized(controller_, kRateId, 0.25), kResultOk);
    const double before[] = {normalized(kRateId), normalized(kAmountId), normalized(kCenterId)};
    for (ParamID id : kParamIds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ec()->setParamNormalized(controller_, id, kNaN), kResultFalse);
        // The sign bit makes this a different bit pattern, which must be refused just the same.
        EXPECT_EQ(ec()->setParamNormalized(controller_, id, -kNaN), kResultFalse);
    }
    EXPECT_EQ(ec()->setParamNormalized(controller_, kNoSuchId, 0.9), kResultFalse);
    EXPECT_EQ(ec()->setParamNormalized(controller_, 0xFFFFFFFF, 0.9), kResultFalse);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(normalized(kParamIds[k]), before[k]) << k;
    EXPECT_EQ(normalized(kNoSuchId), before[0]);  // value-only calls answer for the rate
}

TEST_F(ControllerParams, ASecondInitializeIsRefusedAndKeepsEditedValues) {
    // Normalized 0 is the lower bound, 20 Hz, which maps back to exactly 0 because ln(1) is 0. It
    // is also far from the default, so a reset by the refused call would show.
    ASSERT_EQ(ec()->setParamNormalized(controller_, kCenterId, 0.0), kResultOk);
    HostContext other;
    EXPECT_EQ(ec()->initialize(controller_, other.unknown()), kResultFalse);
    EXPECT_EQ(normalized(kCenterId), 0.0);
    // The refused context must not be called at all, not even to take a reference.
    EXPECT_EQ(other.calls, 0);
}

TEST_F(ControllerParams, InitializeAfterTerminateRestoresTheDefaults) {
    ASSERT_EQ(ec()->setParamNormalized(controller_, kCenterId, 0.0), kResultOk);
    ASSERT_EQ(ec()->setParamNormalized(controller_, kAmountId, 1.0), kResultOk);
    EXPECT_EQ(ec()->terminate(controller_), kResultOk);
    EXPECT_EQ(normalized(kCenterId), 0.0);  // terminate itself keeps the values
    ASSERT_EQ(ec()->initialize(controller_, context_.unknown()), kResultOk);
    // Covers the rate too, which was not edited. The defaults come from initialize, as the check
    // after terminate has shown that the edits were still there.
    for (const RecordCase& c : kRecords) EXPECT_EQ(normalized(c.id), c.defaultNormalized);
}

// The stored context is the only mark: a null one leaves the controller open to another.
TEST_F(ControllerParams, InitializeWithANullContextLeavesItOpenToAnother) {
    // The fixture has already initialized the controller, so its context has to be given up before
    // a null one can be tried.
    ASSERT_EQ(ec()->terminate(controller_), kResultOk);
    EXPECT_EQ(ec()->initialize(controller_, nullptr), kResultOk);
    EXPECT_EQ(ec()->initialize(controller_, context_.unknown()), kResultOk);
    // Now a real context is stored, so the next initialize is refused, even with the same one.
    EXPECT_EQ(ec()->initialize(controller_, context_.unknown()), kResultFalse);
}

TEST_F(ControllerParams, AFreshControllerAnswersTheDefaultsBeforeInitialize) {
    IEditController* fresh = createController();
    ASSERT_NE(fresh, nullptr);
    // The defaults must be in place from creation, since a host may read values before it calls
    // initialize.
    for (const RecordCase& c : kRecords) EXPECT_EQ(fresh->vtbl->getParamNormalized(fresh, c.id), c.defaultNormalized);
    // Zero shows that the creating caller held the only reference.
    EXPECT_EQ(release(fresh), 0u);
}

// Hosts ask for the "editor" view and draw their own panel when there is none.
TEST_F(ControllerParams, HasNoEditorView) { EXPECT_EQ(ec()->createView(controller_, "editor"), nullptr); }

TEST_F(ControllerParams, MapsNoMidiControllerAndWritesNoIdentifier) {
    auto* mapping = query<IMidiMapping>(controller_, Steinberg_Vst_IMidiMapping_iid);
    ASSERT_NE(mapping, nullptr);
    struct Args {
        int32_t bus;
        int16_t channel, number;
    };
    // Takes in both ends of the MIDI ranges, channel 15 and controller 127, as well as a bus other
    // than 0 and negative numbers. All get the same answer.
    for (const Args& a : {Args{0, 0, 0}, Args{0, 15, 127}, Args{0, 0, 1}, Args{1, 3, 7}, Args{-1, -1, -1}}) {
        SCOPED_TRACE(testing::Message() << a.bus << "/" << a.channel << "/" << a.number);
        // A recognizable value that must survive the call, so a host which ignores the result does
        // not pick up an identifier written by mistake.
        ParamID id = 0xDEADBEEF;
        EXPECT_EQ(extendedCall(mapping->vtbl->getMidiControllerAssignment, mapping, a.bus, a.channel, a.number, &id),
                  kInvalidArgument);
        EXPECT_EQ(id, 0xDEADBEEFu);
    }
    // The query added one reference. After giving it back, the fixture's own is left.
    EXPECT_EQ(release(mapping), 1u);
}

}  // namespace
