#include "dsp/block/simd_level.h"

#if defined(__x86_64__)
#include <cpuid.h>
#elif !defined(__aarch64__)
#error "the block path knows x86-64 and aarch64 only"
#endif

namespace {

#if defined(__x86_64__)
// AVX2 in the CPU, and YMM state saved by the OS (OSXSAVE, and XCR0 with XMM
// and YMM enabled). By CPUID itself rather than the compiler's run-time
// library, which not every target links.
bool cpu_has_avx2() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6u) != 0x6u) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
}

constexpr CvSimdLevel kBaseline = cv_simd_sse2;

CvSimdLevel best_level() { return cpu_has_avx2() ? cv_simd_avx2 : kBaseline; }
#else
// Every aarch64 CPU has NEON (Advanced SIMD); the block path needs nothing beyond it.
constexpr CvSimdLevel kBaseline = cv_simd_neon;

CvSimdLevel best_level() { return kBaseline; }
#endif

}  // namespace

const CvSimdLevel cv_simd_best_available = best_level();
std::atomic<int32_t> cv_simd_forced_level{cv_simd_detect};

bool cv_phaser_simd_supported(CvSimdLevel level) {
    switch (level) {
        case cv_simd_detect: return true;
        case cv_simd_sse2: return kBaseline == cv_simd_sse2;
        case cv_simd_avx2: return cv_simd_best_available == cv_simd_avx2;
        case cv_simd_neon: return kBaseline == cv_simd_neon;
    }
    return false;
}

bool cv_phaser_force_simd_level(CvSimdLevel level) {
    if (!cv_phaser_simd_supported(level)) {
        return false;
    }
    cv_simd_forced_level.store(level, std::memory_order_relaxed);
    return true;
}
