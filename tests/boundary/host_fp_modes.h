// The floating-point modes a host's audio thread may call in with, for the tests of the
// guard around process and run (platform.h has the register and its flush bits).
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
inline constexpr std::array<FpMode, 4> kHostFlushModes = {
    0, kFpFlushBits, kFpFlushBits & (kFpFlushBits - 1), kFpFlushBits & (~kFpFlushBits + 1)};

// The host's mode with the flush bits and status bits clear, to add a combination to.
inline FpMode hostBaseMode() { return fpModeRead() & ~(kFpFlushBits | kFpStatusBits); }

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
