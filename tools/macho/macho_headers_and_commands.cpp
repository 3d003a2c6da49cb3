// The file's layout, read and checked before anything is mapped: of a universal file the
// slice for this CPU, the Mach-O header, and the load commands with the segments, the
// fixup streams' places and the libraries they name.
#include "macho_loader.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace macho {

namespace {

// The slice this process runs: its own CPU's.
#if defined(__x86_64__)
constexpr uint32_t kOwnCpuType = macho::kCpuTypeX86_64;
constexpr uint32_t kOwnCpuSubtype = macho::kCpuSubtypeX86_64All;
#elif defined(__aarch64__)
constexpr uint32_t kOwnCpuType = macho::kCpuTypeArm64;
constexpr uint32_t kOwnCpuSubtype = macho::kCpuSubtypeArm64All;
#else
#error "the Mach-O loader runs slices of x86-64 and arm64 only"
#endif

std::string cpuName(uint32_t cputype) {
    if (cputype == macho::kCpuTypeX86_64) return "x86-64";
    if (cputype == macho::kCpuTypeArm64) return "arm64";
    return "CPU type " + hex(cputype);
}

// A name of exactly 16 characters fills its field without a terminator, so the search for one
// stops at the field's end.
std::string fixedName(const char (&name)[16]) { return std::string(name, strnlen(name, sizeof name)); }

}  // namespace

// A universal file gives way to its slice for this CPU; a thin file is its own slice.
bool MachOLoader::selectSlice() {
    if (file_.size() < 8) return true;  // too short for either header: readHeader says so
    const uint32_t magic = bigEndian32(file_.data());
    if (magic != macho::kFatMagic && magic != macho::kFatMagic64) return true;
    const bool wide = magic == macho::kFatMagic64;
    const uint64_t count = bigEndian32(file_.data() + 4);
    const uint64_t entrySize = wide ? sizeof(macho::FatArch64) : sizeof(macho::FatArch);
    if (count == 0 || !fits(8, count * entrySize, file_.size()))
        return fail("a universal header of " + std::to_string(count) + " slices, which the " +
                    std::to_string(file_.size()) + "-byte file does not hold");
    struct Slice {
        uint32_t cputype;
        uint64_t offset, size;
    };
    std::vector<Slice> slices;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = file_.data() + 8 + i * entrySize;
        const Slice slice{bigEndian32(entry + offsetof(macho::FatArch, cputype)),
                          wide ? bigEndian64(entry + offsetof(macho::FatArch64, offset))
                               : bigEndian32(entry + offsetof(macho::FatArch, offset)),
                          wide ? bigEndian64(entry + offsetof(macho::FatArch64, size))
                               : bigEndian32(entry + offsetof(macho::FatArch, size))};
        const std::string named = "slice " + std::to_string(i) + " (" + cpuName(slice.cputype) + ")";
        if (slice.offset < 8 + count * entrySize || !fits(slice.offset, slice.size, file_.size()))
            return fail(named + " at " + hex(slice.offset) + "+" + hex(slice.size) + " lies outside the file's " +
                        std::to_string(file_.size()) + " bytes after the universal header");
        slices.push_back(slice);
    }
    std::vector<Slice> byOffset = slices;
    std::sort(byOffset.begin(), byOffset.end(), [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i].offset < byOffset[i - 1].offset + byOffset[i - 1].size)
            return fail("the " + cpuName(byOffset[i - 1].cputype) + " slice at " + hex(byOffset[i - 1].offset) + "+" +
                        hex(byOffset[i - 1].size) + " and the " + cpuName(byOffset[i].cputype) + " slice at " +
                        hex(byOffset[i].offset) + " overlap");
    std::string held;
    const Slice* own = nullptr;
    for (const Slice& slice : slices) {
        held += (held.empty() ? "" : ", ") + cpuName(slice.cputype);
        if (slice.cputype != kOwnCpuType) continue;
        if (own) return fail("two slices for " + cpuName(kOwnCpuType));
        own = &slice;
    }
    if (!own) return fail("a universal file with no slice for this CPU (" + cpuName(kOwnCpuType) + "), only " + held);
    slice_ = cpuName(own->cputype) + " slice at " + hex(own->offset);
    const auto begin = file_.begin() + static_cast<std::ptrdiff_t>(own->offset);
    file_ = std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(own->size));
    return true;
}

