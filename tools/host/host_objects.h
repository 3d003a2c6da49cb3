// Host-side objects a plug-in calls: a memory stream, per-block parameter changes and a
// component handler that counts its references. Each starts with its interface member,
// so the plug-in sees the published layout.
#pragma once

#include <cstdint>
#include <vector>

#include "vst3_abi.h"

// IBStream over a byte vector, with one shared position for read and write. The fault
// settings let a test make the stream misbehave the ways real streams do.
struct MemoryStream {
    IBStream iface;
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    bool failSeek = false;
    int32_t failSeekAt = -1;  // only the seek call with this number fails (0 = the first); -1 = none
    bool failTell = false;
    int64_t tellOffset = 0;   // tell misstates the position by this much, as if the length were wrong
    int32_t readShortBy = 0;  // every read reports this many bytes fewer than asked
    int32_t writeLimit = -1;  // a write reports at most this many bytes written; -1 = all
    int32_t readCalls = 0;
    int32_t writeCalls = 0;
    int32_t seekCalls = 0;

    MemoryStream();
    explicit MemoryStream(std::vector<uint8_t> contents);
    IBStream* stream() { return &iface; }
};

// One parameter's points for a block.
struct ParamQueue {
    IParamValueQueue iface;
    ParamID id = 0;
    std::vector<std::pair<int32_t, double>> points;  // sample offset, normalized value
    bool failGetPoint = false;

    ParamQueue();
    ParamQueue(ParamID id, std::vector<std::pair<int32_t, double>> points);
};

// IParameterChanges over queues; a null entry is handed out as a null queue.
struct ParameterChangesList {
    IParameterChanges iface;
    std::vector<ParamQueue*> queues;
    bool overrideCount = false;  // report reportedCount instead of the number of queues
    int32_t reportedCount = 0;

    ParameterChangesList();
    IParameterChanges* changes() { return &iface; }
};

// Reference calls made on several host objects, in the order they happened.
struct RefCallLog {
    struct Call {
        const void* object;
        int32_t delta;  // +1 addRef, -1 release
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
};

// IComponentHandler that only counts references and calls.
struct CountingHandler {
    IComponentHandler iface;
    int32_t refs = 0;
    int32_t calls = 0;          // every slot other than the reference counting
    RefCallLog* log = nullptr;  // when set, each addRef and release is appended

    CountingHandler();
    IComponentHandler* handler() { return &iface; }
};

// The host context handed to initialize: an FUnknown that answers nothing.
struct HostContext {
    FUnknown iface;
    int32_t calls = 0;

    HostContext();
    FUnknown* unknown() { return &iface; }
};

// A ProcessData with one mono bus each way over the given channels; a null channel gives
// no bus that way.
struct MonoBlock {
    MonoBlock(float* input, float* output, int32_t numSamples, IParameterChanges* changes);
    MonoBlock(const MonoBlock&) = delete;
    MonoBlock& operator=(const MonoBlock&) = delete;

    float* inputChannel;
    float* outputChannel;
    AudioBusBuffers inputBus{};
    AudioBusBuffers outputBus{};
    ProcessData data{};
};
