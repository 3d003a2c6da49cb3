// The floating-point mode around the block: the flush bits (flush-to-zero and
// denormals-are-zero in MXCSR, FZ in FPCR) inside, the host's own mode given back
// afterwards. Memcheck's CPU keeps neither x86-64 bit, so these run apart from the other
// process tests, under the label valgrind-skip.
#include "host_fp_modes.h"
#include "processor_fixture.h"

namespace {

// Neither silence nor a plausible sample, so a zero found later must have been written by the
// processor.
constexpr float kUntouched = -7.0f;

using ProcessorFpModeTest = StartedProcessorTest<44100>;

// A queue without points that notes the mode the intake runs under.
struct FpModeProbe {
    // Must stay the first member: the callbacks get a pointer to it and cast that back to the
    // whole probe.
    IParamValueQueue iface;
    FpMode seen[2] = {0, 0};
    // Keeps counting past the two recorded modes, so a surplus read by the intake also fails the
    // test.
    int calls = 0;
    FpModeProbe();
};
// The reference counts are a constant 1 because the probe lives on the test's stack and is never
// freed through its interface.
const IParamValueQueueVtbl kProbeVtbl = {
    {[](IParamValueQueue*, const char*, void** obj) -> tresult {
         *obj = nullptr;
         return kNoInterface;
     },
     [](IParamValueQueue*) -> uint32_t { return 1; }, [](IParamValueQueue*) -> uint32_t { return 1; }},
    [](IParamValueQueue*) -> ParamID { return kRateId; },
    [](IParamValueQueue* iface) -> int32_t {
        auto* probe = reinterpret_cast<FpModeProbe*>(iface);
        // Asking for the point count is the moment the mode is sampled. The answer 0 then leaves
        // the parameters as they were.
        if (probe->calls < 2) probe->seen[probe->calls] = fpModeRead();
        ++probe->calls;
        return 0;
    },
    [](IParamValueQueue*, int32_t, int32_t*, ParamValue*) -> tresult { return kResultFalse; },
    [](IParamValueQueue*, int32_t, ParamValue, int32_t*) -> tresult { return kResultFalse; },
};
FpModeProbe::FpModeProbe() : iface{&kProbeVtbl} {}

// Parameter changes holding the one probe.
struct ProbeChanges {
    // First member for the same reason as in the probe: the table's functions cast it back to
    // ProbeChanges.
    IParameterChanges iface;
    FpModeProbe* probe;
    explicit ProbeChanges(FpModeProbe* p);
};
const IParameterChangesVtbl kProbeChangesVtbl = {
    {[](IParameterChanges*, const char*, void** obj) -> tresult {
         *obj = nullptr;
         return kNoInterface;
     },
     [](IParameterChanges*) -> uint32_t { return 1; }, [](IParameterChanges*) -> uint32_t { return 1; }},
    [](IParameterChanges*) -> int32_t { return 1; },
    [](IParameterChanges* iface, int32_t index) -> IParamValueQueue* {
        return index == 0 ? &reinterpret_cast<ProbeChanges*>(iface)->probe->iface : nullptr;
    },
    [](IParameterChanges*, const ParamID*, int32_t*) -> IParamValueQueue* { return nullptr; },
};
ProbeChanges::ProbeChanges(FpModeProbe* p) : iface{&kProbeChangesVtbl}, probe(p) {}

// Returns the mode found after the call; the result code of process is dropped.
FpMode processUnder(FpMode mode, IAudioProcessor* processor, ProcessData& data) {
    return runUnderMode(mode, [&] { processor->vtbl->process(processor, &data); });
}

TEST_F(ProcessorFpModeTest, RunsTheBlockUnderFlushToZeroAndGivesTheHostsModeBack) {
    const FpMode base = hostBaseMode();
    for (const HostRounding& rounding : kHostRoundingModes) {
        for (FpMode hostBits : kHostFlushModes) {
            const FpMode host = base | rounding.bits | hostBits;
            SCOPED_TRACE(testing::Message() << "host mode " << std::hex << host << ", rounding " << rounding.name);
            FpModeProbe probe;
            ProbeChanges changes(&probe);
            std::vector<float> in = testSignal(256), out(256);
            MonoBlock block(in.data(), out.data(), 256, &changes.iface);
            const FpMode after = processUnder(host, processor_, block.data);
            EXPECT_EQ(after & ~kFpStatusBits, host);
            ASSERT_EQ(probe.calls, 2);
            for (FpMode seen : probe.seen) {
                EXPECT_EQ(seen & kFpFlushBits, kFpFlushBits);
                EXPECT_EQ(seen & kFpRoundingBits, FpMode{0}) << "not to nearest";
                EXPECT_EQ(seen & ~(kFpFlushBits | kFpStatusBits), base);
            }
        }
    }
}

// A host that leaves another rounding mode on its threads, for the set-up, the state and
// the blocks alike, hears the same bits as one that rounds to nearest. The sample rate
// and the state's rate (below the range: limited to 0.01 Hz) are no floats, so that the
// narrowing of each rounds.
TEST_F(ProcessorFpModeTest, GivesTheSameBitsWhateverTheHostRoundsTo) {
    const std::vector<float> signal = testSignal(2048);
    const auto session = [&](FpMode rounding) {
        std::vector<float> out;
        newProcessor();
        runUnderMode(hostBaseMode() | rounding, [&] {
            startSession(44100.3);
            ASSERT_EQ(loadState(blobOf(0.001f, 3.0f, 300.0f)), kResultOk);
            BlockChanges changes({{2, 0, 0.3}, {1, 100, 0.8}});
            out = process(signal, changes.changes());
            const std::vector<float> next = process(signal);
            out.insert(out.end(), next.begin(), next.end());
        });
        return out;
    };
    const std::vector<float> nearest = session(kHostRoundingModes[0].bits);
    for (const HostRounding& rounding : kHostRoundingModes) {
        SCOPED_TRACE(rounding.name);
        const std::vector<float> out = session(rounding.bits);
        ASSERT_EQ(out.size(), nearest.size());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(bitsOf(out[i]), bitsOf(nearest[i])) << "sample " << i;
    }
}

TEST_F(ProcessorFpModeTest, GivesTheModeBackInTheSilencePathToo) {
    ASSERT_EQ(activateBus(kInput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    const FpMode base = hostBaseMode();
    // Starting with the flush bits set catches a restore that merely clears them; starting without
    // them catches one that leaves them on.
    for (FpMode hostBits : {FpMode{0}, kFpFlushBits}) {
        std::vector<float> in = testSignal(64), out(64, kUntouched);
        MonoBlock block(in.data(), out.data(), 64, nullptr);
        EXPECT_EQ(processUnder(base | hostBits, processor_, block.data) & ~kFpStatusBits, base | hostBits);
        // All zeros over the fill confirm that the block really took the silence path.
        EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    }
}

}  // namespace
