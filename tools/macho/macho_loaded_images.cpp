/*
 * Keeps one process-wide list of loaded images behind a recursive lock that each function takes
 * for itself, so callers may already hold it. Entries refer to images weakly and do not keep them
 * loaded; the image's deleter must remove its entry.
 */
#include "macho_loaded_images.h"

#include <vector>

namespace {

struct Entry {
    const MappedImage* place;
    std::weak_ptr<MachOImage> image;
    dev_t device;
    ino_t inode;
};

struct Registry {
    std::recursive_mutex lock;
    std::vector<Entry> entries;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

namespace loaded_images {

std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock<std::recursive_mutex>(registry().lock); }

std::shared_ptr<MachOImage> find(dev_t device, ino_t inode) {
    const auto held = hold();
    // An image whose last holder has gone can still be listed while its deleter waits for the
    // lock. Its weak pointer then yields null, and the search goes on.
    for (const Entry& e : registry().entries)
        if (e.device == device && e.inode == inode)
            if (auto again = e.image.lock()) return again;
    return nullptr;
}

void add(const MappedImage* place, const std::shared_ptr<MachOImage>& image, dev_t device, ino_t inode) {
    const auto held = hold();
    registry().entries.push_back({place, image, device, inode});
}

void remove(const MappedImage* place) {
    const auto held = hold();
    std::erase_if(registry().entries, [&](const Entry& e) { return e.place == place; });
}

bool describe(const void* address, Dl_info* info) {
    const auto held = hold();
    const auto* byte = static_cast<const uint8_t*>(address);
    for (const Entry& e : registry().entries) {
        const MappedImage& image = *e.place;
        if (byte < image.mapping || byte >= image.mapping + image.mappingSize) continue;
        info->dli_fname = image.path.c_str();
        info->dli_fbase = image.header;
        info->dli_sname = nullptr;
        info->dli_saddr = nullptr;
        for (const auto& [name, offset] : image.exports) {
            uint8_t* start = image.header + offset;
            // Keeps the highest start not above the address: with exports at 0x100 and 0x200,
            // offset 0x180 gives the first. Below them all, the name stays null.
            if (start <= byte && (!info->dli_saddr || start > info->dli_saddr)) {
                info->dli_sname = name.c_str() + (name[0] == '_');  // C names, without the Mach-O underscore
                info->dli_saddr = start;
            }
        }
        return true;
    }
    return false;
}

}  // namespace loaded_images
