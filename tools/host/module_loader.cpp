#include "module_loader.h"

#include <sys/stat.h>

#include <algorithm>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string bundleBaseName(const std::string& bundle) {
    std::string name = bundle;
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(".vst3");
    if (dot != std::string::npos && dot + 5 == name.size()) name.erase(dot);
    return name;
}

}  // namespace

std::string bundleModulePath(const std::string& bundleOrFile) {
    if (!isDirectory(bundleOrFile)) return bundleOrFile;
    const std::string base = bundleBaseName(bundleOrFile);
#if defined(_WIN32)
    return bundleOrFile + "/Contents/x86_64-win/" + base + ".vst3";
#elif defined(__APPLE__)
    return bundleOrFile + "/Contents/MacOS/" + base;
#else
    return bundleOrFile + "/Contents/x86_64-linux/" + base + ".so";
#endif
}

#if defined(_WIN32)

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& bundleOrFile, std::string* error) {
    std::string path = bundleModulePath(bundleOrFile);
    std::replace(path.begin(), path.end(), '/', '\\');  // the loader wants Windows separators
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) {
        *error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    if (!GetProcAddress(handle, "GetPluginFactory")) {
        FreeLibrary(handle);
        *error = path + ": no GetPluginFactory export";
        return nullptr;
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

LoadedModule::~LoadedModule() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* LoadedModule::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool LoadedModule::enter() { return true; }
bool LoadedModule::exit() { return true; }

#else

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& bundleOrFile, std::string* error) {
    const std::string path = bundleModulePath(bundleOrFile);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = dlerror();
        return nullptr;
    }
    static const char* const kRequired[] = {"GetPluginFactory", kEntryName, kExitName};
    for (const char* name : kRequired) {
        if (!dlsym(handle, name)) {
            dlclose(handle);
            *error = path + ": no " + name + " export";
            return nullptr;
        }
    }
    return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

void* LoadedModule::symbol(const char* name) const { return dlsym(handle_, name); }

bool LoadedModule::enter() { return reinterpret_cast<ModuleEntryProc>(symbol(kEntryName))(handle_); }
bool LoadedModule::exit() { return reinterpret_cast<ModuleExitProc>(symbol(kExitName))(); }

#endif

IPluginFactory3* LoadedModule::factory() {
    return reinterpret_cast<GetPluginFactoryProc>(symbol("GetPluginFactory"))();
}
