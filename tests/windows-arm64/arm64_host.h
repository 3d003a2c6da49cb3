// What the ARM64 Windows test programs have in place of GoogleTest, the C++ library's
// compiled parts and the printf family, none of which this target links (the arm64 Wine
// that runs them here also reads variadic arguments otherwise than Windows passes them):
// console output and checks, the command line, whole files, the module loaded by
// LoadLibraryW, and the few host objects the processor calls. KERNEL32 and the C
// runtime's memory functions only; no allocation but the module's own.
#pragma once

#include <windows.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "data/ids.h"
#include "vst3_abi.h"

namespace arm64host {

// ---- Output: standard output, written as it comes.
inline void say(const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}
inline void sayNumber(int64_t value) {
    char digits[24];
    char* at = digits + sizeof digits;
    *--at = 0;
    const bool negative = value < 0;
    uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) *--at = '-';
    say(at);
}
inline void sayHex(uint64_t value) {
    char digits[19] = "0x";
    int length = 1;
    while (length < 16 && (value >> (4 * length)) != 0) ++length;
    for (int i = 0; i < length; ++i) digits[2 + i] = "0123456789ABCDEF"[(value >> (4 * (length - 1 - i))) & 15];
    digits[2 + length] = 0;
    say(digits);
}

// ---- Checks: each failure says where and what; a program's status is whether any failed.
inline int failures = 0;
inline const char* currentCase = "";  // names the row of a table the checks run on

inline bool check(bool ok, const char* what, int line) {
    if (ok) return true;
    ++failures;
    say("  FAILED line ");
    sayNumber(line);
    if (*currentCase) {
        say(" [");
        say(currentCase);
        say("]");
    }
    say(": ");
    say(what);
    say("\n");
    return false;
}
// A check of two integers or bit patterns shows both in hex; result codes compare as
// their 32 bits.
template <class Value>
uint64_t widened(Value value) {
    if constexpr (sizeof(Value) <= 4) {
        return static_cast<uint32_t>(value);
    } else {
        return static_cast<uint64_t>(value);
    }
}
inline bool checkEqual(uint64_t actual, uint64_t expected, const char* what, int line) {
    if (actual == expected) return true;
    check(false, what, line);
    say("    got ");
    sayHex(actual);
    say(", expected ");
    sayHex(expected);
    say("\n");
    return false;
}
#define ARM64_CHECK(condition) ::arm64host::check((condition), #condition, __LINE__)
#define ARM64_CHECK_EQ(actual, expected)                                                                            \
    ::arm64host::checkEqual(::arm64host::widened(actual), ::arm64host::widened(expected), #actual " == " #expected, \
                            __LINE__)

inline uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// ---- The command line, split into arguments (double quotes group, as the C runtime's
// start-up code splits it); the arguments point into one buffer of the process's own.
inline constexpr int kMaxArguments = 32;
struct Arguments {
    int count = 0;
    const wchar_t* at[kMaxArguments] = {};
};
inline Arguments commandLine() {
    static wchar_t buffer[8192];
    Arguments args;
    const wchar_t* from = GetCommandLineW();
    size_t used = 0;
    while (*from && args.count < kMaxArguments) {
        while (*from == L' ' || *from == L'\t') ++from;
        if (!*from) break;
        args.at[args.count++] = buffer + used;
        bool quoted = false;
        while (*from && (quoted || (*from != L' ' && *from != L'\t')) && used + 1 < sizeof buffer / sizeof buffer[0]) {
            if (*from == L'"') {
                quoted = !quoted;
            } else {
                buffer[used++] = *from;
            }
            ++from;
        }
        buffer[used++] = 0;
    }
    return args;
}
inline bool sameText(const wchar_t* a, const char* b) {
    while (*a && *b && *a == static_cast<unsigned char>(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
}
// The parts one after another into out of capacity units; false when they do not fit.
inline bool joined(wchar_t* out, size_t capacity, std::initializer_list<const wchar_t*> parts) {
    size_t used = 0;
    for (const wchar_t* from : parts)
        for (; *from; ++from) {
            if (used + 1 >= capacity) return false;
            out[used++] = *from;
        }
    out[used] = 0;
    return true;
}

// ---- Whole files.
// Reads up to capacity bytes of path into into; the file's size in bytes, or -1 when it
// cannot be read or is larger.
inline int64_t readFile(const wchar_t* path, void* into, int64_t capacity) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    DWORD got = 0;
    const bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= capacity &&
                    ReadFile(file, into, static_cast<DWORD>(size.QuadPart), &got, nullptr) && got == size.QuadPart;
    CloseHandle(file);
    return ok ? size.QuadPart : -1;
}
inline bool writeFile(const wchar_t* path, const void* bytes, int64_t count) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
    return CloseHandle(file) && ok;
}

