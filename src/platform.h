// Every difference between the target systems lives here (and in the entry points of
// module.cpp): identifier layout, result-code values, export attribute, thread yield and
// the floating-point mode of the audio thread.
#pragma once

#include <cstdint>
#if !defined(__wasm32__)
#  include <xmmintrin.h>
#endif

#if defined(_WIN32)
inline constexpr bool kComLayout = true;  // HRESULT values, GUID byte order
#  define MODULE_EXPORT extern "C" __declspec(dllexport)
// Exported by the Linux and macOS modules only: the DLL exports just its entry and the factory.
#  define POSIX_MODULE_EXPORT extern "C"
#else
inline constexpr bool kComLayout = false;
#  define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#  define POSIX_MODULE_EXPORT MODULE_EXPORT
#endif

// Gives up the rest of the time slice while a state call waits for the audio thread.
void platformYield();

// WebAssembly has no floating-point mode: its build flushes in software (web/wasm).
#if !defined(__wasm32__)
// Flush-to-zero (MXCSR bit 15) and denormals-are-zero (bit 6) for the lifetime of the
// guard; only those two bits are given back, so exception flags raised inside stay. A
// write of MXCSR costs far more than a read, and many hosts run their audio thread with
// both bits set already: then nothing is written at all, otherwise once each way.
class DenormalGuard {
public:
    static constexpr uint32_t kFlushToZero = 0x8000;
    static constexpr uint32_t kDenormalsAreZero = 0x40;
    static constexpr uint32_t kBoth = kFlushToZero | kDenormalsAreZero;

    DenormalGuard() {
        const uint32_t mxcsr = _mm_getcsr();
        saved_ = mxcsr & kBoth;
        if (saved_ != kBoth) _mm_setcsr(mxcsr | kBoth);
    }
    ~DenormalGuard() {
        if (saved_ != kBoth) _mm_setcsr((_mm_getcsr() & ~kBoth) | saved_);
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    uint32_t saved_;
};
#endif
