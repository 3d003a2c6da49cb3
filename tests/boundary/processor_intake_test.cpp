// The parameter intake as a host sees it: which points of a block's queues reach the
// values (through getState) and the DSP (through the audio, against the DSP driven
// directly), and how a loaded state meets them.
#include <limits>

#include "processor_fixture.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr int32_t kBlock = 128;

class ProcessorIntakeTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        if (HasFatalFailure()) return;
        startSession(kRate);
        reference_.activate(kRate);
    }

    // One block through the processor and the reference, the reference given the points
    // the intake must take; the two outputs must be equal.
    void expectBlock(const std::vector<Point>& points, const char* what) {
        SCOPED_TRACE(what);
        BlockChanges changes(points);
        const std::vector<float> signal = testSignal(kBlock, ++seed_);
        const std::vector<float> out = process(signal, points.empty() ? nullptr : changes.changes());
        changes.applyTo(reference_, true);
        const std::vector<float> expected = reference_.run(signal);
        changes.applyTo(reference_, false);
        EXPECT_EQ(out, expected);
    }
    // One block without parameter changes, on both sides.
    void expectQuietBlock(const char* what) { expectBlock({}, what); }

    std::vector<float> saved() { return valuesOf(savedState()); }

    ReferenceDsp reference_;
    uint32_t seed_ = 0;
};

TEST_F(ProcessorIntakeTest, AppliesTheFirstPointBeforeAndTheLastPointAfterTheBlock) {
    expectBlock({{2, 0, 0.25}, {2, 64, 0.75}}, "center at 0 and 64");
    EXPECT_EQ(saved()[2], plainFromNormalized(2, 0.75));
    expectQuietBlock("the point at 64 governs the next block");
}

TEST_F(ProcessorIntakeTest, TakesASinglePointAtOffsetZeroOnlyAtTheStart) {
    expectBlock({{1, 0, 0.125}}, "amount at 0");
    EXPECT_EQ(saved()[1], 0.5f);
    expectQuietBlock("next");
}

TEST_F(ProcessorIntakeTest, TakesASinglePointInsideTheBlockOnlyAtTheEnd) {
    expectBlock({{1, 10, 0.125}}, "amount at 10");
    EXPECT_EQ(saved()[1], 0.5f);
    expectQuietBlock("amount in force from here");
}

TEST_F(ProcessorIntakeTest, NeverAppliesPointsBetweenTheFirstAndTheLast) {
    expectBlock({{2, 0, 0.2}, {2, 32, 0.9}, {2, 64, 0.4}}, "center at 0, 32 and 64");
    EXPECT_EQ(saved()[2], plainFromNormalized(2, 0.4));
    expectQuietBlock("next");
}

TEST_F(ProcessorIntakeTest, LeavesALastPointAtOffsetZeroToTheStartPass) {
    expectBlock({{2, 0, 0.2}, {2, 0, 0.9}}, "center twice at 0");
    EXPECT_EQ(saved()[2], plainFromNormalized(2, 0.2));
    expectQuietBlock("next");
}

TEST_F(ProcessorIntakeTest, NeverAppliesAPointAtANegativeOffset) {
    BlockChanges changes({{2, -5, 0.9}});
    process(testSignal(kBlock), changes.changes());
    EXPECT_EQ(hex(savedState()), "00 00 80 3f 00 00 00 40 00 00 7a 44");
}

TEST_F(ProcessorIntakeTest, HandsEachParameterItsOwnValue) {
    expectBlock({{0, 0, 0.9}, {1, 0, 1.0}, {2, 0, 0.1}, {1, 100, 0.0}}, "all three");
    EXPECT_EQ(hex(savedState()), hex(blobOf(plainFromNormalized(0, 0.9), 0.0f, plainFromNormalized(2, 0.1))));
    expectQuietBlock("next");
}

TEST_F(ProcessorIntakeTest, TakesAnUnknownIdentifierAsTheModulationRate) {
    ParamQueue queue(kUnknownId, {{0, 1.0}});
    ParameterChangesList list;
    list.queues.push_back(&queue);
    process(testSignal(kBlock), list.changes());
    EXPECT_EQ(bitsOf(saved()[0]), bitsOf(20.0f));
}

TEST_F(ProcessorIntakeTest, LimitsNormalizedValuesOutsideZeroToOne) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int dataIndex;
        double normalized;
        float plain;
    };
    const Case cases[] = {{0, 1.5, 20.0f},  {0, -0.5, 0.01f}, {1, 2.0, 4.0f},
                          {1, -inf, 0.0f},  {2, inf, 20000.0f}, {2, -inf, 20.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.dataIndex << " normalized " << c.normalized);
        BlockChanges changes({{c.dataIndex, 0, c.normalized}});
        process(testSignal(kBlock), changes.changes());
        EXPECT_EQ(bitsOf(saved()[static_cast<size_t>(c.dataIndex)]), bitsOf(c.plain));
    }
}

