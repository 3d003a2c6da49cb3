// The part of macOS's system library that a Mac module may import, as this process's
// glibc provides it: each import is a function of the same meaning and calling convention,
// or data of the same layout. On x86-64 both systems call by System V. On arm64 Apple's
// convention differs from AAPCS64 only where a variadic call (its arguments all on the
// stack) or a va_list (a plain pointer to them) is involved, so no such function is
// provided; x18, which Apple reserves, the module never touches, so glibc may use it as
// it likes.
#pragma once

#include <string>

// The system library, which every Mac module links.
inline constexpr const char* kSystemLibrary = "/usr/lib/libSystem.B.dylib";

// The address an import of the system library (kSystemLibrary) binds to, by its Mach-O
// name (with the leading underscore). Null for a name this stand-in does not provide.
void* libSystemSymbol(const std::string& machoName);
