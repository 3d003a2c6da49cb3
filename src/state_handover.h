// The hand-over of parameter values between the audio thread and the state calls, which
// meet only through the one-byte lock stateLock (where it lies on a value's way: plugin.h).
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
    uint8_t synced;                  // written with stateLock held; only touched atomically
    uint8_t statePending;            // guarded by stateLock
};

// [main, neither side running] Both copies hold values, the lock is free and they are in step.
void stateHandoverReset(StateHandover* handover, const float values[kParamCount]);

// Test-and-set, both ways sequentially consistent: the exchanges order every access to the
// guarded members between the two threads.
inline bool stateHandoverTryLock(StateHandover* handover) {
    return __atomic_exchange_n(&handover->stateLock, uint8_t{1}, __ATOMIC_SEQ_CST) == 0;
}
inline void stateHandoverUnlock(StateHandover* handover) {
    __atomic_exchange_n(&handover->stateLock, uint8_t{0}, __ATOMIC_SEQ_CST);
}

// [audio] No state call since the last pass that had the lock. A pass without a queue to
// read may then leave the lock alone: that is the same as running just before the state
// call that clears synced next, and saves two locked exchanges. Read without the lock,
// which is why synced is only touched atomically.
inline bool stateHandoverInStep(const StateHandover* handover) {
    return __atomic_load_n(&handover->synced, __ATOMIC_RELAXED) != 0;
}

// [audio] One intake pass: tries the lock once, never waits, and holds it, if it got it,
// until the pass ends. With the lock it first brings the copies and the DSP in step after
// a state call. Allocates nothing; inline, as the intake is on every block's way.
class HandoverAudioSide {
public:
    HandoverAudioSide(StateHandover* handover, PluginDsp* dsp)
        : handover_(handover), dsp_(dsp), locked_(stateHandoverTryLock(handover)) {
        if (!locked_) return;
        if (!stateHandoverInStep(handover_)) reconcile();
        __atomic_store_n(&handover_->synced, uint8_t{1}, __ATOMIC_RELAXED);
        handover_->statePending = 0;
    }
    ~HandoverAudioSide() {
        if (locked_) stateHandoverUnlock(handover_);
    }
    HandoverAudioSide(const HandoverAudioSide&) = delete;
    HandoverAudioSide& operator=(const HandoverAudioSide&) = delete;

    // The host's plain value for data index k. A value equal to the one held changes
    // nothing (no DSP call); without the lock it waits in hostValues for a later pass.
    void take(uint64_t k, double plain) {
        if (plain == static_cast<double>(handover_->hostValues[k])) return;
        const float value = static_cast<float>(plain);
        handover_->hostValues[k] = value;
        if (!locked_) return;
        handover_->stateValues[k] = value;
        pluginDspSetParameter(dsp_, parameterInData[k].index, value);
    }

private:
    void reconcile();  // with the lock, after a state call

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
    ~HandoverStateSide() { stateHandoverUnlock(handover_); }
    HandoverStateSide(const HandoverStateSide&) = delete;
    HandoverStateSide& operator=(const HandoverStateSide&) = delete;

    // getState: the values to save. The next pass with the lock hands the host's values over.
    void save(float values[kParamCount]);
    // setState: the values loaded, which the next pass with the lock hands to the DSP.
    void load(const float values[kParamCount]);

private:
    StateHandover* handover_;
};
