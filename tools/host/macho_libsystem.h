// The part of macOS's system library that a Mac module may import, as this process's
// glibc provides it: each import is a function of the same meaning and calling convention
// (x86-64 System V on both), or data of the same layout.
#pragma once

#include <string>

// The address an import of the system library (/usr/lib/libSystem.B.dylib) binds to, by
// its Mach-O name (with the leading underscore). Null for a name this stand-in does not
// provide.
void* libSystemSymbol(const std::string& machoName);
