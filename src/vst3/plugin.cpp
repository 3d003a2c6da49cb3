// The processor's interface tables and the slots of IComponent, IAudioProcessor and
// IProcessContextRequirements. The parameter intake that each process call runs is in
// param_intake.cpp.
#include "plugin.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "data/ids.h"
#include "object.h"
#include "param_defaults.h"
#include "param_intake.h"
#include "platform.h"
#include "state.h"

namespace {

// The two buses as getBusInfo reports them, copied whole into the host's record.
constexpr BusInfo monoAudioBus(int32_t dir, const WideText<kString128Units>& name) {
    BusInfo bus{kAudio, dir, 1, {}, kMain, kDefaultActive};
    for (int i = 0; i < kString128Units; ++i) bus.name[i] = name.units[i];
    return bus;
}
constexpr BusInfo busInfoAudioInput = monoAudioBus(kInput, wideText<kString128Units>(dataBusNameInput));
constexpr BusInfo busInfoAudioOutput = monoAudioBus(kOutput, wideText<kString128Units>(dataBusNameOutput));

// The record member behind each interface, for queryInterface and creation alike;
// kNoMember for an interface the processor does not have.
constexpr size_t kNoMember = SIZE_MAX;
size_t interfaceMember(const char* iid) {
    if (tuidEquals(iid, Steinberg_FUnknown_iid) || tuidEquals(iid, Steinberg_IPluginBase_iid) ||
        tuidEquals(iid, Steinberg_Vst_IComponent_iid))
        return offsetof(Plugin, vtblIComponent);
    if (tuidEquals(iid, Steinberg_Vst_IAudioProcessor_iid)) return offsetof(Plugin, vtblIAudioProcessor);
    if (tuidEquals(iid, Steinberg_Vst_IProcessContextRequirements_iid))
        return offsetof(Plugin, vtblIProcessContextRequirements);
    return kNoMember;
}

tresult pluginQueryInterface(Plugin* plugin, const char* iid, void** obj) {
    if (!iid || !obj) return kInvalidArgument;
    const size_t member = interfaceMember(iid);
    if (member == kNoMember) {
        *obj = nullptr;
        return kNoInterface;
    }
    *obj = reinterpret_cast<char*>(plugin) + member;
    refCountAdd(&plugin->refCount);
    return kResultOk;
}

uint32_t pluginRelease(Plugin* plugin) {
    const uint32_t count = refCountDrop(&plugin->refCount);
    if (count == 0) std::free(plugin);
    return count;
}

// The DSP's settings, the parameter defaults in both value arrays and in the DSP, the
// lock free and the two copies in step: what initialize establishes.
void pluginLoadDefaults(Plugin* plugin) {
    float defaults[kParamCount];
    paramLoadDefaults(&plugin->dsp, defaults);
    stateHandoverReset(&plugin->handover, defaults);
}

void pluginFreeMem(Plugin* plugin) {
    std::free(plugin->mem);
    plugin->mem = nullptr;
}

// The only bus of each direction is audio bus 0.
bool isAudioBus(int32_t type, int32_t dir, int32_t index) {
    return type == kAudio && index == 0 && (dir == kInput || dir == kOutput);
}

}  // namespace

// Every member gets a defined value, so that calls a host makes out of order (setActive
// before setupProcessing, say) act on known values: the record is as initialize leaves
// it, with a 44100 Hz sample rate, but still uninitialized.
tresult pluginCreate(const char* iid, void** obj) {
    const size_t member = interfaceMember(iid);
    if (member == kNoMember) return kNoInterface;
    auto* plugin = objectAllocate<Plugin>();
    if (!plugin) return kOutOfMemory;
    plugin->vtblIComponent = &pluginVtblIComponent;
    plugin->vtblIAudioProcessor = &pluginVtblIAudioProcessor;
    plugin->vtblIProcessContextRequirements = &pluginVtblIProcessContextRequirements;
    plugin->refCount = 1;  // the caller's; hostContext null: not initialized
    pluginLoadDefaults(plugin);
    // Until the host's first setupProcessing, the rate hosts use most.
    plugin->sampleRate = 44100.0f;
    *obj = reinterpret_cast<char*>(plugin) + member;
    return kResultOk;
}

