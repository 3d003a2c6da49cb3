// The controller's interface tables and the slots of IEditController and IMidiMapping.
// It mirrors the processor's values, never calls the processor and sends nothing through
// the component handler it holds (a value's way through it: plugin.h, 3).
#include "controller.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "object.h"
#include "state.h"
#include "value_text.h"

namespace {

Controller* fromEditController(IEditController* self) {
    return objectFrom<Controller>(self, offsetof(Controller, vtblIEditController));
}
Controller* fromMidiMapping(IMidiMapping* self) {
    return objectFrom<Controller>(self, offsetof(Controller, vtblIMidiMapping));
}

// The identifiers answered with IEditController, for queryInterface and creation alike.
bool namesEditController(const char* iid) {
    return tuidEquals(iid, Steinberg_FUnknown_iid) || tuidEquals(iid, Steinberg_IPluginBase_iid) ||
           tuidEquals(iid, Steinberg_Vst_IEditController_iid);
}

tresult controllerQueryInterface(Controller* controller, const char* iid, void** obj) {
    if (!iid || !obj) return kInvalidArgument;
    void* found = nullptr;
    if (namesEditController(iid)) found = &controller->vtblIEditController;
    else if (tuidEquals(iid, Steinberg_Vst_IMidiMapping_iid)) found = &controller->vtblIMidiMapping;
    *obj = found;
    if (!found) return kNoInterface;
    refCountAdd(&controller->refCount);
    return kResultOk;
}

void setDefaults(Controller* controller) {
    for (int k = 0; k < kParamCount; ++k) controller->parameters[k] = parameterInData[k].def;
}

// Gives back the handler held, if any, before referencing the new one (null: none).
void holdComponentHandler(Controller* controller, IComponentHandler* handler) {
    if (controller->componentHandler) controller->componentHandler->vtbl->release(controller->componentHandler);
    controller->componentHandler = handler;
    if (handler) handler->vtbl->addRef(handler);
}

uint32_t controllerRelease(Controller* controller) {
    const uint32_t count = refCountDrop(&controller->refCount);
    if (count == 0) {
        // A host that never terminated or cleared its handler still gets its reference back.
        holdComponentHandler(controller, nullptr);
        std::free(controller);
    }
    return count;
}

double& storedPlain(Controller* controller, int position) { return controller->parameters[paramDataIndexAt(position)]; }

}  // namespace

// Creation hands out IEditController only (IMidiMapping is reached through it). The
// values are the defaults already, so that a host asking before initialize reads them
// rather than stray heap bytes.
tresult controllerCreate(const char* iid, void** obj) {
    if (!namesEditController(iid)) return kNoInterface;
    auto* controller = objectAllocate<Controller>();
    if (!controller) return kOutOfMemory;
    controller->vtblIEditController = &controllerVtblIEditController;
    controller->vtblIMidiMapping = &controllerVtblIMidiMapping;
    controller->refCount = 1;  // the caller's; hostContext and componentHandler null
    setDefaults(controller);
    *obj = &controller->vtblIEditController;
    return kResultOk;
}

tresult controllerIEditControllerQueryInterface(IEditController* self, const char* iid, void** obj) {
    return controllerQueryInterface(fromEditController(self), iid, obj);
}
uint32_t controllerIEditControllerAddRef(IEditController* self) {
    return refCountAdd(&fromEditController(self)->refCount);
}
uint32_t controllerIEditControllerRelease(IEditController* self) { return controllerRelease(fromEditController(self)); }

tresult controllerIMidiMappingQueryInterface(IMidiMapping* self, const char* iid, void** obj) {
    return controllerQueryInterface(fromMidiMapping(self), iid, obj);
}
uint32_t controllerIMidiMappingAddRef(IMidiMapping* self) { return refCountAdd(&fromMidiMapping(self)->refCount); }
uint32_t controllerIMidiMappingRelease(IMidiMapping* self) { return controllerRelease(fromMidiMapping(self)); }

// The stored context is the only mark of "initialized": a null context initializes
// without marking, so the next initialize is accepted too.
tresult controllerInitialize(IEditController* self, FUnknown* context) {
    Controller* controller = fromEditController(self);
    if (controller->hostContext) return kResultFalse;
    controller->hostContext = context;
    setDefaults(controller);
    return kResultOk;
}

// The handler's reference goes back here rather than leaking when the host never clears it.
tresult controllerTerminate(IEditController* self) {
    Controller* controller = fromEditController(self);
    controller->hostContext = nullptr;
    holdComponentHandler(controller, nullptr);
    return kResultOk;
}

