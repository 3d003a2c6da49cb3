// Entry and exit per system, the entry count, and the two paths found on first entry.
#include "module.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factory.h"
#include "platform.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <limits.h>
#  include <sched.h>
#endif

namespace {

// Entries not yet matched by an exit. Both paths below are set while it is above zero and null
// while it is zero, so entry raises it only once both are in place.
int32_t refs = 0;
// Heap strings owned here and freed by the last exit.
char* bindir = nullptr;
char* datadir = nullptr;

bool vstExit() {
    if (refs == 0) return false;  // an exit with no entry to match leaves the count alone
    // After two entries the first exit takes the count from 2 to 1 and leaves here, with the paths
    // still in use.
    if (--refs != 0) return true;
    std::free(bindir);
    std::free(datadir);
    // Nulled so that the getters never hand out freed memory and a later entry starts afresh.
    bindir = nullptr;
    datadir = nullptr;
    return false;
}

// Cuts path at its last separator; false, with path unchanged, when there is none.
bool cutAtLast(char* path, char separator) {
    char* at = std::strrchr(path, separator);
    if (!at) return false;
    *at = 0;
    return true;
}

#if !defined(_WIN32)
__attribute__((format(printf, 1, 2))) char* x_asprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up the first argument list, so the formatting pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char* out = n < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (out) std::vsprintf(out, format, again);
    va_end(again);
    return out;
}

bool posixEntry() {
    if (refs != 0) {
        ++refs;
        return true;
    }
    // Looking up a function of this module yields the module's own file, not the host program's.
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&vstExit), &info) || !info.dli_fname) return false;
    // Resolves symbolic links, so Resources is sought beside the real file; the buffer is malloc'd
    // and freed below on success and failure alike.
    char* path = realpath(info.dli_fname, nullptr);
    if (!path) return false;
    // For /p/Contents/bin/m.so the first cut gives bindir /p/Contents/bin, the second datadir
    // /p/Contents/Resources.
    bool ok = false;
    // A module directly under the root has no parent directory to find Resources in.
    if (cutAtLast(path, '/') && (bindir = strdup(path)) != nullptr) {
        if (cutAtLast(path, '/') && (datadir = x_asprintf("%s/Resources", path)) != nullptr) {
            ok = true;
        } else {
            // A failed entry holds nothing, so the next one can try again from the start.
            std::free(bindir);
            bindir = nullptr;
        }
    }
    std::free(path);
    if (ok) ++refs;
    return ok;
}
#endif

}  // namespace

// Borrowed by the caller: null before the first entry, gone after the last exit.
const char* moduleBinDir() { return bindir; }
const char* moduleDataDir() { return datadir; }

MODULE_EXPORT IPluginFactory3* GetPluginFactory() { return &factory; }

#if defined(_WIN32)

void platformYield() { SwitchToThread(); }

MODULE_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Windows also sends a detach after a refused attach; the count is then zero and vstExit
    // changes nothing.
    if (reason == DLL_PROCESS_DETACH) {
        vstExit();
        return TRUE;
    }
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    if (refs != 0) {
        ++refs;
        return TRUE;
    }
    // The address of a variable in this module identifies it, and the flag leaves its load count
    // alone, so no handle has to be released.
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&bindir), &self))
        return FALSE;
    char path[MAX_PATH];
    if (GetModuleFileNameA(self, path, MAX_PATH) == 0) return FALSE;
    path[MAX_PATH - 1] = 0;  // a cut path may come back unterminated on older systems
    if (!cutAtLast(path, '\\')) return FALSE;
    bindir = static_cast<char*>(std::malloc(std::strlen(path) + 1));
    if (!bindir) return FALSE;
    std::strcpy(bindir, path);
    // The 11 extra bytes are the 10 characters of \Resources and the terminator.
    if (!cutAtLast(path, '\\') ||
        (datadir = static_cast<char*>(std::malloc(std::strlen(path) + 11))) == nullptr) {
        std::free(bindir);
        bindir = nullptr;
        return FALSE;
    }
    std::sprintf(datadir, "%s%s", path, "\\Resources");
    ++refs;
    return TRUE;
}

#else

void platformYield() { sched_yield(); }

#  if defined(__APPLE__)
MODULE_EXPORT bool bundleEntry(void*) { return posixEntry(); }
MODULE_EXPORT bool bundleExit() { return vstExit(); }
#  else
MODULE_EXPORT bool ModuleEntry(void*) { return posixEntry(); }
MODULE_EXPORT bool ModuleExit() { return vstExit(); }
#  endif

#endif
