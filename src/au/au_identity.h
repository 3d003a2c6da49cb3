// The component's identity: the codes its Info.plist registers and its ClassInfo carries.
#pragma once

#include "au/au_abi.h"

inline constexpr AudioComponentDescription kAuDescription = {fourCharCode("aufx"), fourCharCode("Crvp"),
                                                             fourCharCode("Srvn"), 0, 0};
// The only ClassInfo version there is.
inline constexpr OSType kAuClassInfoVersion = 0;

// The one format of both buses: mono 32-bit float, which for one channel is the same
// interleaved or not; flagged non-interleaved, as hosts expect of an Audio Unit.
constexpr AudioStreamBasicDescription auMonoFormat(double sampleRate) {
    return {sampleRate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
            4,
            1,
            4,
            1,
            32,
            0};
}