bool MachOLoader::readHeader() {
    // read() copies without a bounds check of its own, so the size has to be tested first.
    if (file_.size() < sizeof(macho::Header64))
        return fail("shorter (" + std::to_string(file_.size()) + " bytes) than a Mach-O header");
    header_ = read<macho::Header64>(0);
    if (header_.magic != macho::kMagic64)
        return fail("not a 64-bit little-endian Mach-O file (magic " + hex(header_.magic) + ")");
    if (header_.cputype != kOwnCpuType)
        return fail("CPU type " + hex(header_.cputype) + " (" + cpuName(header_.cputype) + "), not this CPU's (" +
                    cpuName(kOwnCpuType) + ", " + hex(kOwnCpuType) + ")");
    // The capability bits say nothing of the instruction set and are masked off: on x86-64 a
    // subtype of 0x80000003 counts as 3.
    if ((header_.cpusubtype & ~macho::kCpuSubtypeCapabilityMask) != kOwnCpuSubtype)
        return fail("CPU subtype " + hex(header_.cpusubtype) + ", not the generic " + cpuName(kOwnCpuType) + " one");
    if (header_.filetype != macho::kFileTypeBundle)
        return fail("file type " + std::to_string(header_.filetype) + ", not a bundle (MH_BUNDLE, 8)");
    // readCommands relies on this check: it takes sizeofcmds as its limit and compares with that,
    // not with the file's size.
    if (!fits(sizeof(macho::Header64), header_.sizeofcmds, file_.size()))
        return fail("load commands of " + std::to_string(header_.sizeofcmds) + " bytes run past the end of the " +
                    std::to_string(file_.size()) + "-byte file");
    return true;
}

bool MachOLoader::readCommands() {
    const uint64_t end = sizeof(macho::Header64) + header_.sizeofcmds;
    uint64_t offset = sizeof(macho::Header64);
    bool haveInfo = false;
    for (uint32_t i = 0; i < header_.ncmds; ++i) {
        const std::string where = "load command " + std::to_string(i) + " at offset " + hex(offset);
        if (!fits(offset, sizeof(macho::LoadCommand), end))
            return fail(where + ": past the end of the load commands (" + std::to_string(header_.ncmds) +
                        " commands in " + std::to_string(header_.sizeofcmds) + " bytes)");
        const auto command = read<macho::LoadCommand>(offset);
        if (command.cmdsize < sizeof(macho::LoadCommand) || command.cmdsize % 8 || !fits(offset, command.cmdsize, end))
            return fail(where + ": size " + std::to_string(command.cmdsize) +
                        " is not a multiple of 8 within the load commands");
        const std::string named = where + " (cmd " + hex(command.cmd) + ")";
        bool ok = true;
        switch (command.cmd) {
            case macho::kSegment64: ok = readSegment(offset, command.cmdsize, named); break;
            case macho::kDyldInfo:
            case macho::kDyldInfoOnly:
                ok = readDyldInfo(offset, command.cmdsize, named);
                haveInfo = true;
                break;
            case macho::kLoadDylib:
            case macho::kLoadWeakDylib:
            case macho::kReexportDylib:
            case macho::kLazyLoadDylib:
            case macho::kLoadUpwardDylib: ok = readDylib(offset, command.cmdsize, named); break;
            case macho::kCodeSignature: ok = readSignatureCommand(offset, command.cmdsize, named); break;
            case macho::kDyldChainedFixups:
            case macho::kDyldExportsTrie:
                return fail(named +
                            ": chained fixups (macOS 12 and later) are not handled; link for an older "
                            "macOS to get LC_DYLD_INFO_ONLY");
            case macho::kMain: return fail(named + ": LC_MAIN belongs to an executable, not a bundle");
            default:
                if (std::find(std::begin(macho::kLayoutFreeCommands), std::end(macho::kLayoutFreeCommands),
                              command.cmd) != std::end(macho::kLayoutFreeCommands))
                    break;
                return fail(named + (command.cmd & macho::kRequiredByDyld
                                         ? ": a load command dyld must understand, which this loader does not"
                                         : ": a load command this loader does not know to leave the layout alone"));
        }
        if (!ok) return false;
        offset += command.cmdsize;
    }
    if (!haveInfo) return fail("no LC_DYLD_INFO_ONLY: the file says nothing of its rebases and binds");
    if (segments_.empty()) return fail("no segment to map");
    return true;
}

