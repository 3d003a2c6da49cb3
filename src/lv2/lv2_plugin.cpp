// The phaser as an LV2 plug-in: the VST 3 processor's DSP, value rules and floating-point
// guard behind the ports of mireline.ttl, so that both formats give the same bits.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "data/ids.h"
#include "data/params.h"
#include "dsp/plugin_dsp.h"
#include "lv2/lv2_ports.h"
#include "param_defaults.h"
#include "platform.h"

namespace {

struct Lv2Plugin {
    PluginDsp dsp;
    float sampleRate;    // Hz, from instantiate
    const float* input;  // ports as last connected; null until then
    float* output;
    const float* controls[kParamCount];  // by position
};

// [instantiation] An instance at a sample rate the DSP cannot run at is refused, as the
// VST 3 set-up refuses it; nothing is required of the host.
LV2_Handle lv2Instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const*) {
    if (!pluginDspSampleRateUsable(sampleRate)) return nullptr;
    auto* plugin = static_cast<Lv2Plugin*>(std::calloc(1, sizeof(Lv2Plugin)));
    if (!plugin) return nullptr;
    paramLoadDefaults(&plugin->dsp, nullptr);
    plugin->sampleRate = dspFloat(sampleRate);
    return plugin;
}

// [audio] A port index the plug-in does not have is ignored.
void lv2ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* plugin = static_cast<Lv2Plugin*>(instance);
    if (port == kLv2PortInput) plugin->input = static_cast<const float*>(data);
    else if (port == kLv2PortOutput) plugin->output = static_cast<float*>(data);
    else if (port - kLv2PortFirstControl < kParamCount)
        plugin->controls[port - kLv2PortFirstControl] = static_cast<const float*>(data);
}

// [instantiation] As the VST 3 activation: the DSP starts afresh with the values it holds;
// the ports are read from the next run on. Its coefficients in the mode of the run.
void lv2Activate(LV2_Handle instance) {
    auto* plugin = static_cast<Lv2Plugin*>(instance);
    const DenormalGuard dspMode;
    pluginDspSetSampleRate(&plugin->dsp, plugin->sampleRate);
    pluginDspReset(&plugin->dsp);
}

// [audio] A value's way from its port: plugin.h, 4. A NaN leaves the DSP with the value
// it had.
void takeControls(Lv2Plugin* plugin) {
    for (int position = 0; position < kParamCount; ++position) {
        if (!plugin->controls[position]) continue;
        const ParameterInDataEntry& entry = paramEntryAt(position);
        double plain = 0.0;
        if (acceptPlainValue(entry, *plugin->controls[position], &plain))
            pluginDspSetParameter(&plugin->dsp, entry.index, static_cast<float>(plain));
    }
}

// [audio] Under flush-to-zero, denormals-are-zero and round-to-nearest, as the VST 3
// process call. The input and the output may be the same buffer. Without an input the
// output is silence; without an output nothing is processed. Allocates nothing.
void lv2Run(LV2_Handle instance, uint32_t samples) {
    auto* plugin = static_cast<Lv2Plugin*>(instance);
    const DenormalGuard denormals;
    takeControls(plugin);
    if (!plugin->output) return;
    if (!plugin->input) {
        std::memset(plugin->output, 0, sizeof(float) * samples);
        return;
    }
    const float* in = plugin->input;
    float* out = plugin->output;
    // The DSP counts in 32-bit signed samples; a 0-sample run still reaches it, as a
    // 0-sample VST 3 block does.
    do {
        const int32_t n = samples > INT32_MAX ? INT32_MAX : static_cast<int32_t>(samples);
        pluginDspProcess(&plugin->dsp, &in, &out, n);
        in += n;
        out += n;
        samples -= static_cast<uint32_t>(n);
    } while (samples > 0);
}

void lv2Cleanup(LV2_Handle instance) { std::free(instance); }

// Deactivation has nothing to do and the plug-in has no extension: LV2 lets both entries
// be null.
const LV2_Descriptor descriptor = {
    dataLv2Uri, lv2Instantiate, lv2ConnectPort, lv2Activate, lv2Run, nullptr, lv2Cleanup, nullptr,
};

}  // namespace

MODULE_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : nullptr; }
