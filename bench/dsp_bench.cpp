// Cost of the phaser at 48 kHz per block size: pluginDspProcess (the block
// path, at each SIMD level the CPU has) against the tick-by-tick definition,
// sweeping (defaults) and static (amount 0, where the coefficients stay put).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "per_sample.h"

namespace {

constexpr float kSampleRate = 48000.0f;

// The per-sample definition, or the block path at a SIMD level.
enum class Path : int32_t {
    kPerSample = cv_simd_detect,
    kBlockSse2 = cv_simd_sse2,
    kBlockAvx2 = cv_simd_avx2,
    kBlockNeon = cv_simd_neon,
};

void processBlocks(benchmark::State& state, Path path, float amount_octaves) {
    const int block = static_cast<int>(state.range(0));
    if (path != Path::kPerSample && !cv_phaser_force_simd_level(static_cast<CvSimdLevel>(path))) {
        state.SkipWithError("the CPU lacks this SIMD level");
        return;
    }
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
        if (path == Path::kPerSample) {
            cv_phaser_run_per_sample(&dsp.coeffs, &dsp.state, in, out, block);
        } else {
            pluginDspProcess(&dsp, &in, &out, block);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    cv_phaser_force_simd_level(cv_simd_detect);
    const double samples = static_cast<double>(state.iterations()) * block;
    reportTimePerSample(state, samples);
    // Seconds of audio per CPU second: the realtime factor, shown as "/s".
    state.counters["audio_seconds"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void BM_PerSampleSweeping(benchmark::State& state) { processBlocks(state, Path::kPerSample, 2.0f); }
void BM_PerSampleStatic(benchmark::State& state) { processBlocks(state, Path::kPerSample, 0.0f); }
#if defined(__x86_64__)
void BM_BlockSse2Sweeping(benchmark::State& state) { processBlocks(state, Path::kBlockSse2, 2.0f); }
void BM_BlockAvx2Sweeping(benchmark::State& state) { processBlocks(state, Path::kBlockAvx2, 2.0f); }
// Fixed coefficients need no lanes of samples, but AVX's instruction forms
// still matter.
void BM_BlockSse2Static(benchmark::State& state) { processBlocks(state, Path::kBlockSse2, 0.0f); }
void BM_BlockAvx2Static(benchmark::State& state) { processBlocks(state, Path::kBlockAvx2, 0.0f); }
#else
void BM_BlockNeonSweeping(benchmark::State& state) { processBlocks(state, Path::kBlockNeon, 2.0f); }
void BM_BlockNeonStatic(benchmark::State& state) { processBlocks(state, Path::kBlockNeon, 0.0f); }
#endif

BENCHMARK(BM_PerSampleSweeping)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_PerSampleStatic)->Arg(64)->Arg(512)->Arg(4096);
#if defined(__x86_64__)
BENCHMARK(BM_BlockSse2Sweeping)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_BlockAvx2Sweeping)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_BlockSse2Static)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_BlockAvx2Static)->Arg(64)->Arg(512)->Arg(4096);
#else
BENCHMARK(BM_BlockNeonSweeping)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_BlockNeonStatic)->Arg(64)->Arg(512)->Arg(4096);
#endif

}  // namespace

BENCHMARK_MAIN();
