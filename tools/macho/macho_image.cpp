/*
 * Opens a bundle by file identity, not by path, so two paths to one file share an image. A new
 * file is read whole, loaded, registered, and only then initialized, all under the registry's
 * lock. The image owns the mapping and frees it when destroyed.
 */
#include "macho_image.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "macho_loader.h"

namespace {

// Far beyond any plug-in module; bounds what a corrupted size field can make the loader read.
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;

}  // namespace

std::shared_ptr<MachOImage> MachOImage::open(const std::string& path, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    const auto held = loaded_images::hold();
    if (auto again = loaded_images::find(info.st_dev, info.st_ino)) return again;

    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        *error = path + ": not a regular file of at most " + std::to_string(kMaxFileBytes) + " bytes";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        *error = path + ": cannot read the file";
        return nullptr;
    }
    // If the load fails, this owner's destructor unmaps whatever was already mapped.
    std::unique_ptr<MachOImage> image(new MachOImage);
    image->place_.path = path;
    macho::MachOLoader loader(&image->place_, std::move(bytes));
    if (!loader.load()) {
        *error = loader.error();
        return nullptr;
    }
    // The entry leaves the registry before the image is deleted; otherwise describe() could follow
    // a pointer to freed memory.
    std::shared_ptr<MachOImage> shared(image.release(), [](MachOImage* gone) {
        loaded_images::remove(&gone->place_);
        delete gone;
    });
    loaded_images::add(&shared->place_, shared, info.st_dev, info.st_ino);
    loader.runInitializers();
    return shared;
}

MachOImage::~MachOImage() {
    if (place_.mapping) munmap(place_.mapping, place_.mappingSize);
}

void* MachOImage::symbol(const char* name) const {
    // Exports keep their Mach-O names, so "run" is looked up as "_run"; the value found is an
    // offset from the header.
    const auto found = place_.exports.find(std::string("_") + name);
    return found == place_.exports.end() ? nullptr : place_.header + found->second;
}