// ---- The module: BUNDLE\Contents\arm64-win\mireline.vst3, loaded as a host loads it
// (LoadLibraryW runs DllMain), and its factory.
struct Module {
    HMODULE handle = nullptr;
    IPluginFactory3* factory = nullptr;
};
inline Module loadModule(const wchar_t* bundle) {
    Module module;
    wchar_t path[MAX_PATH];
    if (!joined(path, MAX_PATH, {bundle, L"\\Contents\\arm64-win\\mireline.vst3"})) return module;
    module.handle = LoadLibraryW(path);
    if (!module.handle) return module;
    auto getFactory = reinterpret_cast<GetPluginFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(module.handle, "GetPluginFactory")));
    if (getFactory) module.factory = getFactory();
    return module;
}

// ---- Host objects, each starting with its interface member.
template <class Interface>
tresult noInterface(Interface*, const char*, void** obj) {
    *obj = nullptr;
    return kNoInterface;
}
template <class Interface>
uint32_t notCounted(Interface*) {
    return 1;
}

// IBStream over a fixed buffer, with one position for reading and writing.
struct MemoryStream {
    IBStream iface;
    uint8_t bytes[64] = {};
    int64_t size = 0;
    int64_t position = 0;
    MemoryStream();
    MemoryStream(const void* contents, int64_t count) : MemoryStream() {
        std::memcpy(bytes, contents, static_cast<size_t>(count));
        size = count;
    }
};
inline const IBStreamVtbl kStreamVtbl = {
    {noInterface<IBStream>, notCounted<IBStream>, notCounted<IBStream>},
    [](IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesRead) -> tresult {
        auto* s = reinterpret_cast<MemoryStream*>(self);
        int64_t n = numBytes < 0 ? 0 : numBytes;
        if (n > s->size - s->position) n = s->size - s->position;
        std::memcpy(buffer, s->bytes + s->position, static_cast<size_t>(n));
        s->position += n;
        if (numBytesRead) *numBytesRead = static_cast<int32_t>(n);
        return kResultOk;
    },
    [](IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesWritten) -> tresult {
        auto* s = reinterpret_cast<MemoryStream*>(self);
        if (numBytes < 0 || s->position + numBytes > static_cast<int64_t>(sizeof s->bytes)) return kResultFalse;
        std::memcpy(s->bytes + s->position, buffer, static_cast<size_t>(numBytes));
        s->position += numBytes;
        if (s->position > s->size) s->size = s->position;
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    },
    [](IBStream* self, int64_t pos, int32_t mode, int64_t* result) -> tresult {
        auto* s = reinterpret_cast<MemoryStream*>(self);
        const int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? s->position : s->size;
        if (base + pos < 0 || base + pos > s->size) return kResultFalse;
        s->position = base + pos;
        if (result) *result = s->position;
        return kResultOk;
    },
    [](IBStream* self, int64_t* pos) -> tresult {
        *pos = reinterpret_cast<MemoryStream*>(self)->position;
        return kResultOk;
    },
};
inline MemoryStream::MemoryStream() : iface{&kStreamVtbl} {}

// The 12-byte state of three plain values.
struct StateBlob {
    uint8_t bytes[12];
};
inline StateBlob blobOf(float rate, float amount, float center) {
    StateBlob blob;
    const float values[3] = {rate, amount, center};
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 4; ++b) blob.bytes[4 * k + b] = static_cast<uint8_t>(bitsOf(values[k]) >> (8 * b));
    return blob;
}

// One parameter's points for a block, and the block's changes over up to three queues.
struct ParamQueue {
    IParamValueQueue iface;
    ParamID id = 0;
    int32_t count = 0;
    int32_t offsets[2] = {};
    double values[2] = {};
    ParamQueue();
};
inline const IParamValueQueueVtbl kQueueVtbl = {
    {noInterface<IParamValueQueue>, notCounted<IParamValueQueue>, notCounted<IParamValueQueue>},
    [](IParamValueQueue* self) -> ParamID { return reinterpret_cast<ParamQueue*>(self)->id; },
    [](IParamValueQueue* self) -> int32_t { return reinterpret_cast<ParamQueue*>(self)->count; },
    [](IParamValueQueue* self, int32_t index, int32_t* sampleOffset, ParamValue* value) -> tresult {
        auto* q = reinterpret_cast<ParamQueue*>(self);
        if (index < 0 || index >= q->count) return kResultFalse;
        *sampleOffset = q->offsets[index];
        *value = q->values[index];
        return kResultOk;
    },
    [](IParamValueQueue*, int32_t, ParamValue, int32_t*) -> tresult { return kResultFalse; },
};
inline ParamQueue::ParamQueue() : iface{&kQueueVtbl} {}

