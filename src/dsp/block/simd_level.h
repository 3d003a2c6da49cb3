#pragma once
// The instruction set of the block path's multi-sample arithmetic: the best the CPU
// has, found once as the module loads, or one forced for tests and benchmarks.

#include <atomic>
#include <cstdint>

enum CvSimdLevel : int32_t {
    cv_simd_detect = 0,  // only to cv_phaser_force_simd_level: the best the CPU has
    cv_simd_sse2 = 1,    // x86-64's baseline
    cv_simd_avx2 = 2,
    cv_simd_neon = 3,  // aarch64's baseline, and its only level
};

// The best level the CPU has, asked once as the module loads: on x86-64 AVX2 in the
// CPU and its YMM state saved by the OS (under a hypervisor CPUID traps, which the
// audio thread should not wait for).
extern const CvSimdLevel cv_simd_best_available;
extern std::atomic<int32_t> cv_simd_forced_level;  // cv_simd_detect unless forced

bool cv_phaser_simd_supported(CvSimdLevel level);
// For tests and benchmarks: every later run in the process uses level, which
// must be supported (false, and nothing changes, when it is not).
bool cv_phaser_force_simd_level(CvSimdLevel level);

// The level cv_phaser_run uses now; inline, as every block asks.
inline CvSimdLevel cv_phaser_simd_level() {
    const auto forced = static_cast<CvSimdLevel>(cv_simd_forced_level.load(std::memory_order_relaxed));
    return forced != cv_simd_detect ? forced : cv_simd_best_available;
}
