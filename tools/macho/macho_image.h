// Loads a Mach-O bundle into this Linux process as dyld would load it on a Mac: of a
// universal file the slice for this CPU (x86-64 or arm64), segments mapped with their
// protections, rebases and binds applied (lazy binds too, at load), imports of the system
// library bound to glibc's functions, initializers run.
// Refuses, with the file, the place and the reason, whatever it does not handle.
#pragma once

#include <memory>
#include <string>

#include "macho_loaded_images.h"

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
    const std::string& path() const { return place_.path; }

private:
    MachOImage() = default;

    MappedImage place_;
};
