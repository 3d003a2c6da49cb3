// The image in memory: every segment copied to its place in one mapping, and at the end of
// loading each given the protection its command asks for.
#include "macho_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace macho {

bool MachOLoader::map() {
    segmentsInFileOrder_ = segments_;
    std::sort(segments_.begin(), segments_.end(),
              [](const Segment& a, const Segment& b) { return a.vmaddr < b.vmaddr; });
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    auto pageEnd = [&](const Segment& s) { return (s.vmaddr + s.vmsize + page - 1) / page * page; };
    for (size_t i = 1; i < segments_.size(); ++i)
        if (segments_[i].vmaddr < pageEnd(segments_[i - 1]))
            return fail("segments " + segments_[i - 1].name + " and " + segments_[i].name + " overlap");
    lowest_ = segments_.front().vmaddr;
    const uint64_t span = pageEnd(segments_.back()) - lowest_;
    if (span == 0 || span > kMaxImageBytes)
        return fail("the segments span " + hex(span) + " bytes, not a bundle's size");
    void* mapping = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return fail("no " + hex(span) + " bytes of address space for the image");
    image_->mapping = static_cast<uint8_t*>(mapping);
    image_->mappingSize = span;
    for (const Segment& s : segments_) {
        if (s.filesize) std::memcpy(at(s.vmaddr), file_.data() + s.fileoff, s.filesize);
        if (s.fileoff == 0 && s.filesize >= sizeof(macho::Header64)) image_->header = at(s.vmaddr);
    }
    if (!image_->header) return fail("no segment maps the Mach-O header");
    return true;
}

bool MachOLoader::protect() {
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    const auto pages = [page](const Segment& s) { return (s.vmsize + page - 1) / page * page; };
    // The code was written as data: on arm64 the instruction cache must be told, while
    // its pages can still be read (the cache maintenance faults on an inaccessible page).
    for (const Segment& s : segments_) {
        if (!(s.initprot & macho::kProtExecute)) continue;
        char* code = reinterpret_cast<char*>(at(s.vmaddr));
        __builtin___clear_cache(code, code + pages(s));
    }
    if (mprotect(image_->mapping, image_->mappingSize, PROT_NONE) != 0)
        return fail("the system refused to protect the image's pages");
    for (const Segment& s : segments_) {
        int prot = PROT_NONE;
        if (s.initprot & macho::kProtRead) prot |= PROT_READ;
        if ((s.initprot & macho::kProtWrite) && !(s.flags & macho::kSegmentReadOnly)) prot |= PROT_WRITE;
        if (s.initprot & macho::kProtExecute) prot |= PROT_EXEC;
        const uint64_t length = pages(s);
        if (length && mprotect(at(s.vmaddr), length, prot) != 0)
            return fail("segment " + s.name + ": the system refused its protection " + hex(s.initprot));
    }
    return true;
}

}  // namespace macho
