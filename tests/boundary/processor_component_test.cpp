// The processor's component and audio-processor slots as a host sees them: life cycle,
// buses, arrangements, sample sizes, set-up and activation.
#include <cmath>
#include <cstring>
#include <string>

#include "extended_call.h"
#include "processor_fixture.h"

namespace {

using ProcessorComponentTest = ProcessorTest;

// Fills records before a call, so that bytes a slot leaves alone can be told from zeros it wrote.
constexpr uint8_t kPattern = 0xA5;

// Tells the phaser from silence. Negative zero counts as zero, and a NaN counts as sound because
// it differs from everything.
bool anyNonZero(const std::vector<float>& samples) {
    for (float s : samples)
        if (s != 0.0f) return true;
    return false;
}

TEST_F(ProcessorComponentTest, RefusesASecondInitializeButNotOneAfterTerminate) {
    EXPECT_EQ(initialize(), kResultOk);
    // A second context, to show that the refused call does not touch the one it brings either.
    HostContext other;
    EXPECT_EQ(component_->vtbl->initialize(component_, other.unknown()), kResultFalse);
    // Moves all three parameters off their defaults, so that the saved state further down can show
    // they were reset.
    ASSERT_EQ(loadState(blobOf(5.0f, 3.0f, 300.0f)), kResultOk);

    EXPECT_EQ(component_->vtbl->terminate(component_), kResultOk);
    EXPECT_EQ(initialize(), kResultOk);
    // Three little-endian floats: 0x3f800000 is 1, 0x40000000 is 2 and 0x447a0000 is 1000. The
    // loaded 5, 3 and 300 did not survive terminate and the new initialize.
    EXPECT_EQ(hex(savedState()), "00 00 80 3f 00 00 00 40 00 00 7a 44");
    EXPECT_EQ(driver_->context().calls, 0) << "the context is never called";
    EXPECT_EQ(other.calls, 0);
}

TEST_F(ProcessorComponentTest, ANullContextLeavesTheObjectUninitialized) {
    // The call succeeds but does not count as the initialize: the first real context after it is
    // accepted, and only the next one is refused.
    EXPECT_EQ(component_->vtbl->initialize(component_, nullptr), kResultOk);
    EXPECT_EQ(initialize(), kResultOk);
    EXPECT_EQ(initialize(), kResultFalse);
}

TEST_F(ProcessorComponentTest, NamesTheControllerClass) {
    uint8_t cid[16];
    // An identifier written only in part would leave pattern bytes and fail the compare.
    std::memset(cid, kPattern, sizeof cid);
    ASSERT_EQ(component_->vtbl->getControllerClassId(component_, reinterpret_cast<char*>(cid)), kResultOk);
    EXPECT_EQ(std::memcmp(cid, kControllerCid.bytes, 16), 0);
}

TEST_F(ProcessorComponentTest, CountsOneAudioBusEachWayAndNoOthers) {
    struct Case {
        int32_t type, dir, count;
    };
    // The slot returns a count and has no room for an error code, so unknown media types and
    // directions get 0, the same answer as the event buses that do not exist.
    const Case cases[] = {{kAudio, kInput, 1}, {kAudio, kOutput, 1}, {kEvent, kInput, 0}, {kEvent, kOutput, 0},
                          {kAudio, 2, 0},      {kAudio, -1, 0},      {2, kInput, 0},      {-1, kOutput, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir);
        EXPECT_EQ(component_->vtbl->getBusCount(component_, c.type, c.dir), c.count);
    }
}

// Checks every field, for a record the caller has filled with kPattern: a field the slot forgot
// would still hold the pattern and not match.
void expectBus(const BusInfo& bus, int32_t dir, const std::u16string& name) {
    EXPECT_EQ(bus.mediaType, kAudio);
    EXPECT_EQ(bus.direction, dir);
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(std::u16string(bus.name, name.size()), name);
    // The rest of the name must be zero up to the end of the array, not just at the terminator.
    // For "Input" that is unit 5 onwards.
    for (size_t i = name.size(); i < kString128Units; ++i) ASSERT_EQ(bus.name[i], 0) << i;
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.flags, kDefaultActive);
}

