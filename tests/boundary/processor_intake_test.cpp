// The parameter intake as a host sees it: which points of a block's queues reach the
// values (through getState) and the DSP (through the audio, against the DSP driven
// directly), and how a loaded state meets them. The expected plain values are worked out
// by hand: Center frequency is 20 * 1000^x Hz (x = 1/3 gives 200, 2/3 gives 2000),
// Modulation rate 0.01 * 2000^x Hz, Modulation amount 4x octaves, each limited to its
// range, as 32-bit floats.
#include <limits>

#include "processor_fixture.h"

namespace {

constexpr int32_t kBlock = 128;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Plain values in data-index order: rate (Hz), amount (octaves), center (Hz).
struct Values {
    float rate, amount, center;
};
constexpr Values kDefaults{1.0f, 2.0f, 1000.0f};

// One block's points, the values its audio must be processed with, and the values in force
// after it: what getState saves and the next block runs with.
struct Block {
    std::vector<Point> points;
    Values during, after;
};

class ProcessorIntakeTest : public StartedProcessorTest<48000> {
protected:
    void setReference(const Values& v) {
        reference_.set(0, v.rate);
        reference_.set(1, v.amount);
        reference_.set(2, v.center);
    }

    // One block through the processor and through the reference set to block.during; the
    // two outputs must be equal, and the saved state must be block.after.
    void expectBlock(const Block& block) {
        BlockChanges changes(block.points);
        const std::vector<float> signal = testSignal(kBlock, ++seed_);
        const std::vector<float> out = process(signal, block.points.empty() ? nullptr : changes.changes());
        setReference(block.during);
        EXPECT_EQ(out, reference_.run(signal)) << "the block ran with other values";
        const Values& a = block.after;
        EXPECT_EQ(hex(savedState()), hex(blobOf(a.rate, a.amount, a.center)));
        setReference(block.after);
    }
    // A block without changes: it runs with, and keeps, what is in force.
    void expectQuietBlock(const Values& inForce) { expectBlock({{}, inForce, inForce}); }

