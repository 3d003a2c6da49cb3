#include "macho_libsystem.h"

#include <dlfcn.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include <cmath>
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
            {"_strlen", address(&::strlen)},
            {"_strrchr", address(static_cast<const char* (*)(const char*, int)>(&::strrchr))},
            {"dyld_stub_binder", address(&unreachableStubBinder)},
        };
    }();
    const auto found = kSymbols.find(machoName);
    return found == kSymbols.end() ? nullptr : found->second;
}
