/*
 * Gives each host object a constant table of functions and serves the plug-in's calls from the
 * object's plain fields. A call arrives with an interface pointer, self turns it back into the
 * owning object, and the function reads or changes fields that the host code can set beforehand
 * and inspect afterwards. The stream, queue and change objects ignore reference calls, while the
 * handler and the context record them. MonoBlock has no table: it wires two channel pointers into
 * a ProcessData.
 */
#include "host_objects.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

// The interface member is first, so the object starts at the interface pointer.
template <class Object, class Interface>
Object* self(Interface* iface) {
    // Only in a standard-layout type does a pointer to the object equal a pointer to its first
    // member, which the cast below relies on. A struct that gains a virtual function or a base
    // with data may stop compiling here.
    static_assert(std::is_standard_layout_v<Object>);
    return reinterpret_cast<Object*>(iface);
}

// Refuses every interface asked for, and clears the result so that the caller is not left with an
// old pointer.
template <class Interface>
tresult answerNothing(Interface*, const char*, void** obj) {
    *obj = nullptr;
    return kNoInterface;
}
// Serves as both addRef and release. The host code owns these objects, so the count never moves
// and no release reaches zero or frees anything.
template <class Interface>
uint32_t staticCount(Interface*) {
    return 1;
}

const IBStreamVtbl kStreamVtbl = {
    {answerNothing<IBStream>, staticCount<IBStream>, staticCount<IBStream>},
    [](IBStream* iface, void* buffer, int32_t numBytes, int32_t* numBytesRead) -> tresult {
        MemoryStream* s = self<MemoryStream>(iface);
        ++s->readCalls;
        // A seek may have left the position past the end; the difference is then negative and
        // counts as nothing to read.
        const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(s->bytes.size()) - s->position);
        int32_t n = static_cast<int32_t>(std::min<int64_t>(std::max(numBytes, 0), available));
        // With 12 bytes, position 8 and a request for 8, 4 are available; a readShortBy of 1 makes
        // that 3. The position moves by 3 too, and the result is still kResultOk, so a caller
        // learns of a short read only from numBytesRead.
        n = std::max(0, n - s->readShortBy);
        if (n > 0) std::memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(n));
        s->position += n;
        if (numBytesRead) *numBytesRead = n;
        return kResultOk;
    },
    [](IBStream* iface, void* buffer, int32_t numBytes, int32_t* numBytesWritten) -> tresult {
        MemoryStream* s = self<MemoryStream>(iface);
        ++s->writeCalls;
        int32_t n = std::max(numBytes, 0);
        // The limit holds for each call, not for the stream as a whole. What lies beyond it is
        // neither stored nor counted, and the call still succeeds.
        if (s->writeLimit >= 0) n = std::min(n, s->writeLimit);
        // The vector grows only when the write passes its end. A gap left by an earlier seek is
        // filled with zeros: size 4, position 6 and 2 bytes give size 8, with bytes 4 and 5 zero.
        if (s->bytes.size() < static_cast<size_t>(s->position + n))
            s->bytes.resize(static_cast<size_t>(s->position + n));
        if (n > 0) std::memcpy(s->bytes.data() + s->position, buffer, static_cast<size_t>(n));
        s->position += n;
        if (numBytesWritten) *numBytesWritten = n;
        return kResultOk;
    },
    [](IBStream* iface, int64_t pos, int32_t mode, int64_t* result) -> tresult {
        MemoryStream* s = self<MemoryStream>(iface);
        // Compared before the count goes up, so the first seek has number 0, and the default of -1
        // matches none. A failed seek is counted but leaves the position alone.
        const bool fail = s->failSeek || s->seekCalls == s->failSeekAt;
        ++s->seekCalls;
        if (fail) return kResultFalse;
        const int64_t base = mode == kIBSeekSet   ? 0
                             : mode == kIBSeekCur ? s->position
                                                  : static_cast<int64_t>(s->bytes.size());
        // An unknown mode took the end as its base above and is refused here. A target before the
        // start is refused as well, but one past the end is allowed.
        if (mode < kIBSeekSet || mode > kIBSeekEnd || base + pos < 0) return kInvalidArgument;
        s->position = base + pos;
        if (result) *result = s->position;
        return kResultOk;
    },
    [](IBStream* iface, int64_t* pos) -> tresult {
        MemoryStream* s = self<MemoryStream>(iface);
        if (s->failTell) return kResultFalse;
        *pos = s->position + s->tellOffset;
        return kResultOk;
    },
};

const IParamValueQueueVtbl kQueueVtbl = {
    {answerNothing<IParamValueQueue>, staticCount<IParamValueQueue>, staticCount<IParamValueQueue>},
    [](IParamValueQueue* iface) -> ParamID { return self<ParamQueue>(iface)->id; },
    [](IParamValueQueue* iface) -> int32_t { return static_cast<int32_t>(self<ParamQueue>(iface)->points.size()); },
    [](IParamValueQueue* iface, int32_t index, int32_t* sampleOffset, ParamValue* value) -> tresult {
        ParamQueue* q = self<ParamQueue>(iface);
        // On failure the caller's offset and value stay untouched.
        if (q->failGetPoint || index < 0 || index >= static_cast<int32_t>(q->points.size())) return kResultFalse;
        *sampleOffset = q->points[static_cast<size_t>(index)].first;
        *value = q->points[static_cast<size_t>(index)].second;
        return kResultOk;
    },
    [](IParamValueQueue* iface, int32_t sampleOffset, ParamValue value, int32_t* index) -> tresult {
        ParamQueue* q = self<ParamQueue>(iface);
        // Points are kept in the order they are added, not sorted by offset.
        q->points.emplace_back(sampleOffset, value);
        if (index) *index = static_cast<int32_t>(q->points.size()) - 1;
        return kResultOk;
    },
};

