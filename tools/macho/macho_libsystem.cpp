#include "macho_libsystem.h"

#include <dlfcn.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <map>

#include "macho_loaded_images.h"

// glibc's own, which the stack-protector code of a Mac module calls on a smashed stack.
extern "C" [[noreturn]] void __stack_chk_fail();

namespace {

// libSystem's guard is an array of words of which compiled code reads the first; glibc
// keeps its own in thread data, where Mac code does not look. Random, with a zero low byte
// so that a runaway string copy cannot reproduce it, as glibc makes its own.
uintptr_t stackGuard[8];

void fillStackGuard() {
    if (getrandom(stackGuard, sizeof stackGuard, 0) != static_cast<ssize_t>(sizeof stackGuard)) {
        // No entropy to be had: a fixed guard still catches a plain overrun.
        for (uintptr_t& word : stackGuard) word = 0x2f8a3c5d9e1b4700u;
    }
    stackGuard[0] &= ~static_cast<uintptr_t>(0xff);
}

// dyld answers for its own images; everything else is glibc's.
int macDladdr(const void* address, Dl_info* info) {
    if (loaded_images::describe(address, info)) return 1;
    return dladdr(address, info);
}

// Every lazy pointer is bound at load, so the binder is reached only by a loader fault.
[[noreturn]] void unreachableStubBinder() {
    fputs("dyld_stub_binder reached: a lazy pointer of a Mac module was left unbound\n", stderr);
    abort();
}

#if defined(__aarch64__)
// Apple's arm64 va_list points to the variadic arguments, each in an 8-byte stack slot.
// AAPCS64's is a record of two register save areas and the stack (its layout fixed by the
// ABI, its fields hidden by GCC): with both areas used up (offsets 0) every argument comes
// from the stack pointer, which is Apple's list. (A long double, 8 bytes there and 16 here,
// would still differ: the module formats none.)
struct Aapcs64VaList {
    void* stack;
    void* generalTop;
    void* vectorTop;
    int32_t generalOffset;
    int32_t vectorOffset;
};
static_assert(sizeof(Aapcs64VaList) == sizeof(va_list));

using AppleVaList = char*;

va_list aapcs64List(AppleVaList arguments) {
    const Aapcs64VaList record{arguments, nullptr, nullptr, 0, 0};
    va_list list;
    memcpy(&list, &record, sizeof list);
    return list;
}

int macVsnprintf(char* out, size_t size, const char* format, AppleVaList arguments) {
    return vsnprintf(out, size, format, aapcs64List(arguments));
}

int macVsprintf(char* out, const char* format, AppleVaList arguments) {
    return vsprintf(out, format, aapcs64List(arguments));
}
#endif

template <class F>
void* address(F* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

void* libSystemSymbol(const std::string& machoName) {
    static const std::map<std::string, void*> kSymbols = [] {
        fillStackGuard();
        return std::map<std::string, void*>{
            {"___bzero", address(&::bzero)},  // x86-64 code's name
            {"_bzero", address(&::bzero)},    // arm64 code's
            {"___stack_chk_fail", address(&::__stack_chk_fail)},
            {"___stack_chk_guard", stackGuard},
            {"_dladdr", address(&macDladdr)},
            {"_exp", address(static_cast<double (*)(double)>(&::exp))},
            {"_free", address(&::free)},
            {"_log", address(static_cast<double (*)(double)>(&::log))},
            {"_malloc", address(&::malloc)},
            {"_memcpy", address(&::memcpy)},
            // The POSIX realpath, which allocates the result when given no buffer, is this
            // variant in Apple's headers; the plain name is the legacy one.
            {"_realpath$DARWIN_EXTSN", address(&::realpath)},
            {"_sched_yield", address(&::sched_yield)},
            {"_strdup", address(&::strdup)},
            {"_strlen", address(&::strlen)},
            {"_strrchr", address(static_cast<const char* (*)(const char*, int)>(&::strrchr))},
#if defined(__aarch64__)
            {"_vsnprintf", address(&macVsnprintf)},
            {"_vsprintf", address(&macVsprintf)},
#else
            {"_vsnprintf", address(&::vsnprintf)},
            {"_vsprintf", address(&::vsprintf)},
#endif
            {"dyld_stub_binder", address(&unreachableStubBinder)},
        };
    }();
    const auto found = kSymbols.find(machoName);
    return found == kSymbols.end() ? nullptr : found->second;
}
