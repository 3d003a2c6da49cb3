#pragma once
// The instruction set of the block path's multi-sample arithmetic: the best the CPU
// has, found once as the module loads, or one forced for tests and benchmarks.

#include <atomic>
#include <cstdint>

enum CvSimdLevel : int32_t {
    cv_simd_detect = 0,  // only to cv_phaser_force_simd_level: the best the CPU has
    cv_simd_sse2 = 1,
    cv_simd_avx2 = 2,
};

// AVX2 in the CPU and its YMM state saved by the OS, asked once as the module loads:
// under a hypervisor CPUID traps, which the audio thread should not wait for.
extern const bool cv_simd_avx2_available;
extern std::atomic<int32_t> cv_simd_forced_level;  // cv_simd_detect unless forced

bool cv_phaser_simd_supported(CvSimdLevel level);
// For tests and benchmarks: every later run in the process uses level, which
// must be supported (false, and nothing changes, when it is not).
bool cv_phaser_force_simd_level(CvSimdLevel level);

// The level cv_phaser_run uses now; inline, as every block asks.
inline CvSimdLevel cv_phaser_simd_level() {
    const auto forced = static_cast<CvSimdLevel>(cv_simd_forced_level.load(std::memory_order_relaxed));
    if (forced != cv_simd_detect) {
        return forced;
    }
    return cv_simd_avx2_available ? cv_simd_avx2 : cv_simd_sse2;
}
