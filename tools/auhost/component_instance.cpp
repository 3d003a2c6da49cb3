/*
 * Renders one channel through an AuSession and turns VST 3 parameter changes into setParameter
 * calls around each block. process first applies the values held from the block before, then the
 * points at offset 0, renders, and last has take store each queue's later point in pending_ for
 * the next call. State travels as the data entry of the component's ClassInfo dictionary. create
 * hands out an instance only when its session exists, so the other methods use session_ unchecked.
 */
#include "component_instance.h"

#include "au/au_abi.h"
#include "cf_standin.h"

std::unique_ptr<ComponentInstance> ComponentInstance::create(std::shared_ptr<AuComponent> component, double sampleRate,
                                                             int32_t maxBlockSamples, std::string* error) {
    std::unique_ptr<ComponentInstance> instance(new ComponentInstance);
    instance->session_ =
        AuSession::create(std::move(component), sampleRate, static_cast<uint32_t>(maxBlockSamples), error);
    if (!instance->session_) return nullptr;
    return instance;
}

void ComponentInstance::take(IParamValueQueue* queue, bool atStart) {
    const int32_t count = queue->vtbl->getPointCount(queue);
    if (count <= 0) return;
    int32_t offset = 0;
    ParamValue normalized = 0.0;
    if (queue->vtbl->getPoint(queue, atStart ? 0 : count - 1, &offset, &normalized) != kResultOk) return;
    // The two passes split the queue: with points at 0 and 64 the first is set now and the second
    // held, while a lone point at 0 is refused by the later pass and so counts once.
    if (atStart ? offset != 0 : offset <= 0) return;
    const int position = paramPositionById(queue->vtbl->getParameterId(queue));
    const auto k = static_cast<int>(paramDataIndexAt(position));
    const auto plain = static_cast<float>(mapNormalizedToPlain(paramEntryAt(position), normalized));
    if (atStart) {
        session_->unit().setParameter(parameterInfo[position == kNoPosition ? 0 : position].id, plain);
    } else {
        pending_[k] = plain;
        hasPending_[k] = true;
    }
}

void ComponentInstance::process(const float* in, float* out, int32_t samples, IParameterChanges* changes) {
    // Held values go first, so that a point at offset 0 of this block overrides them.
    for (int k = 0; k < kParamCount; ++k) {
        if (hasPending_[k]) session_->unit().setParameter(parameterInfo[k].id, pending_[k]);
        hasPending_[k] = false;
    }
    const int32_t queues = changes ? changes->vtbl->getParameterCount(changes) : 0;
    for (int32_t q = 0; q < queues; ++q)
        if (IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q)) take(queue, true);
    session_->process(in, out, static_cast<uint32_t>(samples));
    for (int32_t q = 0; q < queues; ++q)
        if (IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q)) take(queue, false);
}

bool ComponentInstance::saveState(std::vector<uint8_t>* blob) {
    CFTypeRef info = nullptr;
    if (!session_->unit().get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, &info)) return false;
    const CFTypeRef data = cf::value(static_cast<CFDictionaryRef>(info), "data");
    const bool found = cf::isData(data);
    // The bytes are copied out before the dictionary they were found in is released.
    if (found) *blob = cf::bytes(data);
    cf::release(info);
    return found;
}

// The component's own dictionary with the blob as its data: the codes and version it checks.
bool ComponentInstance::loadState(const std::vector<uint8_t>& blob) {
    CFTypeRef info = nullptr;
    if (!session_->unit().get(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, &info)) return false;
    CFDataRef data = cf::createData(blob);
    cf::setValue(static_cast<CFMutableDictionaryRef>(const_cast<void*>(info)), "data", data);
    // The dictionary has retained the data, so only this function's own reference goes here.
    cf::release(data);
    const bool taken = session_->unit().set(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, info) == noErr;
    cf::release(info);
    return taken;
}
