// Cost of pluginDspProcess at 48 kHz per block size, sweeping (defaults) and
// static (amount 0, where the coefficient update is a pair of comparisons).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/plugin_dsp.h"

namespace {

constexpr float kSampleRate = 48000.0f;

void processBlocks(benchmark::State& state, float amount_octaves) {
    const int block = static_cast<int>(state.range(0));
    PluginDsp dsp;
    pluginDspInit(&dsp);
    pluginDspSetParameter(&dsp, pluginDspParamRate, 1.0f);
    pluginDspSetParameter(&dsp, pluginDspParamAmount, amount_octaves);
    pluginDspSetParameter(&dsp, pluginDspParamCenter, 1000.0f);
    pluginDspSetSampleRate(&dsp, kSampleRate);
    pluginDspReset(&dsp);

    // Full-scale noise keeps the filters away from denormals, which the
    // processor flushes anyway.
    std::vector<float> input(static_cast<size_t>(block));
    uint32_t lcg = 1u;
    for (float& x : input) {
        lcg = lcg * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;
    }
    std::vector<float> output(input.size());
    const float* in = input.data();
    float* out = output.data();
    for (auto _ : state) {
        pluginDspProcess(&dsp, &in, &out, block);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    // Both are rates over CPU time, so the console shows them with "s" and
    // "/s"; the numbers are ns per sample and seconds of audio per CPU second.
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void BM_ProcessSweeping(benchmark::State& state) {
    processBlocks(state, 2.0f);
}
void BM_ProcessStatic(benchmark::State& state) {
    processBlocks(state, 0.0f);
}

BENCHMARK(BM_ProcessSweeping)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_ProcessStatic)->Arg(64)->Arg(512)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
