// The audio processor: one record behind IComponent, IAudioProcessor and
// IProcessContextRequirements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/params.h"
#include "dsp/plugin_dsp.h"
#include "object.h"
#include "state_handover.h"
#include "vst3_abi.h"

struct Plugin {
    const IComponentVtbl* vtblIComponent;  // its address is the object and IComponent
    const IAudioProcessorVtbl* vtblIAudioProcessor;
    const IProcessContextRequirementsVtbl* vtblIProcessContextRequirements;
    uint32_t refCount;
    FUnknown* hostContext;  // borrowed, never called; non-null marks "initialized"
    PluginDsp dsp;
    float sampleRate;                   // Hz, from the last setupProcessing
    StateHandover handover;             // the values, between the audio thread and the state calls
    float* inputBuffers[1];             // channels of the block being processed
    float* outputBuffers[1];
    uint8_t active;
    uint8_t inputBusActive;
    uint8_t outputBusActive;
    void* mem;              // owned; kept on purpose: nothing allocates one, so it stays null
    IBStream* stateStream;  // stream of the last getState, borrowed; kept on purpose, nothing reads it
};

inline Plugin* pluginFromComponent(IComponent* self) {
    return objectFrom<Plugin>(self, offsetof(Plugin, vtblIComponent));
}
inline Plugin* pluginFromProcessor(IAudioProcessor* self) {
    return objectFrom<Plugin>(self, offsetof(Plugin, vtblIAudioProcessor));
}
inline Plugin* pluginFromRequirements(IProcessContextRequirements* self) {
    return objectFrom<Plugin>(self, offsetof(Plugin, vtblIProcessContextRequirements));
}

extern const IComponentVtbl pluginVtblIComponent;
extern const IAudioProcessorVtbl pluginVtblIAudioProcessor;
extern const IProcessContextRequirementsVtbl pluginVtblIProcessContextRequirements;

// createInstance's work: a new processor with one reference, the caller's, handed out
// as the interface iid names. An interface it does not have: kNoInterface, nothing
// allocated; no memory: kOutOfMemory. obj is written only on success.
tresult pluginCreate(const char* iid, void** obj);
