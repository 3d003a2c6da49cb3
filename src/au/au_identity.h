// The component's identity: the codes its Info.plist registers and its ClassInfo carries.
#pragma once

#include "au/au_abi.h"

inline constexpr AudioComponentDescription kAuDescription = {fourCharCode("aufx"), fourCharCode("Crvp"),
                                                             fourCharCode("Srvn"), 0, 0};
// The only ClassInfo version there is.
inline constexpr OSType kAuClassInfoVersion = 0;