TEST_F(ProcessorComponentTest, DescribesBothBusesWholeAndRefusesOtherIndices) {
    BusInfo bus;
    std::memset(&bus, kPattern, sizeof bus);
    ASSERT_EQ(component_->vtbl->getBusInfo(component_, kAudio, kInput, 0, &bus), kResultOk);
    expectBus(bus, kInput, u"Input");
    std::memset(&bus, kPattern, sizeof bus);
    ASSERT_EQ(component_->vtbl->getBusInfo(component_, kAudio, kOutput, 0, &bus), kResultOk);
    expectBus(bus, kOutput, u"Output");

    struct Case {
        int32_t type, dir, index;
    };
    // Each row has one thing wrong: an index beside 0, the event media type, or a direction that
    // is neither input nor output.
    const Case refused[] = {{kAudio, kInput, 1},  {kAudio, kOutput, -1}, {kEvent, kInput, 0},
                            {kEvent, kOutput, 0}, {kAudio, 2, 0},        {kAudio, kInput, -1}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " dir " << c.dir << " index " << c.index);
        std::memset(&bus, kPattern, sizeof bus);
        EXPECT_EQ(component_->vtbl->getBusInfo(component_, c.type, c.dir, c.index, &bus), kInvalidArgument);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&bus);
        // ASSERT stops at the first changed byte and prints its offset, where EXPECT would report
        // each one.
        for (size_t i = 0; i < sizeof bus; ++i) ASSERT_EQ(bytes[i], kPattern) << i;
        // activateBus has to refuse the same triples, so that both slots agree on which buses
        // exist.
        EXPECT_EQ(extendedCall(component_->vtbl->activateBus, component_, c.type, c.dir, c.index, 1), kInvalidArgument);
    }
}

TEST_F(ProcessorComponentTest, AcceptsOnlyOneMonoBusEachWay) {
    // The counts are kept apart from the vectors so that a row can pass a count that does not
    // match its array, such as -1.
    struct Case {
        std::vector<SpeakerArrangement> in, out;
        int32_t numIns, numOuts;
        tresult result;
    };
    const SpeakerArrangement kStereo = 3;
    // Two kinds of refusal: a layout the processor does not support answers kResultFalse, while a
    // negative count is a malformed call and answers kInvalidArgument.
    const Case cases[] = {
        {{kSpeakerM}, {kSpeakerM}, 1, 1, kResultOk},
        {{kSpeakerM}, {kStereo}, 1, 1, kResultFalse},
        {{kStereo}, {kSpeakerM}, 1, 1, kResultFalse},
        {{0}, {kSpeakerM}, 1, 1, kResultFalse},
        {{}, {}, 0, 0, kResultFalse},
        {{kSpeakerM, kSpeakerM}, {kSpeakerM}, 2, 1, kResultFalse},
        {{kSpeakerM}, {kSpeakerM, kSpeakerM}, 1, 2, kResultFalse},
        {{kSpeakerM}, {}, 1, 0, kResultFalse},
        {{kSpeakerM}, {kSpeakerM}, -1, 1, kInvalidArgument},
        {{kSpeakerM}, {kSpeakerM}, 1, -1, kInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numIns << " in, " << c.numOuts << " out");
        // The rows are const, and the copies give the slot writable arrays. An empty vector may
        // give a null data(), which goes with a count of 0 here and is therefore no fault.
        std::vector<SpeakerArrangement> in = c.in, out = c.out;
        EXPECT_EQ(processor_->vtbl->setBusArrangements(processor_, in.data(), c.numIns, out.data(), c.numOuts),
                  c.result);
    }
}

TEST_F(ProcessorComponentTest, ReportsMonoForBusZeroOfEitherDirection) {
    struct Case {
        int32_t dir, index;
        tresult result;
    };
    const Case cases[] = {{kInput, 0, kResultOk},          {kOutput, 0, kResultOk},  {kInput, 1, kInvalidArgument},
                          {kOutput, -1, kInvalidArgument}, {2, 0, kInvalidArgument}, {-1, 0, kInvalidArgument}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir << " index " << c.index);
        // A marker the slot may replace only on success; a refused direction or index must leave
        // it whole.
        SpeakerArrangement arr = 0xA5A5A5A5A5A5A5A5u;
        EXPECT_EQ(processor_->vtbl->getBusArrangement(processor_, c.dir, c.index, &arr), c.result);
        EXPECT_EQ(arr, c.result == kResultOk ? kSpeakerM : 0xA5A5A5A5A5A5A5A5u);
    }
}

TEST_F(ProcessorComponentTest, Processes32BitSamplesWithoutLatencyTailOrContext) {
    EXPECT_EQ(processor_->vtbl->canProcessSampleSize(processor_, kSample32), kResultOk);
    EXPECT_EQ(processor_->vtbl->canProcessSampleSize(processor_, kSample64), kNotImplemented);
    EXPECT_EQ(processor_->vtbl->canProcessSampleSize(processor_, 7), kNotImplemented);
    EXPECT_EQ(processor_->vtbl->getLatencySamples(processor_), 0u);
    EXPECT_EQ(processor_->vtbl->getTailSamples(processor_), 0u);
    auto* requirements = query<IProcessContextRequirements>(component_, Steinberg_Vst_IProcessContextRequirements_iid);
    ASSERT_NE(requirements, nullptr);
    // Zero sets no flag, so the processor asks the host for no part of the process context.
    EXPECT_EQ(requirements->vtbl->getProcessContextRequirements(requirements), 0u);
    release(requirements);
}

