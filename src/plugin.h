// The audio processor: one record behind IComponent, IAudioProcessor and
// IProcessContextRequirements.
#pragma once

#include <cstdint>

#include "data/params.h"
#include "dsp/plugin_dsp.h"
#include "vst3_abi.h"

struct Plugin {
    const IComponentVtbl* vtblIComponent;  // its address is the object and IComponent
    const IAudioProcessorVtbl* vtblIAudioProcessor;
    const IProcessContextRequirementsVtbl* vtblIProcessContextRequirements;
    uint32_t refCount;
    FUnknown* hostContext;  // borrowed, never called; non-null marks "initialized"
    PluginDsp dsp;
    float sampleRate;                   // Hz, from the last setupProcessing
    float hostValues[kParamCount];      // plain, by data index; audio thread only
    float stateValues[kParamCount];     // plain, by data index; guarded by stateLock
    uint8_t stateLock;                  // 0 free, 1 held; only touched atomically
    uint8_t synced;                     // guarded by stateLock
    uint8_t statePending;               // guarded by stateLock
    float* inputBuffers[1];             // channels of the block being processed
    float* outputBuffers[1];
    uint8_t active;
    uint8_t inputBusActive;
    uint8_t outputBusActive;
    void* mem;              // owned; nothing allocates one, so it stays null
    IBStream* stateStream;  // stream of the last getState, borrowed
};

extern const IComponentVtbl pluginVtblIComponent;
extern const IAudioProcessorVtbl pluginVtblIAudioProcessor;
extern const IProcessContextRequirementsVtbl pluginVtblIProcessContextRequirements;

// Gives every member that creation does not set a defined value, so that calls a host
// makes out of order (setActive before setupProcessing, say) act on known values.
void pluginPrepareRecord(Plugin* plugin);
