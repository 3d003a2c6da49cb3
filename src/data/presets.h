// The factory presets: starting points a user loads by name. Every format's presets
// (VST 3 .vstpreset files, LV2 presets, the web page's menu, the renderer's --preset) are
// made from this one table, so a preset sounds the same wherever it is loaded.
#pragma once

#include <cstddef>

#include "data/params.h"

struct FactoryPreset {
    const char* name;           // short, ASCII: it names files and menu entries
    float values[kParamCount];  // plain values by data index, inside each parameter's range
};

// Rate in Hz, amount in octaves, center in Hz.
inline constexpr FactoryPreset kFactoryPresets[] = {
    {"Default", {1.0f, 2.0f, 1000.0f}},          {"Slow and deep", {0.1f, 3.5f, 800.0f}},
    {"Classic", {0.5f, 2.0f, 1200.0f}},          {"Vibrato", {6.0f, 0.5f, 1500.0f}},
    {"Subtle shimmer", {0.25f, 0.75f, 3000.0f}}, {"Static notch", {0.01f, 0.0f, 700.0f}},
    {"Fast wobble", {4.0f, 1.5f, 900.0f}},       {"Low growl", {0.3f, 1.5f, 180.0f}},
};
inline constexpr std::size_t kFactoryPresetCount = sizeof kFactoryPresets / sizeof kFactoryPresets[0];

// The preset of that exact name, or null.
inline const FactoryPreset* factoryPresetByName(const char* name) {
    for (const FactoryPreset& preset : kFactoryPresets) {
        const char* a = preset.name;
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return &preset;
    }
    return nullptr;
}
