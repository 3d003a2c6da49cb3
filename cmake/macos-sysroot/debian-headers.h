// Included first in every source of the macOS cross-check build, which compiles against
// Debian's glibc headers.
//
// For clang, glibc's <string.h> declares its C++ overloads
// (strrchr, strchr, memchr...) with assembler names written for Linux, without the
// underscore that Mach-O symbols carry, so they would bind to no symbol of the system
// library. Hiding the clang version for the length of that one header makes it declare
// the plain C functions instead; libstdc++'s <cstring> then adds the overloads itself.
#pragma once

#include <features.h>

#pragma push_macro("__clang_major__")
#undef __clang_major__
#include <string.h>
#pragma pop_macro("__clang_major__")

// Apple's headers bind realpath, in the default compilation mode on x86-64, to the POSIX
// variant that allocates the result when given no buffer; the plain name is the legacy
// one, kept for old binaries.
#include <stdlib.h>
extern "C" char* realpath(const char* __restrict, char* __restrict) noexcept __asm("_realpath$DARWIN_EXTSN");

// Apple's int64_t is long long; glibc's, on a 64-bit machine, is long. clang mangles the
// NEON vector types of an Apple arm64 target only over long long elements (any other
// element type crashes it), so <arm_neon.h> is read here, once, with Apple's 64-bit types.
#if defined(__APPLE__) && defined(__aarch64__)
#include <stdint.h>
#define int64_t long long
#define uint64_t unsigned long long
#include <arm_neon.h>
#undef int64_t
#undef uint64_t
#endif
