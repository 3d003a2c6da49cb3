// The page's way into the plug-in: the DSP adapter, the parameter table and the value
// texts, reached from the AudioWorklet through these exports. Everything lives in static
// memory, so that no block allocates; the worklet reads and writes the buffers in place.
// One DSP per channel of the sound, as a host runs a mono plug-in on a multichannel file.
#include <cstdint>

#include "data/params.h"
#include "dsp/plugin_dsp.h"
#include "param_defaults.h"
#include "value_text.h"

#define WEB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxChannels = 8;
constexpr int kBlock = 128;  // the render quantum

PluginDsp dsps[kMaxChannels];
float inputs[kMaxChannels][kBlock];
float outputs[kMaxChannels][kBlock];
int channelCount = 0;
float given[kParamCount];  // what the DSP was given, by position
TChar text[kString128Units];

bool validPosition(int position) { return position >= 0 && position < kParamCount; }

void copyText(const TChar* from) {
    int i = 0;
    for (; from[i] && i < kString128Units - 1; ++i) text[i] = from[i];
    text[i] = 0;
}

}  // namespace

WEB_EXPORT int webMaxChannels() { return kMaxChannels; }
WEB_EXPORT int webBlock() { return kBlock; }
WEB_EXPORT float* webInput(int channel) { return inputs[channel]; }
WEB_EXPORT float* webOutput(int channel) { return outputs[channel]; }
WEB_EXPORT TChar* webText() { return text; }

// As a host activates the plug-in: the defaults, the sample rate, a reset. False for a
// rate the DSP does not run at or a channel count outside 1..webMaxChannels().
WEB_EXPORT bool webStart(int channels, double sampleRate) {
    if (channels < 1 || channels > kMaxChannels || !pluginDspSampleRateUsable(sampleRate)) return false;
    channelCount = channels;
    for (int c = 0; c < channels; ++c) {
        paramLoadDefaults(&dsps[c], given);
        pluginDspSetSampleRate(&dsps[c], static_cast<float>(sampleRate));
        pluginDspReset(&dsps[c]);
    }
    return true;
}

// A normalized value as the processor takes it from a host: mapped, ruled, then given
// to every channel's DSP. A NaN is refused (false).
WEB_EXPORT bool webSetNormalized(int position, double normalized) {
    if (!validPosition(position)) return false;
    const ParameterInDataEntry& entry = paramEntryAt(position);
    double plain = 0.0;
    if (!acceptPlainValue(entry, mapNormalizedToPlain(entry, normalized), &plain)) return false;
    given[position] = static_cast<float>(plain);
    for (int c = 0; c < channelCount; ++c) pluginDspSetParameter(&dsps[c], entry.index, given[position]);
    return true;
}

WEB_EXPORT float webGiven(int position) { return validPosition(position) ? given[position] : 0.0f; }

// The parameter's title and unit as hosts show them, into webText(); its default.
WEB_EXPORT void webTitle(int position) { copyText(parameterInfo[position].title); }
WEB_EXPORT void webUnits(int position) { copyText(parameterInfo[position].units); }
WEB_EXPORT double webDefault(int position) { return parameterInfo[position].defaultNormalizedValue; }

// The plug-in's value text of a normalized value, into webText().
WEB_EXPORT void webFormat(int position, double normalized) {
    formatPlainValue(mapNormalizedToPlain(paramEntryAt(position), normalized), text);
}

// The normalized value of the number in webText(), read and limited as the plug-in reads
// typed text.
WEB_EXPORT double webParse(int position) {
    const ParameterInDataEntry& entry = paramEntryAt(position);
    double plain = 0.0;
    TCharToD(text, &plain);
    return mapPlainToNormalized(entry, clampPlainValue(entry, plain));
}

WEB_EXPORT void webProcess(int n) {
    for (int c = 0; c < channelCount; ++c) {
        const float* in = inputs[c];
        float* out = outputs[c];
        pluginDspProcess(&dsps[c], &in, &out, n);
    }
}

// The first channel's stages now, for the response picture: the smoothed cutoff (Hz)
// and the tangent the all-pass stages work with.
WEB_EXPORT float webCutoff() { return dsps[0].coeffs.lp1.cutoff_smoothed; }
WEB_EXPORT float webTangent() { return dsps[0].coeffs.lp1.warp_tan; }