// A NaN would reach the DSP and a saved state that no reader accepts; it is skipped.
TEST_F(ProcessorIntakeTest, SkipsANaNValueSoTheSavedStateStaysReadable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    expectBlock({{2, 0, nan}, {1, 0, 0.75}, {0, 20, nan}}, "NaN at the start and at the end");
    const std::vector<uint8_t> blob = savedState();
    EXPECT_EQ(hex(blob), hex(blobOf(1.0f, 3.0f, 1000.0f)));
    EXPECT_EQ(loadState(blob), kResultOk);
    expectQuietBlock("next");
}

TEST_F(ProcessorIntakeTest, SkipsQueuesWithoutAUsablePointAndGoesOnWithTheNext) {
    ParamQueue empty(kRateId, {});
    ParamQueue failing(kAmountId, {{0, 0.9}});
    failing.failGetPoint = true;
    ParamQueue good(kCenterId, {{0, 0.8}});
    ParameterChangesList list;
    list.queues = {nullptr, &empty, &failing, &good};
    process(testSignal(kBlock), list.changes());
    EXPECT_EQ(hex(savedState()), hex(blobOf(1.0f, 2.0f, plainFromNormalized(2, 0.8))));
}

TEST_F(ProcessorIntakeTest, ReadsNoQueueWhenTheCountIsZeroOrLess) {
    ParamQueue queue(kCenterId, {{0, 0.8}});
    ParameterChangesList list;
    list.queues = {&queue};
    list.overrideCount = true;
    for (int32_t count : {0, -1}) {
        list.reportedCount = count;
        process(testSignal(kBlock), list.changes());
        EXPECT_EQ(hex(savedState()), "00 00 80 3f 00 00 00 40 00 00 7a 44") << count;
    }
}

// The DSP's parameters change at block boundaries, never inside a block.
TEST_F(ProcessorIntakeTest, KeepsTheDspInStepOverManyBlocks) {
    expectBlock({{0, 0, 0.8}, {2, 0, 0.3}}, "1");
    expectBlock({{2, 17, 0.6}, {1, 0, 0.9}, {1, 127, 0.1}}, "2");
    expectBlock({{0, 64, 0.2}}, "3");
    expectQuietBlock("4");
    expectBlock({{1, 0, 0.1}}, "5: the value already held");
    expectQuietBlock("6");
}

TEST_F(ProcessorIntakeTest, HandsALoadedStateToTheDspAtTheNextBlock) {
    expectQuietBlock("before");
    ASSERT_EQ(loadState(blobOf(7.0f, 3.5f, 250.0f)), kResultOk);
    reference_.set(0, 7.0f);
    reference_.set(1, 3.5f);
    reference_.set(2, 250.0f);
    expectQuietBlock("a block without parameter changes completes the load");
    EXPECT_EQ(hex(savedState()), hex(blobOf(7.0f, 3.5f, 250.0f)));
}

// The block's own points come after the load: a host change at offset 0 wins, one equal to
// the loaded value is no change.
TEST_F(ProcessorIntakeTest, AppliesTheBlocksPointsOverALoadedState) {
    ASSERT_EQ(loadState(blobOf(7.0f, 3.5f, 250.0f)), kResultOk);
    reference_.set(0, 7.0f);
    reference_.set(1, 3.5f);
    reference_.set(2, 250.0f);
    expectBlock({{1, 0, 0.25}, {2, 50, 0.5}}, "load, then the block's points");
    EXPECT_EQ(hex(savedState()), hex(blobOf(7.0f, 1.0f, plainFromNormalized(2, 0.5))));
    expectQuietBlock("next");
}

// The load replaces what the host sent before it, also in the values the intake compares
// the host's points with: the host sending its old value again is a change.
TEST_F(ProcessorIntakeTest, ComparesTheHostsPointsWithTheLoadedValues) {
    expectBlock({{1, 0, 0.75}}, "amount 3");
    ASSERT_EQ(loadState(blobOf(1.0f, 0.5f, 1000.0f)), kResultOk);
    reference_.set(1, 0.5f);
    expectQuietBlock("load");
    expectBlock({{1, 0, 0.75}}, "amount 3 again");
    EXPECT_EQ(saved()[1], 3.0f);
}

TEST_F(ProcessorIntakeTest, ReachesTheDspAlsoWhileTheBusesAreSilent) {
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    BlockChanges changes({{2, 0, 0.9}, {1, 0, 0.0}});
    const std::vector<float> out = process(testSignal(kBlock), changes.changes());
    EXPECT_EQ(out, std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(saved()[2], plainFromNormalized(2, 0.9));

    // Back to processing: the DSP holds what the silent block handed it.
    ASSERT_EQ(activateBus(kOutput, true), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    reference_.set(2, plainFromNormalized(2, 0.9));
    reference_.set(1, 0.0f);
    reference_.activate(kRate);
    expectQuietBlock("after reactivation");
}

}  // namespace
