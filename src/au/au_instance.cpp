// The factory, the plug-in interface and the instance's life: Open, Close, Initialize,
// Uninitialize and Reset, the property listeners and the render notifications. The
// methods behind the other selectors are in au_parameters.cpp, au_properties.cpp and
// au_render.cpp.
#include <cstdlib>
#include <cstring>

#include "au/au_instance.h"
#include "object.h"
#include "param_defaults.h"
#include "platform.h"

namespace {

// The SDK's default slice, and the rate hosts use most until they set one.
constexpr uint32_t kDefaultMaxFrames = 1156;
constexpr double kDefaultSampleRate = 44100.0;

void releasePresetNames(AuInstance* au) {
    for (AUPreset& preset : au->factoryPresets)
        if (preset.presetName) CFRelease(preset.presetName);
    if (au->presetName) CFRelease(au->presetName);
}

// On failure the instance is freed here, as hosts then never call Close.
OSStatus auOpen(void* self, AudioComponentInstance handle) {
    AuInstance* au = auInstance(self);
    au->handle = handle;
    au->presetName = AU_CFSTR("Untitled");
    for (size_t i = 0; i < kFactoryPresetCount; ++i) {
        CFStringRef name = CFStringCreateWithCString(nullptr, kFactoryPresets[i].name, kCFStringEncodingUTF8);
        if (!name) {
            releasePresetNames(au);
            std::free(au);
            return kAudio_MemFullError;
        }
        au->factoryPresets[i] = {static_cast<int32_t>(i), name};
    }
    float defaults[kParamCount];
    paramLoadDefaults(&au->dsp, defaults);
    stateHandoverReset(&au->handover, defaults);
    for (int k = 0; k < kParamCount; ++k) auStoreValue(au, k, defaults[k]);
    au->sampleRate = kDefaultSampleRate;
    au->maxFrames = kDefaultMaxFrames;
    au->inPlace = 1;
    au->presetNumber = -1;
    return noErr;
}

OSStatus auUninitialize(void* self) {
    AuInstance* au = auInstance(self);
    au->initialized = 0;
    std::free(au->buffer);
    au->buffer = nullptr;
    return noErr;
}

OSStatus auClose(void* self) {
    AuInstance* au = auInstance(self);
    auUninitialize(au);
    releasePresetNames(au);
    std::free(au);
    return noErr;
}

// The buffer for the input pulled through a callback, and for the output when the host
// gives none; the DSP from its first sample at the formats' rate, the values kept.
OSStatus auInitialize(void* self) {
    AuInstance* au = auInstance(self);
    if (au->initialized) return noErr;
    auto* buffer = static_cast<float*>(std::malloc(sizeof(float) * au->maxFrames));
    if (!buffer) return kAudio_MemFullError;
    au->buffer = buffer;
    auStartDsp(au);
    au->initialized = 1;
    return noErr;
}

OSStatus auReset(void* self, AudioUnitScope, AudioUnitElement) {
    AuInstance* au = auInstance(self);
    const DenormalGuard dspMode;  // the DSP's coefficients, in the mode its bits are defined in
    if (au->initialized) pluginDspReset(&au->dsp);
    return noErr;
}

OSStatus auAddPropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData) {
    if (!proc) return kAudio_ParamError;
    for (AuListener& slot : auInstance(self)->listeners) {
        if (slot.proc) continue;
        slot = {id, proc, userData};
        return noErr;
    }
    return kAudio_MemFullError;
}

// Every entry with that id and proc, and with userData too when matchUserData.
OSStatus removeListeners(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, bool matchUserData,
                         void* userData) {
    for (AuListener& slot : auInstance(self)->listeners)
        if (slot.proc && slot.id == id && slot.proc == proc && (!matchUserData || slot.userData == userData)) slot = {};
    return noErr;
}
OSStatus auRemovePropertyListener(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc) {
    return removeListeners(self, id, proc, false, nullptr);
}
OSStatus auRemovePropertyListenerWithUserData(void* self, AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                              void* userData) {
    return removeListeners(self, id, proc, true, userData);
}

