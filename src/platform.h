// Every difference between the target systems lives here (and in platform.cpp and the
// entry points of vst3/module.cpp): identifier layout, result-code values, export
// attribute, thread yield, the alignment a large frame keeps and the floating-point mode
// of the audio thread.
#pragma once

#include <cstdint>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#if defined(_WIN32)
inline constexpr bool kComLayout = true;  // HRESULT values, GUID byte order
#define MODULE_EXPORT extern "C" __declspec(dllexport)
// Exported by the Linux and macOS modules only: the DLL exports just its entry and the factory.
#define POSIX_MODULE_EXPORT extern "C"
#else
inline constexpr bool kComLayout = false;
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#define POSIX_MODULE_EXPORT MODULE_EXPORT
#endif

// Gives up the rest of the time slice while a state call waits for the audio thread.
void platformYield();

// The largest alignment a local variable of a frame larger than a page may ask for.
// clang-14 builds such a frame for Windows on ARM64 through __chkstk and then drops its
// realignment: the frame keeps the ABI's 16 bytes while the code computes addresses as
// if the larger alignment held, and writes beside its variables.
#if defined(_WIN32) && defined(__aarch64__) && defined(__clang__)
inline constexpr unsigned kLargeFrameAlignMax = 16;
#else
inline constexpr unsigned kLargeFrameAlignMax = 4096;
#endif

// WebAssembly has no floating-point mode: its build flushes in software (web/wasm).
#if !defined(__wasm32__)
// The calling thread's floating-point mode: MXCSR on x86-64, FPCR on aarch64. The
// flush bits are flush-to-zero (bit 15) with denormals-are-zero (bit 6) on x86-64, and
// FZ (bit 24) on aarch64, which flushes denormal inputs and results alike, as the two
// x86-64 bits together. The rounding bits are RC (bits 13 and 14) and RMode (bits 22 and
// 23), both clear for round-to-nearest, the mode the DSP's bits are defined in.
// "memory": no sample load or store moves across a write.
#if defined(__x86_64__)
using FpMode = uint32_t;
inline constexpr FpMode kFpFlushBits = 0x8040;
inline constexpr FpMode kFpRoundingBits = 0x6000;
inline FpMode fpModeRead() { return _mm_getcsr(); }
inline void fpModeWrite(FpMode mode) { _mm_setcsr(mode); }
#elif defined(__aarch64__)
using FpMode = uint64_t;
inline constexpr FpMode kFpFlushBits = FpMode{1} << 24;
inline constexpr FpMode kFpRoundingBits = FpMode{3} << 22;
inline FpMode fpModeRead() {
    FpMode mode;
    __asm__ volatile("mrs %0, fpcr" : "=r"(mode) : : "memory");
    return mode;
}
inline void fpModeWrite(FpMode mode) { __asm__ volatile("msr fpcr, %0" : : "r"(mode) : "memory"); }
#else
#error "the floating-point mode is known for x86-64 and aarch64 only"
#endif

// A floating-point mode for the lifetime of the guard: the bits of kOwnBits as kMode has
// them, whatever the host's thread had. Only those bits are given back, so exception flags
// raised inside stay (aarch64 keeps those in FPSR, which nothing here touches). A write of
// the mode costs far more than a read, and many hosts run their threads in the mode
// already: then nothing is written at all, otherwise once each way.
template <FpMode kOwnBits, FpMode kMode>
class FpModeGuard {
public:
    FpModeGuard() {
        const FpMode mode = fpModeRead();
        saved_ = mode & kOwnBits;
        if (saved_ != kMode) fpModeWrite((mode & ~kOwnBits) | kMode);
    }
    ~FpModeGuard() {
        if (saved_ != kMode) fpModeWrite((fpModeRead() & ~kOwnBits) | saved_);
    }
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

private:
    FpMode saved_;
};

// The DSP's mode: the flush bits set and round-to-nearest (rounding bits clear).
using DenormalGuard = FpModeGuard<kFpFlushBits | kFpRoundingBits, kFpFlushBits>;

// A host's double as the DSP's float, rounded to nearest and never flushed, whatever the
// calling thread's mode: for the values that the set-up and the state calls narrow on the
// host's threads, so that a value in range, a denormal one too, is kept as given (the
// DSP's own arithmetic flushes). The empty statements pin the conversion between the
// guard's two writes.
inline float dspFloat(double value) {
    const FpModeGuard<kFpFlushBits | kFpRoundingBits, 0> toNearest;
    __asm__ volatile("" : "+m"(value));
    float narrowed = static_cast<float>(value);
    __asm__ volatile("" : "+m"(narrowed));
    return narrowed;
}
#endif
