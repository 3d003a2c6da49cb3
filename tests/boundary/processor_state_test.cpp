// The processor's persistent state: the 12-byte blob, its validity rules and every way a
// host stream can fail.
#include <bit>
#include <cstdint>
#include <limits>

#include "processor_fixture.h"

namespace {

// 1.0f is 0x3f800000, 2.0f is 0x40000000 and 1000.0f is 0x447a0000, each lowest byte first, in the
// order rate, amount, center. The tests below also compare with it to show that a refused load
// changed nothing.
constexpr const char* kDefaultBlob = "00 00 80 3f 00 00 00 40 00 00 7a 44";

class ProcessorStateTest : public ProcessorTest {
protected:
    // Stops after initialize, with no setupProcessing and no setActive, so the state calls here
    // work without a running session. A fatal assertion in the base SetUp leaves just that
    // function, hence the check before going on.
    void SetUp() override {
        ProcessorTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(initialize(), kResultOk);
    }
};

TEST_F(ProcessorStateTest, WritesTheDefaultsAndReadsThemBackUnchanged) {
    EXPECT_EQ(hex(savedState()), kDefaultBlob);
    ASSERT_EQ(loadState(blobOf(1.0f, 2.0f, 1000.0f)), kResultOk);
    EXPECT_EQ(hex(savedState()), kDefaultBlob);
}

TEST_F(ProcessorStateTest, RoundTripsValuesInsideTheRanges) {
    // All three differ from the defaults and are exact as 32-bit floats, so the bytes must come
    // back unchanged.
    const std::vector<uint8_t> blob = blobOf(0.25f, 3.5f, 12345.5f);
    ASSERT_EQ(loadState(blob), kResultOk);
    EXPECT_EQ(hex(savedState()), hex(blob));
}

TEST_F(ProcessorStateTest, AcceptsExactlyTwelveBytes) {
    struct Case {
        size_t bytes;
        tresult result;
    };
    const Case cases[] = {{0, kResultFalse}, {1, kResultFalse},  {11, kResultFalse},
                          {12, kResultOk},   {13, kResultFalse}, {24, kResultFalse}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes = blobOf(3.0f, 1.0f, 500.0f);
        // Cuts the valid blob or pads it with zeros: 13 bytes still begin with a complete blob,
        // and are refused for the length alone.
        bytes.resize(c.bytes, 0);
        EXPECT_EQ(loadState(bytes), c.result);
        EXPECT_EQ(hex(savedState()), c.result == kResultOk ? hex(blobOf(3.0f, 1.0f, 500.0f)) : kDefaultBlob);
        // Puts the defaults back after the 12-byte case; without this the 13-byte case would find
        // 3, 1 and 500 instead of kDefaultBlob.
        ASSERT_EQ(loadState(blobOf(1.0f, 2.0f, 1000.0f)), kResultOk);
    }
}

// A damaged project's stream may claim any length; one that is not 12 is refused unread.
TEST_F(ProcessorStateTest, RefusesAStreamClaimingAnotherLengthWithoutReadingIt) {
    // Added to the true 12, these claim 11, 13, 2^40 + 12 and INT64_MAX bytes. The third has 12 in
    // its low 32 bits, so a length narrowed to 32 bits would pass; the - 12 in the last keeps the
    // sum from overflowing.
    for (const int64_t claimedMore : {int64_t{-1}, int64_t{1}, int64_t{1} << 40, int64_t{INT64_MAX} - 12}) {
        SCOPED_TRACE(claimedMore);
        MemoryStream stream(blobOf(3.0f, 1.0f, 500.0f));
        stream.tellOffset = claimedMore;
        EXPECT_EQ(setState(stream), kResultFalse);
        EXPECT_EQ(stream.readCalls, 0);
        EXPECT_EQ(hex(savedState()), kDefaultBlob);
    }
}

TEST_F(ProcessorStateTest, RefusesTheWholeBlobForANaNAnywhere) {
    // Kept as bit patterns because passing a signalling NaN through a float can turn it into a
    // quiet one.
    const uint32_t kQuietNaN = 0x7fc00000, kSignallingNaN = 0x7f800001, kNegativeNaN = 0xffc00001;
    const uint32_t valid[3] = {0x40400000, 0x3f800000, 0x43fa0000};  // 3 Hz, 1 octave, 500 Hz
    for (uint32_t nan : {kQuietNaN, kSignallingNaN, kNegativeNaN}) {
        for (int at = 0; at < 3; ++at) {
            SCOPED_TRACE(testing::Message() << "NaN " << std::hex << nan << " at value " << at);
            uint32_t bits[3] = {valid[0], valid[1], valid[2]};
            // The other two values stay valid and unlike the defaults, so a load that stored some
            // values before meeting the NaN would show: with the NaN at 2, the rate would read 3
            // Hz.
            bits[at] = nan;
            EXPECT_EQ(loadState(blobOfBits(bits[0], bits[1], bits[2])), kResultFalse);
            EXPECT_EQ(hex(savedState()), kDefaultBlob);
        }
    }
}

TEST_F(ProcessorStateTest, LimitsInfiniteAndOutOfRangeValuesToTheRanges) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in[3];
        float loaded[3];
    };
    // Negative zero as the amount equals the lower limit and keeps its sign, while as the rate it
    // lies below 0.01 and is raised. 1e-30f is tiny but inside the amount's range, so it stays.
    const Case cases[] = {
        {{inf, -5.0f, 0.0f}, {20.0f, 0.0f, 20.0f}},
        {{-inf, inf, -inf}, {0.01f, 4.0f, 20.0f}},
        {{0.0f, 4.5f, inf}, {0.01f, 4.0f, 20000.0f}},
        {{-0.0f, -0.0f, 25000.0f}, {0.01f, -0.0f, 20000.0f}},
        {{std::numeric_limits<float>::denorm_min(), 1e-30f, 19.5f}, {0.01f, 1e-30f, 20.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in[0] << ", " << c.in[1] << ", " << c.in[2]);
        ASSERT_EQ(loadState(blobOf(c.in[0], c.in[1], c.in[2])), kResultOk);
        // Compared as bytes, since a float comparison would take 0.0f and -0.0f as equal.
        EXPECT_EQ(hex(savedState()), hex(blobOf(c.loaded[0], c.loaded[1], c.loaded[2])));
    }
}