AuRenderNotify* findRenderNotify(AuInstance* au, AURenderCallback proc, void* userData) {
    for (AuRenderNotify& slot : au->renderNotifies)
        if (__atomic_load_n(&slot.proc, __ATOMIC_RELAXED) == proc && slot.userData == userData) return &slot;
    return nullptr;
}

OSStatus auAddRenderNotify(void* self, AURenderCallback proc, void* userData) {
    if (!proc) return kAudio_ParamError;
    AuInstance* au = auInstance(self);
    if (findRenderNotify(au, proc, userData)) return noErr;
    for (AuRenderNotify& slot : au->renderNotifies) {
        // A freed slot may still be read by a render that runs now.
        if ((slot.used && au->initialized) || __atomic_load_n(&slot.proc, __ATOMIC_RELAXED)) continue;
        slot.userData = userData;
        slot.used = 1;
        __atomic_store_n(&slot.proc, proc, __ATOMIC_RELEASE);
        return noErr;
    }
    return kAudio_MemFullError;
}

OSStatus auRemoveRenderNotify(void* self, AURenderCallback proc, void* userData) {
    if (AuRenderNotify* slot = findRenderNotify(auInstance(self), proc, userData))
        __atomic_store_n(&slot->proc, AURenderCallback{}, __ATOMIC_RELEASE);
    return noErr;
}

template <class F>
AudioComponentMethod method(F* function) {
    return reinterpret_cast<AudioComponentMethod>(function);
}

// No self: hosts may ask once and keep the pointers.
AudioComponentMethod auLookup(int16_t selector) {
    switch (selector) {
        case kAudioUnitInitializeSelect: return method(&auInitialize);
        case kAudioUnitUninitializeSelect: return method(&auUninitialize);
        case kAudioUnitGetPropertyInfoSelect: return method(&auGetPropertyInfo);
        case kAudioUnitGetPropertySelect: return method(&auGetProperty);
        case kAudioUnitSetPropertySelect: return method(&auSetProperty);
        case kAudioUnitGetParameterSelect: return method(&auGetParameter);
        case kAudioUnitSetParameterSelect: return method(&auSetParameter);
        case kAudioUnitResetSelect: return method(&auReset);
        case kAudioUnitAddPropertyListenerSelect: return method(&auAddPropertyListener);
        case kAudioUnitRemovePropertyListenerSelect: return method(&auRemovePropertyListener);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect: return method(&auRemovePropertyListenerWithUserData);
        case kAudioUnitRenderSelect: return method(&auRender);
        case kAudioUnitAddRenderNotifySelect: return method(&auAddRenderNotify);
        case kAudioUnitRemoveRenderNotifySelect: return method(&auRemoveRenderNotify);
        case kAudioUnitScheduleParametersSelect: return method(&auScheduleParameters);
        default: return nullptr;
    }
}

}  // namespace

void auNotifyListeners(AuInstance* au, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    for (const AuListener& slot : au->listeners)
        if (slot.proc && slot.id == id) slot.proc(slot.userData, au->handle, id, scope, element);
}

void auStartDsp(AuInstance* au) {
    const float sampleRate = dspFloat(au->sampleRate);
    const DenormalGuard dspMode;  // as the VST 3 processor's activation: the host's thread
    pluginDspSetSampleRate(&au->dsp, sampleRate);
    pluginDspReset(&au->dsp);
    __atomic_store_n(&au->resetPending, uint8_t{0}, __ATOMIC_RELEASE);
}

// A new instance for every call, as hosts expect: the description is the one the
// component's Info.plist registers, and nothing else is served. Null when out of memory.
MODULE_EXPORT AudioComponentPlugInInterface* MirelineAUFactory(const AudioComponentDescription*) {
    AuInstance* au = objectAllocate<AuInstance>();
    if (!au) return nullptr;
    au->plugInInterface = {auOpen, auClose, auLookup, nullptr};
    return &au->plugInInterface;
}
