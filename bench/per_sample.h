#pragma once
// The time each sample took, as every benchmark reports it. A rate counter is divided by
// the CPU time and shown with an SI prefix; inverted, it is CPU seconds per sample, which
// the console prints with its unit, "5.26ns", and JSON as seconds.

#include <benchmark/benchmark.h>

inline void reportTimePerSample(benchmark::State& state, double samples) {
    state.counters["time_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