    uint32_t seed_ = 0;
};

struct IntakeCase {
    const char* label;
    std::vector<Block> blocks;  // from the defaults; each then followed by a quiet block
};

const IntakeCase kIntakeCases[] = {
    {"the first point before the block, the last after it",
     {{{{2, 0, 1.0 / 3}, {2, 64, 2.0 / 3}}, {1.0f, 2.0f, 200.0f}, {1.0f, 2.0f, 2000.0f}}}},
    {"a single point at offset 0 only before", {{{{1, 0, 0.125}}, {1.0f, 0.5f, 1000.0f}, {1.0f, 0.5f, 1000.0f}}}},
    {"a single point inside the block only after", {{{{1, 10, 0.125}}, kDefaults, {1.0f, 0.5f, 1000.0f}}}},
    {"no point between the first and the last",
     {{{{2, 0, 0.0}, {2, 32, 0.9}, {2, 64, 1.0 / 3}}, {1.0f, 2.0f, 20.0f}, {1.0f, 2.0f, 200.0f}}}},
    {"a last point at offset 0 is the start pass's",
     {{{{2, 0, 1.0 / 3}, {2, 0, 0.9}}, {1.0f, 2.0f, 200.0f}, {1.0f, 2.0f, 200.0f}}}},
    {"never a point at a negative offset", {{{{2, -5, 0.9}}, kDefaults, kDefaults}}},
    {"each parameter its own value",
     {{{{0, 0, 0.5}, {1, 0, 1.0}, {2, 0, 0.0}, {1, 100, 0.0}},
       {0.44721359f, 4.0f, 20.0f},
       {0.44721359f, 0.0f, 20.0f}}}},
    {"above 1 and below 0 to the ends of the range",
     {{{{0, 0, 1.5}, {1, 0, -0.5}, {2, 0, 2.0}}, {20.0f, 0.0f, 20000.0f}, {20.0f, 0.0f, 20000.0f}},
      {{{0, 0, -0.5}, {1, 0, 2.0}, {2, 0, -1.0}}, {0.01f, 4.0f, 20.0f}, {0.01f, 4.0f, 20.0f}}}},
    {"infinities to the ends of the range",
     {{{{0, 0, kInf}, {1, 0, -kInf}, {2, 0, kInf}}, {20.0f, 0.0f, 20000.0f}, {20.0f, 0.0f, 20000.0f}},
      {{{0, 0, -kInf}, {1, 0, kInf}, {2, 0, -kInf}}, {0.01f, 4.0f, 20.0f}, {0.01f, 4.0f, 20.0f}}}},
    // A NaN would reach the DSP and a saved state that no reader accepts.
    {"a NaN skipped, before and after",
     {{{{2, 0, kNaN}, {1, 0, 0.75}, {0, 20, kNaN}}, {1.0f, 3.0f, 1000.0f}, {1.0f, 3.0f, 1000.0f}}}},
    // The DSP's parameters change at block boundaries, never inside a block.
    {"the DSP in step over many blocks",
     {{{{0, 0, 1.0}, {2, 0, 1.0 / 3}}, {20.0f, 2.0f, 200.0f}, {20.0f, 2.0f, 200.0f}},
      {{{2, 17, 2.0 / 3}, {1, 0, 0.875}, {1, 127, 0.125}}, {20.0f, 3.5f, 200.0f}, {20.0f, 0.5f, 2000.0f}},
      {{{0, 64, 0.5}}, {20.0f, 0.5f, 2000.0f}, {0.44721359f, 0.5f, 2000.0f}},
      {{{1, 0, 0.125}}, {0.44721359f, 0.5f, 2000.0f}, {0.44721359f, 0.5f, 2000.0f}}}},
};

TEST_F(ProcessorIntakeTest, TakesTheFirstPointAtZeroBeforeAndTheLastInsideAfterTheBlock) {
    for (const IntakeCase& c : kIntakeCases) {
        SCOPED_TRACE(c.label);
        newProcessor();
        startSession(kRate);
        reference_ = ReferenceDsp();
        reference_.activate(kRate);
        for (const Block& block : c.blocks) {
            expectBlock(block);
            expectQuietBlock(block.after);
        }
        EXPECT_EQ(loadState(savedState()), kResultOk) << "the saved state opens again";
    }
}

TEST_F(ProcessorIntakeTest, TakesAnUnknownIdentifierAsTheModulationRate) {
    ParamQueue queue(kUnknownId, {{0, 1.0}});
    ParameterChangesList list;
    list.queues.push_back(&queue);
    process(testSignal(kBlock), list.changes());
    EXPECT_EQ(hex(savedState()), hex(blobOf(20.0f, 2.0f, 1000.0f)));
}

TEST_F(ProcessorIntakeTest, SkipsQueuesWithoutAUsablePointAndGoesOnWithTheNext) {
    ParamQueue empty(kRateId, {});
    ParamQueue failing(kAmountId, {{0, 0.9}});
    failing.failGetPoint = true;
    ParamQueue good(kCenterId, {{0, 2.0 / 3}});
    ParameterChangesList list;
    list.queues = {nullptr, &empty, &failing, &good};
    process(testSignal(kBlock), list.changes());
    EXPECT_EQ(hex(savedState()), hex(blobOf(1.0f, 2.0f, 2000.0f)));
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

TEST_F(ProcessorIntakeTest, HandsALoadedStateToTheDspAtTheNextBlock) {
    expectQuietBlock(kDefaults);
    ASSERT_EQ(loadState(blobOf(7.0f, 3.5f, 250.0f)), kResultOk);
    expectQuietBlock({7.0f, 3.5f, 250.0f});
}

// The block's own points come after the load: a host change at offset 0 wins, one equal to
// the loaded value is no change.
TEST_F(ProcessorIntakeTest, AppliesTheBlocksPointsOverALoadedState) {
    ASSERT_EQ(loadState(blobOf(7.0f, 3.5f, 250.0f)), kResultOk);
    expectBlock({{{1, 0, 0.25}, {2, 50, 2.0 / 3}}, {7.0f, 1.0f, 250.0f}, {7.0f, 1.0f, 2000.0f}});
    expectQuietBlock({7.0f, 1.0f, 2000.0f});
}

// The load replaces what the host sent before it, also in the values the intake compares
// the host's points with: the host sending its old value again is a change.
TEST_F(ProcessorIntakeTest, ComparesTheHostsPointsWithTheLoadedValues) {
    expectBlock({{{1, 0, 0.75}}, {1.0f, 3.0f, 1000.0f}, {1.0f, 3.0f, 1000.0f}});
    ASSERT_EQ(loadState(blobOf(1.0f, 0.5f, 1000.0f)), kResultOk);
    expectQuietBlock({1.0f, 0.5f, 1000.0f});
    expectBlock({{{1, 0, 0.75}}, {1.0f, 3.0f, 1000.0f}, {1.0f, 3.0f, 1000.0f}});
}

TEST_F(ProcessorIntakeTest, ReachesTheDspAlsoWhileTheBusesAreSilent) {
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    BlockChanges changes({{2, 0, 2.0 / 3}, {1, 0, 0.0}});
    const std::vector<float> out = process(testSignal(kBlock), changes.changes());
    EXPECT_EQ(out, std::vector<float>(kBlock, 0.0f));
    EXPECT_EQ(hex(savedState()), hex(blobOf(1.0f, 0.0f, 2000.0f)));

    // Back to processing: the DSP starts afresh from what the silent block handed it.
    ASSERT_EQ(activateBus(kOutput, true), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    const Values handed{1.0f, 0.0f, 2000.0f};
    setReference(handed);
    reference_.activate(kRate);
    expectQuietBlock(handed);
}

}  // namespace
