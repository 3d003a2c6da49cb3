// The controller's mirror of the processor's state: setComponentState with good, short,
// long, NaN, empty and unreadable streams; it has no state of its own.
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <vector>

#include "loaded_controller.h"

namespace {

constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

// Packs the three values in the order rate, amount, center, least significant byte first on any
// machine: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3f.
std::vector<uint8_t> blob(float rate, float amount, float center) {
    std::vector<uint8_t> bytes;
    for (float value : {rate, amount, center}) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
    return bytes;
}

class ControllerState : public LoadedController {
protected:
    // The stream stays with the caller, so a test can set faults on it beforehand and look at its
    // counters and position afterwards.
    tresult setComponentState(MemoryStream& stream) { return ec()->setComponentState(controller_, stream.stream()); }
    tresult setComponentState(std::vector<uint8_t> bytes) {
        MemoryStream stream(std::move(bytes));
        return setComponentState(stream);
    }
    // Stored plain values compared exactly, through the mapping the controller itself uses.
    void expectStored(double rate, double amount, double center) {
        EXPECT_EQ(normalized(kRateId), normalizedOfPlain(kRateId, rate));
        EXPECT_EQ(normalized(kAmountId), normalizedOfPlain(kAmountId, amount));
        EXPECT_EQ(normalized(kCenterId), normalizedOfPlain(kCenterId, center));
    }
    // Distinct non-default values, so that a refusal that touches anything shows.
    void editAll() {
        const double targets[] = {0.25, 0.75, 0.125};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(ec()->setParamNormalized(controller_, kParamIds[k], targets[k]), kResultOk);
            // Read back instead of copied from targets, so that expectEdited compares with what
            // the controller itself reports, whatever its mapping rounds. A failed assertion above
            // leaves only this helper; the calling test goes on.
            edited_[k] = normalized(kParamIds[k]);
        }
    }
    void expectEdited() {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(normalized(kParamIds[k]), edited_[k]) << k;
    }

    // Filled by editAll, which has to run before expectEdited means anything.
    double edited_[3] = {};
};

// The bytes are 1.0, 2.0 and 1000.0. Editing first moves all three parameters off their defaults,
// so the expected values can only come from the blob: amount 2.0 in a range of 0 to 4 reads back
// as 0.5.
TEST_F(ControllerState, TakesTheDefaultBlobBytes) {
    editAll();
    ASSERT_EQ(setComponentState({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x7a, 0x44}), kResultOk);
    EXPECT_EQ(normalized(kRateId), 0.6058715015092473);
    EXPECT_EQ(normalized(kAmountId), 0.5);
    EXPECT_EQ(normalized(kCenterId), 0.5663233347786729);
}

// Each value is widened exactly and limited to its parameter's range.
struct ValueCase {
    const char* label;
    float rate, amount, center;
    // Plain values as doubles, because 0.3f widened is not the same number as the double 0.3.
    double storedRate, storedAmount, storedCenter;
};
// The limits are 0.01 to 20 for rate, 0 to 4 for amount and 20 to 20000 for center. In the first
// row rate 25 comes down to 20, while center 10 is raised to 20. Infinities are clamped like any
// other value; only a NaN is refused.
const ValueCase kValues[] = {
    {"above the ranges", 25.0f, 5.0f, 10.0f, 20.0, 4.0, 20.0},
    {"infinities", kInfF, -kInfF, kInfF, 20.0, 0.0, 20000.0},
    {"negative and zero", -1.0f, -5.0f, 0.0f, 0.01, 0.0, 20.0},
    {"inside, widened", 0.3f, 1.7f, 440.5f, static_cast<double>(0.3f), static_cast<double>(1.7f), 440.5},
};

TEST_F(ControllerState, AdjustsAndClampsEachValue) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(setComponentState(blob(c.rate, c.amount, c.center)), kResultOk);
        expectStored(c.storedRate, c.storedAmount, c.storedCenter);
    }
}

// With the NaN in the last place, two good values come before it, so the controller has to check
// all three before it stores the first.
TEST_F(ControllerState, ANaNAnywhereRefusesTheWholeBlob) {
    const float nans[] = {kNaNF, -kNaNF, std::bit_cast<float>(0x7F800001u)};  // quiet, negative, signalling
    for (int k = 0; k < 3; ++k) {
        for (float nan : nans) {
            SCOPED_TRACE(testing::Message() << "value " << k << " bits " << std::hex << std::bit_cast<uint32_t>(nan));
            editAll();
            // These differ from what editAll sets, so storing even one of them would show: amount
            // 2.0 would read 0.5 instead of 0.75.
            float values[] = {1.0f, 2.0f, 1000.0f};
            values[k] = nan;
            EXPECT_EQ(setComponentState(blob(values[0], values[1], values[2])), kResultFalse);
            expectEdited();
        }
    }
}

