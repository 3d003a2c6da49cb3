// The floating-point mode around the block: flush-to-zero and denormals-are-zero inside,
// the host's own mode given back afterwards. Memcheck's CPU keeps neither bit, so these
// run apart from the other process tests, under the label valgrind-skip.
#include <xmmintrin.h>

#include "processor_fixture.h"

namespace {

constexpr uint32_t kFlushToZero = 0x8000;
constexpr uint32_t kDenormalsAreZero = 0x40;
constexpr uint32_t kExceptionFlags = 0x3f;
constexpr float kUntouched = -7.0f;

using ProcessorFpModeTest = StartedProcessorTest<44100>;

// A queue without points that notes the MXCSR the intake runs under.
struct MxcsrProbe {
    IParamValueQueue iface;
    uint32_t seen[2] = {0, 0};
    int calls = 0;
    MxcsrProbe();
};
const IParamValueQueueVtbl kProbeVtbl = {
    {[](IParamValueQueue*, const char*, void** obj) -> tresult {
         *obj = nullptr;
         return kNoInterface;
     },
     [](IParamValueQueue*) -> uint32_t { return 1; }, [](IParamValueQueue*) -> uint32_t { return 1; }},
    [](IParamValueQueue*) -> ParamID { return kRateId; },
    [](IParamValueQueue* iface) -> int32_t {
        auto* probe = reinterpret_cast<MxcsrProbe*>(iface);
        if (probe->calls < 2) probe->seen[probe->calls] = _mm_getcsr();
        ++probe->calls;
        return 0;
    },
    [](IParamValueQueue*, int32_t, int32_t*, ParamValue*) -> tresult { return kResultFalse; },
    [](IParamValueQueue*, int32_t, ParamValue, int32_t*) -> tresult { return kResultFalse; },
};
MxcsrProbe::MxcsrProbe() : iface{&kProbeVtbl} {}

// Parameter changes holding the one probe.
struct ProbeChanges {
    IParameterChanges iface;
    MxcsrProbe* probe;
    explicit ProbeChanges(MxcsrProbe* p);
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
ProbeChanges::ProbeChanges(MxcsrProbe* p) : iface{&kProbeChangesVtbl}, probe(p) {}

// Runs the block under the given MXCSR and gives back the MXCSR found after it.
uint32_t processUnder(uint32_t mxcsr, IAudioProcessor* processor, ProcessData& data) {
    const uint32_t host = _mm_getcsr();
    _mm_setcsr(mxcsr);
    processor->vtbl->process(processor, &data);
    const uint32_t after = _mm_getcsr();
    _mm_setcsr(host);
    return after;
}

TEST_F(ProcessorFpModeTest, RunsTheBlockUnderFlushToZeroAndGivesTheHostsModeBack) {
    const uint32_t base = _mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero | kExceptionFlags);
    for (uint32_t hostBits : {0u, kFlushToZero | kDenormalsAreZero, kFlushToZero, kDenormalsAreZero}) {
        SCOPED_TRACE(testing::Message() << "host mode " << std::hex << hostBits);
        MxcsrProbe probe;
        ProbeChanges changes(&probe);
        std::vector<float> in = testSignal(256), out(256);
        MonoBlock block(in.data(), out.data(), 256, &changes.iface);
        const uint32_t after = processUnder(base | hostBits, processor_, block.data);
        EXPECT_EQ(after & ~kExceptionFlags, base | hostBits);
        ASSERT_EQ(probe.calls, 2);
        for (uint32_t seen : probe.seen) {
            EXPECT_EQ(seen & (kFlushToZero | kDenormalsAreZero), kFlushToZero | kDenormalsAreZero);
            EXPECT_EQ(seen & ~(kFlushToZero | kDenormalsAreZero | kExceptionFlags), base);
        }
    }
}

TEST_F(ProcessorFpModeTest, GivesTheModeBackInTheSilencePathToo) {
    ASSERT_EQ(activateBus(kInput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    const uint32_t base = _mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero | kExceptionFlags);
    for (uint32_t hostBits : {0u, kFlushToZero | kDenormalsAreZero}) {
        std::vector<float> in = testSignal(64), out(64, kUntouched);
        MonoBlock block(in.data(), out.data(), 64, nullptr);
        EXPECT_EQ(processUnder(base | hostBits, processor_, block.data) & ~kExceptionFlags, base | hostBits);
        EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    }
}

}  // namespace