struct ParameterChanges {
    IParameterChanges iface;
    IParamValueQueue* queues[3] = {};
    int32_t count = 0;
    ParameterChanges();
};
inline const IParameterChangesVtbl kChangesVtbl = {
    {noInterface<IParameterChanges>, notCounted<IParameterChanges>, notCounted<IParameterChanges>},
    [](IParameterChanges* self) -> int32_t { return reinterpret_cast<ParameterChanges*>(self)->count; },
    [](IParameterChanges* self, int32_t index) -> IParamValueQueue* {
        auto* c = reinterpret_cast<ParameterChanges*>(self);
        return index >= 0 && index < c->count ? c->queues[index] : nullptr;
    },
    [](IParameterChanges*, const ParamID*, int32_t*) -> IParamValueQueue* { return nullptr; },
};
inline ParameterChanges::ParameterChanges() : iface{&kChangesVtbl} {}

// The host context handed to initialize: answers nothing.
struct HostContext {
    FUnknown iface;
    HostContext();
};
inline const FUnknownVtbl kContextVtbl = {{noInterface<FUnknown>, notCounted<FUnknown>, notCounted<FUnknown>}};
inline HostContext::HostContext() : iface{&kContextVtbl} {}

inline const char* idText(const TUID& id) { return reinterpret_cast<const char*>(id.bytes); }

// ---- The processor, set up as a host does: created, initialized, mono buses,
// the sample rate, both buses and the component activated.
struct Processor {
    IComponent* component = nullptr;
    IAudioProcessor* audio = nullptr;
    HostContext context;
};
inline bool createProcessor(IPluginFactory3* factory, Processor* p) {
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, idText(dataPluginCID), idText(Steinberg_Vst_IComponent_iid), &obj) !=
        kResultOk)
        return false;
    p->component = static_cast<IComponent*>(obj);
    if (p->component->vtbl->queryInterface(p->component, idText(Steinberg_Vst_IAudioProcessor_iid), &obj) != kResultOk)
        return false;
    p->audio = static_cast<IAudioProcessor*>(obj);
    return p->component->vtbl->initialize(p->component, &p->context.iface) == kResultOk;
}
inline bool startProcessor(Processor* p, double sampleRate, int32_t maxBlock) {
    SpeakerArrangement mono = kSpeakerM;
    ProcessSetup setup{0, kSample32, maxBlock, sampleRate};
    IComponent* c = p->component;
    return p->audio->vtbl->setBusArrangements(p->audio, &mono, 1, &mono, 1) == kResultOk &&
           p->audio->vtbl->setupProcessing(p->audio, &setup) == kResultOk &&
           c->vtbl->activateBus(c, kAudio, kInput, 0, 1) == kResultOk &&
           c->vtbl->activateBus(c, kAudio, kOutput, 0, 1) == kResultOk && c->vtbl->setActive(c, 1) == kResultOk;
}
inline void stopProcessor(Processor* p) {
    if (!p->component) return;
    p->component->vtbl->setActive(p->component, 0);
    p->component->vtbl->terminate(p->component);
    p->audio->vtbl->release(p->audio);
    p->component->vtbl->release(p->component);
    p->component = nullptr;
}
// One mono block from in to out (in place when they are the same).
inline tresult processBlock(Processor* p, const float* in, float* out, int32_t n, IParameterChanges* changes) {
    float* input = const_cast<float*>(in);
    AudioBusBuffers inputBus{};
    inputBus.numChannels = 1;
    inputBus.channelBuffers32 = &input;
    AudioBusBuffers outputBus{};
    outputBus.numChannels = 1;
    outputBus.channelBuffers32 = &out;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = n;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = changes;
    return p->audio->vtbl->process(p->audio, &data);
}

}  // namespace arm64host

// The program's entry: the arguments after the program's own name, and the exit status.
int arm64Main(int count, const wchar_t* const* args);