TEST_F(ProcessorComponentTest, LeavesTheOptionalOperationsUnimplemented) {
    EXPECT_EQ(component_->vtbl->setIoMode(component_, 0), kNotImplemented);
    EXPECT_EQ(component_->vtbl->setIoMode(component_, 1), kNotImplemented);
    // The sevens are a marker: a slot that is not implemented must not write to either record.
    RoutingInfo in{7, 7, 7}, out{7, 7, 7};
    EXPECT_EQ(component_->vtbl->getRoutingInfo(component_, &in, &out), kNotImplemented);
    EXPECT_EQ(in.mediaType, 7);
    EXPECT_EQ(out.channel, 7);
    EXPECT_EQ(extendedCall(processor_->vtbl->setProcessing, processor_, 1), kNotImplemented);
}

// Which buses are on when setActive(true) runs decides between the phaser and silence.
TEST_F(ProcessorComponentTest, ProcessesOnlyWithBothBusesActivated) {
    struct Case {
        const char* name;
        bool input, output;
        bool hears;
    };
    const Case cases[] = {{"both", true, true, true},
                          {"input only", true, false, false},
                          {"output only", false, true, false},
                          {"neither", false, false, false}};
    const std::vector<float> signal = testSignal(256);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(initialize(), kResultOk);
        ASSERT_EQ(setupProcessing(48000.0), kResultOk);
        ASSERT_EQ(activateBus(kInput, c.input), kResultOk);
        ASSERT_EQ(activateBus(kOutput, c.output), kResultOk);
        ASSERT_EQ(setActive(true), kResultOk);
        // Only the row with both buses on may give sound. With one bus missing the processor still
        // takes the block but puts out silence.
        EXPECT_EQ(anyNonZero(process(signal)), c.hears);
        ASSERT_EQ(setActive(false), kResultOk);
        ASSERT_EQ(component_->vtbl->terminate(component_), kResultOk);
    }
}

