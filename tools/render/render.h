// Runs audio through plug-in instances the way a host does: fixed-size blocks, one mono
// instance per channel, parameter changes delivered inside the blocks. The samples stream
// through a block at a time, so memory does not grow with the length.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "block_instance.h"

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
    // The frames a glide spans: the announced length. -1 when unknown, where only fixed
    // settings can be rendered.
    int64_t frames = -1;
};

// read fills up to the given number of interleaved frames and returns how many, fewer
// only at the end, or -1 on a failure it has reported; write takes them all or returns
// false. progress(done) follows each block.
struct SampleStreams {
    std::function<int64_t(float*, int64_t)> read;
    std::function<bool(const float*, int64_t)> write;
    std::function<void(int64_t)> progress = [](int64_t) {};
};

struct RenderResult {
    bool ok = false;           // false when a read or write failed
    int64_t frames = 0;        // rendered
    double pluginSeconds = 0;  // spent in the plug-in's process calls
};

// One instance per channel, of either format (block_instance.h).
RenderResult renderStream(const std::vector<BlockInstance*>& instances, const RenderSettings& settings,
                          const SampleStreams& streams);
template <class Instance>
RenderResult renderStream(std::vector<std::unique_ptr<Instance>>& instances, const RenderSettings& settings,
                          const SampleStreams& streams) {
    std::vector<BlockInstance*> channels;
    for (auto& instance : instances) channels.push_back(instance.get());
    return renderStream(channels, settings, streams);
}
