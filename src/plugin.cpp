// The processor's interface tables and the slots of IComponent, IAudioProcessor and
// IProcessContextRequirements.
#include "plugin.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "object.h"

namespace {

// Each interface pointer is the address of its own table member, so each needs its own offset back
// to the record. With 8-byte pointers the IComponent pointer is the record itself, the
// IAudioProcessor one lies 8 bytes in and the IProcessContextRequirements one 16.
Plugin* fromComponent(IComponent* self) { return objectFrom<Plugin>(self, offsetof(Plugin, vtblIComponent)); }
Plugin* fromProcessor(IAudioProcessor* self) {
    return objectFrom<Plugin>(self, offsetof(Plugin, vtblIAudioProcessor));
}
Plugin* fromRequirements(IProcessContextRequirements* self) {
    return objectFrom<Plugin>(self, offsetof(Plugin, vtblIProcessContextRequirements));
}

// Shared by the three interfaces, so the same iid gives the same pointer whichever one is asked.
// FUnknown and IPluginBase are answered with the IComponent member, whose table begins with their
// slots; this keeps one FUnknown address per object.
tresult pluginQueryInterface(Plugin* plugin, const char* iid, void** obj) {
    void* found = nullptr;
    if (tuidEquals(iid, Steinberg_FUnknown_iid) || tuidEquals(iid, Steinberg_IPluginBase_iid) ||
        tuidEquals(iid, Steinberg_Vst_IComponent_iid))
        found = &plugin->vtblIComponent;
    else if (tuidEquals(iid, Steinberg_Vst_IAudioProcessor_iid))
        found = &plugin->vtblIAudioProcessor;
    else if (tuidEquals(iid, Steinberg_Vst_IProcessContextRequirements_iid))
        found = &plugin->vtblIProcessContextRequirements;
    *obj = found;
    // By now obj has been written, with null for an unknown iid, and no reference has been added.
    if (!found) return kNoInterface;
    // The pointer handed out carries a reference of its own, which the caller gives back through
    // release on any of the interfaces.
    refCountAdd(&plugin->refCount);
    return kResultOk;
}

uint32_t pluginRelease(Plugin* plugin) {
    // The count is kept in a local because the record may be gone by the time it is returned.
    const uint32_t count = refCountDrop(&plugin->refCount);
    if (count == 0) std::free(plugin);
    return count;
}

}  // namespace

// Clears from dsp to the end of the record and leaves what stands before it: the three tables, the
// reference count and hostContext. The order of members in Plugin therefore decides what is reset;
// one added ahead of dsp would keep its old value.
void pluginPrepareRecord(Plugin* plugin) {
    std::memset(&plugin->dsp, 0, sizeof(Plugin) - offsetof(Plugin, dsp));
    // Must follow the clearing, which covers this member too and would leave a rate of zero.
    plugin->sampleRate = 44100.0f;
}

// These thin wrappers differ only in how they get from self to the record; the count they change
// is the same one, so a reference taken through one interface may be dropped through another.
tresult pluginIComponentQueryInterface(IComponent* self, const char* iid, void** obj) {
    return pluginQueryInterface(fromComponent(self), iid, obj);
}
uint32_t pluginIComponentAddRef(IComponent* self) { return refCountAdd(&fromComponent(self)->refCount); }
uint32_t pluginIComponentRelease(IComponent* self) { return pluginRelease(fromComponent(self)); }

tresult pluginIAudioProcessorQueryInterface(IAudioProcessor* self, const char* iid, void** obj) {
    return pluginQueryInterface(fromProcessor(self), iid, obj);
}
uint32_t pluginIAudioProcessorAddRef(IAudioProcessor* self) { return refCountAdd(&fromProcessor(self)->refCount); }
uint32_t pluginIAudioProcessorRelease(IAudioProcessor* self) { return pluginRelease(fromProcessor(self)); }

tresult pluginIProcessContextRequirementsQueryInterface(IProcessContextRequirements* self, const char* iid,
                                                        void** obj) {
    return pluginQueryInterface(fromRequirements(self), iid, obj);
}
uint32_t pluginIProcessContextRequirementsAddRef(IProcessContextRequirements* self) {
    return refCountAdd(&fromRequirements(self)->refCount);
}
uint32_t pluginIProcessContextRequirementsRelease(IProcessContextRequirements* self) {
    return pluginRelease(fromRequirements(self));
}

// PLACEHOLDER: the processor's behaviour lands with its own change.
template <class... Args>
tresult pluginNotYet(Args...) {
    return kNotImplemented;
}
// The arguments are spelled out in the tables, so each instantiation has exactly the signature of
// its slot and no function pointer is cast.
template <class... Args>
uint32_t pluginZero(Args...) {
    return 0;
}

// Slots are filled by position, so their order is that of the IComponentVtbl members. Neighbours
// with equal signatures, such as the last two, could be swapped without a compile error. The
// extern declaration in plugin.h gives this const external linkage.
const IComponentVtbl pluginVtblIComponent = {
    {pluginIComponentQueryInterface, pluginIComponentAddRef, pluginIComponentRelease},
    pluginNotYet<IComponent*, FUnknown*>,
    pluginNotYet<IComponent*>,
    pluginNotYet<IComponent*, char*>,
    pluginNotYet<IComponent*, int32_t>,
    [](IComponent*, int32_t, int32_t) -> int32_t { return 0; },
    pluginNotYet<IComponent*, int32_t, int32_t, int32_t, BusInfo*>,
    pluginNotYet<IComponent*, RoutingInfo*, RoutingInfo*>,
    pluginNotYet<IComponent*, int32_t, int32_t, int32_t, TBool>,
    pluginNotYet<IComponent*, TBool>,
    pluginNotYet<IComponent*, IBStream*>,
    pluginNotYet<IComponent*, IBStream*>,
};

const IAudioProcessorVtbl pluginVtblIAudioProcessor = {
    {pluginIAudioProcessorQueryInterface, pluginIAudioProcessorAddRef, pluginIAudioProcessorRelease},
    pluginNotYet<IAudioProcessor*, SpeakerArrangement*, int32_t, SpeakerArrangement*, int32_t>,
    pluginNotYet<IAudioProcessor*, int32_t, int32_t, SpeakerArrangement*>,
    pluginNotYet<IAudioProcessor*, int32_t>,
    pluginZero<IAudioProcessor*>,
    pluginNotYet<IAudioProcessor*, ProcessSetup*>,
    pluginNotYet<IAudioProcessor*, TBool>,
    pluginNotYet<IAudioProcessor*, ProcessData*>,
    pluginZero<IAudioProcessor*>,
};

// The inner braces hold the wrappers that step back from the third table member; each table needs
// the set that matches its own member.
const IProcessContextRequirementsVtbl pluginVtblIProcessContextRequirements = {
    {pluginIProcessContextRequirementsQueryInterface, pluginIProcessContextRequirementsAddRef,
     pluginIProcessContextRequirementsRelease},
    pluginZero<IProcessContextRequirements*>,
};
