#include "param_intake.h"

#include "data/params.h"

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
[[gnu::noinline]] void intakePass(StateHandover* stateHandover, PluginDsp* dsp, IParameterChanges* changes,
                                  int32_t queueCount, bool atStart) {
    HandoverAudioSide handover(stateHandover, dsp);
    for (int32_t q = 0; q < queueCount; ++q) {
        IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
        if (!queue) continue;
        uint64_t dataIndex = 0;
        double plain = 0.0;
        if (takePoint(queue, atStart, &dataIndex, &plain)) handover.take(dataIndex, plain);
    }
}

}  // namespace

void processParams(StateHandover* handover, PluginDsp* dsp, ProcessData* data, bool atStart) {
    IParameterChanges* changes = data->inputParameterChanges;
    const int32_t queueCount = changes ? changes->vtbl->getParameterCount(changes) : 0;
    if (queueCount <= 0 && stateHandoverInStep(handover)) return;
    intakePass(handover, dsp, changes, queueCount, atStart);
}