// The controller reads at least 12 bytes and uses the first 12.
TEST_F(ControllerState, NeedsTwelveBytesAndIgnoresWhatFollows) {
    const std::vector<uint8_t> good = blob(5.0f, 3.0f, 2000.0f);
    // Eight bytes hold a complete rate and amount, yet neither may be taken; eleven is one byte
    // short of a blob.
    for (size_t length : {0u, 1u, 8u, 11u}) {
        SCOPED_TRACE(length);
        editAll();
        EXPECT_EQ(setComponentState(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(length))),
                  kResultFalse);
        expectEdited();
    }
    for (size_t extra : {1u, 12u, 4096u}) {
        SCOPED_TRACE(extra);
        editAll();
        std::vector<uint8_t> longer = good;
        longer.resize(good.size() + extra, 0xFF);  // trailing bytes that would read as NaN
        EXPECT_EQ(setComponentState(longer), kResultOk);
        expectStored(5.0, 3.0, 2000.0);
    }
}

// Only the first 12 bytes are read, however long the stream claims to be: one that holds
// fewer than it claims still gives its blob.
TEST_F(ControllerState, ReadsOnlyTheFirstTwelveBytesOfALongerStream) {
    // The largest claim plus the blob's own 12 bytes is exactly INT64_MAX, the most a signed
    // 64-bit length can report.
    for (const int64_t claimedMore : {int64_t{1}, int64_t{1} << 40, int64_t{INT64_MAX} - 12}) {
        SCOPED_TRACE(claimedMore);
        editAll();
        MemoryStream stream(blob(5.0f, 3.0f, 2000.0f));
        stream.tellOffset = claimedMore;
        EXPECT_EQ(setComponentState(stream), kResultOk);
        // A loop that went on reading towards the claimed length would need more than one call.
        EXPECT_EQ(stream.readCalls, 1);
        expectStored(5.0, 3.0, 2000.0);
    }
}

TEST_F(ControllerState, ReadsTheWholeStreamFromItsStart) {
    MemoryStream stream(blob(5.0f, 3.0f, 2000.0f));
    // Position 12 is the end of the blob, so without a seek back to the start there would be
    // nothing left to read.
    stream.position = 12;
    ASSERT_EQ(setComponentState(stream), kResultOk);
    expectStored(5.0, 3.0, 2000.0);
}

TEST_F(ControllerState, RefusesStreamsThatCannotBeReadAndKeepsItsValues) {
    struct Fault {
        const char* label;
        void (*apply)(MemoryStream&);
    };
    const Fault faults[] = {
        {"seek fails", [](MemoryStream& s) { s.failSeek = true; }},
        {"tell fails", [](MemoryStream& s) { s.failTell = true; }},
        {"reads come up short", [](MemoryStream& s) { s.readShortBy = 1; }},
    };
    // Each fault gets a fresh stream with a valid blob, so the fault alone can cause the refusal,
    // and editAll sets the values again so that one case cannot hide behind another.
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.label);
        editAll();
        MemoryStream stream(blob(5.0f, 3.0f, 2000.0f));
        f.apply(stream);
        EXPECT_EQ(setComponentState(stream), kResultFalse);
        expectEdited();
    }
}

TEST_F(ControllerState, HasNoStateOfItsOwnAndLeavesTheStreamAlone) {
    MemoryStream stream(blob(5.0f, 3.0f, 2000.0f));
    // Neither the start nor the end, so a seek to either one would change the position checked
    // below.
    stream.position = 4;
    EXPECT_EQ(ec()->setState(controller_, stream.stream()), kNotImplemented);
    EXPECT_EQ(ec()->getState(controller_, stream.stream()), kNotImplemented);
    EXPECT_EQ(stream.readCalls, 0);
    EXPECT_EQ(stream.writeCalls, 0);
    EXPECT_EQ(stream.position, 4);
    EXPECT_EQ(stream.bytes, blob(5.0f, 3.0f, 2000.0f));
    // No edit came before, so this is the default; loading the blob's amount of 3.0 would have
    // given 0.75.
    EXPECT_EQ(normalized(kAmountId), 0.5);
}

}  // namespace
