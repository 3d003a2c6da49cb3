// The process call: silence, the channels it takes from the host, and the blocks a faulty
// host might send. (The floating-point mode around it: processor_fpmode_test.cpp.)
#include <cstring>

#include "bad_samples.h"
#include "processor_fixture.h"

namespace {

// Marks output samples nobody wrote; it differs from silence and from anything the test signal
// holds.
constexpr float kUntouched = -7.0f;

using ProcessorProcessTest = StartedProcessorTest<44100>;

// Two output buses of two channels and a stereo input bus: more than the arrangement allows.
struct WideBlock {
    // The pointers below refer to these vectors and to the struct's own buses, so a WideBlock must
    // stay where it was built: a copy would still point into the original.
    std::vector<float> in[2], out[4];
    float* inChannels[2];
    float* outChannels[4];
    AudioBusBuffers inputBus{}, outputBuses[2]{};
    ProcessData data{};

    // The sample count is given apart from the signal, whose length sets the size of every buffer.
    WideBlock(const std::vector<float>& signal, int32_t numSamples) {
        for (int c = 0; c < 2; ++c) {
            in[c] = signal;
            inChannels[c] = in[c].data();
        }
        for (int c = 0; c < 4; ++c) {
            out[c].assign(signal.size(), kUntouched);
            outChannels[c] = out[c].data();
        }
        inputBus.numChannels = 2;
        inputBus.channelBuffers32 = inChannels;
        for (int b = 0; b < 2; ++b) {
            outputBuses[b].numChannels = 2;
            // Bus 0 gets out[0] and out[1], bus 1 gets out[2] and out[3].
            outputBuses[b].channelBuffers32 = outChannels + 2 * b;
        }
        data.symbolicSampleSize = kSample32;
        data.numSamples = numSamples;
        data.numInputs = 1;
        data.inputs = &inputBus;
        data.numOutputs = 2;
        data.outputs = outputBuses;
    }
};

TEST_F(ProcessorProcessTest, WritesSilenceIntoEveryOutputChannelWhenInactive) {
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    const std::vector<float> signal = testSignal(100);
    WideBlock block(signal, 100);
    ASSERT_EQ(processData(block.data), kResultOk);
    for (const auto& channel : block.out) EXPECT_EQ(channel, std::vector<float>(100, 0.0f));
    // The inputs are compared too, so silencing that wrote into the host's input buffers would
    // fail.
    for (const auto& channel : block.in) EXPECT_EQ(channel, signal);
}

TEST_F(ProcessorProcessTest, ProcessesTheFirstChannelOnlyAndZeroesTheSurplus) {
    const std::vector<float> signal = testSignal(100);
    WideBlock block(signal, 100);
    ASSERT_EQ(processData(block.data), kResultOk);
    // Exact equality is possible because both sides were activated alike in SetUp and have played
    // nothing yet.
    EXPECT_EQ(block.out[0], reference_.run(signal));
    for (int c = 1; c < 4; ++c) EXPECT_EQ(block.out[c], std::vector<float>(100, 0.0f)) << c;
    for (const auto& channel : block.in) EXPECT_EQ(channel, signal);
}

TEST_F(ProcessorProcessTest, TakesTheFirstChannelInBusOrderPastEmptyBuses) {
    const std::vector<float> signal = testSignal(100);
    WideBlock block(signal, 100);
    // Must outlive the process call, as data.inputs points at it.
    AudioBusBuffers inputs[2] = {{}, block.inputBus};  // an empty bus first
    block.data.numInputs = 2;
    block.data.inputs = inputs;
    // Only the count is cleared; the channel pointers stay valid. The first output channel is now
    // out[2], and out[0] keeps its fill only if the count is respected.
    block.outputBuses[0].numChannels = 0;
    ASSERT_EQ(processData(block.data), kResultOk);
    EXPECT_EQ(block.out[2], reference_.run(signal));
    EXPECT_EQ(block.out[3], std::vector<float>(100, 0.0f));
    EXPECT_EQ(block.out[0], std::vector<float>(100, kUntouched)) << "a bus of no channels is not written";
}

TEST_F(ProcessorProcessTest, GivesTheSameResultInPlace) {
    const std::vector<float> signal = testSignal(300);
    std::vector<float> buffer = signal;
    // Input and output share one buffer, so a sample must be read before its place is overwritten.
    // The reference runs from the untouched signal.
    MonoBlock block(buffer.data(), buffer.data(), 300, nullptr);
    ASSERT_EQ(processData(block.data), kResultOk);
    EXPECT_EQ(buffer, reference_.run(signal));
}

// Without an input or an output channel the block is not processed: outputs are zeroed,
// the DSP does not advance, and no pointer of an earlier block is used.
TEST_F(ProcessorProcessTest, SkipsABlockWithoutAnInputOrAnOutputChannel) {
    // These buffers outlive the first block on purpose: a pointer kept from it would still reach
    // live memory, and the checks at the end would see the write.
    const std::vector<float> signal = testSignal(64);
    std::vector<float> earlierIn = signal, earlierOut(64);
    {
        MonoBlock block(earlierIn.data(), earlierOut.data(), 64, nullptr);
        ASSERT_EQ(processData(block.data), kResultOk);
        EXPECT_EQ(earlierOut, reference_.run(signal));
    }
    std::fill(earlierOut.begin(), earlierOut.end(), kUntouched);

    std::vector<float> out(64, kUntouched);
    {
        // The reference is not run for this block or the two after it, so the final comparison
        // fails if the processor's DSP advanced in any of them.
        MonoBlock noInput(nullptr, out.data(), 64, nullptr);
        ASSERT_EQ(processData(noInput.data), kResultOk);
        EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    }
    {
        std::vector<float> in = signal;
        MonoBlock noOutput(in.data(), nullptr, 64, nullptr);
        ASSERT_EQ(processData(noOutput.data), kResultOk);
        EXPECT_EQ(in, signal);
    }
    {
        // Buses that are there but bring no channel.
        std::vector<float> in = signal;
        MonoBlock noChannels(in.data(), out.data(), 64, nullptr);
        // The two sides lack a channel in different ways: the input by its count, the output by a
        // null channel array.
        noChannels.inputBus.numChannels = 0;
        noChannels.outputBus.channelBuffers32 = nullptr;
        ASSERT_EQ(processData(noChannels.data), kResultOk);
    }
    EXPECT_EQ(earlierOut, std::vector<float>(64, kUntouched)) << "an earlier block's output was written";
    EXPECT_EQ(earlierIn, signal);
    EXPECT_EQ(process(signal), reference_.run(signal)) << "the DSP moved during a skipped block";
}

TEST_F(ProcessorProcessTest, TouchesNoBufferForANegativeSampleCount) {
    const std::vector<float> signal = testSignal(64);
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "silent");
        ASSERT_EQ(activateBus(kOutput, active), kResultOk);
        ASSERT_EQ(setActive(true), kResultOk);
        // The processor has just been activated again, so the reference restarts as well.
        reference_.activate(kRate);
        std::vector<float> in = signal, out(64, kUntouched);
        BlockChanges changes({{1, 0, 0.0}, {2, 0, 0.25}});
        // The buffers are valid and full length, so only the negative count can keep them from
        // being touched.
        MonoBlock block(in.data(), out.data(), -64, changes.changes());
        ASSERT_EQ(processData(block.data), kResultOk);
        EXPECT_EQ(out, std::vector<float>(64, kUntouched));
        EXPECT_EQ(in, signal);
        changes.applyTo(reference_, true);
        // Center at 0.25 is 20 * 1000^0.25, about 112.5 Hz, which shows that parameters are taken
        // even when no audio is.
        EXPECT_EQ(valuesOf(savedState())[2], plainFromNormalized(2, 0.25)) << "the intake still ran";
        // In the silent round the output would be zeros, which the reference does not model.
        if (active) {
            EXPECT_EQ(process(signal), reference_.run(signal));
        }
    }
}

