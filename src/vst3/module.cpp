// Entry and exit per system, the entry count, and the two paths found on first entry.
#include "module.h"

#include <cstdlib>
#include <cstring>

#include "factory.h"
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

int32_t refs = 0;
char* bindir = nullptr;
char* datadir = nullptr;

bool vstExit() {
    if (refs == 0) return false;  // an exit with no entry to match leaves the count alone
    if (--refs != 0) return true;
    std::free(bindir);
    std::free(datadir);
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

// text, then suffix, in memory of its own; null when there is none.
char* joined(const char* text, const char* suffix) {
    const size_t textBytes = std::strlen(text);
    const size_t suffixBytes = std::strlen(suffix) + 1;
    auto* out = static_cast<char*>(std::malloc(textBytes + suffixBytes));
    if (!out) return nullptr;
    std::memcpy(out, text, textBytes);
    std::memcpy(out + textBytes, suffix, suffixBytes);
    return out;
}

// moduleFilePath: the module file's own path, in memory the caller frees; null when it
// cannot be found.
#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr char kResources[] = "\\Resources";

char* moduleFilePath() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&bindir), &self))
        return nullptr;
    auto* path = static_cast<char*>(std::malloc(MAX_PATH));
    if (!path) return nullptr;
    if (GetModuleFileNameA(self, path, MAX_PATH) == 0) {
        std::free(path);
        return nullptr;
    }
    path[MAX_PATH - 1] = 0;  // older systems leave a truncated path unterminated
    return path;
}
#else
constexpr char kSeparator = '/';
constexpr char kResources[] = "/Resources";

char* moduleFilePath() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&vstExit), &info) || !info.dli_fname) return nullptr;
    return realpath(info.dli_fname, nullptr);
}
#endif

// The first entry finds the two paths from the module file's own: bindir its folder,
// datadir the Resources folder beside that one. Without both the entry fails and counts
// nothing; every later entry only counts.
bool moduleEntry() {
    if (refs != 0) {
        ++refs;
        return true;
    }
    char* path = moduleFilePath();
    if (!path) return false;
    // A module directly under the root has no parent folder to find Resources in.
    const bool found = cutAtLast(path, kSeparator) && (bindir = joined(path, "")) != nullptr &&
                       cutAtLast(path, kSeparator) && (datadir = joined(path, kResources)) != nullptr;
    std::free(path);
    if (!found) {
        std::free(bindir);
        bindir = nullptr;
        return false;
    }
    ++refs;
    return true;
}

}  // namespace

const char* moduleBinDir() { return bindir; }
const char* moduleDataDir() { return datadir; }

MODULE_EXPORT IPluginFactory3* GetPluginFactory() { return &factory; }

#if defined(_WIN32)

MODULE_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return moduleEntry() ? TRUE : FALSE;
    if (reason == DLL_PROCESS_DETACH) vstExit();
    return TRUE;
}

#else

#if defined(__APPLE__)
MODULE_EXPORT bool bundleEntry(void*) { return moduleEntry(); }
MODULE_EXPORT bool bundleExit() { return vstExit(); }
#else
MODULE_EXPORT bool ModuleEntry(void*) { return moduleEntry(); }
MODULE_EXPORT bool ModuleExit() { return vstExit(); }
#endif

#endif
