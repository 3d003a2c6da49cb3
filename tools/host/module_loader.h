// Loads a plug-in module the way a host does: through the system loader, its exported
// entry points and its factory only.
#pragma once

#include <memory>
#include <string>

#include "vst3_abi.h"

class MachOImage;

// Whose module to load: this system's, through its own loader, or (on Linux) a Mac
// bundle's, through the Mach-O loader (tools/macho).
enum class ModuleSystem { native, macos };

// A bundle's name: its last path element without a final ".vst3".
std::string bundleName(const std::string& bundle);

// The module file inside a bundle directory for that system; a path that is not a
// directory is taken as the module file itself, a bare name as the file in the current
// folder (never one the system's loader finds on its library path).
std::string bundleModulePath(const std::string& bundleOrFile, ModuleSystem system = ModuleSystem::native);

// The entry and exit a Linux module exports, and a Mac module's. (This host is not built
// on a Mac; on Windows DllMain does both.)
inline constexpr const char* kEntryName = "ModuleEntry";
inline constexpr const char* kExitName = "ModuleExit";
inline constexpr const char* kMacEntryName = "bundleEntry";
inline constexpr const char* kMacExitName = "bundleExit";

class LoadedModule {
public:
    // Null, with the loader's reason in *error, when the file does not load or lacks an
    // export every module must have.
    static std::unique_ptr<LoadedModule> open(const std::string& bundleOrFile, std::string* error,
                                              ModuleSystem system = ModuleSystem::native);
    ~LoadedModule();  // unloads; call exit() first when entered
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool enter();  // ModuleEntry / bundleEntry; on Windows the loader's attach already ran
    bool exit();
    IPluginFactory3* factory();
    void* symbol(const char* name) const;  // null when not exported
    const std::string& path() const { return path_; }

private:
    LoadedModule(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    LoadedModule(std::shared_ptr<MachOImage> image, std::string path);
    const char* entryName() const;
    const char* exitName() const;
    void* handle_;
    std::shared_ptr<MachOImage> macho_;  // set instead of handle_ for a Mac module
    std::string path_;
};
