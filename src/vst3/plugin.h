// The audio processor: one record behind IComponent, IAudioProcessor and
// IProcessContextRequirements.
//
// A parameter value's life, every way it takes, in order; the code on the way says only
// what is its own. Tags as in vst3_abi.h. A value is normalized (the host's double, meant
// to lie in [0, 1]) or plain (in the parameter's unit, as the DSP takes it), and is held
// by data index, the order of parameterInData.
//
// 1. Host automation, one process call [audio].
//    a. pluginProcess runs processParams(atStart = true), the block through the DSP, then
//       processParams(atStart = false), all under its DenormalGuard.
//    b. processParams leaves at once, touching no lock, when there is no queue and
//       stateHandoverInStep (no state call since the last pass). Otherwise intakePass
//       opens a HandoverAudioSide, which tries stateLock once and never waits (with the
//       lock it first reconciles, 2d), and takes one point from each queue.
//    c. takePoint: before the block the first point if its offset is 0, after it the last
//       point if its offset is above 0; no other point is read. The identifier goes
//       through paramPositionById (one that names no parameter counts as the first), the
//       value through mapNormalizedToPlain (not limited to [0, 1]) and acceptPlainValue:
//       a plain double, or nothing for a NaN.
//    d. HandoverAudioSide::take: a value equal to the one in hostValues ends here. Else it
//       is rounded to float, the one narrowing on this way, and kept in hostValues; with
//       the lock also in stateValues and given to pluginDspSetParameter, without it it
//       waits in hostValues for the next pass that gets the lock.
//    e. pluginDspSetParameter stores the float as given (PhaserCoeffs: lfo.rate, amount,
//       center). The rate takes effect at the refresh that opens each cv_phaser_run
//       (cv_lfo_refresh), unsmoothed (the LFO's smoother has no time constant). Amount and
//       center enter the cutoff target center * 2^(amount * lfo), limited to 40 fs
//       (cv_phaser_limit_cutoff), which the stages' cutoff follows sample by sample
//       through the 5 ms sticky smoother (cv_lp1_do_update_coeffs). A point taken before
//       the block thus acts from its first sample, one taken after it from the next block.
//
// 2. A project load [any, never audio]: pluginSetState.
//    a. stateRead(StateLength::Exactly): the length by seek and tell, anything but 12
//       bytes refused unread, then one read into a malloc'd copy.
//    b. stateDecodeBlob: three little-endian floats by data index, each through
//       acceptPlainValue; a NaN in any refuses the whole blob, and nothing changes.
//    c. The doubles are rounded to float (dspFloat, to nearest whatever the thread's
//       mode); HandoverStateSide::load (it spins on stateLock, yielding) writes them to
//       stateValues, sets statePending and clears synced.
//       Reading, decoding and freeing all happen outside the lock.
//    d. [audio] The next intake pass runs even without a queue, the hand-over being out
//       of step; once it gets the lock, reconcile copies stateValues into hostValues and
//       gives every value to pluginDspSetParameter; that pass's own points then apply on
//       top (1c, 1d). Until then the DSP keeps its values, across setActive too.
//    getState, the other way [any]: pluginGetState allocates the blob, copies stateValues
//    under the lock (HandoverStateSide::save, which clears synced: host values that waited
//    meanwhile are handed over by the next pass), encodes them with no rule
//    (stateEncodeBlob: they were ruled on the way in) and writes them in one write, a
//    short one answered kResultFalse. Which copy wins when both sides meet: state_handover.h.
//
// 3. The controller [main] never calls the processor; the host carries each change to
//    both (a knob: setParamNormalized here and a point in the processor's next queue, 1;
//    a project: the processor's getState, then setComponentState here). It keeps plain
//    doubles by data index (Controller::parameters), never rounded to float.
//    - controllerSetParamNormalized: mapNormalizedToPlain and acceptPlainValue as in 1c,
//      but an identifier that names no parameter is refused too; a refusal stores nothing.
//    - controllerGetParamNormalized: mapPlainToNormalized of the stored value.
//    - controllerSetComponentState: stateRead(StateLength::AtLeast), the first 12 bytes of
//      a longer stream, and stateDecodeBlob straight into the values (2a, 2b).
//    - Text: getParamStringByValue maps and writes the value (formatPlainValue), neither
//      adjusted nor clamped; getParamValueByString reads it (TCharToD), clamps it
//      (clampPlainValue) and maps it back, so typed text always gives a value in [0, 1].
//      normalizedParamToPlain and plainParamToNormalized are the bare maps.
//
// 4. LV2 [audio]: each lv2Run first reads every connected control port (takeControls):
//    a plain float, through acceptPlainValue (a NaN leaves the DSP its value), rounded to
//    float and given to pluginDspSetParameter, every run; then the DSP as in 1e. There is
//    no queue, no hand-over and no state: the host keeps the port values itself. (The web
//    page's webSetNormalized, web/wasm/web_api.cpp, takes a value as in 1c and gives it
//    straight to the DSP.)
//
// The rules live in data/params.cpp alone, whichever way applies them: the maps
// (linear, or exponential by the entry's mapK; no limits), acceptPlainValue (a NaN
// refused; adjustPlainValue, the rounding of integer and two-state parameters, which none
// of the three is; clampPlainValue to [min, max]), and what an identifier that names no
// parameter stands for (paramEntryAt: the first). The DSP stores what it is given; its
// own limits are in dsp/.
// The ways are tested through the loaded module: tests/boundary/processor_intake_test.cpp,
// processor_state_test.cpp, processor_thread_test.cpp, controller_*_test.cpp, and
// tests/lv2/lv2_module_test.cpp.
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
    float sampleRate;        // Hz, from the last setupProcessing
    StateHandover handover;  // the values, between the audio thread and the state calls
    float* inputBuffers[1];  // channels of the block being processed
    float* outputBuffers[1];
    uint8_t active;
    uint8_t inputBusActive;
    uint8_t outputBusActive;
    // Kept on purpose: the DSP's own block, owned, and given back by setActive and
    // terminate, so that a DSP needing memory of its own adds only the allocation. None
    // does: it stays null.
    void* mem;
    // Kept on purpose: the stream of the last getState, borrowed, left for a debugger or a
    // crash report to name the host's stream. Nothing reads it.
    IBStream* stateStream;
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
