#pragma once
// PluginDsp: the phaser as the processor holds it, embedded by value. Needs no
// memory outside its own record; no lock (the processor's calls never overlap).
//
// Two naming styles meet here, one per side. The fronts and the rules they share
// (src/vst3, src/lv2, src/data, this adapter) are camelCase, as the plug-in API names its
// records and slots, so that a slot and the function behind it read alike (process,
// pluginProcess). The DSP modules of src/dsp are C-style snake_case, each function
// cv_<module>_<operation> with its records <Module>Coeffs (settings and what is derived
// from them) and <Module>State (signal history): the cv_ prefix keeps the DSP's free
// functions and constants apart from the host's and the C library's in the one global
// namespace the module shares with them. Members marked "kept on purpose" are stored by
// their record's operations but read by none; the reason is on each.

#include <cstdint>

#include "dsp/block/phaser_block.h"

struct PluginDsp {
    PhaserCoeffs coeffs;
    PhaserState state;
};

// DSP parameter indices: the index member of the parameter table entries.
inline constexpr uint64_t pluginDspParamRate = 0;    // Hz
inline constexpr uint64_t pluginDspParamAmount = 1;  // octaves
inline constexpr uint64_t pluginDspParamCenter = 2;  // Hz

// Settings only; unusable for processing until set sample rate and reset ran.
void pluginDspInit(PluginDsp* dsp);
// The sample rates the DSP runs at, 1 Hz to the largest float. Outside them (zero,
// negative, NaN, infinite, beyond a float, or so tiny that the sample period overflows
// the sweep) every sample would be NaN; no audio rate is below 1 Hz.
bool pluginDspSampleRateUsable(double sampleRate);
// At every activation, before pluginDspReset.
void pluginDspSetSampleRate(PluginDsp* dsp, float sampleRate);
// LFO to phase 0, smoothed cutoff onto center, stage histories cleared.
void pluginDspReset(PluginDsp* dsp);
// Stores value unchanged (no clamping); an unknown index does nothing. Amount
// and center act from the next sample, rate from the next pluginDspProcess.
void pluginDspSetParameter(PluginDsp* dsp, uint64_t index, float value);
// Reads inputs[0], writes outputs[0]; they may be the same buffer. n may be 0
// (a pending rate change is still applied); n < 0 touches no buffer. A block
// that leaves the stage memory non-finite clears it (cv_phaser_recover): the
// next block's output is finite again.
void pluginDspProcess(PluginDsp* dsp, const float* const* inputs, float* const* outputs, int32_t n);
