// Cost per sample of silence right after loud input, where the decaying filter states would
// pass through denormal numbers, next to the cost of plain silence: under the processor's
// own DenormalGuard (flush-to-zero and denormals-are-zero, as every process call runs) the
// two match, and without it the decay is shown to cost more. The cutoff sits at 20 Hz with
// no sweep, the slowest decay the settings give at 48 kHz.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "per_sample.h"
#include "platform.h"

namespace {

constexpr float kSampleRate = 48000.0f;
// About 21 time constants of the 20 Hz stages: from 1e-35 through the whole denormal range.
constexpr int kTimedSamples = 8192;
constexpr int kBlock = 512;

void startDsp(PluginDsp* dsp) {
    pluginDspInit(dsp);
    pluginDspSetParameter(dsp, pluginDspParamAmount, 0.0f);
    pluginDspSetParameter(dsp, pluginDspParamCenter, 20.0f);
    pluginDspSetSampleRate(dsp, kSampleRate);
    pluginDspReset(dsp);
}

float loudestState(const PluginDsp& dsp) {
    float loudest = 0.0f;
    for (const Lp1State& stage : dsp.state.stage)
        loudest = std::fmax(loudest, std::fmax(std::fabs(stage.out_prev), std::fabs(stage.slope_prev)));
    return loudest;
}

void processSilence(PluginDsp* dsp, std::vector<float>& buffer, int samples) {
    for (int done = 0; done < samples; done += kBlock) {
        float* io = buffer.data();
        pluginDspProcess(dsp, &io, &io, kBlock);
    }
}

// afterLoud: full-scale noise, then untimed silence until every state is below 1e-35.
void silence(benchmark::State& state, bool afterLoud, bool guarded) {
    std::optional<DenormalGuard> guard;
    if (guarded) guard.emplace();
    std::vector<float> buffer(kBlock);
    PluginDsp dsp;
    for (auto _ : state) {
        state.PauseTiming();
        startDsp(&dsp);
        if (afterLoud) {
            uint32_t lcg = 1u;
            for (float& x : buffer) {
                lcg = lcg * 1664525u + 1013904223u;
                x = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;
            }
            float* io = buffer.data();
            pluginDspProcess(&dsp, &io, &io, kBlock);
            while (loudestState(dsp) > 1e-35f) {
                std::fill(buffer.begin(), buffer.end(), 0.0f);
                processSilence(&dsp, buffer, kBlock);
            }
        }
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        state.ResumeTiming();
        processSilence(&dsp, buffer, kTimedSamples);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportTimePerSample(state, static_cast<double>(state.iterations()) * kTimedSamples);
}

void BM_SilenceAfterLoud_AsProcessed(benchmark::State& state) { silence(state, true, true); }
void BM_PlainSilence_AsProcessed(benchmark::State& state) { silence(state, false, true); }
void BM_SilenceAfterLoud_WithoutFlushToZero(benchmark::State& state) { silence(state, true, false); }
void BM_PlainSilence_WithoutFlushToZero(benchmark::State& state) { silence(state, false, false); }

BENCHMARK(BM_SilenceAfterLoud_AsProcessed);
BENCHMARK(BM_PlainSilence_AsProcessed);
BENCHMARK(BM_SilenceAfterLoud_WithoutFlushToZero);
BENCHMARK(BM_PlainSilence_WithoutFlushToZero);

}  // namespace
