/*
 * Brings the two copies of the values and the DSP back in step after a state call: save and load
 * clear synced under the lock, which sends the next intake pass that gets it through reconcile
 * before it takes new points.
 */
#include "state_handover.h"

#include "platform.h"

void stateHandoverReset(StateHandover* handover, const float values[kParamCount]) {
    for (int k = 0; k < kParamCount; ++k) handover->hostValues[k] = values[k];
    for (int k = 0; k < kParamCount; ++k) handover->stateValues[k] = values[k];
    __atomic_store_n(&handover->stateLock, uint8_t{0}, __ATOMIC_SEQ_CST);
    __atomic_store_n(&handover->synced, uint8_t{1}, __ATOMIC_RELAXED);
    handover->statePending = 0;
}

void HandoverAudioSide::reconcile() {
    for (int k = 0; k < kParamCount; ++k) {
        const uint64_t dspIndex = parameterInData[k].index;
        if (handover_->statePending) {
            // Replaces a host value still waiting here, so take compares later points with the
            // loaded value: with 0.5 waiting and 0.8 loaded, a new 0.5 still reaches the DSP.
            handover_->hostValues[k] = handover_->stateValues[k];
            pluginDspSetParameter(dsp_, dspIndex, handover_->stateValues[k]);
        } else if (!(handover_->hostValues[k] == handover_->stateValues[k])) {  // NaN counts as a difference
            // Differs only where take ran without the lock.
            handover_->stateValues[k] = handover_->hostValues[k];
            pluginDspSetParameter(dsp_, dspIndex, handover_->hostValues[k]);
        }
    }
}

// The holder is an intake pass or another state call's copy: short.
HandoverStateSide::HandoverStateSide(StateHandover* handover) : handover_(handover) {
    while (!stateHandoverTryLock(handover_)) platformYield();
}

void HandoverStateSide::save(float values[kParamCount]) {
    for (int k = 0; k < kParamCount; ++k) values[k] = handover_->stateValues[k];
    // A point taken during this copy reaches only hostValues; were synced left set, a following
    // pass without queues would return early and leave it there.
    __atomic_store_n(&handover_->synced, uint8_t{0}, __ATOMIC_RELAXED);
}

void HandoverStateSide::load(const float values[kParamCount]) {
    __atomic_store_n(&handover_->synced, uint8_t{0}, __ATOMIC_RELAXED);
    for (int k = 0; k < kParamCount; ++k) handover_->stateValues[k] = values[k];
    // Stays set until a pass gets the lock, so the later of two loads wins.
    handover_->statePending = 1;
}
