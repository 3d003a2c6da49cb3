#include "render.h"

#include <chrono>

namespace {

double valueAt(const ParameterSchedule& s, int64_t frame, int64_t frames) {
    if (s.from == s.to || frames <= 1) return s.from;
    return s.from + (s.to - s.from) * static_cast<double>(frame) / static_cast<double>(frames - 1);
}

}  // namespace

double renderAudio(std::vector<std::unique_ptr<PluginInstance>>& instances, const RenderSettings& settings,
                   const Audio& in, Audio* out, const std::function<void(int64_t, int64_t)>& progress) {
    const int channels = in.channels;
    const int64_t frames = in.frames();
    out->sampleRate = in.sampleRate;
    out->channels = channels;
    out->interleaved.assign(in.interleaved.size(), 0.0f);

    const auto block = static_cast<size_t>(settings.blockSamples);
    std::vector<float> inBlock(block), outBlock(block);
    std::vector<ParamQueue> queues(settings.schedules.size());
    double pluginSeconds = 0.0;

    for (int64_t start = 0; start < frames; start += settings.blockSamples) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(settings.blockSamples, frames - start));
        // As a DAW does: the value in force at the block's first sample (first block only,
        // or while gliding), and the value at its last sample, which governs the next.
        ParameterChangesList changes;
        for (size_t q = 0; q < queues.size(); ++q) {
            const ParameterSchedule& s = settings.schedules[q];
            queues[q].id = s.id;
            queues[q].points.clear();
            if (start == 0) queues[q].points.emplace_back(0, valueAt(s, 0, frames));
            if (s.from != s.to && n > 1) queues[q].points.emplace_back(n - 1, valueAt(s, start + n - 1, frames));
            if (!queues[q].points.empty()) changes.queues.push_back(&queues[q]);
        }
        for (int c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < n; ++i)
                inBlock[static_cast<size_t>(i)] = in.interleaved[static_cast<size_t>((start + i) * channels + c)];
            const auto begin = std::chrono::steady_clock::now();
            instances[static_cast<size_t>(c)]->process(inBlock.data(), outBlock.data(), n, changes.changes());
            pluginSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            for (int32_t i = 0; i < n; ++i)
                out->interleaved[static_cast<size_t>((start + i) * channels + c)] = outBlock[static_cast<size_t>(i)];
        }
        progress(start + n, frames);
    }
    // The controller shows what the processor ended with, as a host's panel would.
    for (const ParameterSchedule& s : settings.schedules)
        for (auto& instance : instances) instance->setControllerValue(s.id, s.to);
    return pluginSeconds;
}
