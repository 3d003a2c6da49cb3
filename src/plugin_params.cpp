// The parameter intake on the audio thread and the two state calls that meet it through
// the state hand-over; a value's whole way is told at the top of plugin.h.
#include <cstdlib>

#include "plugin.h"
#include "state.h"

namespace {

// One queue's point for this pass, as a plain value by the value rules; false when the
// queue has none to give.
bool takePoint(IParamValueQueue* queue, bool atStart, uint64_t* dataIndex, double* plain) {
    const int32_t count = queue->vtbl->getPointCount(queue);
    if (count <= 0) return false;
    int32_t offset = 0;
    ParamValue normalized = 0.0;
    if (queue->vtbl->getPoint(queue, atStart ? 0 : count - 1, &offset, &normalized) != kResultOk) return false;
    if (atStart ? offset != 0 : offset <= 0) return false;
    // An identifier that names no parameter counts as the first one. Only a NaN maps to a
    // NaN, so the refusal of a NaN plain value is the refusal of a NaN normalized one.
    const int position = paramPositionById(queue->vtbl->getParameterId(queue));
    const ParameterInDataEntry& entry = paramEntryAt(position);
    *dataIndex = paramDataIndexAt(position);
    return acceptPlainValue(entry, mapNormalizedToPlain(entry, normalized), plain);
}

// The pass that has queues to read or a reconcile to make; kept out of line, so that the
// pass with neither saves no registers.
[[gnu::noinline]] void intakePass(Plugin* plugin, IParameterChanges* changes, int32_t queueCount, bool atStart) {
    HandoverAudioSide handover(&plugin->handover, &plugin->dsp);
    for (int32_t q = 0; q < queueCount; ++q) {
        IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
        if (!queue) continue;
        uint64_t dataIndex = 0;
        double plain = 0.0;
        if (takePoint(queue, atStart, &dataIndex, &plain)) handover.take(dataIndex, plain);
    }
}

}  // namespace

void processParams(Plugin* plugin, ProcessData* data, bool atStart) {
    IParameterChanges* changes = data->inputParameterChanges;
    const int32_t queueCount = changes ? changes->vtbl->getParameterCount(changes) : 0;
    if (queueCount <= 0 && stateHandoverInStep(&plugin->handover)) return;
    intakePass(plugin, changes, queueCount, atStart);
}

// The stream is remembered in stateStream, but written through the argument, so that
// two state calls on two threads never share it.
tresult pluginGetState(IComponent* self, IBStream* state) {
    if (!state) return kResultFalse;
    Plugin* plugin = pluginFromComponent(self);
    __atomic_store_n(&plugin->stateStream, state, __ATOMIC_RELAXED);
    auto* blob = static_cast<uint8_t*>(std::malloc(kStateBlobBytes));
    if (!blob) return kResultFalse;
    float values[kParamCount];
    HandoverStateSide(&plugin->handover).save(values);
    stateEncodeBlob(values, blob);
    // One write at the stream's position; the reported count decides, a short write stays short.
    int32_t written = 0;
    state->vtbl->write(state, blob, static_cast<int32_t>(kStateBlobBytes), &written);
    std::free(blob);
    return written == kStateBlobBytes ? kResultOk : kResultFalse;
}

// A refused stream never takes the lock and changes nothing. The loaded values' way on:
// plugin.h, 2.
tresult pluginSetState(IComponent* self, IBStream* state) {
    if (!state) return kResultFalse;
    uint8_t* bytes = nullptr;
    if (!stateRead(state, StateLength::Exactly, &bytes)) return kResultFalse;
    double decoded[kParamCount];
    const bool valid = stateDecodeBlob(bytes, decoded);
    std::free(bytes);
    if (!valid) return kResultFalse;
    float values[kParamCount];
    for (int k = 0; k < kParamCount; ++k) values[k] = static_cast<float>(decoded[k]);
    HandoverStateSide(&pluginFromComponent(self)->handover).load(values);
    return kResultOk;
}
