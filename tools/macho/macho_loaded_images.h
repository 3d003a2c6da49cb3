// The Mach-O images loaded into this process, as dyld lists them: a second open of a file
// finds its image here, and dladdr the image an address lies in. The loader adds to the
// list and the system library's dladdr reads it; neither needs the other.
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class MachOImage;

// Where an image lies in memory and what it exports: all that dladdr tells of it.
struct MappedImage {
    std::string path;            // as the image was opened
    uint8_t* mapping = nullptr;  // the whole image, every segment at its place
    size_t mappingSize = 0;
    uint8_t* header = nullptr;                // where the Mach-O header lies in the mapping
    std::map<std::string, uint64_t> exports;  // name -> offset from the header
};

namespace loaded_images {

// Held across a lookup, a load with its initializers and the registration, so that a file
// loads once; and while an image is described or let go, which keeps it alive meanwhile.
// Recursive: initializers may call dladdr while their image loads.
std::unique_lock<std::recursive_mutex> hold();

// The image of the file with this identity, if one is loaded and still held.
std::shared_ptr<MachOImage> find(dev_t device, ino_t inode);
void add(const MappedImage* place, const std::shared_ptr<MachOImage>& image, dev_t device, ino_t inode);
void remove(const MappedImage* place);

// What dyld's dladdr answers for an address inside a loaded image: the path the image was
// opened with, its header's address and the nearest export at or below; false when no
// loaded image contains the address.
bool describe(const void* address, Dl_info* info);

}  // namespace loaded_images
