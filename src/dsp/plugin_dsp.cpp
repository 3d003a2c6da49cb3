#include "dsp/plugin_dsp.h"

#include <cfloat>

void pluginDspInit(PluginDsp* dsp) {
    // The record usually sits in malloc'd memory: give the fields that only
    // set sample rate and reset fill a defined value until then.
    *dsp = PluginDsp{};
    cv_phaser_defaults(&dsp->coeffs);
}

bool pluginDspSampleRateUsable(double sampleRate) { return sampleRate >= 1.0 && sampleRate <= FLT_MAX; }

void pluginDspSetSampleRate(PluginDsp* dsp, float sampleRate) { cv_phaser_use_sample_rate(&dsp->coeffs, sampleRate); }

void pluginDspReset(PluginDsp* dsp) { cv_phaser_prime(&dsp->coeffs, &dsp->state); }

void pluginDspSetParameter(PluginDsp* dsp, uint64_t index, float value) {
    switch (index) {
        case pluginDspParamRate: dsp->coeffs.lfo.rate = value; break;
        case pluginDspParamAmount: dsp->coeffs.amount = value; break;
        case pluginDspParamCenter: dsp->coeffs.center = value; break;
        default: break;
    }
}

void pluginDspProcess(PluginDsp* dsp, const float* const* inputs, float* const* outputs, int32_t n) {
    cv_phaser_run(&dsp->coeffs, &dsp->state, inputs[0], outputs[0], n);
    cv_phaser_recover(&dsp->state);
}
