// How every instance starts, in either format: the DSP's settings with each parameter at
// its default.
#pragma once

#include "data/params.h"
#include "dsp/plugin_dsp.h"

// The DSP initialized with every default, plain, by data index; the same values into
// defaults where it is not null.
inline void paramLoadDefaults(PluginDsp* dsp, float* defaults) {
    pluginDspInit(dsp);
    for (int k = 0; k < kParamCount; ++k) {
        const ParameterInDataEntry& entry = parameterInData[k];
        const float value = static_cast<float>(entry.def);
        pluginDspSetParameter(dsp, entry.index, value);
        if (defaults) defaults[k] = value;
    }
}
