// The parameter intake on the audio thread and the two state calls that meet it through
// the one-byte lock stateLock.
//
// The audio thread only tries the lock. What it cannot hand over while a state call holds
// it stays in hostValues; synced and statePending tell the next pass that gets the lock
// which copy wins: a loaded state (statePending) over the host's values, the host's
// values over what a getState copied (neither flag). synced is read and written atomically,
// because the audio thread also reads it without the lock: a pass with no queue to read
// and nothing to reconcile leaves the lock alone, which costs two locked exchanges less
// per pass and is the same as the pass running just before the state call that clears
// synced next.
#include <cstdlib>

#include "plugin.h"
#include "platform.h"
#include "state.h"

namespace {

// Test-and-set, both ways sequentially consistent: the exchanges order every access to the
// guarded members between the two threads.
bool stateLockTry(Plugin* plugin) {
    return __atomic_exchange_n(&plugin->stateLock, uint8_t{1}, __ATOMIC_SEQ_CST) == 0;
}
void stateLockRelease(Plugin* plugin) { __atomic_exchange_n(&plugin->stateLock, uint8_t{0}, __ATOMIC_SEQ_CST); }
// [any, never audio] The holder is an intake pass or another state call's copy: short.
void stateLockSpin(Plugin* plugin) {
    while (!stateLockTry(plugin)) platformYield();
}

// Locked: brings hostValues, stateValues and the DSP in step after a state call.
void reconcile(Plugin* plugin) {
    for (int k = 0; k < kParamCount; ++k) {
        const uint64_t dspIndex = parameterInData[k].index;
        if (plugin->statePending) {
            plugin->hostValues[k] = plugin->stateValues[k];
            pluginDspSetParameter(&plugin->dsp, dspIndex, plugin->stateValues[k]);
        } else if (!(plugin->hostValues[k] == plugin->stateValues[k])) {  // NaN counts as a difference
            plugin->stateValues[k] = plugin->hostValues[k];
            pluginDspSetParameter(&plugin->dsp, dspIndex, plugin->hostValues[k]);
        }
    }
}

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
    const bool locked = stateLockTry(plugin);
    if (locked) {
        if (!__atomic_load_n(&plugin->synced, __ATOMIC_RELAXED)) reconcile(plugin);
        __atomic_store_n(&plugin->synced, uint8_t{1}, __ATOMIC_RELAXED);
        plugin->statePending = 0;
    }
    for (int32_t q = 0; q < queueCount; ++q) {
        IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
        if (!queue) continue;
        uint64_t k = 0;
        double plain = 0.0;
        if (!takePoint(queue, atStart, &k, &plain)) continue;
        if (plain == static_cast<double>(plugin->hostValues[k])) continue;  // no DSP call for no change
        const float value = static_cast<float>(plain);
        plugin->hostValues[k] = value;
        if (locked) {
            plugin->stateValues[k] = value;
            pluginDspSetParameter(&plugin->dsp, parameterInData[k].index, value);
        }
    }
    if (locked) stateLockRelease(plugin);
}

}  // namespace

void processParams(Plugin* plugin, ProcessData* data, bool atStart) {
    IParameterChanges* changes = data->inputParameterChanges;
    const int32_t queueCount = changes ? changes->vtbl->getParameterCount(changes) : 0;
    if (queueCount <= 0 && __atomic_load_n(&plugin->synced, __ATOMIC_RELAXED)) return;
    intakePass(plugin, changes, queueCount, atStart);
}

// [any] The stream is remembered in stateStream, but written through the argument, so that
// two state calls on two threads never share it.
tresult pluginGetState(IComponent* self, IBStream* state) {
    if (!state) return kResultFalse;
    Plugin* plugin = pluginFromComponent(self);
    __atomic_store_n(&plugin->stateStream, state, __ATOMIC_RELAXED);
    auto* blob = static_cast<uint8_t*>(std::malloc(kStateBlobBytes));
    if (!blob) return kResultFalse;
    float values[kParamCount];
    stateLockSpin(plugin);
    for (int k = 0; k < kParamCount; ++k) values[k] = plugin->stateValues[k];
    __atomic_store_n(&plugin->synced, uint8_t{0}, __ATOMIC_RELAXED);
    stateLockRelease(plugin);
    stateEncodeBlob(values, blob);
    // One write at the stream's position; the reported count decides, a short write stays short.
    int32_t written = 0;
    state->vtbl->write(state, blob, static_cast<int32_t>(kStateBlobBytes), &written);
    std::free(blob);
    return written == kStateBlobBytes ? kResultOk : kResultFalse;
}

// [any] A refused stream never takes the lock and changes nothing. The loaded values reach
// hostValues and the DSP at the next intake pass that gets the lock.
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
    Plugin* plugin = pluginFromComponent(self);
    stateLockSpin(plugin);
    __atomic_store_n(&plugin->synced, uint8_t{0}, __ATOMIC_RELAXED);
    for (int k = 0; k < kParamCount; ++k) plugin->stateValues[k] = values[k];
    plugin->statePending = 1;
    stateLockRelease(plugin);
    return kResultOk;
}