// ---- FUnknown, through each of the three interfaces.
tresult pluginIComponentQueryInterface(IComponent* self, const char* iid, void** obj) {
    return pluginQueryInterface(pluginFromComponent(self), iid, obj);
}
uint32_t pluginIComponentAddRef(IComponent* self) { return refCountAdd(&pluginFromComponent(self)->refCount); }
uint32_t pluginIComponentRelease(IComponent* self) { return pluginRelease(pluginFromComponent(self)); }

tresult pluginIAudioProcessorQueryInterface(IAudioProcessor* self, const char* iid, void** obj) {
    return pluginQueryInterface(pluginFromProcessor(self), iid, obj);
}
uint32_t pluginIAudioProcessorAddRef(IAudioProcessor* self) {
    return refCountAdd(&pluginFromProcessor(self)->refCount);
}
uint32_t pluginIAudioProcessorRelease(IAudioProcessor* self) { return pluginRelease(pluginFromProcessor(self)); }

tresult pluginIProcessContextRequirementsQueryInterface(IProcessContextRequirements* self, const char* iid,
                                                        void** obj) {
    return pluginQueryInterface(pluginFromRequirements(self), iid, obj);
}
uint32_t pluginIProcessContextRequirementsAddRef(IProcessContextRequirements* self) {
    return refCountAdd(&pluginFromRequirements(self)->refCount);
}
uint32_t pluginIProcessContextRequirementsRelease(IProcessContextRequirements* self) {
    return pluginRelease(pluginFromRequirements(self));
}

// ---- IComponent.

// A null context leaves the object uninitialized, so a later initialize succeeds.
tresult pluginInitialize(IComponent* self, FUnknown* context) {
    Plugin* plugin = pluginFromComponent(self);
    if (plugin->hostContext) return kResultFalse;
    plugin->hostContext = context;
    pluginLoadDefaults(plugin);
    plugin->active = 0;
    plugin->inputBusActive = 0;
    plugin->outputBusActive = 0;
    plugin->mem = nullptr;
    return kResultOk;
}

// The DSP, the values and the bus flags stay until the next initialize.
tresult pluginTerminate(IComponent* self) {
    Plugin* plugin = pluginFromComponent(self);
    plugin->hostContext = nullptr;
    pluginFreeMem(plugin);
    return kResultOk;
}

tresult pluginGetControllerClassId(IComponent*, char* classId) {
    if (!classId) return kInvalidArgument;
    std::memcpy(classId, dataControllerCID.bytes, sizeof dataControllerCID.bytes);
    return kResultOk;
}

tresult pluginSetIoMode(IComponent*, int32_t) { return kNotImplemented; }

