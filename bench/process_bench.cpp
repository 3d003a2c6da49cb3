// Cost of the whole process call of the loaded module, 48 kHz, per block size: the
// bundle of this build through the platform loader and the host objects, as a host
// calls it. Sweeping (amount 2) and static (amount 0) with the host's list of changes
// empty, and sweeping under each automation of module_process.h.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "module_process.h"
#include "per_sample.h"

namespace {

void processCalls(benchmark::State& state, double amountOctaves, Automation automation) {
    const int block = static_cast<int>(state.range(0));
    std::string error;
    const std::unique_ptr<ModuleProcess> module = ModuleProcess::open(amountOctaves, block, &error);
    if (!module) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<float> input(static_cast<size_t>(block));
    fillBenchNoise(input.data(), input.size());
    std::vector<float> output(input.size());
    for (auto _ : state) {
        module->process(input.data(), output.data(), block, automation);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    reportTimePerSample(state, samples);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
}

void BM_ProcessSweeping(benchmark::State& state) { processCalls(state, 2.0, Automation::none); }
void BM_ProcessStatic(benchmark::State& state) { processCalls(state, 0.0, Automation::none); }
// Sweeping, the second argument an index into kAutomations (module_process.h).
void BM_ProcessAutomated(benchmark::State& state) {
    const Automation automation = kAutomations[state.range(1)];
    state.SetLabel(automationName(automation));
    processCalls(state, 2.0, automation);
}

#define MIRELINE_BLOCK_SIZES Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Arg(4096)
BENCHMARK(BM_ProcessSweeping)->MIRELINE_BLOCK_SIZES;
BENCHMARK(BM_ProcessStatic)->MIRELINE_BLOCK_SIZES;
BENCHMARK(BM_ProcessAutomated)->ArgsProduct({{32, 64, 512, 4096}, {1, 2, 3, 4, 5}});

}  // namespace
