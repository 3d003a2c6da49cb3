// The controller's interface tables and the slots of IEditController and IMidiMapping.
#include "controller.h"

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "object.h"

namespace {

// A host's interface pointer is the address of a table field inside the Controller, so the field's
// offset leads back to the object. Each interface needs its own offset; the other one's would give
// a wrong address.
Controller* fromEditController(IEditController* self) {
    return objectFrom<Controller>(self, offsetof(Controller, vtblIEditController));
}
Controller* fromMidiMapping(IMidiMapping* self) {
    return objectFrom<Controller>(self, offsetof(Controller, vtblIMidiMapping));
}

// Both interfaces' query slots end here, so a query gets the same answer whichever pointer it came
// through.
tresult controllerQueryInterface(Controller* controller, const char* iid, void** obj) {
    void* found = nullptr;
    // IEditController extends IPluginBase, which extends FUnknown, so one table serves all three
    // ids. FUnknown must keep giving this one address, since hosts compare it to tell whether two
    // interfaces belong to one object.
    if (tuidEquals(iid, Steinberg_FUnknown_iid) || tuidEquals(iid, Steinberg_IPluginBase_iid) ||
        tuidEquals(iid, Steinberg_Vst_IEditController_iid))
        found = &controller->vtblIEditController;
    else if (tuidEquals(iid, Steinberg_Vst_IMidiMapping_iid))
        found = &controller->vtblIMidiMapping;
    *obj = found;
    // By now obj holds null for an unknown id, and no reference has been taken.
    if (!found) return kNoInterface;
    // This reference is the caller's, to be given back through either interface.
    refCountAdd(&controller->refCount);
    return kResultOk;
}

// One count covers both interfaces: with one reference held on each, the first release returns 1
// and the second returns 0 and frees the object. The memory goes back through free, with no
// destructor run, so it must come from malloc or its kin.
uint32_t controllerRelease(Controller* controller) {
    const uint32_t count = refCountDrop(&controller->refCount);
    if (count == 0) std::free(controller);
    return count;
}

}  // namespace

tresult controllerIEditControllerQueryInterface(IEditController* self, const char* iid, void** obj) {
    return controllerQueryInterface(fromEditController(self), iid, obj);
}
uint32_t controllerIEditControllerAddRef(IEditController* self) {
    return refCountAdd(&fromEditController(self)->refCount);
}
uint32_t controllerIEditControllerRelease(IEditController* self) {
    return controllerRelease(fromEditController(self));
}

// These three slots differ from the IEditController ones only in the offset used, so the last
// release here frees the whole controller too.
tresult controllerIMidiMappingQueryInterface(IMidiMapping* self, const char* iid, void** obj) {
    return controllerQueryInterface(fromMidiMapping(self), iid, obj);
}
uint32_t controllerIMidiMappingAddRef(IMidiMapping* self) { return refCountAdd(&fromMidiMapping(self)->refCount); }
uint32_t controllerIMidiMappingRelease(IMidiMapping* self) { return controllerRelease(fromMidiMapping(self)); }

// PLACEHOLDER: the controller's behaviour lands with its own change.
template <class R, class... Args>
R controllerNotYet(Args...) {
    if constexpr (std::is_same_v<R, tresult>) return kNotImplemented;
    else return R{};
}

// Hosts call by position, so the order of the entries is the binary interface: FUnknown's three
// first, then IPluginBase's two, then IEditController's own.
const IEditControllerVtbl controllerVtblIEditController = {
    {controllerIEditControllerQueryInterface, controllerIEditControllerAddRef, controllerIEditControllerRelease},
    controllerNotYet<tresult, IEditController*, FUnknown*>,
    controllerNotYet<tresult, IEditController*>,
    controllerNotYet<tresult, IEditController*, IBStream*>,
    controllerNotYet<tresult, IEditController*, IBStream*>,
    controllerNotYet<tresult, IEditController*, IBStream*>,
    controllerNotYet<int32_t, IEditController*>,
    controllerNotYet<tresult, IEditController*, int32_t, ParameterInfo*>,
    controllerNotYet<tresult, IEditController*, ParamID, ParamValue, TChar*>,
    controllerNotYet<tresult, IEditController*, ParamID, TChar*, ParamValue*>,
    controllerNotYet<ParamValue, IEditController*, ParamID, ParamValue>,
    controllerNotYet<ParamValue, IEditController*, ParamID, ParamValue>,
    controllerNotYet<ParamValue, IEditController*, ParamID>,
    controllerNotYet<tresult, IEditController*, ParamID, ParamValue>,
    controllerNotYet<tresult, IEditController*, IComponentHandler*>,
    controllerNotYet<void*, IEditController*, const char*>,
};

const IMidiMappingVtbl controllerVtblIMidiMapping = {
    {controllerIMidiMappingQueryInterface, controllerIMidiMappingAddRef, controllerIMidiMappingRelease},
    controllerNotYet<tresult, IMidiMapping*, int32_t, int16_t, int16_t, ParamID*>,
};
