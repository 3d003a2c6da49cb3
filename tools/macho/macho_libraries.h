// The libraries a Mac module may link, by install name, each stood in for by functions of
// this process: the system library always (macho_libsystem.h); any other only once a host
// registers a stand-in for it (the Audio Unit host's CoreFoundation and AudioToolbox,
// tools/auhost). An image that links a library with no stand-in does not load, and names it.
#pragma once

#include <string>

// The address an import of the library binds to, by its Mach-O name (with the leading
// underscore); null for a name the stand-in does not provide.
using StandInLookup = void* (*)(const std::string& machoName);

// Adds the stand-in for installName, or replaces the one there; images opened afterwards
// bind to it.
void standInRegister(const std::string& installName, StandInLookup lookup);
// The stand-in for that library, or null.
StandInLookup standInFor(const std::string& installName);
// Every library stood in for, for messages: "A only", "A, B only".
std::string standInNames();
