// The audio processor: one record behind IComponent, IAudioProcessor and
// IProcessContextRequirements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/params.h"
#include "dsp/plugin_dsp.h"
#include "object.h"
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
    uint8_t synced;                     // written with stateLock held; only touched atomically
    uint8_t statePending;               // guarded by stateLock
    float* inputBuffers[1];             // channels of the block being processed
    float* outputBuffers[1];
    uint8_t active;
    uint8_t inputBusActive;
    uint8_t outputBusActive;
    void* mem;              // owned; nothing allocates one, so it stays null
    IBStream* stateStream;  // stream of the last getState, borrowed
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

// The two buses as getBusInfo reports them, copied whole into the host's record.
extern const BusInfo busInfoAudioInput;
extern const BusInfo busInfoAudioOutput;

// Gives every member that creation does not set a defined value, so that calls a host
// makes out of order (setActive before setupProcessing, say) act on known values: the
// record is as initialize leaves it, with a 44100 Hz sample rate, but still uninitialized.
void pluginPrepareRecord(Plugin* plugin);

// [audio] One pass of the parameter intake: before the block (atStart) the first point of
// each queue at offset 0, after it the last point at an offset above 0. Tries stateLock,
// never waits for it; allocates nothing. Borrows data and every queue in it.
void processParams(Plugin* plugin, ProcessData* data, bool atStart);

// [any] Spin on stateLock, yielding between tries, and hold it only for the copy of the
// three values; allocation, stream access and freeing happen outside it.
tresult pluginGetState(IComponent* self, IBStream* state);
tresult pluginSetState(IComponent* self, IBStream* state);
