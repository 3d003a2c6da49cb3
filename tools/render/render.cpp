/*
 * Pulls interleaved audio a block at a time, splits it by channel, runs each channel through its
 * own instance and writes the result back interleaved. One set of parameter changes is built for a
 * block and handed to each channel alike. A failed read or write returns early with ok still
 * false, and frames then counts what was written before it.
 */
#include "render.h"

#include <algorithm>
#include <chrono>

#include "host_objects.h"

namespace {

// Held at the last frame, so input longer than announced stays at s.to. With from 0, to 1 and 5
// frames, frame 2 gives 0.5 and frame 4 or later gives 1.
double valueAt(const ParameterSchedule& s, int64_t frame, int64_t frames) {
    if (s.from == s.to || frames <= 1) return s.from;
    return s.from +
           (s.to - s.from) * static_cast<double>(std::min(frame, frames - 1)) / static_cast<double>(frames - 1);
}

}  // namespace

RenderResult renderStream(const std::vector<BlockInstance*>& instances, const RenderSettings& settings,
                          const SampleStreams& streams) {
    const auto channels = static_cast<int64_t>(instances.size());
    const int32_t block = settings.blockSamples;
    std::vector<float> in(static_cast<size_t>(block * channels)), out(in.size());
    std::vector<float> inBlock(static_cast<size_t>(block)), outBlock(inBlock.size());
    // Sized once, before the loop: changes keeps pointers to these elements, which a resize would
    // move.
    std::vector<ParamQueue> queues(settings.schedules.size());
    RenderResult result;

    for (int64_t start = 0;; start += block) {
        const int64_t got = streams.read(in.data(), block);
        if (got < 0) return result;
        if (got == 0) break;
        const auto n = static_cast<int32_t>(got);
        // As a DAW does: the value in force at the block's first sample (first block only,
        // or while gliding), and the value at its last sample, which governs the next.
        ParameterChangesList changes;
        for (size_t q = 0; q < queues.size(); ++q) {
            const ParameterSchedule& s = settings.schedules[q];
            queues[q].id = s.id;
            queues[q].points.clear();
            if (start == 0) queues[q].points.emplace_back(0, valueAt(s, 0, settings.frames));
            // With blocks of 512, the second block's point sits at offset 511 and holds the value
            // for frame 1023.
            if (s.from != s.to && n > 1)
                queues[q].points.emplace_back(n - 1, valueAt(s, start + n - 1, settings.frames));
            if (!queues[q].points.empty()) changes.queues.push_back(&queues[q]);
        }
        for (int64_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < n; ++i) inBlock[static_cast<size_t>(i)] = in[static_cast<size_t>(i * channels + c)];
            // The clock runs around process alone, so the copying between layouts is not counted;
            // the times of the channels add up.
            const auto begin = std::chrono::steady_clock::now();
            instances[static_cast<size_t>(c)]->process(inBlock.data(), outBlock.data(), n, changes.changes());
            result.pluginSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            for (int32_t i = 0; i < n; ++i)
                out[static_cast<size_t>(i * channels + c)] = outBlock[static_cast<size_t>(i)];
        }
        if (!streams.write(out.data(), n)) return result;
        result.frames += n;
        streams.progress(result.frames);
        // 1000 frames in blocks of 512 end here, after a block of 488; 1024 frames end at the
        // empty read above.
        if (n < block) break;
    }
    // The controller shows what the processor ended with, as a host's panel would.
    for (const ParameterSchedule& s : settings.schedules)
        for (auto& instance : instances) instance->setControllerValue(s.id, s.to);
    result.ok = true;
    return result;
}
