// The ARM64 Windows module through its exports and tables, as a native ARM64 host
// meets it: one group of checks per run.
//   module_tests GROUP BUNDLE GOLDEN-DIR
// GROUP is factory, buses, golden, fpmode, state or threads; GOLDEN-DIR holds the DSP's
// reference outputs (tests/dsp/golden). Exit status 0 when every check passed, 1 when one
// failed, 2 for bad arguments or a module that does not load.
#include "arm64_host.h"
#include "host_fp_modes.h"
#include "test_signal.h"

using namespace arm64host;

namespace {

bool sameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Set by arm64Main before it picks a group, and unloaded once the group returns, so nothing got
// from its factory may be called after that.
Module module;

// ---- factory and objects
void factoryGroup() {
    IPluginFactory3* f = module.factory;
    PFactoryInfo info{};
    ARM64_CHECK(f->vtbl->getFactoryInfo(f, &info) == kResultOk);
    ARM64_CHECK(std::strcmp(info.vendor, "Sarovent") == 0);
    ARM64_CHECK_EQ(f->vtbl->countClasses(f), 2);
    PClassInfo2 processorInfo{}, controllerInfo{};
    ARM64_CHECK(f->vtbl->getClassInfo2(f, 0, &processorInfo) == kResultOk);
    ARM64_CHECK(f->vtbl->getClassInfo2(f, 1, &controllerInfo) == kResultOk);
    ARM64_CHECK(std::strcmp(processorInfo.name, "Corvantine phaser example") == 0);
    ARM64_CHECK(std::strcmp(processorInfo.category, "Audio Module Class") == 0);
    ARM64_CHECK(std::strcmp(processorInfo.version, "1.3.0.1") == 0);
    ARM64_CHECK(sameBytes(processorInfo.cid.bytes, dataPluginCID.bytes, 16));
    ARM64_CHECK(std::strcmp(controllerInfo.name, "Corvantine phaser example Controller") == 0);
    ARM64_CHECK(sameBytes(controllerInfo.cid.bytes, dataControllerCID.bytes, 16));
    // Beyond the last class: the COM value of kInvalidArgument, as every Windows module gives.
    ARM64_CHECK_EQ(f->vtbl->getClassInfo2(f, 2, &processorInfo), 0x80070057u);

    // Null at first, so a createInstance that fails without writing the pointer leads to the early
    // return below, not to a call through a wild address.
    void* obj = nullptr;
    ARM64_CHECK(f->vtbl->createInstance(f, idText(dataPluginCID), idText(Steinberg_Vst_IComponent_iid), &obj) ==
                kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    if (!component) return;
    // createInstance hands over one reference, so addRef answers 2 and the two releases further
    // down answer 1 and 0. After the 0 the component must not be touched again.
    ARM64_CHECK_EQ(component->vtbl->addRef(component), 2);
    // Starts as a non-null address so that the null check after the call proves something: a
    // refused queryInterface has to clear the pointer, not merely leave it alone.
    void* unknown = &obj;
    ARM64_CHECK_EQ(component->vtbl->queryInterface(component, idText(Steinberg_Vst_IMidiMapping_iid), &unknown),
                   0x80004002u);
    ARM64_CHECK(unknown == nullptr);
    char controllerId[16] = {};
    ARM64_CHECK(component->vtbl->getControllerClassId(component, controllerId) == kResultOk);
    ARM64_CHECK(sameBytes(controllerId, dataControllerCID.bytes, 16));
    ARM64_CHECK_EQ(component->vtbl->release(component), 1);
    ARM64_CHECK_EQ(component->vtbl->release(component), 0);

    // The class identifier is the one the component itself gave, so this follows a host's way from
    // a processor to its controller.
    ARM64_CHECK(f->vtbl->createInstance(f, controllerId, idText(Steinberg_Vst_IEditController_iid), &obj) == kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    if (!controller) return;
    HostContext context;
    ARM64_CHECK(controller->vtbl->initialize(controller, &context.iface) == kResultOk);
    ARM64_CHECK_EQ(controller->vtbl->getParameterCount(controller), 3);
    ParameterInfo parameter{};
    // Index 2 is the last of the three parameters counted above.
    ARM64_CHECK(controller->vtbl->getParameterInfo(controller, 2, &parameter) == kResultOk);
    ARM64_CHECK_EQ(parameter.id, 0x16DCE895u);
    ARM64_CHECK(controller->vtbl->terminate(controller) == kResultOk);
    ARM64_CHECK_EQ(controller->vtbl->release(controller), 0);
}

// ---- buses and activation
void busesGroup() {
    Processor p;
    if (!ARM64_CHECK(createProcessor(module.factory, &p))) return;
    IComponent* c = p.component;
    ARM64_CHECK_EQ(c->vtbl->getBusCount(c, kAudio, kInput), 1);
    ARM64_CHECK_EQ(c->vtbl->getBusCount(c, kAudio, kOutput), 1);
    ARM64_CHECK_EQ(c->vtbl->getBusCount(c, kEvent, kInput), 0);
    BusInfo bus{};
    ARM64_CHECK(c->vtbl->getBusInfo(c, kAudio, kOutput, 0, &bus) == kResultOk);
    ARM64_CHECK_EQ(bus.channelCount, 1);
    // Three places fix the ends and the length of the UTF-16 name: 'O' first, 't' sixth, the
    // terminator seventh.
    ARM64_CHECK(bus.name[0] == u'O' && bus.name[5] == u't' && bus.name[6] == 0);
    ARM64_CHECK_EQ(bus.flags, kDefaultActive);
    // Each set bit of an arrangement is one speaker, so 3 asks for two channels. It has to be
    // refused on these one-channel buses, and mono accepted after the refusal.
    SpeakerArrangement stereo = 3, mono = kSpeakerM;
    ARM64_CHECK(p.audio->vtbl->setBusArrangements(p.audio, &stereo, 1, &stereo, 1) == kResultFalse);
    ARM64_CHECK(p.audio->vtbl->setBusArrangements(p.audio, &mono, 1, &mono, 1) == kResultOk);
    ARM64_CHECK(p.audio->vtbl->canProcessSampleSize(p.audio, kSample32) == kResultOk);
    ARM64_CHECK_EQ(p.audio->vtbl->canProcessSampleSize(p.audio, kSample64), 0x80004001u);  // kNotImplemented
    ARM64_CHECK_EQ(p.audio->vtbl->getLatencySamples(p.audio), 0);
    ARM64_CHECK_EQ(p.audio->vtbl->getTailSamples(p.audio), 0);

    // Activated with both buses the block is processed; with one bus off it is silence.
    ARM64_CHECK(startProcessor(&p, 48000.0, 256));
    float in[256], out[256];
    fillTestSignal(in, 256);
    ARM64_CHECK(processBlock(&p, in, out, 256, nullptr) == kResultOk);
    // Differing bytes show that the block was processed and not just copied through.
    ARM64_CHECK(!sameBytes(in, out, sizeof in));
    bool silent = true;
    // The input bus is switched off between deactivation and a new activation, so the next block
    // runs with the output bus alone.
    ARM64_CHECK(c->vtbl->setActive(c, 0) == kResultOk);
    ARM64_CHECK(c->vtbl->activateBus(c, kAudio, kInput, 0, 0) == kResultOk);
    ARM64_CHECK(c->vtbl->setActive(c, 1) == kResultOk);
    ARM64_CHECK(processBlock(&p, in, out, 256, nullptr) == kResultOk);
    // out still holds the processed block from before, so zeros here mean the module wrote them.
    // The test is on bits: a negative zero, 0x80000000, would not count as silence.
    for (float sample : out) silent = silent && bitsOf(sample) == 0;
    ARM64_CHECK(silent);
    stopProcessor(&p);
}

// ---- process against the golden files: each case's settings loaded as a state, which
// reaches the DSP at the next block (an empty one here), then a fresh activation starts
// the DSP on them, as the reference renderer starts it; later changes arrive as states
// between blocks, which act from the next block as a change at its first sample does.
constexpr int kGoldenLength = 4096;
// Changes must ascend by atSample. goldenGroup looks only at the next one and cuts the block
// there, so an entry behind the current position would give processBlock a negative length.
struct GoldenChange {
    int atSample;
    float rate, amount, center;  // all three after the change
};
struct GoldenCase {
    // Also the stem of the reference file's name. goldenGroup widens it character by character
    // into 64 places, so it must be plain ASCII of at most 63 characters.
    const char* name;
    double fs_hz;
    float rate, amount, center;
    GoldenChange changes[6];
    // How many entries of changes count; the rest are zero-filled and never looked at.
    int changeCount;
};
const GoldenCase kGolden[] = {
    {"default_44100", 44100, 1, 2, 1000, {}, 0},
    {"default_48000", 48000, 1, 2, 1000, {}, 0},
    {"default_96000", 96000, 1, 2, 1000, {}, 0},
    {"static_44100", 44100, 1, 0, 1000, {}, 0},
    {"static_48000", 48000, 1, 0, 1000, {}, 0},
    {"static_96000", 96000, 1, 0, 1000, {}, 0},
    {"extreme_44100", 44100, 20, 4, 20000, {}, 0},
    {"extreme_48000", 48000, 20, 4, 20000, {}, 0},
    {"extreme_96000", 96000, 20, 4, 20000, {}, 0},
    {"extreme_8000", 8000, 20, 4, 20000, {}, 0},
    {"extreme_22050", 22050, 20, 4, 20000, {}, 0},
    {"low_44100", 44100, 5, 3, 100, {}, 0},
    {"low_48000", 48000, 5, 3, 100, {}, 0},
    {"low_96000", 96000, 5, 3, 100, {}, 0},
    {"automated_48000",
     48000,
     1,
     2,
     1000,
     {{700, 1, 2, 4000}, {1500, 7, 2, 4000}, {2000, 7, 3.5f, 4000}, {2600, 7, 3.5f, 150}, {3100, 0.3f, 0, 150}},
     5},
};

// False stands for every result other than kResultOk, which is how stateGroup sees that a blob was
// refused.
bool loadState(Processor* p, StateBlob blob) {
    MemoryStream stream(blob.bytes, sizeof blob.bytes);
    return p->component->vtbl->setState(p->component, &stream.iface) == kResultOk;
}

void goldenGroup(const wchar_t* goldenDir) {
    static float in[kGoldenLength], out[kGoldenLength], expected[kGoldenLength];
    fillTestSignal(in, kGoldenLength);
    for (const GoldenCase& c : kGolden) {
        currentCase = c.name;
        wchar_t name[64], path[MAX_PATH];
        size_t i = 0;
        for (const char* from = c.name; *from; ++from) name[i++] = static_cast<wchar_t>(*from);
        name[i] = 0;
        if (!ARM64_CHECK(joined(path, MAX_PATH, {goldenDir, L"\\", name, L".f32"}))) continue;
        // The reference has to give all 16384 bytes, 4096 samples of 4 bytes each. A missing or
        // short file fails this case alone and the loop goes on to the next.
        if (!ARM64_CHECK(readFile(path, expected, sizeof expected) == static_cast<int64_t>(sizeof expected))) continue;
        Processor p;
        // The && chain keeps the order: each step runs only when those before it succeeded. The
        // empty block has to come before the deactivation, since it carries the loaded values to
        // the DSP that the second activation starts.
        if (!ARM64_CHECK(createProcessor(module.factory, &p) && loadState(&p, blobOf(c.rate, c.amount, c.center)) &&
                         startProcessor(&p, c.fs_hz, 512) && processBlock(&p, in, out, 0, nullptr) == kResultOk &&
                         p.component->vtbl->setActive(p.component, 0) == kResultOk &&
                         p.component->vtbl->setActive(p.component, 1) == kResultOk)) {
            stopProcessor(&p);
            continue;
        }
        int next = 0;
        for (int at = 0; at < kGoldenLength;) {
            // Changes due at this very sample are loaded before the block that begins with it;
            // several at one sample would be loaded in turn, the last one standing.
            for (; next < c.changeCount && c.changes[next].atSample == at; ++next) {
                const GoldenChange& change = c.changes[next];
                ARM64_CHECK(loadState(&p, blobOf(change.rate, change.amount, change.center)));
            }
            // Blocks are 512 samples long unless the end of the signal or the next change comes
            // sooner. For automated_48000 they end at 512, 700, 1212, 1500, 2000, 2512, 2600,
            // 3100, 3612 and 4096, so each change falls on the first sample of a block.
            int end = at + 512 < kGoldenLength ? at + 512 : kGoldenLength;
            if (next < c.changeCount && c.changes[next].atSample < end) end = c.changes[next].atSample;
            ARM64_CHECK(processBlock(&p, in + at, out + at, end - at, nullptr) == kResultOk);
            at = end;
        }
        int differing = 0, first = -1;
        // Bits are compared, not values, so zeros of different sign count as a difference and a
        // NaN matches only the same NaN.
        for (int s = 0; s < kGoldenLength; ++s)
            if (bitsOf(out[s]) != bitsOf(expected[s])) {
                if (first < 0) first = s;
                ++differing;
            }
        // Inside this branch at least one sample differs, so first is no longer -1 and can index
        // both arrays.
        if (!ARM64_CHECK(differing == 0)) {
            say("    ");
            sayNumber(differing);
            say(" samples differ, the first at ");
            sayNumber(first);
            say(": ");
            sayHex(bitsOf(out[first]));
            say(", the reference ");
            sayHex(bitsOf(expected[first]));
            say("\n");
        }
        stopProcessor(&p);
    }
    currentCase = "";
}

// ---- the floating-point mode: FZ inside the block, the host's own FPCR after it, with
// and without FZ set by the host. A queue without points notes the mode the intake sees.
struct FpModeProbe {
    // Must stay the first member: the module hands back only a pointer to it, and the
    // getPointCount entry of kProbeVtbl casts that to the whole probe.
    IParamValueQueue iface;
    FpMode seen[2] = {};
    // Counts every call, even those beyond the two places in seen, so that fpModeGroup can tell
    // when there were more or fewer than two.
    int calls = 0;
};
// A queue with no points: the count is 0 and both point functions answer kResultFalse, so the
// block gets no new value from it. The work is done in the count function, which runs on the
// processing thread inside the process call and can therefore read the mode in force there.
const IParamValueQueueVtbl kProbeVtbl = {
    {noInterface<IParamValueQueue>, notCounted<IParamValueQueue>, notCounted<IParamValueQueue>},
    [](IParamValueQueue*) -> ParamID { return 0x6840F1E0; },
    [](IParamValueQueue* self) -> int32_t {
        auto* probe = reinterpret_cast<FpModeProbe*>(self);
        // Only the first two modes are kept; a third call is counted but does not write past the
        // array.
        if (probe->calls < 2) probe->seen[probe->calls] = fpModeRead();
        ++probe->calls;
        return 0;
    },
    [](IParamValueQueue*, int32_t, int32_t*, ParamValue*) -> tresult { return kResultFalse; },
    [](IParamValueQueue*, int32_t, ParamValue, int32_t*) -> tresult { return kResultFalse; },
};

void fpModeGroup() {
    Processor p;
    if (!ARM64_CHECK(createProcessor(module.factory, &p) && startProcessor(&p, 44100, 256))) return;
    float in[256], out[256];
    fillTestSignal(in, 256);
    const FpMode base = hostBaseMode();
    // The first pass shows that the module sets the flush bits itself and clears them again; the
    // second, that it does not clear bits the host had set.
    for (FpMode hostBits : {FpMode{0}, kFpFlushBits}) {
        currentCase = hostBits ? "host sets FZ" : "host leaves FZ clear";
        FpModeProbe probe{{&kProbeVtbl}};
        ParameterChanges changes;
        changes.queues[0] = &probe.iface;
        changes.count = 1;
        // The block runs with the host's mode in force, and the mode found when it returns comes
        // back for comparison, so any bit left changed shows up.
        const FpMode after = runUnderMode(base | hostBits, [&] { processBlock(&p, in, out, 256, &changes.iface); });
        ARM64_CHECK_EQ(after, base | hostBits);
        // Without both calls a place in seen would still hold its initial 0, which is no mode that
        // was read, so the checks below are skipped.
        if (!ARM64_CHECK_EQ(probe.calls, 2)) continue;
        // Two checks split the register: all flush bits must be on whatever the host chose, and
        // all other bits must equal the host's, so a changed rounding mode would fail as well.
        for (FpMode seen : probe.seen) {
            ARM64_CHECK_EQ(seen & kFpFlushBits, kFpFlushBits);
            ARM64_CHECK_EQ(seen & ~kFpFlushBits, base);
        }
    }
    currentCase = "";
    stopProcessor(&p);
}

// ---- state
bool savedState(Processor* p, MemoryStream* into) {
    return p->component->vtbl->getState(p->component, &into->iface) == kResultOk;
}

void stateGroup() {
    Processor p;
    if (!ARM64_CHECK(createProcessor(module.factory, &p))) return;
    const StateBlob defaults = blobOf(1, 2, 1000), other = blobOf(5, 3, 100);
    MemoryStream saved;
    // A processor that was never given a state saves its defaults, three 4-byte floats and nothing
    // more.
    ARM64_CHECK(savedState(&p, &saved) && saved.size == 12 && sameBytes(saved.bytes, defaults.bytes, 12));
    ARM64_CHECK(loadState(&p, other));
    MemoryStream again;
    ARM64_CHECK(savedState(&p, &again) && again.size == 12 && sameBytes(again.bytes, other.bytes, 12));
    // Refused: one byte short, and a NaN in any place; the values stay.
    MemoryStream shortStream(other.bytes, 11);
    ARM64_CHECK(p.component->vtbl->setState(p.component, &shortStream.iface) == kResultFalse);
    // Bytes 4 to 7 are the second value, the amount. Its 2 is 0x40000000, stored low byte first,
    // so 0x7f in byte 7 and 0xc0 in byte 6 make it 0x7fc00000, a quiet NaN, between two valid
    // neighbours.
    StateBlob withNaN = blobOf(1, 2, 1000);
    withNaN.bytes[7] = 0x7f;
    withNaN.bytes[6] = 0xc0;
    ARM64_CHECK(!loadState(&p, withNaN));
    MemoryStream after;
    // The comparison is with other, not defaults: a refused state must leave the last accepted one
    // whole, neither reset nor partly overwritten.
    ARM64_CHECK(savedState(&p, &after) && sameBytes(after.bytes, other.bytes, 12));
    stopProcessor(&p);
}

// ---- the audio thread and a state thread at once, for a bounded time: every state call
// answered rightly, every saved state within the ranges, and afterwards a loaded state
// saved back exactly.
struct StateLoop {
    IComponent* component;
    // Set by threadsGroup and polled by stateThread, with a release store paired with an acquire
    // load.
    volatile LONG stop;
    // Written by stateThread alone and read by threadsGroup after the wait for the thread, so they
    // need no atomics.
    int saves, wrong;
};

// The comparisons are written so that a NaN fails them, since every ordered comparison with a NaN
// is false.
bool withinRanges(const uint8_t* bytes) {
    float v[3];
    std::memcpy(v, bytes, sizeof v);
    return v[0] >= 0.01f && v[0] <= 20 && v[1] >= 0 && v[1] <= 4 && v[2] >= 20 && v[2] <= 20000;
}

DWORD WINAPI stateThread(void* parameter) {
    auto* loop = static_cast<StateLoop*>(parameter);
    // A fixed seed gives the same run of states each time; only their timing against the audio
    // blocks varies.
    uint32_t dice = 7;
    while (!__atomic_load_n(&loop->stop, __ATOMIC_ACQUIRE)) {
        MemoryStream saved;
        if (loop->component->vtbl->getState(loop->component, &saved.iface) != kResultOk || saved.size != 12 ||
            !withinRanges(saved.bytes))
            ++loop->wrong;
        ++loop->saves;
        dice = dice * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so unit runs from 0 to just below 1. All three
        // values follow it: a unit of 0.5 gives 10.005, 2 and 10010, within the ranges that
        // withinRanges checks.
        const float unit = static_cast<float>(dice >> 8) * 0x1p-24f;
        const StateBlob fresh = blobOf(0.01f + 19.99f * unit, 4 * unit, 20 + 19980 * unit);
        MemoryStream load(fresh.bytes, 12);
        if (loop->component->vtbl->setState(loop->component, &load.iface) != kResultOk) ++loop->wrong;
    }
    return 0;
}

void threadsGroup() {
    Processor p;
    if (!ARM64_CHECK(createProcessor(module.factory, &p) && startProcessor(&p, 48000, 128))) return;
    StateLoop loop{p.component, 0, 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, stateThread, &loop, 0, nullptr);
    if (!ARM64_CHECK(thread != nullptr)) return;
    float in[128], out[128];
    fillTestSignal(in, 128);
    ParamQueue rate;
    rate.id = 0x6840F1E0;
    rate.count = 1;
    ParameterChanges changes;
    changes.queues[0] = &rate.iface;
    changes.count = 1;
    int blocks = 0, wrongBlocks = 0;
    const ULONGLONG end = GetTickCount64() + 1500;
    while (GetTickCount64() < end) {
        // Normalized values climb from 0 to 0.99 in steps of 0.01 and start over: block 250 sends
        // 0.5. The queue thus changes a parameter in the same blocks during which states are
        // loaded.
        rate.values[0] = (blocks % 100) / 100.0;
        if (processBlock(&p, in, out, 128, &changes.iface) != kResultOk) ++wrongBlocks;
        // Negating the in-range test makes a NaN count as wrong, which testing for too low or too
        // high would miss.
        for (float sample : out)
            if (!(sample > -8 && sample < 8)) ++wrongBlocks;
        ++blocks;
    }
    __atomic_store_n(&loop.stop, 1, __ATOMIC_RELEASE);
    // The thread uses loop, which lives on this stack, and the component, so its end is awaited
    // before the counts are read and the processor stopped.
    ARM64_CHECK_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    ARM64_CHECK_EQ(loop.wrong, 0);
    ARM64_CHECK_EQ(wrongBlocks, 0);
    // Zero errors mean something only if both threads really did some work.
    ARM64_CHECK(loop.saves > 0 && blocks > 0);
    const StateBlob last = blobOf(3, 1, 500);
    ARM64_CHECK(loadState(&p, last));
    // No changes are passed, so the rate queue cannot put its own value over the state just loaded
    // before it is saved back.
    ARM64_CHECK(processBlock(&p, in, out, 128, nullptr) == kResultOk);
    MemoryStream saved;
    ARM64_CHECK(savedState(&p, &saved) && sameBytes(saved.bytes, last.bytes, 12));
    say("  ");
    sayNumber(blocks);
    say(" blocks beside ");
    sayNumber(loop.saves);
    say(" state saves and loads\n");
    stopProcessor(&p);
}

}  // namespace

// Every group needs all three arguments, though only golden reads the third.
int arm64Main(int count, const wchar_t* const* args) {
    if (count != 3) {
        say("usage: module_tests factory|buses|golden|fpmode|state|threads BUNDLE GOLDEN-DIR\n");
        return 2;
    }
    module = loadModule(args[1]);
    if (!module.factory) {
        say("module_tests: the bundle's arm64-win module does not load or gives no factory\n");
        return 2;
    }
    const wchar_t* group = args[0];
    if (sameText(group, "factory")) {
        factoryGroup();
    } else if (sameText(group, "buses")) {
        busesGroup();
    } else if (sameText(group, "golden")) {
        goldenGroup(args[2]);
    } else if (sameText(group, "fpmode")) {
        fpModeGroup();
    } else if (sameText(group, "state")) {
        stateGroup();
    } else if (sameText(group, "threads")) {
        threadsGroup();
    } else {
        say("module_tests: no group of that name\n");
        return 2;
    }
    // The module leaves as a host unloads it: DllMain's detach runs.
    FreeLibrary(module.handle);
    say(failures == 0 ? "passed\n" : "FAILED\n");
    return failures == 0 ? 0 : 1;
}