const IParameterChangesVtbl kChangesVtbl = {
    {answerNothing<IParameterChanges>, staticCount<IParameterChanges>, staticCount<IParameterChanges>},
    [](IParameterChanges* iface) -> int32_t {
        ParameterChangesList* c = self<ParameterChangesList>(iface);
        // The reported count can exceed the real one; the function below then gives null for each
        // index past the queues.
        return c->overrideCount ? c->reportedCount : static_cast<int32_t>(c->queues.size());
    },
    [](IParameterChanges* iface, int32_t index) -> IParamValueQueue* {
        ParameterChangesList* c = self<ParameterChangesList>(iface);
        if (index < 0 || index >= static_cast<int32_t>(c->queues.size())) return nullptr;
        ParamQueue* q = c->queues[static_cast<size_t>(index)];
        return q ? &q->iface : nullptr;
    },
    [](IParameterChanges*, const ParamID*, int32_t*) -> IParamValueQueue* { return nullptr; },
};

// Both reference slots of the handler come here. The log entry holds the object's address, so
// several handlers sharing one log can be told apart and their order compared.
uint32_t countHandlerRef(IComponentHandler* iface, int32_t delta) {
    CountingHandler* h = self<CountingHandler>(iface);
    if (h->log) h->log->calls.push_back({h, delta});
    return static_cast<uint32_t>(h->refs += delta);
}

const IComponentHandlerVtbl kHandlerVtbl = {
    {answerNothing<IComponentHandler>, [](IComponentHandler* iface) -> uint32_t { return countHandlerRef(iface, +1); },
     [](IComponentHandler* iface) -> uint32_t { return countHandlerRef(iface, -1); }},
    [](IComponentHandler* iface, ParamID) -> tresult { return ++self<CountingHandler>(iface)->calls, kResultOk; },
    [](IComponentHandler* iface, ParamID, ParamValue) -> tresult {
        return ++self<CountingHandler>(iface)->calls, kResultOk;
    },
    [](IComponentHandler* iface, ParamID) -> tresult { return ++self<CountingHandler>(iface)->calls, kResultOk; },
    [](IComponentHandler* iface, int32_t) -> tresult { return ++self<CountingHandler>(iface)->calls, kResultOk; },
};

// Here all three slots raise the same counter, so even a release returns a higher number than the
// call before it. This differs from CountingHandler, where calls leaves reference counting out.
const FUnknownVtbl kContextVtbl = {
    {[](FUnknown* iface, const char*, void** obj) -> tresult {
         ++self<HostContext>(iface)->calls;
         *obj = nullptr;
         return kNoInterface;
     },
     [](FUnknown* iface) -> uint32_t { return static_cast<uint32_t>(++self<HostContext>(iface)->calls); },
     [](FUnknown* iface) -> uint32_t { return static_cast<uint32_t>(++self<HostContext>(iface)->calls); }},
};

}  // namespace

MemoryStream::MemoryStream() : iface{&kStreamVtbl} {}
MemoryStream::MemoryStream(std::vector<uint8_t> contents) : iface{&kStreamVtbl}, bytes(std::move(contents)) {}
ParamQueue::ParamQueue() : iface{&kQueueVtbl} {}
ParamQueue::ParamQueue(ParamID queueId, std::vector<std::pair<int32_t, double>> queuePoints)
    : iface{&kQueueVtbl}, id(queueId), points(std::move(queuePoints)) {}
ParameterChangesList::ParameterChangesList() : iface{&kChangesVtbl} {}
CountingHandler::CountingHandler() : iface{&kHandlerVtbl} {}
HostContext::HostContext() : iface{&kContextVtbl} {}

// The buses point at this object's own channel members, and data points at its buses, so the block
// must stay where it is while data is in use. A copy would still point into the original, which is
// why copying is deleted.
MonoBlock::MonoBlock(float* input, float* output, int32_t numSamples, IParameterChanges* changes)
    : inputChannel(input), outputChannel(output) {
    inputBus.numChannels = 1;
    inputBus.channelBuffers32 = &inputChannel;
    outputBus.numChannels = 1;
    outputBus.channelBuffers32 = &outputChannel;
    data.processMode = 0;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numSamples;
    // A null channel gives a count of 0 and a null bus pointer together, so the two always agree.
    data.numInputs = input ? 1 : 0;
    data.numOutputs = output ? 1 : 0;
    data.inputs = input ? &inputBus : nullptr;
    data.outputs = output ? &outputBus : nullptr;
    data.inputParameterChanges = changes;
}