int32_t pluginGetBusCount(IComponent*, int32_t type, int32_t dir) {
    return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

tresult pluginGetBusInfo(IComponent*, int32_t type, int32_t dir, int32_t index, BusInfo* bus) {
    if (!isAudioBus(type, dir, index) || !bus) return kInvalidArgument;
    *bus = dir == kInput ? busInfoAudioInput : busInfoAudioOutput;
    return kResultOk;
}

tresult pluginGetRoutingInfo(IComponent*, RoutingInfo*, RoutingInfo*) { return kNotImplemented; }

// Takes effect at the next setActive(true).
tresult pluginActivateBus(IComponent* self, int32_t type, int32_t dir, int32_t index, TBool state) {
    if (!isAudioBus(type, dir, index)) return kInvalidArgument;
    Plugin* plugin = pluginFromComponent(self);
    (dir == kInput ? plugin->inputBusActive : plugin->outputBusActive) = state != 0;
    return kResultOk;
}

// Deactivation changes nothing but mem; activation decides between processing and
// silence and starts the DSP afresh at the stored sample rate, with the parameter values
// it holds (a state loaded since reaches it at the next process call). The coefficients
// are computed in the mode the samples are, whatever the host's thread rounds to.
tresult pluginSetActive(IComponent* self, TBool state) {
    Plugin* plugin = pluginFromComponent(self);
    pluginFreeMem(plugin);
    if (!state) return kResultOk;
    plugin->active = plugin->inputBusActive && plugin->outputBusActive;
    const DenormalGuard dspMode;
    pluginDspSetSampleRate(&plugin->dsp, plugin->sampleRate);
    pluginDspReset(&plugin->dsp);
    return kResultOk;
}

// The two state calls are the hand-over's other side: allocation, stream access and
// freeing happen outside the lock. The stream is remembered in stateStream, but written
// through the argument, so that two state calls on two threads never share it.
tresult pluginGetState(IComponent* self, IBStream* state) {
    if (!state) return kInvalidArgument;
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
    if (!state) return kInvalidArgument;
    uint8_t* bytes = nullptr;
    if (!stateRead(state, StateLength::Exactly, &bytes)) return kResultFalse;
    double decoded[kParamCount];
    const bool valid = stateDecodeBlob(bytes, decoded);
    std::free(bytes);
    if (!valid) return kResultFalse;
    float values[kParamCount];
    for (int k = 0; k < kParamCount; ++k) values[k] = dspFloat(decoded[k]);
    HandoverStateSide(&pluginFromComponent(self)->handover).load(values);
    return kResultOk;
}

// ---- IAudioProcessor.

// One mono bus each way is the only arrangement; nothing is stored.
tresult pluginSetBusArrangements(IAudioProcessor*, SpeakerArrangement* inputs, int32_t numIns,
                                 SpeakerArrangement* outputs, int32_t numOuts) {
    if (numIns < 0 || numOuts < 0) return kInvalidArgument;
    if (numIns != 1 || numOuts != 1) return kResultFalse;
    if (!inputs || !outputs) return kInvalidArgument;
    return inputs[0] == kSpeakerM && outputs[0] == kSpeakerM ? kResultOk : kResultFalse;
}

tresult pluginGetBusArrangement(IAudioProcessor*, int32_t dir, int32_t index, SpeakerArrangement* arr) {
    if ((dir != kInput && dir != kOutput) || index != 0 || !arr) return kInvalidArgument;
    *arr = kSpeakerM;
    return kResultOk;
}

// 64-bit samples are not offered at all, which VST 3 says with kNotImplemented.
tresult pluginCanProcessSampleSize(IAudioProcessor*, int32_t symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultOk : kNotImplemented;
}

uint32_t pluginGetLatencySamples(IAudioProcessor*) { return 0; }

// The DSP learns the rate at the next setActive(true). A rate the DSP
// cannot run at would make every sample NaN, which a mix bus spreads to the whole mix: it
// is refused, the rate in force kept.
tresult pluginSetupProcessing(IAudioProcessor* self, ProcessSetup* setup) {
    if (!setup) return kInvalidArgument;
    const double sampleRate = setup->sampleRate;
    if (!pluginDspSampleRateUsable(sampleRate)) return kInvalidArgument;
    pluginFromProcessor(self)->sampleRate = dspFloat(sampleRate);
    return kResultOk;
}

tresult pluginSetProcessing(IAudioProcessor*, TBool) { return kNotImplemented; }

namespace {

// The first channel in bus order, or null. More than one channel is never kept: the only
// arrangement is mono.
float* firstChannel(const AudioBusBuffers* buses, int32_t busCount) {
    if (!buses) return nullptr;
    for (int32_t b = 0; b < busCount; ++b)
        if (buses[b].numChannels > 0 && buses[b].channelBuffers32) return buses[b].channelBuffers32[0];
    return nullptr;
}

// numSamples zeros into every output channel other than keep (null: into all of them).
void zeroOutputs(const ProcessData* data, const float* keep) {
    if (!data->outputs || data->numSamples <= 0) return;
    // The usual block: the one output channel is the one kept.
    if (keep && data->numOutputs == 1 && data->outputs[0].numChannels == 1) return;
    const size_t bytes = sizeof(float) * static_cast<size_t>(data->numSamples);
    for (int32_t b = 0; b < data->numOutputs; ++b) {
        const AudioBusBuffers& bus = data->outputs[b];
        if (!bus.channelBuffers32) continue;
        for (int32_t c = 0; c < bus.numChannels; ++c) {
            float* channel = bus.channelBuffers32[c];
            if (channel && channel != keep) std::memset(channel, 0, bytes);
        }
    }
}

// The phaser over the block, from the first input channel into the first output channel;
// the host may hand the same buffer for both. The slots are filled afresh every block, so
// no pointer outlives the block it came with. A block without an input or an output channel
// is not processed and its outputs are zeroed; output channels beyond the first (a host
// that ignored the arrangement) are zeroed, not left with stale samples.
void processAudio(Plugin* plugin, const ProcessData* data) {
    plugin->inputBuffers[0] = firstChannel(data->inputs, data->numInputs);
    plugin->outputBuffers[0] = firstChannel(data->outputs, data->numOutputs);
    if (!plugin->inputBuffers[0] || !plugin->outputBuffers[0]) {
        zeroOutputs(data, nullptr);
        return;
    }
    pluginDspProcess(&plugin->dsp, plugin->inputBuffers, plugin->outputBuffers, data->numSamples);
    zeroOutputs(data, plugin->outputBuffers[0]);
}

}  // namespace

// kResultOk for every block. A negative sample count touches no buffer and runs no DSP;
// both intake passes still run. Without data not even they run, so a state loaded waits
// for the next block.
tresult pluginProcess(IAudioProcessor* self, ProcessData* data) {
    if (!data) return kInvalidArgument;
    Plugin* plugin = pluginFromProcessor(self);
    const DenormalGuard denormals;  // the intake runs under it too
    processParams(&plugin->handover, &plugin->dsp, data, true);
    if (data->numSamples < 0) {
        plugin->inputBuffers[0] = nullptr;
        plugin->outputBuffers[0] = nullptr;
    } else if (plugin->active) {
        processAudio(plugin, data);
    } else {
        // Silence: the DSP is not called, so the LFO does not advance.
        zeroOutputs(data, nullptr);
    }
    processParams(&plugin->handover, &plugin->dsp, data, false);
    return kResultOk;
}

uint32_t pluginGetTailSamples(IAudioProcessor*) { return 0; }

// ---- IProcessContextRequirements: no process context is needed.
uint32_t pluginGetProcessContextRequirements(IProcessContextRequirements*) { return 0; }

const IComponentVtbl pluginVtblIComponent = {
    {pluginIComponentQueryInterface, pluginIComponentAddRef, pluginIComponentRelease},
    pluginInitialize,
    pluginTerminate,
    pluginGetControllerClassId,
    pluginSetIoMode,
    pluginGetBusCount,
    pluginGetBusInfo,
    pluginGetRoutingInfo,
    pluginActivateBus,
    pluginSetActive,
    pluginSetState,
    pluginGetState,
};

const IAudioProcessorVtbl pluginVtblIAudioProcessor = {
    {pluginIAudioProcessorQueryInterface, pluginIAudioProcessorAddRef, pluginIAudioProcessorRelease},
    pluginSetBusArrangements,
    pluginGetBusArrangement,
    pluginCanProcessSampleSize,
    pluginGetLatencySamples,
    pluginSetupProcessing,
    pluginSetProcessing,
    pluginProcess,
    pluginGetTailSamples,
};

const IProcessContextRequirementsVtbl pluginVtblIProcessContextRequirements = {
    {pluginIProcessContextRequirementsQueryInterface, pluginIProcessContextRequirementsAddRef,
     pluginIProcessContextRequirementsRelease},
    pluginGetProcessContextRequirements,
};
