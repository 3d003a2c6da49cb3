// Loads a Mach-O bundle into this Linux process as dyld would load it on a Mac: of a
// universal file the slice for this CPU (x86-64 or arm64), segments mapped with their
// protections, rebases and binds applied (lazy binds too, at load), imports of the system
// library bound to glibc's functions (bridged where Apple's arm64 calling convention
// differs), initializers run.
// Refuses, with the file, the place and the reason, whatever it does not handle.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class MachOImage {
public:
    // The image of the file at path. A file already loaded gives the same image again, as
    // dyld does for a second dlopen; the image stays until the last holder lets it go.
    // Null, with the reason in *error, when it does not load.
    static std::shared_ptr<MachOImage> open(const std::string& path, std::string* error);
    ~MachOImage();
    MachOImage(const MachOImage&) = delete;
    MachOImage& operator=(const MachOImage&) = delete;

    // An exported symbol by its C name (without the leading underscore); null when absent.
    void* symbol(const char* name) const;
    const std::string& path() const { return path_; }

    // What dyld's dladdr answers for an address inside a loaded image: the path the image
    // was opened with, its header's address and the nearest export at or below; false
    // when no loaded image contains the address.
    static bool describeAddress(const void* address, Dl_info* info);

private:
    MachOImage() = default;
    friend class MachOLoader;

    std::string path_;
    uint8_t* mapping_ = nullptr;  // the whole image, every segment at its place
    size_t mappingSize_ = 0;
    uint8_t* header_ = nullptr;                // where the Mach-O header lies in the mapping
    std::map<std::string, uint64_t> exports_;  // name -> offset from the header
};
