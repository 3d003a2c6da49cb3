#include "dsp/simd_level.h"

#include <cpuid.h>

namespace {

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

}  // namespace

const bool cv_simd_avx2_available = cpu_has_avx2();
std::atomic<int32_t> cv_simd_forced_level{cv_simd_detect};

bool cv_phaser_simd_supported(CvSimdLevel level) {
    switch (level) {
    case cv_simd_detect:
    case cv_simd_sse2:
        return true;
    case cv_simd_avx2:
        return cv_simd_avx2_available;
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
