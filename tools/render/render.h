// Runs audio through plug-in instances the way a host does: fixed-size blocks, one mono
// instance per channel, parameter changes delivered inside the blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio_file.h"
#include "plugin_instance.h"

// A parameter's normalized value over the render: fixed when from == to, else a straight
// glide from the first sample to the last.
struct ParameterSchedule {
    ParamID id;
    double from;
    double to;
};

struct RenderSettings {
    int32_t blockSamples = 512;
    std::vector<ParameterSchedule> schedules;
};

// progress(done, total) is called after each block. Returns the seconds spent in the
// plug-in's process calls.
double renderAudio(std::vector<std::unique_ptr<PluginInstance>>& instances, const RenderSettings& settings,
                   const Audio& in, Audio* out, const std::function<void(int64_t, int64_t)>& progress);
