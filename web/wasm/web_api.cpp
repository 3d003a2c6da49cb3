// The page's way into the plug-in: the DSP adapter, the parameter table, the value texts
// and the factory presets, reached from the page and the AudioWorklet through these
// exports. Everything lives in static memory, so that no block allocates; the worklet
// reads and writes the buffers in place. One DSP per channel of the sound, as a host runs
// a mono plug-in on a multichannel file. Every index from the page is checked: a bad one
// gets a null buffer, false, NaN or an empty text, and touches nothing.
#include <cmath>
#include <cstdint>

#include "data/params.h"
#include "data/presets.h"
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
bool validChannel(int channel) { return channel >= 0 && channel < kMaxChannels; }
bool validPreset(int preset) { return preset >= 0 && preset < static_cast<int>(kFactoryPresetCount); }

void copyText(const TChar* from) {
    int i = 0;
    for (; from[i] && i < kString128Units - 1; ++i) text[i] = from[i];
    text[i] = 0;
}

void copyAscii(const char* from) {
    int i = 0;
    for (; from[i] && i < kString128Units - 1; ++i) text[i] = static_cast<TChar>(from[i]);
    text[i] = 0;
}

bool emptyText() {
    text[0] = 0;
    return false;
}

}  // namespace

WEB_EXPORT int webParamCount() { return kParamCount; }
WEB_EXPORT int webTextUnits() { return kString128Units; }  // webText()'s size, terminator included
WEB_EXPORT int webMaxChannels() { return kMaxChannels; }
WEB_EXPORT int webBlock() { return kBlock; }
WEB_EXPORT float* webInput(int channel) { return validChannel(channel) ? inputs[channel] : nullptr; }
WEB_EXPORT float* webOutput(int channel) { return validChannel(channel) ? outputs[channel] : nullptr; }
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

WEB_EXPORT float webGiven(int position) { return validPosition(position) ? given[position] : NAN; }

// The parameter's title and unit as hosts show them, into webText(); its default.
WEB_EXPORT bool webTitle(int position) {
    if (!validPosition(position)) return emptyText();
    copyText(parameterInfo[position].title);
    return true;
}
WEB_EXPORT bool webUnits(int position) {
    if (!validPosition(position)) return emptyText();
    copyText(parameterInfo[position].units);
    return true;
}
WEB_EXPORT double webDefault(int position) {
    return validPosition(position) ? parameterInfo[position].defaultNormalizedValue : NAN;
}

// The plug-in's value text of a normalized value, into webText().
WEB_EXPORT bool webFormat(int position, double normalized) {
    if (!validPosition(position)) return emptyText();
    formatPlainValue(mapNormalizedToPlain(paramEntryAt(position), normalized), text);
    return true;
}

// The normalized value of the number in webText(), read and limited as the plug-in reads
// typed text.
WEB_EXPORT double webParse(int position) {
    if (!validPosition(position)) return NAN;
    const ParameterInDataEntry& entry = paramEntryAt(position);
    double plain = 0.0;
    TCharToD(text, &plain);
    return mapPlainToNormalized(entry, clampPlainValue(entry, plain));
}

// The factory presets: a name into webText(), and each value as the normalized value
// that a host's automation of it would carry.
WEB_EXPORT int webPresetCount() { return static_cast<int>(kFactoryPresetCount); }
WEB_EXPORT bool webPresetName(int preset) {
    if (!validPreset(preset)) return emptyText();
    copyAscii(kFactoryPresets[preset].name);
    return true;
}
WEB_EXPORT double webPresetNormalized(int preset, int position) {
    if (!validPreset(preset) || !validPosition(position)) return NAN;
    const ParameterInDataEntry& entry = paramEntryAt(position);
    return mapPlainToNormalized(entry, kFactoryPresets[preset].values[paramDataIndexAt(position)]);
}

// Runs n samples (at most webBlock()) of every channel from webInput to webOutput; false,
// and nothing run, for any other n.
WEB_EXPORT bool webProcess(int n) {
    if (n < 0 || n > kBlock) return false;
    for (int c = 0; c < channelCount; ++c) {
        const float* in = inputs[c];
        float* out = outputs[c];
        pluginDspProcess(&dsps[c], &in, &out, n);
    }
    return true;
}

// The first channel's stages now, for the response picture: the cutoff (Hz) they work
// at, the smoothed cutoff up to where the tangent's argument stops growing (0.499 of the
// sample rate), and that tangent.
WEB_EXPORT float webCutoff() {
    const Lp1Coeffs& lp1 = dsps[0].coeffs.lp1;
    const float highest = cv_lp1_tan_arg_max / lp1.pi_div_fs;
    return lp1.cutoff_smoothed < highest ? lp1.cutoff_smoothed : highest;
}
WEB_EXPORT float webTangent() { return dsps[0].coeffs.lp1.warp_tan; }
