// The floating-point modes a host's audio thread may call in with, for the tests of the
// guard around process and run (platform.h has the register, its flush and rounding bits).
#pragma once

#include <array>

#include "platform.h"

// Bits the hardware itself sets as it computes: x86-64's exception flags. aarch64 keeps
// them in FPSR, apart from FPCR.
#if defined(__x86_64__)
inline constexpr FpMode kFpStatusBits = 0x3f;
#else
inline constexpr FpMode kFpStatusBits = 0;
#endif

// Every combination of the flush bits: none, all, and (x86-64, with two) each alone;
// aarch64's one bit makes the last two repeat the first two.
inline constexpr std::array<FpMode, 4> kHostFlushModes = {0, kFpFlushBits, kFpFlushBits&(kFpFlushBits - 1),
                                                          kFpFlushBits&(~kFpFlushBits + 1)};

// The four rounding modes, to nearest first, then down, up and toward zero.
struct HostRounding {
    const char* name;
    FpMode bits;
};
#if defined(__x86_64__)
inline constexpr std::array<HostRounding, 4> kHostRoundingModes = {
    {{"to nearest", 0}, {"down", 0x2000}, {"up", 0x4000}, {"toward zero", 0x6000}}};
#else
inline constexpr std::array<HostRounding, 4> kHostRoundingModes = {
    {{"to nearest", 0}, {"down", FpMode{2} << 22}, {"up", FpMode{1} << 22}, {"toward zero", FpMode{3} << 22}}};
#endif

// The host's mode with the flush, rounding and status bits clear (to nearest), to add a
// combination to.
inline FpMode hostBaseMode() { return fpModeRead() & ~(kFpFlushBits | kFpRoundingBits | kFpStatusBits); }

// Runs body under mode and gives back the mode found after it; the thread's own mode
// is restored.
template <class Body>
FpMode runUnderMode(FpMode mode, Body body) {
    const FpMode host = fpModeRead();
    fpModeWrite(mode);
    body();
    const FpMode after = fpModeRead();
    fpModeWrite(host);
    return after;
}