bool MachOLoader::readSegment(uint64_t offset, uint32_t size, const std::string& where) {
    if (size < sizeof(macho::SegmentCommand64)) return fail(where + ": too short for LC_SEGMENT_64");
    const auto s = read<macho::SegmentCommand64>(offset);
    const Segment segment{fixedName(s.segname), s.vmaddr, s.vmsize, s.fileoff, s.filesize, s.initprot, s.flags};
    const std::string named = where + ", segment " + segment.name;
    if (!fits(s.fileoff, s.filesize, file_.size()))
        return fail(named + ": file range " + hex(s.fileoff) + "+" + hex(s.filesize) + " lies outside the " +
                    std::to_string(file_.size()) + "-byte file");
    if (s.filesize > s.vmsize || !fits(s.vmaddr, s.vmsize, kMaxImageBytes))
        return fail(named + ": memory range " + hex(s.vmaddr) + "+" + hex(s.vmsize) + " (file size " + hex(s.filesize) +
                    ") is not one this loader maps");
    if (s.vmaddr % static_cast<uint64_t>(getpagesize()))
        return fail(named + ": address " + hex(s.vmaddr) + " is not aligned to this system's " +
                    std::to_string(getpagesize()) + "-byte pages");
    if (!fits(sizeof s, uint64_t{s.nsects} * sizeof(macho::Section64), size))
        return fail(named + ": " + std::to_string(s.nsects) + " sections do not fit the command");
    for (uint32_t i = 0; i < s.nsects; ++i) {
        const auto section = read<macho::Section64>(offset + sizeof s + uint64_t{i} * sizeof(macho::Section64));
        const std::string sectionWhere = named + ", section " + fixedName(section.sectname);
        if (section.addr < s.vmaddr || !fits(section.addr - s.vmaddr, section.size, s.vmsize))
            return fail(sectionWhere + ": " + hex(section.addr) + "+" + hex(section.size) +
                        " lies outside its segment");
        const uint32_t type = section.flags & macho::kSectionTypeMask;
        if (type == macho::kSectionModInitFuncPointers) {
            if (section.size % 8) return fail(sectionWhere + ": initializer pointers fill no whole words");
            for (uint64_t p = 0; p < section.size; p += 8) initializerSlots_.push_back(section.addr + p);
        } else if (type == macho::kSectionModTermFuncPointers || type == macho::kSectionInitFuncOffsets ||
                   type == macho::kSectionInterposing || type == macho::kSectionLazyDylibSymbolPointers ||
                   (type >= macho::kSectionThreadLocalRegular &&
                    type <= macho::kSectionThreadLocalInitFunctionPointers)) {
            return fail(sectionWhere + ": section type " + hex(type) +
                        " (terminators, initializer offsets, interposing, lazy libraries or thread-local "
                        "storage) is not handled");
        }
    }
    segments_.push_back(segment);
    return true;
}

bool MachOLoader::readDyldInfo(uint64_t offset, uint32_t size, const std::string& where) {
    if (size < sizeof(macho::DyldInfoCommand)) return fail(where + ": too short for LC_DYLD_INFO_ONLY");
    info_ = read<macho::DyldInfoCommand>(offset);
    // Only the ranges are checked here, and the streams are decoded later. stream() builds its
    // pointer from these offsets without a test, so it depends on this one. An absent part, 0+0,
    // passes.
    const struct {
        const char* name;
        uint32_t off, size;
    } parts[] = {{"rebase", info_.rebaseOff, info_.rebaseSize},
                 {"bind", info_.bindOff, info_.bindSize},
                 {"weak bind", info_.weakBindOff, info_.weakBindSize},
                 {"lazy bind", info_.lazyBindOff, info_.lazyBindSize},
                 {"export", info_.exportOff, info_.exportSize}};
    for (const auto& part : parts)
        if (!fits(part.off, part.size, file_.size()))
            return fail(where + ": " + part.name + " info at " + hex(part.off) + "+" + hex(part.size) +
                        " lies outside the file");
    return true;
}

bool MachOLoader::readSignatureCommand(uint64_t offset, uint32_t size, const std::string& where) {
    if (size < sizeof(macho::LinkeditDataCommand)) return fail(where + ": too short for LC_CODE_SIGNATURE");
    if (signature_.cmd) return fail(where + ": a second code signature");
    signature_ = read<macho::LinkeditDataCommand>(offset);
    return true;
}

bool MachOLoader::readDylib(uint64_t offset, uint32_t size, const std::string& where) {
    if (size < sizeof(macho::DylibCommand)) return fail(where + ": too short for a library command");
    const auto dylib = read<macho::DylibCommand>(offset);
    const void* nul = dylib.nameOffset < size
                          ? std::memchr(file_.data() + offset + dylib.nameOffset, 0, size - dylib.nameOffset)
                          : nullptr;
    if (dylib.nameOffset < sizeof dylib || !nul) return fail(where + ": the library's name lies outside the command");
    const std::string name(reinterpret_cast<const char*>(file_.data() + offset + dylib.nameOffset));
    const StandInLookup lookup = standInFor(name);
    if (!lookup) return fail(where + ": needs " + name + "; this loader stands in for " + standInNames());
    libraries_.push_back({name, lookup});
    return true;
}

}  // namespace macho