// Takes the processor's blob: at least 12 bytes, the rest neither read nor kept; a refusal
// changes nothing.
tresult controllerSetComponentState(IEditController* self, IBStream* state) {
    if (!state) return kInvalidArgument;
    uint8_t* data = nullptr;
    if (!stateRead(state, StateLength::AtLeast, &data)) return kResultFalse;
    const bool accepted = stateDecodeBlob(data, fromEditController(self)->parameters);
    std::free(data);
    return accepted ? kResultOk : kResultFalse;
}

// The controller has no state of its own.
tresult controllerSetState(IEditController*, IBStream*) { return kNotImplemented; }
tresult controllerGetState(IEditController*, IBStream*) { return kNotImplemented; }

int32_t controllerGetParameterCount(IEditController*) { return kParamCount; }

tresult controllerGetParameterInfo(IEditController*, int32_t paramIndex, ParameterInfo* info) {
    if (!info) return kInvalidArgument;
    if (paramIndex < 0 || paramIndex >= kParamCount) return kResultFalse;
    std::memcpy(info, &parameterInfo[paramIndex], sizeof *info);
    return kResultOk;
}

// The plain value as mapped, neither adjusted nor clamped: a host asking about a value
// outside [0, 1] sees the value it maps to.
tresult controllerGetParamStringByValue(IEditController*, ParamID id, ParamValue valueNormalized, TChar* string) {
    if (!string) return kInvalidArgument;
    const int position = paramPositionById(id);
    if (position == kNoPosition) return kResultFalse;
    formatPlainValue(mapNormalizedToPlain(paramEntryAt(position), valueNormalized), string);
    return kResultOk;
}

// Typed text selects the nearest end of the range when it lies outside: a normalized
// value outside [0, 1], an infinity or a NaN must never reach the host.
tresult controllerGetParamValueByString(IEditController*, ParamID id, TChar* string, ParamValue* valueNormalized) {
    if (!string || !valueNormalized) return kInvalidArgument;
    const int position = paramPositionById(id);
    if (position == kNoPosition) return kResultFalse;
    const ParameterInDataEntry& entry = paramEntryAt(position);
    double plain = 0.0;
    TCharToD(string, &plain);
    *valueNormalized = mapPlainToNormalized(entry, clampPlainValue(entry, plain));
    return kResultOk;
}

// No rounding, no clamping: hosts may map values outside [0, 1] and back.
ParamValue controllerNormalizedParamToPlain(IEditController*, ParamID id, ParamValue valueNormalized) {
    return mapNormalizedToPlain(paramEntryAt(paramPositionById(id)), valueNormalized);
}
ParamValue controllerPlainParamToNormalized(IEditController*, ParamID id, ParamValue plainValue) {
    return mapPlainToNormalized(paramEntryAt(paramPositionById(id)), plainValue);
}

ParamValue controllerGetParamNormalized(IEditController* self, ParamID id) {
    const int position = paramPositionById(id);
    return mapPlainToNormalized(paramEntryAt(position), storedPlain(fromEditController(self), position));
}

tresult controllerSetParamNormalized(IEditController* self, ParamID id, ParamValue value) {
    const int position = paramPositionById(id);
    if (position == kNoPosition) return kResultFalse;
    const ParameterInDataEntry& entry = paramEntryAt(position);
    return acceptPlainValue(entry, mapNormalizedToPlain(entry, value), &storedPlain(fromEditController(self), position))
               ? kResultOk
               : kResultFalse;
}

tresult controllerSetComponentHandler(IEditController* self, IComponentHandler* handler) {
    Controller* controller = fromEditController(self);
    if (handler != controller->componentHandler) holdComponentHandler(controller, handler);
    return kResultOk;
}

void* controllerCreateView(IEditController*, const char*) { return nullptr; }  // no editor of any kind

tresult controllerGetMidiControllerAssignment(IMidiMapping*, int32_t, int16_t, int16_t, ParamID*) {
    return kInvalidArgument;  // no MIDI controller maps to a parameter
}

const IEditControllerVtbl controllerVtblIEditController = {
    {controllerIEditControllerQueryInterface, controllerIEditControllerAddRef, controllerIEditControllerRelease},
    controllerInitialize,
    controllerTerminate,
    controllerSetComponentState,
    controllerSetState,
    controllerGetState,
    controllerGetParameterCount,
    controllerGetParameterInfo,
    controllerGetParamStringByValue,
    controllerGetParamValueByString,
    controllerNormalizedParamToPlain,
    controllerPlainParamToNormalized,
    controllerGetParamNormalized,
    controllerSetParamNormalized,
    controllerSetComponentHandler,
    controllerCreateView,
};

const IMidiMappingVtbl controllerVtblIMidiMapping = {
    {controllerIMidiMappingQueryInterface, controllerIMidiMappingAddRef, controllerIMidiMappingRelease},
    controllerGetMidiControllerAssignment,
};
