#include "state_handover.h"

#include "platform.h"

namespace {

// Test-and-set, both ways sequentially consistent: the exchanges order every access to the
// guarded members between the two threads.
bool lockTry(StateHandover* handover) {
    return __atomic_exchange_n(&handover->stateLock, uint8_t{1}, __ATOMIC_SEQ_CST) == 0;
}
void lockRelease(StateHandover* handover) { __atomic_exchange_n(&handover->stateLock, uint8_t{0}, __ATOMIC_SEQ_CST); }

// Locked: brings hostValues, stateValues and the DSP in step after a state call.
void reconcile(StateHandover* handover, PluginDsp* dsp) {
    for (int k = 0; k < kParamCount; ++k) {
        const uint64_t dspIndex = parameterInData[k].index;
        if (handover->statePending) {
            handover->hostValues[k] = handover->stateValues[k];
            pluginDspSetParameter(dsp, dspIndex, handover->stateValues[k]);
        } else if (!(handover->hostValues[k] == handover->stateValues[k])) {  // NaN counts as a difference
            handover->stateValues[k] = handover->hostValues[k];
            pluginDspSetParameter(dsp, dspIndex, handover->hostValues[k]);
        }
    }
}

}  // namespace

void stateHandoverReset(StateHandover* handover, const float values[kParamCount]) {
    for (int k = 0; k < kParamCount; ++k) handover->hostValues[k] = values[k];
    for (int k = 0; k < kParamCount; ++k) handover->stateValues[k] = values[k];
    __atomic_store_n(&handover->stateLock, uint8_t{0}, __ATOMIC_SEQ_CST);
    handover->synced = 1;
    handover->statePending = 0;
}

HandoverAudioSide::HandoverAudioSide(StateHandover* handover, PluginDsp* dsp)
    : handover_(handover), dsp_(dsp), locked_(lockTry(handover)) {
    if (!locked_) return;
    if (!handover_->synced) reconcile(handover_, dsp_);
    handover_->synced = 1;
    handover_->statePending = 0;
}

HandoverAudioSide::~HandoverAudioSide() {
    if (locked_) lockRelease(handover_);
}

void HandoverAudioSide::take(uint64_t k, double plain) {
    if (plain == static_cast<double>(handover_->hostValues[k])) return;
    const float value = static_cast<float>(plain);
    handover_->hostValues[k] = value;
    if (!locked_) return;
    handover_->stateValues[k] = value;
    pluginDspSetParameter(dsp_, parameterInData[k].index, value);
}

// The holder is an intake pass or another state call's copy: short.
HandoverStateSide::HandoverStateSide(StateHandover* handover) : handover_(handover) {
    while (!lockTry(handover_)) platformYield();
}

HandoverStateSide::~HandoverStateSide() { lockRelease(handover_); }

void HandoverStateSide::save(float values[kParamCount]) {
    for (int k = 0; k < kParamCount; ++k) values[k] = handover_->stateValues[k];
    handover_->synced = 0;
}

void HandoverStateSide::load(const float values[kParamCount]) {
    handover_->synced = 0;
    for (int k = 0; k < kParamCount; ++k) handover_->stateValues[k] = values[k];
    handover_->statePending = 1;
}
