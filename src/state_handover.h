// The hand-over of parameter values between the audio thread and the state calls, which
// meet only through the one-byte lock stateLock.
//
// The audio thread keeps the host's values in hostValues and only tries the lock. Every
// other thread reaches stateValues, the copy getState saves and setState loads, with the
// lock held. What an intake pass cannot hand over while a state call holds the lock stays
// in hostValues; synced and statePending tell the next pass that gets the lock which copy
// wins: a loaded state (statePending) over the host's values, the host's values over what
// a getState copied (neither flag).
#pragma once

#include <cstdint>

#include "data/params.h"
#include "dsp/plugin_dsp.h"

struct StateHandover {
    float hostValues[kParamCount];   // plain, by data index; audio thread only
    float stateValues[kParamCount];  // plain, by data index; guarded by stateLock
    uint8_t stateLock;               // 0 free, 1 held; only touched atomically
    uint8_t synced;                  // guarded by stateLock
    uint8_t statePending;            // guarded by stateLock
};

// [main, neither side running] Both copies hold values, the lock is free and they are in step.
void stateHandoverReset(StateHandover* handover, const float values[kParamCount]);

// [audio] One intake pass: tries the lock once, never waits, and holds it, if it got it,
// until the pass ends. With the lock it first brings the copies and the DSP in step after
// a state call. Allocates nothing.
class HandoverAudioSide {
public:
    HandoverAudioSide(StateHandover* handover, PluginDsp* dsp);
    ~HandoverAudioSide();
    HandoverAudioSide(const HandoverAudioSide&) = delete;
    HandoverAudioSide& operator=(const HandoverAudioSide&) = delete;

    // The host's plain value for data index k. A value equal to the one held changes
    // nothing (no DSP call); without the lock it waits in hostValues for a later pass.
    void take(uint64_t k, double plain);

private:
    StateHandover* handover_;
    PluginDsp* dsp_;
    bool locked_;
};

// [any, never audio] A state call's side: spins on the lock, yielding between tries, and
// holds it for its lifetime, which the caller keeps to the copy of three values (as a
// temporary, one statement).
class HandoverStateSide {
public:
    explicit HandoverStateSide(StateHandover* handover);
    ~HandoverStateSide();
    HandoverStateSide(const HandoverStateSide&) = delete;
    HandoverStateSide& operator=(const HandoverStateSide&) = delete;

    // getState: the values to save. The next pass with the lock hands the host's values over.
    void save(float values[kParamCount]);
    // setState: the values loaded, which the next pass with the lock hands to the DSP.
    void load(const float values[kParamCount]);

private:
    StateHandover* handover_;
};
