/*
 * Finds the module file in a plug-in bundle, loads it and calls its exports. bundleModulePath
 * picks the path for the wanted system, and open loads that file through the Windows loader,
 * dlopen or MachOImage, refusing it when a required export is absent. Callers then use enter,
 * factory and exit on the LoadedModule, whose destructor unloads a module held by a system handle
 * but does not call exit. Outside Windows, macro_ decides between the Mach-O image and the system
 * handle for symbols and entry names alike.
 */
#include "module_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "macho_image.h"
#endif

namespace {

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Elsewhere a backslash is a character of a name like any other.
#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

// For "/opt/Foo.vst3/" the trailing separator goes first, then the folders, and "Foo.vst3" loses
// its ending because the dot at 3 plus 5 is its full length of 8. "Foo.vst3.bak" stays whole,
// since the suffix is not at the end.
std::string bundleName(const std::string& bundle) {
    std::string name = bundle;
    while (!name.empty() && std::strchr(kSeparators, name.back())) name.pop_back();
    const size_t slash = name.find_last_of(kSeparators);
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(".vst3");
    if (dot != std::string::npos && dot + 5 == name.size()) name.erase(dot);
    return name;
}

std::string bundleModulePath(const std::string& bundleOrFile, ModuleSystem system) {
    // A bare name is the file here: the system loaders would look it up on the library path.
    if (!isDirectory(bundleOrFile))
        return bundleOrFile.find_first_of(kSeparators) == std::string::npos ? "./" + bundleOrFile : bundleOrFile;
    // The file inside carries the bundle's name, so a bundle directory that has been renamed no
    // longer leads to its module.
    const std::string base = bundleName(bundleOrFile);
    // This is tested before the platform branches, since a Mac bundle can be asked for on another
    // system.
    if (system == ModuleSystem::macos) return bundleOrFile + "/Contents/MacOS/" + base;
#if defined(_WIN32)
    return bundleOrFile + "/Contents/x86_64-win/" + base + ".vst3";
#elif defined(__APPLE__)
    return bundleOrFile + "/Contents/MacOS/" + base;
#elif defined(__aarch64__)
    return bundleOrFile + "/Contents/aarch64-linux/" + base + ".so";
#else
    return bundleOrFile + "/Contents/x86_64-linux/" + base + ".so";
#endif
}

#if defined(_WIN32)

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& bundleOrFile, std::string* error,
                                                 ModuleSystem system) {
    if (system != ModuleSystem::native) {
        *error = "only Linux loads another system's module";
        return nullptr;
    }
    std::string path = bundleModulePath(bundleOrFile);
    std::replace(path.begin(), path.end(), '/', '\\');  // the loader wants Windows separators
    // In full, so that LoadLibrary searches nowhere but the one place.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    // A result of MAX_PATH or more is the size the buffer would have needed, and full then holds
    // no usable path.
    if (length == 0 || length >= MAX_PATH) {
        *error = path + ": the path does not resolve (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    path = full;
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) {
        *error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
    // Checked once here, so that factory can call the export without a test. The handle has no
    // owner yet and must be freed by hand on this path.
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

// The null handle_ makes the destructor skip dlclose; the image goes with its shared pointer.
LoadedModule::LoadedModule(std::shared_ptr<MachOImage> image, std::string path)
    : handle_(nullptr), macho_(std::move(image)), path_(std::move(path)) {}

std::unique_ptr<LoadedModule> LoadedModule::open(const std::string& bundleOrFile, std::string* error,
                                                 ModuleSystem system) {
    const std::string path = bundleModulePath(bundleOrFile, system);
    std::unique_ptr<LoadedModule> module;
    if (system == ModuleSystem::macos) {
        auto image = MachOImage::open(path, error);
        if (!image) return nullptr;
        module.reset(new LoadedModule(std::move(image), path));
    } else {
        // RTLD_NOW makes a module with unresolved functions fail here, not in the middle of a
        // later call, and RTLD_LOCAL keeps its symbols from resolving those of libraries loaded
        // afterwards.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *error = dlerror();
            return nullptr;
        }
        module.reset(new LoadedModule(handle, path));
    }
    // enter, exit and factory call these three exports without a null check, so a module must not
    // leave open without them. On the early return the unique_ptr destroys the module and so
    // unloads it.
    for (const char* name : {"GetPluginFactory", module->entryName(), module->exitName()}) {
        if (!module->symbol(name)) {
            *error = path + ": no " + name + " export";
            return nullptr;
        }
    }
    return module;
}

LoadedModule::~LoadedModule() {
    if (handle_) dlclose(handle_);
}

void* LoadedModule::symbol(const char* name) const { return macho_ ? macho_->symbol(name) : dlsym(handle_, name); }

const char* LoadedModule::entryName() const { return macho_ ? kMacEntryName : kEntryName; }
const char* LoadedModule::exitName() const { return macho_ ? kMacExitName : kExitName; }

// A Mac host passes its CFBundleRef there, which the module does not use; there is none here.
bool LoadedModule::enter() { return reinterpret_cast<ModuleEntryProc>(symbol(entryName()))(handle_); }
// Reports the module's own result. Nothing here tracks whether enter was called or succeeded, so
// keeping the pairing is up to the caller.
bool LoadedModule::exit() { return reinterpret_cast<ModuleExitProc>(symbol(exitName()))(); }

#endif

// Looks the export up and calls it anew each time; no factory pointer is kept. The pointer leads
// into the module's code, so it must not be used once this object is gone.
IPluginFactory3* LoadedModule::factory() {
    return reinterpret_cast<GetPluginFactoryProc>(symbol("GetPluginFactory"))();
}