TEST_F(ProcessorProcessTest, RunsTheDspForZeroSamplesWithoutMovingIt) {
    const std::vector<float> signal = testSignal(256);
    // Gives the DSP some history first, so that a reset or a step during the empty block would be
    // heard in the last comparison.
    EXPECT_EQ(process(signal), reference_.run(signal));
    std::vector<float> in = signal, out(1, kUntouched);
    BlockChanges changes({{0, 0, 0.9}});
    MonoBlock empty(in.data(), out.data(), 0, changes.changes());
    ASSERT_EQ(processData(empty.data), kResultOk);
    EXPECT_EQ(out[0], kUntouched);
    changes.applyTo(reference_, true);
    // Hands the reference an empty block too, after the same change, so both DSPs see the same
    // sequence of calls.
    reference_.run({});
    EXPECT_EQ(process(signal), reference_.run(signal));
}

TEST_F(ProcessorProcessTest, WritesNothingForZeroSamplesWhenSilent) {
    ASSERT_EQ(activateBus(kInput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    // Four samples are offered while the count says 0, so clearing by buffer size would show.
    std::vector<float> in(4, 1.0f), out(4, kUntouched);
    MonoBlock block(in.data(), out.data(), 0, nullptr);
    ASSERT_EQ(processData(block.data), kResultOk);
    EXPECT_EQ(out, std::vector<float>(4, kUntouched));
}

TEST_F(ProcessorProcessTest, StartsFromTheResetStateAfterEachActivation) {
    const std::vector<float> signal = testSignal(512);
    BlockChanges changes({{0, 0, 0.95}, {1, 0, 1.0}});
    // Two blocks with strong modulation move the DSP well away from its reset state.
    process(signal, changes.changes());
    process(signal);
    ASSERT_EQ(setActive(false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    ReferenceDsp fresh;
    // Parameters survive the deactivation but history does not, so the fresh reference gets the
    // same values and then its reset. Both points are at offset 0, so the start pass covers them
    // all.
    changes.applyTo(fresh, true);
    fresh.activate(kRate);
    EXPECT_EQ(process(signal), fresh.run(signal));
}

// Each render a processor of its own, through the host's whole set-up.
TEST_F(ProcessorProcessTest, RecoversFromABadInputSampleByTheNextBlock) {
    expectRecoveryFromEveryBadSample([&](const std::vector<float>& input) {
        // Built anew on each call, so nothing a bad sample did to one render can carry into the
        // next.
        ProcessorDriver fresh(factory_, kProcessorCid);
        std::vector<float> in = input, out(input.size());
        if (!fresh.start(kRate, kMaxBlock)) {
            // ASSERT macros return without a value, which this lambda cannot do, so the failure is
            // recorded and the zeroed output returned.
            ADD_FAILURE() << fresh.failure();
            return out;
        }
        // Each step sends a full block, so the input length must be a multiple of kBadSampleBlock.
        for (size_t start = 0; start < in.size(); start += kBadSampleBlock) {
            MonoBlock block(in.data() + start, out.data() + start, static_cast<int32_t>(kBadSampleBlock), nullptr);
            EXPECT_EQ(fresh.processor()->vtbl->process(fresh.processor(), &block.data), kResultOk);
        }
        return out;
    });
}

}  // namespace