TEST_F(ProcessorComponentTest, IsSilentWhenTheHostNeverActivatesABus) {
    // The bus records carry kDefaultActive, yet initialize leaves both buses off: the processor
    // waits for the host's activateBus call.
    ASSERT_EQ(initialize(), kResultOk);
    ASSERT_EQ(setupProcessing(48000.0), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    EXPECT_FALSE(anyNonZero(process(testSignal(128))));
}

TEST_F(ProcessorComponentTest, RecomputesActiveOnlyAtTheNextActivation) {
    const std::vector<float> signal = testSignal(128);
    // Starts with both buses on and the processor active, which is the state the first check below
    // depends on.
    startSession(48000.0);
    // A bus switched off while active changes nothing yet; deactivation keeps the choice.
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    // The output bus is already off, but what was settled at the last activation still holds.
    EXPECT_TRUE(anyNonZero(process(signal)));
    ASSERT_EQ(setActive(false), kResultOk);
    // setActive(false) does not work it out again either, so a block sent now is still processed.
    EXPECT_TRUE(anyNonZero(process(signal)));
    ASSERT_EQ(setActive(true), kResultOk);
    // This activation is the first to see the output bus off, and the silence starts here. The way
    // back is the same: the bus goes on again, the next block is still silent, and only another
    // setActive(true) brings the sound back.
    EXPECT_FALSE(anyNonZero(process(signal)));
    // Any non-zero byte switches a bus on.
    ASSERT_EQ(activateBus(kOutput, 0x80), kResultOk);
    EXPECT_FALSE(anyNonZero(process(signal)));
    ASSERT_EQ(setActive(true), kResultOk);
    EXPECT_TRUE(anyNonZero(process(signal)));
}

TEST_F(ProcessorComponentTest, InitializeSwitchesTheBusesOff) {
    // Switches both buses on first, since buses that were never on could not show that initialize
    // clears them.
    startSession(48000.0);
    ASSERT_EQ(component_->vtbl->terminate(component_), kResultOk);
    ASSERT_EQ(initialize(), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    EXPECT_FALSE(anyNonZero(process(testSignal(128))));
}

TEST_F(ProcessorComponentTest, KeepsTheBusFlagsOverTerminateAndStillActivates) {
    startSession(48000.0);
    ASSERT_EQ(setActive(false), kResultOk);
    // No initialize follows, and that is what keeps the flags: terminate alone leaves both buses
    // on, while initialize would clear them. The sample rate lasts as well, as the reference below
    // runs at 48000 Hz.
    ASSERT_EQ(component_->vtbl->terminate(component_), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    const std::vector<float> signal = testSignal(300);
    ReferenceDsp reference;
    reference.activate(48000.0f);
    EXPECT_EQ(process(signal), reference.run(signal));
}

// The rate of the last setupProcessing reaches the DSP at the next setActive(true), and one
// before any setupProcessing runs at 44100 Hz.
TEST_F(ProcessorComponentTest, GivesTheDspTheSampleRateAtActivation) {
    // One signal for all blocks. The reference is run once for each processed block, so both carry
    // the same history into the next; a block given to only one of them would put every later
    // compare out of step.
    const std::vector<float> signal = testSignal(512);
    ASSERT_EQ(initialize(), kResultOk);
    ASSERT_EQ(activateBus(kInput, true), kResultOk);
    ASSERT_EQ(activateBus(kOutput, true), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    ReferenceDsp reference;
    reference.activate(44100.0f);
    EXPECT_EQ(process(signal), reference.run(signal)) << "before any setupProcessing";

    // Sent while active. The next block must continue the old one at 44100 Hz, which is why the
    // reference is run again without a new activate.
    ASSERT_EQ(setupProcessing(96000.0), kResultOk);
    EXPECT_EQ(process(signal), reference.run(signal)) << "the new rate must wait for setActive(true)";

    ASSERT_EQ(setActive(false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    // Activating the reference at the same point restarts it together with the processor's DSP.
    reference.activate(96000.0f);
    EXPECT_EQ(process(signal), reference.run(signal)) << "after setActive(true)";

    // Narrowed to 32 bits on the way in.
    ASSERT_EQ(setupProcessing(44100.000000001), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    // Floats near 44100 are 1/256 apart, so the tiny excess is rounded away and the DSP runs at
    // exactly 44100. There is no setActive(false) before this activation, and the new rate is
    // taken up all the same.
    reference.activate(static_cast<float>(44100.000000001));
    EXPECT_EQ(process(signal), reference.run(signal));
}

// A rate that would make every sample NaN is refused, and the rate in force before the call
// is the one the next activation uses.
TEST_F(ProcessorComponentTest, RefusesASampleRateOutsideOneHertzToTheLargestFloat) {
    // Both zeros, negative values and fractions below 1 lie under the range. 3.5e38 is finite as a
    // double but above the largest float, so narrowing could not keep it. NaN compares false with
    // everything, so a check that only looked for values too small or too large would let it
    // through.
    const double refused[] = {0.0,          -0.0,     -1.0,      -48000.0, 0.999, 1e-300,
                              std::nan(""), INFINITY, -INFINITY, 3.5e38,   1e300};
    const std::vector<float> signal = testSignal(512);
    // 96000 is not the 44100 used before any set-up, so falling back to that default would be
    // noticed.
    startSession(96000.0);
    for (double sampleRate : refused) {
        SCOPED_TRACE(sampleRate);
        EXPECT_EQ(setupProcessing(sampleRate), kInvalidArgument);
        // A refused rate could still have been stored and would show only at an activation, so
        // every row goes through one.
        ASSERT_EQ(setActive(false), kResultOk);
        ASSERT_EQ(setActive(true), kResultOk);
        // A new reference for each row, because the processor's DSP starts afresh at each
        // activation.
        ReferenceDsp reference;
        reference.activate(96000.0f);
        EXPECT_EQ(process(signal), reference.run(signal));
    }
    // Both ends of the range are accepted: exactly 1, and the largest float written out as a
    // double.
    EXPECT_EQ(setupProcessing(1.0), kResultOk);
    EXPECT_EQ(setupProcessing(3.4028234663852886e38), kResultOk) << "the largest float";
}

TEST_F(ProcessorComponentTest, ProcessesAtDefaultsEvenWithoutInitialize) {
    // A host that skips initialize still meets defined values, and silence.
    EXPECT_EQ(hex(savedState()), "00 00 80 3f 00 00 00 40 00 00 7a 44");
    // Activation does not depend on initialize. No bus has been switched on, so the block that
    // follows is silent.
    ASSERT_EQ(setActive(true), kResultOk);
    std::vector<float> out = process(testSignal(64));
    EXPECT_FALSE(anyNonZero(out));
}

}  // namespace