// Every failure of the stream refuses the state and keeps the values.
TEST_F(ProcessorStateTest, RefusesAStreamThatFailsAndKeepsItsValues) {
    struct Case {
        const char* name;
        bool failSeek, failTell;
        int32_t readShortBy;
    };
    const Case cases[] = {{"seek fails", true, false, 0},
                          {"tell fails", false, true, 0},
                          {"read one byte short", false, false, 1},
                          {"read delivers nothing", false, false, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blob itself is valid and differs from the defaults, so the refusal can come just
        // from the one failure set below.
        MemoryStream stream(blobOf(3.0f, 1.0f, 500.0f));
        stream.failSeek = c.failSeek;
        stream.failTell = c.failTell;
        stream.readShortBy = c.readShortBy;
        EXPECT_EQ(setState(stream), kResultFalse);
        EXPECT_EQ(hex(savedState()), kDefaultBlob);
    }
}

TEST_F(ProcessorStateTest, ReadsAStreamFromItsFirstByteWhereverItStands) {
    MemoryStream stream(blobOf(3.0f, 1.0f, 500.0f));
    // Position 12 is the end, where a host may leave the stream after writing; reading on from
    // there would deliver nothing. From position 5 just 7 bytes would remain.
    stream.position = 12;
    ASSERT_EQ(setState(stream), kResultOk);
    EXPECT_EQ(hex(savedState()), hex(blobOf(3.0f, 1.0f, 500.0f)));
    stream.position = 5;
    ASSERT_EQ(setState(stream), kResultOk);
}

TEST_F(ProcessorStateTest, ReportsAShortWriteWithoutContinuingIt) {
    MemoryStream stream;
    // Room for two of the three floats: the blob goes out in a single write call, and the 8 bytes
    // taken stay in the stream.
    stream.writeLimit = 8;
    EXPECT_EQ(getState(stream), kResultFalse);
    EXPECT_EQ(stream.writeCalls, 1);
    EXPECT_EQ(hex(stream.bytes), "00 00 80 3f 00 00 00 40");
}

TEST_F(ProcessorStateTest, AppendsAtTheStreamPositionSoTheWholeStreamIsRefusedLater) {
    // getState writes from position 2, which makes 14 bytes. setState measures and reads from the
    // first byte, so it meets a wrong length rather than the blob behind the prefix.
    MemoryStream stream(std::vector<uint8_t>{0xde, 0xad});
    stream.position = 2;
    ASSERT_EQ(getState(stream), kResultOk);
    EXPECT_EQ(hex(stream.bytes), std::string("de ad ") + kDefaultBlob);
    EXPECT_EQ(setState(stream), kResultFalse);
}

TEST_F(ProcessorStateTest, ReturnsALoadedStateBeforeAnyProcessCall) {
    // The limits apply on loading, not at the next block: 40 Hz becomes 20, 10 Hz becomes 20, and
    // 2.5 octaves stay.
    ASSERT_EQ(loadState(blobOf(40.0f, 2.5f, 10.0f)), kResultOk);
    EXPECT_EQ(hex(savedState()), hex(blobOf(20.0f, 2.5f, 20.0f)));
    // Another getState in between changes nothing either.
    EXPECT_EQ(hex(savedState()), hex(blobOf(20.0f, 2.5f, 20.0f)));
}

}  // namespace
