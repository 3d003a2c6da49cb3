#include "macho_image.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "macho_format.h"
#include "macho_libsystem.h"

extern char** environ;

namespace {

// Far beyond any plug-in module; bounds what a corrupted size field can make us allocate.
constexpr uint64_t kMaxFileBytes = uint64_t{256} << 20;
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;
constexpr const char* kSystemLibrary = "/usr/lib/libSystem.B.dylib";

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// offset + size <= limit, without overflow.
bool fits(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

// The slice this process runs: its own CPU's.
#if defined(__x86_64__)
constexpr uint32_t kOwnCpuType = macho::kCpuTypeX86_64;
constexpr uint32_t kOwnCpuSubtype = macho::kCpuSubtypeX86_64All;
#elif defined(__aarch64__)
constexpr uint32_t kOwnCpuType = macho::kCpuTypeArm64;
constexpr uint32_t kOwnCpuSubtype = macho::kCpuSubtypeArm64All;
#else
#  error "the Mach-O loader runs slices of x86-64 and arm64 only"
#endif

std::string cpuName(uint32_t cputype) {
    if (cputype == macho::kCpuTypeX86_64) return "x86-64";
    if (cputype == macho::kCpuTypeArm64) return "arm64";
    return "CPU type " + hex(cputype);
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t bigEndian64(const uint8_t* p) { return uint64_t{bigEndian32(p)} << 32 | bigEndian32(p + 4); }

std::string fixedName(const char (&name)[16]) { return std::string(name, strnlen(name, sizeof name)); }

struct Segment {
    std::string name;
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t initprot, flags;
};

// What an opcode's arm leaves a rebase or bind stream to do.
enum class Step { kNext, kEnd, kFailed };
Step nextIf(bool ok) { return ok ? Step::kNext : Step::kFailed; }

// A rebase, bind or export stream inside the file, read with its place kept for messages.
class Stream {
public:
    Stream(const uint8_t* data, size_t size, uint64_t fileOffset, std::string what)
        : data_(data), size_(size), fileOffset_(fileOffset), what_(std::move(what)) {}

    bool atEnd() const { return pos_ >= size_; }
    size_t pos() const { return pos_; }
    bool seek(uint64_t pos) {
        if (pos > size_) return false;
        pos_ = static_cast<size_t>(pos);
        return true;
    }
    bool byte(uint8_t* out) {
        if (atEnd()) return false;
        *out = data_[pos_++];
        return true;
    }
    // A rebase or bind stream: each opcode handed to arm(opcode, immediate, where it
    // stands) until an arm ends the stream or fails, or the stream runs out.
    template <class Arm>
    bool eachOpcode(Arm arm) {
        while (!atEnd()) {
            const size_t at = pos_;
            const uint8_t b = data_[pos_++];
            const Step step = arm(b & macho::kOpcodeMask, b & macho::kImmediateMask, at);
            if (step != Step::kNext) return step == Step::kEnd;
        }
        return true;
    }
    bool uleb(uint64_t* out) {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            uint8_t b;
            if (!byte(&b) || shift > 63 || (shift == 63 && (b & 0x7e))) return false;
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
        *out = value;
        return true;
    }
    bool sleb(int64_t* out) {
        uint64_t value = 0;
        unsigned shift = 0;
        uint8_t b;
        do {
            if (!byte(&b) || shift > 63) return false;
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) value |= ~uint64_t{0} << shift;
        *out = static_cast<int64_t>(value);
        return true;
    }
    bool cstring(std::string* out) {
        if (atEnd()) return false;
        const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
        if (!end) return false;
        const auto* last = static_cast<const uint8_t*>(end);
        out->assign(reinterpret_cast<const char*>(data_ + pos_), static_cast<size_t>(last - (data_ + pos_)));
        pos_ = static_cast<size_t>(last - data_) + 1;
        return true;
    }
    // "bind info +0x12 (file offset 0x1620)", at the opcode being read.
    std::string where(size_t at) const {
        return what_ + " +" + hex(at) + " (file offset " + hex(fileOffset_ + at) + ")";
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t fileOffset_;
    std::string what_;
};

}  // namespace

// Reads one file into an image; every check names what failed and where in the file.
class MachOLoader {
public:
    MachOLoader(MappedImage* image, std::vector<uint8_t> file) : image_(image), file_(std::move(file)) {}

    bool load() {
        return selectSlice() && readHeader() && readCommands() && map() && readExports() && rebase() &&
               bind(info_.bindOff, info_.bindSize, kRegular) && bind(info_.lazyBindOff, info_.lazyBindSize, kLazy) &&
               bind(info_.weakBindOff, info_.weakBindSize, kWeak) && checkInitializers() && protect();
    }
    const std::string& error() const { return error_; }

    // Only after the image is registered, so that they may ask dladdr about it.
    void runInitializers() {
        using Initializer = void (*)(int, const char**, const char**, const char**, const void*);
        static const char* kNoArguments[] = {nullptr};
        for (uint8_t* function : initializers_)
            reinterpret_cast<Initializer>(function)(0, kNoArguments, const_cast<const char**>(environ), kNoArguments,
                                                    nullptr);
    }

private:
    enum BindKind { kRegular, kLazy, kWeak };

    // What a bind stream has set for its next bind.
    struct Import {
        int64_t library = 0;  // an ordinal of the file's libraries, or a special one (<= 0)
        std::string symbol;
        uint8_t flags = 0, type = macho::kBindTypePointer;
        int64_t addend = 0;
    };

    bool fail(const std::string& what) {
        error_ = image_->path + (slice_.empty() ? "" : " (" + slice_ + ")") + ": " + what;
        return false;
    }
    // fail() for an opcode's arm: the stream stops there.
    Step refuse(const std::string& what) {
        fail(what);
        return Step::kFailed;
    }
    template <class Record>
    Record read(uint64_t offset) const {
        Record record;
        std::memcpy(&record, file_.data() + offset, sizeof record);
        return record;
    }
    uint8_t* at(uint64_t vmaddr) const { return image_->mapping + (vmaddr - lowest_); }

    // A universal file gives way to its slice for this CPU; a thin file is its own slice.
    bool selectSlice() {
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
            const Slice slice{bigEndian32(entry), wide ? bigEndian64(entry + 8) : bigEndian32(entry + 8),
                              wide ? bigEndian64(entry + 16) : bigEndian32(entry + 12)};
            const std::string named = "slice " + std::to_string(i) + " (" + cpuName(slice.cputype) + ")";
            if (slice.offset < 8 + count * entrySize || !fits(slice.offset, slice.size, file_.size()))
                return fail(named + " at " + hex(slice.offset) + "+" + hex(slice.size) +
                            " lies outside the file's " + std::to_string(file_.size()) +
                            " bytes after the universal header");
            slices.push_back(slice);
        }
        std::vector<Slice> byOffset = slices;
        std::sort(byOffset.begin(), byOffset.end(), [](const Slice& a, const Slice& b) { return a.offset < b.offset; });
        for (size_t i = 1; i < byOffset.size(); ++i)
            if (byOffset[i].offset < byOffset[i - 1].offset + byOffset[i - 1].size)
                return fail("the " + cpuName(byOffset[i - 1].cputype) + " slice at " + hex(byOffset[i - 1].offset) +
                            "+" + hex(byOffset[i - 1].size) + " and the " + cpuName(byOffset[i].cputype) +
                            " slice at " + hex(byOffset[i].offset) + " overlap");
        std::string held;
        const Slice* own = nullptr;
        for (const Slice& slice : slices) {
            held += (held.empty() ? "" : ", ") + cpuName(slice.cputype);
            if (slice.cputype != kOwnCpuType) continue;
            if (own) return fail("two slices for " + cpuName(kOwnCpuType));
            own = &slice;
        }
        if (!own)
            return fail("a universal file with no slice for this CPU (" + cpuName(kOwnCpuType) + "), only " + held);
        slice_ = cpuName(own->cputype) + " slice at " + hex(own->offset);
        const auto begin = file_.begin() + static_cast<std::ptrdiff_t>(own->offset);
        file_ = std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(own->size));
        return true;
    }

    bool readHeader() {
        if (file_.size() < sizeof(macho::Header64))
            return fail("shorter (" + std::to_string(file_.size()) + " bytes) than a Mach-O header");
        header_ = read<macho::Header64>(0);
        if (header_.magic != macho::kMagic64)
            return fail("not a 64-bit little-endian Mach-O file (magic " + hex(header_.magic) + ")");
        if (header_.cputype != kOwnCpuType)
            return fail("CPU type " + hex(header_.cputype) + " (" + cpuName(header_.cputype) + "), not this CPU's (" +
                        cpuName(kOwnCpuType) + ", " + hex(kOwnCpuType) + ")");
        if ((header_.cpusubtype & ~macho::kCpuSubtypeCapabilityMask) != kOwnCpuSubtype)
            return fail("CPU subtype " + hex(header_.cpusubtype) + ", not the generic " + cpuName(kOwnCpuType) + " one");
        if (header_.filetype != macho::kFileTypeBundle)
            return fail("file type " + std::to_string(header_.filetype) + ", not a bundle (MH_BUNDLE, 8)");
        if (!fits(sizeof(macho::Header64), header_.sizeofcmds, file_.size()))
            return fail("load commands of " + std::to_string(header_.sizeofcmds) + " bytes run past the end of the " +
                        std::to_string(file_.size()) + "-byte file");
        return true;
    }

    bool readCommands() {
        const uint64_t end = sizeof(macho::Header64) + header_.sizeofcmds;
        uint64_t offset = sizeof(macho::Header64);
        bool haveInfo = false;
        for (uint32_t i = 0; i < header_.ncmds; ++i) {
            const std::string where = "load command " + std::to_string(i) + " at offset " + hex(offset);
            if (!fits(offset, sizeof(macho::LoadCommand), end))
                return fail(where + ": past the end of the load commands (" + std::to_string(header_.ncmds) +
                            " commands in " + std::to_string(header_.sizeofcmds) + " bytes)");
            const auto command = read<macho::LoadCommand>(offset);
            if (command.cmdsize < sizeof(macho::LoadCommand) || command.cmdsize % 8 ||
                !fits(offset, command.cmdsize, end))
                return fail(where + ": size " + std::to_string(command.cmdsize) +
                            " is not a multiple of 8 within the load commands");
            const std::string named = where + " (cmd " + hex(command.cmd) + ")";
            bool ok = true;
            switch (command.cmd) {
                case macho::kSegment64:
                    ok = readSegment(offset, command.cmdsize, named);
                    break;
                case macho::kDyldInfo:
                case macho::kDyldInfoOnly:
                    ok = readDyldInfo(offset, command.cmdsize, named);
                    haveInfo = true;
                    break;
                case macho::kLoadDylib:
                case macho::kLoadWeakDylib:
                case macho::kReexportDylib:
                case macho::kLazyLoadDylib:
                case macho::kLoadUpwardDylib:
                    ok = readDylib(offset, command.cmdsize, named);
                    break;
                case macho::kDyldChainedFixups:
                case macho::kDyldExportsTrie:
                    return fail(named +
                                ": chained fixups (macOS 12 and later) are not handled; link for an older "
                                "macOS to get LC_DYLD_INFO_ONLY");
                case macho::kMain:
                    return fail(named + ": LC_MAIN belongs to an executable, not a bundle");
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

    bool readSegment(uint64_t offset, uint32_t size, const std::string& where) {
        if (size < sizeof(macho::SegmentCommand64)) return fail(where + ": too short for LC_SEGMENT_64");
        const auto s = read<macho::SegmentCommand64>(offset);
        const Segment segment{fixedName(s.segname), s.vmaddr, s.vmsize, s.fileoff, s.filesize, s.initprot, s.flags};
        const std::string named = where + ", segment " + segment.name;
        if (!fits(s.fileoff, s.filesize, file_.size()))
            return fail(named + ": file range " + hex(s.fileoff) + "+" + hex(s.filesize) + " lies outside the " +
                        std::to_string(file_.size()) + "-byte file");
        if (s.filesize > s.vmsize || !fits(s.vmaddr, s.vmsize, kMaxImageBytes))
            return fail(named + ": memory range " + hex(s.vmaddr) + "+" + hex(s.vmsize) + " (file size " +
                        hex(s.filesize) + ") is not one this loader maps");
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

    bool readDyldInfo(uint64_t offset, uint32_t size, const std::string& where) {
        if (size < sizeof(macho::DyldInfoCommand)) return fail(where + ": too short for LC_DYLD_INFO_ONLY");
        info_ = read<macho::DyldInfoCommand>(offset);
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

    bool readDylib(uint64_t offset, uint32_t size, const std::string& where) {
        if (size < sizeof(macho::DylibCommand)) return fail(where + ": too short for a library command");
        const auto dylib = read<macho::DylibCommand>(offset);
        const void* nul = dylib.nameOffset < size
                              ? std::memchr(file_.data() + offset + dylib.nameOffset, 0, size - dylib.nameOffset)
                              : nullptr;
        if (dylib.nameOffset < sizeof dylib || !nul)
            return fail(where + ": the library's name lies outside the command");
        const std::string name(reinterpret_cast<const char*>(file_.data() + offset + dylib.nameOffset));
        if (name != kSystemLibrary)
            return fail(where + ": needs " + name + "; this loader stands in for " + kSystemLibrary + " only");
        ++libraries_;
        return true;
    }

    bool map() {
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

    // The segment and offset of a fixup's location, checked to hold a whole pointer.
    bool locate(const Stream& stream, size_t opcodeAt, uint64_t segmentIndex, uint64_t offset, uint8_t** where) {
        if (segmentIndex >= segments_.size())
            return fail(stream.where(opcodeAt) + ": segment " + std::to_string(segmentIndex) + " does not exist");
        const Segment& s = segmentsInFileOrder_[segmentIndex];
        if (!fits(offset, 8, s.vmsize))
            return fail(stream.where(opcodeAt) + ": offset " + hex(offset) + " lies outside segment " + s.name);
        // A pointer is fixed up to be read; the image's own code would fault on it.
        if (!(s.initprot & macho::kProtRead))
            return fail(stream.where(opcodeAt) + ": a pointer in segment " + s.name + ", whose protection " +
                        hex(s.initprot) + " lets nothing read it");
        *where = at(s.vmaddr + offset);
        return true;
    }

    Stream stream(uint32_t off, uint32_t size, const char* what) const {
        return Stream(file_.data() + off, size, off, what);
    }

    bool number(Stream& s, size_t opcodeAt, uint64_t* into) {
        return s.uleb(into) || fail(s.where(opcodeAt) + ": number runs past the end or beyond 64 bits");
    }

    // count fixups, each followed by a step of skip and a pointer's 8 bytes. No valid
    // stream repeats more often than the image has pointers.
    template <class Fixup>
    bool repeat(const Stream& s, size_t opcodeAt, uint64_t count, uint64_t skip, uint64_t* offset, Fixup& fixup) {
        if (count > image_->mappingSize / 8)
            return fail(s.where(opcodeAt) + ": repeat count " + std::to_string(count) + " exceeds the image");
        for (uint64_t i = 0; i < count; ++i)
            if (!fixup(opcodeAt) || !advance(s, opcodeAt, offset, skip) || !advance(s, opcodeAt, offset, 8))
                return false;
        return true;
    }

    bool advance(const Stream& s, size_t opcodeAt, uint64_t* offset, uint64_t by) {
        if (by > kMaxImageBytes || *offset > kMaxImageBytes)
            return fail(s.where(opcodeAt) + ": offset runs past the image");
        *offset += by;
        return true;
    }

    // The pointer at segment+offset moved by the image's slide.
    bool rebaseAt(const Stream& s, size_t opcodeAt, uint8_t type, uint64_t segment, uint64_t offset) {
        if (type != macho::kRebaseTypePointer)
            return fail(s.where(opcodeAt) + ": rebase type " + std::to_string(type) + " is not a pointer's");
        uint8_t* where;
        if (!locate(s, opcodeAt, segment, offset, &where)) return false;
        uint64_t value;
        std::memcpy(&value, where, 8);
        value += reinterpret_cast<uint64_t>(image_->mapping) - lowest_;
        std::memcpy(where, &value, 8);
        return true;
    }

    bool rebase() {
        Stream s = stream(info_.rebaseOff, info_.rebaseSize, "rebase info");
        uint8_t type = 0;
        uint64_t segment = ~uint64_t{0}, offset = 0;
        const auto rebaseHere = [&](size_t at) { return rebaseAt(s, at, type, segment, offset); };
        return s.eachOpcode([&](uint8_t op, uint8_t immediate, size_t at) {
            uint64_t count = 0, skip = 0;
            switch (op) {
                case macho::kRebaseDone:
                    return Step::kEnd;
                case macho::kRebaseSetTypeImm:
                    type = immediate;
                    return Step::kNext;
                case macho::kRebaseSetSegmentAndOffsetUleb:
                    segment = immediate;
                    return nextIf(number(s, at, &offset));
                case macho::kRebaseAddAddrUleb:
                    return nextIf(number(s, at, &skip) && advance(s, at, &offset, skip));
                case macho::kRebaseAddAddrImmScaled:
                    return nextIf(advance(s, at, &offset, immediate * 8u));
                case macho::kRebaseDoRebaseImmTimes:
                    return nextIf(repeat(s, at, immediate, 0, &offset, rebaseHere));
                case macho::kRebaseDoRebaseUlebTimes:
                    return nextIf(number(s, at, &count) && repeat(s, at, count, 0, &offset, rebaseHere));
                case macho::kRebaseDoRebaseAddAddrUleb:
                    return nextIf(number(s, at, &skip) && repeat(s, at, 1, skip, &offset, rebaseHere));
                case macho::kRebaseDoRebaseUlebTimesSkippingUleb:
                    return nextIf(number(s, at, &count) && number(s, at, &skip) &&
                                  repeat(s, at, count, skip, &offset, rebaseHere));
                default:
                    return refuse(s.where(at) + ": rebase opcode " + hex(op | immediate) + " is not handled");
            }
        });
    }

    // The address an import binds to; a missing weak import binds to null, as with dyld.
    bool resolve(const Stream& s, size_t opcodeAt, int64_t library, const std::string& symbol, uint8_t flags,
                 uint64_t* address) {
        const auto own = image_->exports.find(symbol);
        const uint64_t ownAddress =
            own == image_->exports.end() ? 0 : reinterpret_cast<uint64_t>(image_->header + own->second);
        const std::string named = s.where(opcodeAt) + ": " + symbol;
        void* system = nullptr;
        if (library > 0) {
            if (static_cast<uint64_t>(library) > libraries_)
                return fail(named + " binds to library " + std::to_string(library) + ", but the file loads " +
                            std::to_string(libraries_));
            system = libSystemSymbol(symbol);
        } else if (library == macho::kBindSpecialDylibSelf || library == macho::kBindSpecialDylibFlatLookup) {
            if (ownAddress) {
                *address = ownAddress;
                return true;
            }
            if (library == macho::kBindSpecialDylibFlatLookup) system = libSystemSymbol(symbol);
        } else {
            return fail(named + " binds to " +
                        (library == macho::kBindSpecialDylibMainExecutable
                             ? std::string("the main executable")
                             : "library ordinal " + std::to_string(library)) +
                        ", which this loader does not provide");
        }
        if (!system && !(flags & macho::kBindSymbolFlagsWeakImport))
            return fail(named + " is not an import this loader provides (it stands in for " + kSystemLibrary +
                        " with glibc's functions of the same meaning)");
        *address = reinterpret_cast<uint64_t>(system);
        return true;
    }

    // One bind at segment+offset: the import's address, plus its addend, written there.
    bool bindAt(const Stream& s, size_t opcodeAt, const Import& import, uint64_t segment, uint64_t offset,
                BindKind kind) {
        if (import.type != macho::kBindTypePointer)
            return fail(s.where(opcodeAt) + ": bind type " + std::to_string(import.type) + " is not a pointer's");
        if (import.symbol.empty()) return fail(s.where(opcodeAt) + ": a bind with no symbol");
        uint8_t* where;
        if (!locate(s, opcodeAt, segment, offset, &where)) return false;
        // No other image here defines weak symbols, so each location keeps the image's
        // own definition, which dyld would find first too.
        if (kind == kWeak) return true;
        uint64_t address = 0;
        if (!resolve(s, opcodeAt, import.library, import.symbol, import.flags, &address)) return false;
        if (address) address += static_cast<uint64_t>(import.addend);
        std::memcpy(where, &address, 8);
        return true;
    }

    bool bind(uint32_t off, uint32_t size, BindKind kind) {
        static const char* const kWhat[] = {"bind info", "lazy bind info", "weak bind info"};
        Stream s = stream(off, size, kWhat[kind]);
        Import import;
        uint64_t segment = ~uint64_t{0}, offset = 0;
        const auto bindHere = [&](size_t at) { return bindAt(s, at, import, segment, offset, kind); };
        return s.eachOpcode([&](uint8_t op, uint8_t immediate, size_t at) {
            uint64_t ordinal = 0, count = 0, skip = 0;
            switch (op) {
                case macho::kBindDone:
                    // Lazy binds end each entry with DONE; the others end the stream with it.
                    return kind == kLazy ? Step::kNext : Step::kEnd;
                case macho::kBindSetDylibOrdinalImm:
                    import.library = immediate;
                    return Step::kNext;
                case macho::kBindSetDylibOrdinalUleb:
                    if (!number(s, at, &ordinal)) return Step::kFailed;
                    import.library = static_cast<int64_t>(std::min<uint64_t>(ordinal, INT32_MAX));
                    return Step::kNext;
                case macho::kBindSetDylibSpecialImm:
                    import.library = immediate ? static_cast<int8_t>(macho::kOpcodeMask | immediate) : 0;
                    return Step::kNext;
                case macho::kBindSetSymbolTrailingFlagsImm:
                    import.flags = immediate;
                    return nextIf(s.cstring(&import.symbol) || fail(s.where(at) + ": symbol name runs past the end"));
                case macho::kBindSetTypeImm:
                    import.type = immediate;
                    return Step::kNext;
                case macho::kBindSetAddendSleb:
                    return nextIf(s.sleb(&import.addend) || fail(s.where(at) + ": number runs past the end"));
                case macho::kBindSetSegmentAndOffsetUleb:
                    segment = immediate;
                    return nextIf(number(s, at, &offset));
                case macho::kBindAddAddrUleb:
                    return nextIf(number(s, at, &skip) && advance(s, at, &offset, skip));
                case macho::kBindDoBind:
                    return nextIf(repeat(s, at, 1, 0, &offset, bindHere));
                case macho::kBindDoBindAddAddrUleb:
                    return nextIf(number(s, at, &skip) && repeat(s, at, 1, skip, &offset, bindHere));
                case macho::kBindDoBindAddAddrImmScaled:
                    return nextIf(repeat(s, at, 1, immediate * 8u, &offset, bindHere));
                case macho::kBindDoBindUlebTimesSkippingUleb:
                    return nextIf(number(s, at, &count) && number(s, at, &skip) &&
                                  repeat(s, at, count, skip, &offset, bindHere));
                case macho::kBindThreaded:
                    return refuse(s.where(at) + ": threaded binds (arm64e) are not handled");
                default:
                    return refuse(s.where(at) + ": bind opcode " + hex(op | immediate) + " is not handled");
            }
        });
    }

    // The export trie: edges spell the names, terminals hold flags and an address.
    bool readExports() {
        Stream s = stream(info_.exportOff, info_.exportSize, "export info");
        if (info_.exportSize == 0) return true;
        std::vector<std::pair<uint64_t, std::string>> pending{{0, ""}};
        std::set<uint64_t> visited;
        while (!pending.empty()) {
            const auto [node, prefix] = pending.back();
            pending.pop_back();
            if (!visited.insert(node).second) return fail(s.where(node) + ": the trie reaches this node twice");
            uint64_t terminalSize = 0;
            if (!s.seek(node) || !s.uleb(&terminalSize)) return fail(s.where(node) + ": node lies outside the trie");
            const size_t children = s.pos() + terminalSize;
            if (terminalSize) {
                uint64_t flags = 0, address = 0;
                if (!s.uleb(&flags) || !s.uleb(&address) || s.pos() > children)
                    return fail(s.where(node) + ": export " + prefix + " runs past its node");
                if ((flags & macho::kExportKindMask) != macho::kExportKindRegular ||
                    (flags & (macho::kExportReexport | macho::kExportStubAndResolver)))
                    return fail(s.where(node) + ": export " + prefix + " has flags " + hex(flags) +
                                " (thread-local, absolute, re-exported or resolver); only plain ones are handled");
                if (address >= image_->mappingSize - static_cast<uint64_t>(image_->header - image_->mapping))
                    return fail(s.where(node) + ": export " + prefix + " at " + hex(address) +
                                " lies outside the image");
                image_->exports[prefix] = address;
            }
            uint8_t count = 0;
            if (!s.seek(children) || !s.byte(&count)) return fail(s.where(node) + ": node runs past the trie");
            for (uint8_t i = 0; i < count; ++i) {
                std::string edge;
                uint64_t child = 0;
                if (!s.cstring(&edge) || !s.uleb(&child)) return fail(s.where(node) + ": edge runs past the trie");
                pending.emplace_back(child, prefix + edge);
            }
        }
        return true;
    }

    bool protect() {
        if (mprotect(image_->mapping, image_->mappingSize, PROT_NONE) != 0)
            return fail("the system refused to protect the image's pages");
        const uint64_t page = static_cast<uint64_t>(getpagesize());
        for (const Segment& s : segments_) {
            int prot = PROT_NONE;
            if (s.initprot & macho::kProtRead) prot |= PROT_READ;
            if ((s.initprot & macho::kProtWrite) && !(s.flags & macho::kSegmentReadOnly)) prot |= PROT_WRITE;
            if (s.initprot & macho::kProtExecute) prot |= PROT_EXEC;
            const uint64_t length = (s.vmsize + page - 1) / page * page;
            // The code was written as data: on arm64 the instruction cache must be told.
            if (prot & PROT_EXEC) {
                char* code = reinterpret_cast<char*>(at(s.vmaddr));
                __builtin___clear_cache(code, code + length);
            }
            if (length && mprotect(at(s.vmaddr), length, prot) != 0)
                return fail("segment " + s.name + ": the system refused its protection " + hex(s.initprot));
        }
        return true;
    }

    // Every initializer run points into the image's code, where a damaged rebase or pointer
    // would send the call anywhere. Read while every page is still readable: the slots'
    // segment may not be once protected.
    bool checkInitializers() {
        for (uint64_t slot : initializerSlots_) {
            uint8_t* target;
            std::memcpy(&target, at(slot), sizeof target);
            const auto inCode = [&](const Segment& s) {
                return (s.initprot & macho::kProtExecute) && target >= at(s.vmaddr) && target < at(s.vmaddr) + s.vmsize;
            };
            if (!std::any_of(segments_.begin(), segments_.end(), inCode))
                return fail("initializer at " + hex(slot) + " points to " + hex(reinterpret_cast<uint64_t>(target)) +
                            ", outside the image's code");
            initializers_.push_back(target);
        }
        return true;
    }

    MappedImage* image_;
    std::vector<uint8_t> file_;
    std::string error_;
    std::string slice_;  // which slice of a universal file, for messages
    macho::Header64 header_{};
    macho::DyldInfoCommand info_{};
    std::vector<Segment> segments_;             // by address once mapped
    std::vector<Segment> segmentsInFileOrder_;  // as fixups number them
    uint64_t libraries_ = 0;
    uint64_t lowest_ = 0;
    std::vector<uint64_t> initializerSlots_;  // where the pointers lie
    std::vector<uint8_t*> initializers_;      // where they point, checked
};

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
    std::unique_ptr<MachOImage> image(new MachOImage);
    image->place_.path = path;
    MachOLoader loader(&image->place_, std::move(bytes));
    if (!loader.load()) {
        *error = loader.error();
        return nullptr;
    }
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
    const auto found = place_.exports.find(std::string("_") + name);
    return found == place_.exports.end() ? nullptr : place_.header + found->second;
}
