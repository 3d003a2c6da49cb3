// The Mach-O loader on the macOS build's module (universal: it picks this CPU's slice):
// what it maps and answers, and bad copies of this CPU's slice (cut short, fields, fixups
// and code signature broken) and of the universal header, each refused with the file, the
// place and the reason, never a crash.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "macho_format.h"
#include "macho_image.h"
#include "macho_libsystem.h"
#include "macho_loader.h"
#include "macho_signature.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Gives an empty vector when the file can't be opened, because the iterator of a failed stream is
// already at its end. SetUp's size check is what turns that into a test failure.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies the record out byte by byte, so the offset needs no alignment. Nothing checks the range:
// offset + sizeof(Record) must lie within the file. Fields come back in the host's byte order,
// which is right for the little-endian Mach-O headers but not for the universal header or the
// signature, which go through bigEndian.
template <class Record>
Record get(const Bytes& file, size_t offset) {
    Record r;
    std::memcpy(&r, file.data() + offset, sizeof r);
    return r;
}
// Overwrites sizeof(Record) bytes and never grows the file, so the range must exist already.
// Callers that write one plain field name the type, as in put<uint32_t>, so that the width written
// doesn't depend on the type of the value.
template <class Record>
void put(Bytes* file, size_t offset, const Record& r) {
    std::memcpy(file->data() + offset, &r, sizeof r);
}
// Changes one record of the file in place.
template <class Record, class Change>
void edit(Bytes* file, size_t offset, Change change) {
    // Works on a local copy that the change receives by reference, then writes the whole record
    // back, so the fields the change leaves alone keep their bytes.
    auto r = get<Record>(*file, offset);
    change(r);
    put(file, offset, r);
}

// The universal header and the code signature are big-endian.
uint32_t bigEndian(const Bytes& file, size_t offset) {
    // Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by
    // 24 as a plain int would reach the sign bit. The bytes ca fe ba be give 0xcafebabe.
    return uint32_t{file[offset]} << 24 | uint32_t{file[offset + 1]} << 16 | uint32_t{file[offset + 2]} << 8 |
           file[offset + 3];
}
void putBigEndian(Bytes* file, size_t offset, uint32_t value) {
    // The shifts run 24, 16, 8, 0, so the most significant byte lands at the lowest offset, the
    // reverse of what bigEndian reads.
    for (int i = 0; i < 4; ++i) (*file)[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Where the load commands of the module lie, found by walking them as the loader does.
struct Layout {
    // Offset just behind the last load command, counted from the start of the slice like the
    // entries of commands.
    size_t commandsEnd = 0;
    std::vector<size_t> commands;  // offsets, in file order
    // Returns the first command of this type. The offsets come from the layout but the types are
    // read from the file passed in, so a copy whose command was already retyped no longer matches.
    // A miss is recorded as a failure without ending the test, as a function with a return value
    // can't use ASSERT; the 0 returned then points at the Mach-O header.
    size_t command(uint32_t cmd, const Bytes& file) const {
        for (size_t at : commands)
            if (get<macho::LoadCommand>(file, at).cmd == cmd) return at;
        ADD_FAILURE() << "no load command " << cmd;
        return 0;
    }
    // The name field is 16 bytes wide and has no terminator when the name fills it, hence the
    // bounded comparison.
    size_t segment(const char* name, const Bytes& file) const {
        for (size_t at : commands)
            if (get<macho::LoadCommand>(file, at).cmd == macho::kSegment64 &&
                std::strncmp(get<macho::SegmentCommand64>(file, at).segname, name, 16) == 0)
                return at;
        ADD_FAILURE() << "no segment " << name;
        return 0;
    }
    // The section headers follow their segment command directly, so section i lies at the
    // command's offset plus the command's size plus i section sizes: with 72 and 80 bytes, the
    // third one is 72 + 2 * 80 = 232 bytes in. The result is the offset of the section's header,
    // not of its contents.
    size_t section(const char* segmentName, const char* name, const Bytes& file) const {
        const size_t at = segment(segmentName, file);
        const auto s = get<macho::SegmentCommand64>(file, at);
        for (uint32_t i = 0; i < s.nsects; ++i) {
            const size_t offset = at + sizeof s + i * sizeof(macho::Section64);
            if (std::strncmp(get<macho::Section64>(file, offset).sectname, name, 16) == 0) return offset;
        }
        ADD_FAILURE() << "no section " << name;
        return 0;
    }
    // Offsets and sizes of the rebase, bind, lazy bind and export streams. Read from the file
    // given, so a corruption sees the values its own earlier edits left there.
    macho::DyldInfoCommand info(const Bytes& file) const {
        return get<macho::DyldInfoCommand>(file, command(macho::kDyldInfoOnly, file));
    }
    macho::LinkeditDataCommand signature(const Bytes& file) const {
        return get<macho::LinkeditDataCommand>(file, command(macho::kCodeSignature, file));
    }
    size_t codeDirectory(const Bytes& file) const;  // its offset in the file
};

// Follows ncmds and cmdsize without checking either, so it may be given only a well-formed slice.
// That is why the corruptions receive the layout of the undamaged slice instead of walking their
// damaged copy. The first command starts right behind the header, at 32; if its cmdsize is 72, the
// second starts at 104.
Layout layoutOf(const Bytes& file) {
    Layout layout;
    const auto header = get<macho::Header64>(file, 0);
    size_t at = sizeof header;
    for (uint32_t i = 0; i < header.ncmds; ++i) {
        layout.commands.push_back(at);
        at += get<macho::LoadCommand>(file, at).cmdsize;
    }
    layout.commandsEnd = at;
    return layout;
}

// The first place of text inside [from, from + size) of the file.
size_t find(const Bytes& file, const std::string& text, size_t from, size_t size) {
    // The caller must pass a range that lies inside the file, as neither iterator is checked
    // against its end.
    const auto begin = file.begin() + static_cast<long>(from);
    const auto found = std::search(begin, begin + static_cast<long>(size), text.begin(), text.end());
    // A missing text only records a failure; the function then returns from + size, the offset
    // just behind the range, and the caller goes on with it.
    EXPECT_NE(found, begin + static_cast<long>(size)) << text;
    return static_cast<size_t>(found - file.begin());
}

#if defined(__x86_64__)
// The loader accepts only the slice of the CPU it runs on, so the tests need both values: their
// own to pick the slice and word the messages, the other to make a slice or an entry that must be
// refused.
constexpr uint32_t kOwnCpu = macho::kCpuTypeX86_64, kOtherCpu = macho::kCpuTypeArm64;
const char* const kOwnCpuName = "x86-64";
#else
constexpr uint32_t kOwnCpu = macho::kCpuTypeArm64, kOtherCpu = macho::kCpuTypeX86_64;
const char* const kOwnCpuName = "arm64";
#endif

// The signature starts with a header of 12 bytes, followed by an index of 8-byte entries: a slot
// type, then an offset counted from the start of the signature rather than of the file. Entry 1 is
// thus read at blob + 20 and its offset at blob + 24. All these fields are big-endian. If no entry
// has the wanted type, a failure is recorded and the signature's own start is returned.
size_t Layout::codeDirectory(const Bytes& file) const {
    const size_t blob = signature(file).dataoff;
    const uint32_t count = bigEndian(file, blob + offsetof(macho::SuperBlobHeader, count));
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = blob + sizeof(macho::SuperBlobHeader) + 8 * i;
        if (bigEndian(file, entry) == macho::kCodeDirectorySlot) return blob + bigEndian(file, entry + 4);
    }
    ADD_FAILURE() << "no code directory";
    return blob;
}

// Looks for the signature command only and says nothing about whether the signature matches. The
// slice must be well formed, since layoutOf walks it.
bool isSigned(const Bytes& slice) {
    const Layout layout = layoutOf(slice);
    return std::any_of(layout.commands.begin(), layout.commands.end(),
                       [&](size_t at) { return get<macho::LoadCommand>(slice, at).cmd == macho::kCodeSignature; });
}

// A universal file's header: where each slice's entry (struct FatArch) lies.
struct FatLayout {
    // Offsets of the entries in the universal file, in header order; the methods below take an
    // index into this vector, not an offset.
    std::vector<size_t> entries;
    size_t own = 0;  // the index of this CPU's slice
    size_t cpuAt(size_t entry) const { return entries[entry]; }
    // An entry is a run of 4-byte big-endian fields: CPU type, CPU subtype, offset, size. So the
    // slice's offset is 8 bytes in and its size 12.
    size_t offsetAt(size_t entry) const { return entries[entry] + 8; }
    size_t sizeAt(size_t entry) const { return entries[entry] + 12; }
};

// Shared ground of the loader tests. SetUp cuts this CPU's slice out of the built module and
// records its layout; a test then damages a copy and passes it to expectRefused, which writes it
// to a new file and opens it, or to fixUp, which stays in memory. The two byte vectors and the
// layout are left unchanged by the tests, so each copy starts from the same good state.
class MachOImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        universal_ = readFile(MIRELINE_MACOS_MODULE);
        // Stops here on a missing or tiny file, because the reads of the magic, the slice count
        // and the Mach-O header below check no range.
        ASSERT_GT(universal_.size(), sizeof(macho::Header64));
        original_ = universal_;
        // A file with any other magic is taken as a single slice: original_ stays the whole file
        // and fat_.entries stays empty, which the universal header tests take as their cue to
        // skip.
        if (bigEndian(universal_, 0) == macho::kFatMagic) {
            for (uint32_t i = 0; i < bigEndian(universal_, 4); ++i) {
                // The entries start behind the 4-byte magic and the 4-byte count: with 20 bytes
                // each, entry 0 lies at 8 and entry 1 at 28.
                const size_t entry = 8 + i * sizeof(macho::FatArch);
                if (bigEndian(universal_, entry) == kOwnCpu) fat_.own = i;
                fat_.entries.push_back(entry);
            }
            const size_t offset = bigEndian(universal_, fat_.offsetAt(fat_.own));
            const size_t size = bigEndian(universal_, fat_.sizeAt(fat_.own));
            original_.assign(universal_.begin() + static_cast<long>(offset),
                             universal_.begin() + static_cast<long>(offset + size));
        }
        // Needed because fat_.own stays 0 when no entry is for this CPU, so the slice cut out
        // above would then be another CPU's.
        ASSERT_EQ(get<macho::Header64>(original_, 0).cputype, kOwnCpu) << "no " << kOwnCpuName << " slice";
        layout_ = layoutOf(original_);
        // The process id keeps test processes that run at the same time out of each other's
        // copies, which TearDown deletes with the whole directory.
        dir_ = fs::temp_directory_path() / ("mireline-macho-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes bytes as a file of their own and loads it; a fresh name each time, so that no
    // earlier image is handed out again.
    std::shared_ptr<MachOImage> load(const Bytes& bytes, std::string* error) {
        const fs::path path = dir_ / ("copy-" + std::to_string(copies_++));
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before open reads it below; a named stream would still be holding bytes
        // back.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Recorded before the loader runs, since namesTheFile compares the error with the path of
        // the latest copy.
        lastPath_ = path.string();
        return MachOImage::open(lastPath_, error);
    }
    // Only the loader's checks, mapping and fixups: no code of the copy runs. A damaged
    // fixup that stays inside the image may point anywhere (dyld would take it too), so
    // running such a copy's initializers tests its luck, not the loader.
    bool fixUp(const Bytes& bytes, std::string* error) {
        // No file is written: the loader takes the bytes straight from memory, and the path serves
        // only to name the copy in its messages.
        lastPath_ = (dir_ / ("copy-" + std::to_string(copies_++))).string();
        MappedImage place;
        place.path = lastPath_;
        macho::MachOLoader loader(&place, bytes);
        const bool loaded = loader.load();
        if (!loaded) *error = loader.error();
        // Releases the memory whatever load returned, since a refusal during the fixups can come
        // after the image was mapped. A null mapping means there is nothing to release.
        if (place.mapping) munmap(place.mapping, place.mappingSize);
        return loaded;
    }
    // A refused copy: no image, and a message that starts with the file's path (and
    // which slice of it, after the universal header's checks).
    void expectRefused(const Bytes& bytes, const std::string& reason) {
        // An empty reason is found in every string, so it asks only for a refusal that names the
        // file; the test of shortened copies uses it that way. The checks don't stop the test, so
        // one bad copy reports everything wrong with it.
        std::string error;
        EXPECT_EQ(load(bytes, &error), nullptr);
        EXPECT_TRUE(namesTheFile(error)) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    // Searching backwards from position 0 can match only at the start, so each comparison asks
    // whether the message begins with the path. The second form is for errors found inside a slice
    // of a universal file, where the slice's offset follows in hex.
    bool namesTheFile(const std::string& error) const {
        return error.rfind(lastPath_ + ": ", 0) == 0 ||
               error.rfind(lastPath_ + " (" + kOwnCpuName + " slice at 0x", 0) == 0;
    }

    Bytes universal_;  // the module file as built
    FatLayout fat_;    // no entries when the file is not universal
    Bytes original_;   // this CPU's slice
    // Offsets count from the start of original_, not of universal_.
    Layout layout_;
    fs::path dir_;
    std::string lastPath_;
    // Number of the next copy, shared by load and fixUp so that their paths never coincide within
    // a test.
    int copies_ = 0;
};

TEST_F(MachOImageTest, ExportsTheEntryPointsAndTheParserOnly) {
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;
    for (const char* name : {"GetPluginFactory", "bundleEntry", "bundleExit", "TCharToD"})
        EXPECT_NE(image->symbol(name), nullptr) << name;
    // The entry points that only a Linux module has must be absent, and symbol takes the C name,
    // so the form with the Mach-O underscore is unknown too. The empty name must not be answered
    // either.
    for (const char* name : {"ModuleEntry", "ModuleExit", "_GetPluginFactory", "vstExit", ""})
        EXPECT_EQ(image->symbol(name), nullptr) << name;
    EXPECT_EQ(MachOImage::open(MIRELINE_MACOS_MODULE, &error), image);  // loaded once, as dyld does
}

// The protections of the pages an address lies in, from the kernel's list of mappings.
std::string protectionOf(const void* address) {
    // Each line starts with a range and its protection, such as 7f0000000000-7f0000004000 r-xp.
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0, end = 0;
        // Four characters and the terminator, matching the width in %4s.
        char prot[5] = {};
        // The end address belongs to the next mapping, so it is excluded; otherwise the first byte
        // of a segment could be reported with the protection of the one below it.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, prot) == 3 && at >= start && at < end) return prot;
    }
    return "unmapped";
}

TEST_F(MachOImageTest, MapsEachSegmentWithItsProtection) {
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;
    Dl_info info{};
    ASSERT_TRUE(loaded_images::describe(image->symbol("GetPluginFactory"), &info));
    // The base dladdr reports is the address of the mapped Mach-O header, which is the start of
    // __TEXT.
    auto* header = static_cast<uint8_t*>(info.dli_fbase);
    const auto in = [&](const char* segment) {
        // Adding vmaddr to the header's address is right only while the module's __TEXT is linked
        // at address 0; a module linked at another base would need that base subtracted first.
        return header + get<macho::SegmentCommand64>(original_, layout_.segment(segment, original_)).vmaddr;
    };
    EXPECT_EQ(protectionOf(in("__TEXT")), "r-xp");
    EXPECT_EQ(protectionOf(in("__DATA")), "rw-p");
    EXPECT_EQ(protectionOf(in("__LINKEDIT")), "r--p");
    // The header and load commands are part of __TEXT and must arrive unchanged, byte for byte as
    // in the file.
    EXPECT_EQ(std::memcmp(header, original_.data(), layout_.commandsEnd), 0);
}

TEST_F(MachOImageTest, DladdrNamesTheBundleFileForAddressesInsideAndGlibcsAnswerOutside) {
    using Dladdr = int (*)(const void*, Dl_info*);
    // libSystemSymbol takes names as a Mach-O import spells them, with the leading underscore,
    // unlike MachOImage::symbol.
    const auto macDladdr = reinterpret_cast<Dladdr>(libSystemSymbol("_dladdr"));
    ASSERT_NE(macDladdr, nullptr);
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;

    auto* parser = static_cast<uint8_t*>(image->symbol("TCharToD"));
    Dl_info info{};
    // Asks for an address 3 bytes into the function, so the answer must come from the nearest
    // export below it and not from an exact match. The address reported further down is the
    // function's start again.
    ASSERT_NE(macDladdr(parser + 3, &info), 0);
    EXPECT_STREQ(info.dli_fname, MIRELINE_MACOS_MODULE);
    // Copies the first four bytes at the base into a vector so that get can read them, and so
    // shows that the base points at a Mach-O header.
    EXPECT_EQ(get<uint32_t>(Bytes(static_cast<uint8_t*>(info.dli_fbase), static_cast<uint8_t*>(info.dli_fbase) + 4), 0),
              macho::kMagic64);
    EXPECT_STREQ(info.dli_sname, "TCharToD");
    EXPECT_EQ(info.dli_saddr, parser);

    Dl_info host{};
    // A function of the test program lies in no Mach-O image, so glibc has to answer. Both paths
    // are made canonical, as the name glibc gives for the main program may be relative.
    ASSERT_NE(macDladdr(reinterpret_cast<void*>(&readFile), &host), 0);
    EXPECT_EQ(fs::canonical(host.dli_fname), fs::canonical("/proc/self/exe"));
    // A stack address belongs to no loaded file, so the answer must be 0, the failure value of
    // dladdr.
    int local = 0;
    EXPECT_EQ(macDladdr(&local, &host), 0);
}

TEST_F(MachOImageTest, BindsEveryImportAtLoadAndKnowsNoOtherNames) {
    for (const char* name :
         {"___bzero", "_bzero", "___stack_chk_fail", "___stack_chk_guard", "_dladdr", "_exp", "_free", "_log",
          "_malloc", "_memcpy", "_realpath$DARWIN_EXTSN", "_sched_yield", "_strlen", "_strrchr", "dyld_stub_binder"})
        EXPECT_NE(libSystemSymbol(name), nullptr) << name;
    // The legacy realpath would not allocate its result; a module bound to it is refused.
    for (const char* name : {"_realpath", "realpath", "_printf", "_vsnprintf", "_pthread_create", ""})
        EXPECT_EQ(libSystemSymbol(name), nullptr) << name;
    // This import is a variable, not a function, so the symbol's address is read through. Its
    // value must be set by the time the module's code runs, as functions with a stack protector
    // compare against it.
    EXPECT_NE(*static_cast<uintptr_t*>(libSystemSymbol("___stack_chk_guard")), 0u);
}

// One way to damage the slice and the refusal it must cause. The function changes a fresh copy in
// place and gets the layout of the undamaged slice, whose offsets hold as long as the change moves
// nothing it looks up afterwards.
struct Corruption {
    // Also the source of the test's name, which keeps only letters and digits, so two entries must
    // differ in more than spaces and punctuation.
    const char* what;
    std::function<void(Bytes*, const Layout&)> apply;
    const char* reason;              // a part of the message
    bool needsInitializers = false;  // the arm64 slice has none
    bool needsSignature = false;     // the x86-64 slice has none
};

// Changes one big-endian field of the code directory.
void editDirectory(Bytes* f, const Layout& l, size_t field, const std::function<uint32_t(uint32_t)>& change) {
    // The field is an offset inside the code directory, taken with offsetof. Only 4-byte fields
    // can be changed this way.
    const size_t at = l.codeDirectory(*f) + field;
    putBigEndian(f, at, change(bigEndian(*f, at)));
}

// Each entry should break one thing and leave what the loader checks earlier intact, or the copy
// is refused for another reason and the message doesn't match. The small constant offsets are
// fields of the Mach-O header: 0 magic, 4 CPU type, 8 CPU subtype, 12 file type, 16 number of
// commands, 20 their total size.
const Corruption kCorruptions[] = {
    {"empty file", [](Bytes* f, const Layout&) { f->clear(); }, "shorter (0 bytes) than a Mach-O header"},
    {"big-endian magic", [](Bytes* f, const Layout&) { put<uint32_t>(f, 0, 0xcffaedfe); },
     "not a 64-bit little-endian Mach-O file (magic 0xcffaedfe)"},
    {"another CPU", [](Bytes* f, const Layout&) { put<uint32_t>(f, 4, kOtherCpu); }, "not this CPU's"},
    {"another subtype (x86-64h, arm64 v8)", [](Bytes* f, const Layout&) { put<uint32_t>(f, 8, 8); }, "CPU subtype 0x8"},
    {"a library", [](Bytes* f, const Layout&) { put<uint32_t>(f, 12, 6); }, "file type 6, not a bundle"},
    {"commands beyond the file",
     [](Bytes* f, const Layout&) { put<uint32_t>(f, 20, static_cast<uint32_t>(f->size())); }, "load commands of"},
    {"one command too many", [](Bytes* f, const Layout&) { put<uint32_t>(f, 16, get<uint32_t>(*f, 16) + 1); },
     "past the end of the load commands"},
    {"a command of 7 bytes", [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.commands[1] + 4, 7); },
     "load command 1 at offset 0x"},
    {"__DATA beyond the end of the file",
     [](Bytes* f, const Layout& l) {
         // Leaves 16 bytes of file behind the segment's start, so its unchanged file size runs
         // past the end.
         edit<macho::SegmentCommand64>(f, l.segment("__DATA", *f), [&](auto& s) { s.fileoff = f->size() - 16; });
     },
     "segment __DATA: file range"},
    {"__DATA off its page",
     [](Bytes* f, const Layout& l) {
         edit<macho::SegmentCommand64>(f, l.segment("__DATA", *f), [&](auto& s) { s.vmaddr += 8; });
     },
     "is not aligned to this system's"},
    {"a segment of 16 GiB",
     [](Bytes* f, const Layout& l) {
         edit<macho::SegmentCommand64>(f, l.segment("__LINKEDIT", *f), [&](auto& s) { s.vmsize = uint64_t{1} << 34; });
     },
     "is not one this loader maps"},
    {"overlapping segments",
     [](Bytes* f, const Layout& l) {
         // Only the size in memory grows, by one 4 KiB page, so __TEXT reaches into the segment
         // mapped behind it while its file range stays valid.
         edit<macho::SegmentCommand64>(f, l.segment("__TEXT", *f), [&](auto& s) { s.vmsize += 0x1000; });
     },
     "overlap"},
    {"a section outside its segment",
     [](Bytes* f, const Layout& l) {
         edit<macho::Section64>(f, l.section("__DATA", "__data", *f), [&](auto& s) { s.addr = 0x100000; });
     },
     "section __data: 0x100000"},
    {"thread-local data",
     [](Bytes* f, const Layout& l) {
         // Replaces the whole flags field, whose low byte holds the section type.
         edit<macho::Section64>(f, l.section("__DATA", "__data", *f),
                                [&](auto& s) { s.flags = macho::kSectionThreadLocalRegular; });
     },
     "section type 0x11"},
    {"another library",
     [](Bytes* f, const Layout& l) {
         const size_t at = l.command(macho::kLoadDylib, *f);
         // The name's offset counts from the start of the command. The new name takes 23
         // characters and its terminator, 24 bytes, and so fits over the 26 characters of
         // /usr/lib/libSystem.B.dylib without touching the next command.
         std::memcpy(f->data() + at + get<macho::DylibCommand>(*f, at).nameOffset, "/usr/lib/libc++.1.dylib", 24);
     },
     "needs /usr/lib/libc++.1.dylib; this loader stands in for /usr/lib/libSystem.B.dylib only"},
    {"a library name past its command",
     [](Bytes* f, const Layout& l) {
         const size_t at = l.command(macho::kLoadDylib, *f);
         // Copies the command's size, at +4, into the name's offset, at +8: the name then starts
         // at the first byte behind the command.
         put<uint32_t>(f, at + 8, get<uint32_t>(*f, at + 4));
     },
     "the library's name lies outside the command"},
    {"chained fixups",
     [](Bytes* f, const Layout& l) {
         put<uint32_t>(f, l.command(macho::kDyldInfoOnly, *f), macho::kDyldChainedFixups);
     },
     "chained fixups (macOS 12 and later) are not handled"},
    {"__DATA without read permission",
     [](Bytes* f, const Layout& l) {
         edit<macho::SegmentCommand64>(f, l.segment("__DATA", *f), [&](auto& s) { s.initprot = s.maxprot = 0; });
     },
     "a pointer in segment __DATA, whose protection 0x0 lets nothing read it"},
    {"__DATA unreadable and without fixups",
     [](Bytes* f, const Layout& l) {
         // Its initializer slots are read only while every page still is: here their
         // pointers, never slid, point outside the code.
         edit<macho::SegmentCommand64>(f, l.segment("__DATA", *f), [&](auto& s) { s.initprot = s.maxprot = 0; });
         // With all four streams empty, no fixup touches __DATA and the refusal seen in the entry
         // above can't come first. The loader gets as far as the initializers.
         edit<macho::DyldInfoCommand>(f, l.command(macho::kDyldInfoOnly, *f), [&](auto& info) {
             info.rebaseSize = info.bindSize = info.weakBindSize = info.lazyBindSize = 0;
         });
     },
     "outside the image's code", true},
    {"__DATA's command turned unknown",
     [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.segment("__DATA", *f), 0x77); },
     "(cmd 0x77): a load command this loader does not know to leave the layout alone"},
    {"__DATA as a 32-bit segment command",
     [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.segment("__DATA", *f), 0x1); },
     "(cmd 0x1): a load command this loader does not know"},
    {"an unknown command dyld must understand",
     [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.commands.back(), 0x80000077); },
     "(cmd 0x80000077): a load command dyld must understand"},
    {"bind info outside the file",
     [](Bytes* f, const Layout& l) {
         edit<macho::DyldInfoCommand>(f, l.command(macho::kDyldInfoOnly, *f),
                                      [&](auto& info) { info.bindSize = static_cast<uint32_t>(f->size()); });
     },
     "bind info at 0x"},
    {"an unknown import",
     [](Bytes* f, const Layout& l) {
         // Position 6 of _strlen is its last letter. Changing it in place gives an unknown name of
         // the same length, so the rest of the stream still decodes.
         const auto info = l.info(*f);
         (*f)[find(*f, "_strlen", info.lazyBindOff, info.lazyBindSize) + 6] = 'x';
     },
     "_strlex is not an import this loader provides"},
    {"the legacy realpath",
     [](Bytes* f, const Layout& l) {
         // The name shortened in place; the stream keeps its length with DONE at its end.
         const auto info = l.info(*f);
         const std::string suffix = "$DARWIN_EXTSN";
         // The 9 skips _realpath, so the iterator stands on the dollar sign of the suffix.
         const auto at =
             f->begin() + static_cast<long>(find(*f, "_realpath" + suffix, info.lazyBindOff, info.lazyBindSize) + 9);
         f->erase(at, at + static_cast<long>(suffix.size()));
         // The erase pulled everything behind it forward by the suffix's 13 bytes, so the stream
         // now ends 13 bytes early. Inserting 13 zeros there puts all later data, the signature
         // included, back at its recorded offset.
         f->insert(f->begin() + info.lazyBindOff + info.lazyBindSize - static_cast<long>(suffix.size()), suffix.size(),
                   0);
     },
     "_realpath is not an import"},
    {"a bind opcode of nobody's", [](Bytes* f, const Layout& l) { (*f)[l.info(*f).bindOff] = 0xe0; },
     "bind info +0x0 (file offset 0x"},
    {"threaded binds", [](Bytes* f, const Layout& l) { (*f)[l.info(*f).lazyBindOff] = macho::kBindThreaded; },
     "threaded binds (arm64e) are not handled"},
    {"a rebase opcode of nobody's", [](Bytes* f, const Layout& l) { (*f)[l.info(*f).rebaseOff] = 0x90; },
     "rebase opcode 0x90 is not handled"},
    {"a rebase in segment 7",
     [](Bytes* f, const Layout& l) {
         const auto info = l.info(*f);
         // Finds the first byte whose high four bits are this opcode; the low four bits hold the
         // segment's index. A byte 0x22, for segment 2, becomes 0x27. Only the first match is
         // changed.
         for (uint32_t i = 0; i < info.rebaseSize; ++i)
             if (((*f)[info.rebaseOff + i] & macho::kOpcodeMask) == macho::kRebaseSetSegmentAndOffsetUleb) {
                 (*f)[info.rebaseOff + i] = macho::kRebaseSetSegmentAndOffsetUleb | 7;
                 return;
             }
     },
     "segment 7 does not exist"},
    {"an export trie cut short",
     [](Bytes* f, const Layout& l) {
         // The streams keep their bytes and only the recorded size shrinks, so reading the trie
         // runs into its end in the middle of a node.
         edit<macho::DyldInfoCommand>(f, l.command(macho::kDyldInfoOnly, *f), [&](auto& info) { info.exportSize = 3; });
     },
     "export info +0x"},
    {"an initializer pointing outside the code",
     [](Bytes* f, const Layout& l) {
         // At its own slot, in __DATA: outside the code however large the code grows.
         const auto s = get<macho::Section64>(*f, l.section("__DATA", "__mod_init_func", *f));
         // The slot is found by its offset in the file, while the value written is its address in
         // memory before the image is moved to its load address.
         put<uint64_t>(f, s.offset, s.addr);
     },
     "outside the image's code", true},
    // The code signature, checked once the layout is known sound and before any code runs.
    {"no code signature",
     [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.command(macho::kCodeSignature, *f), 0x2b); },
     "no code signature (LC_CODE_SIGNATURE): Apple silicon runs no unsigned code", false, true},
    {"a second code signature",
     [](Bytes* f, const Layout& l) {
         // LC_FUNCTION_STARTS has the signature command's layout.
         put<uint32_t>(f, l.command(0x26, *f), macho::kCodeSignature);
     },
     "a second code signature", false, true},
    {"a signature past the end of the slice",
     [](Bytes* f, const Layout& l) {
         // The signature starts well behind offset 0, so a size equal to the whole slice must
         // overrun its end.
         edit<macho::LinkeditDataCommand>(f, l.command(macho::kCodeSignature, *f),
                                          [&](auto& c) { c.datasize = static_cast<uint32_t>(f->size()); });
     },
     "the code signature at 0x", false, true},
    {"a signature that is no SuperBlob", [](Bytes* f, const Layout& l) { (*f)[l.signature(*f).dataoff + 3] ^= 1; },
     "is no embedded-signature SuperBlob (magic 0xfade0cc1", false, true},
    {"a signature without a code directory",
     [](Bytes* f, const Layout& l) {
         const size_t blob = l.signature(*f).dataoff;
         // Gives every index entry an unknown slot type. The count, at +8, and the entries'
         // offsets stay valid, so only the search for the code directory fails.
         for (uint32_t i = 0; i < bigEndian(*f, blob + 8); ++i) putBigEndian(f, blob + 12 + 8 * i, 0x7777);
     },
     "the code signature holds no code directory", false, true},
    {"SHA-1 page hashes",
     [](Bytes* f, const Layout& l) { (*f)[l.codeDirectory(*f) + offsetof(macho::CodeDirectory, hashType)] = 1; },
     "hashes of type 1 and 32 bytes, not SHA-256", false, true},
    {"a code limit short of the signature",
     [](Bytes* f, const Layout& l) {
         // The code limit has to equal the offset of the signature, as the hashes cover everything
         // in front of it. Sixteen bytes less would leave bytes that no hash covers.
         editDirectory(f, l, offsetof(macho::CodeDirectory, codeLimit), [](uint32_t v) { return v - 16; });
     },
     "is not where the signature starts", false, true},
    {"a page hash too few",
     [](Bytes* f, const Layout& l) {
         // One slot fewer than the pages up to the code limit, so the last page would have no
         // hash.
         editDirectory(f, l, offsetof(macho::CodeDirectory, nCodeSlots), [](uint32_t v) { return v - 1; });
     },
     "page hashes for 0x", false, true},
    {"page hashes outside the code directory",
     [](Bytes* f, const Layout& l) {
         editDirectory(f, l, offsetof(macho::CodeDirectory, hashOffset), [](uint32_t v) { return v + 0x100000; });
     },
     "the page hashes at +0x", false, true},
    {"a byte changed at the end of page 0", [](Bytes* f, const Layout&) { (*f)[0xfff] ^= 1; },
     "page 0 (bytes 0x0 to 0x1000) does not match its hash in the code signature", false, true},
    {"the hash of page 2 changed",
     [](Bytes* f, const Layout& l) {
         // Hashes are 32 bytes each, so the one of page 2 starts 64 bytes into the table. The
         // table lies in the signature, behind the bytes it covers, so changing it disturbs no
         // other page: pages 0 and 1 still match and page 2 is the first to fail.
         const size_t directory = l.codeDirectory(*f);
         (*f)[directory + bigEndian(*f, directory + offsetof(macho::CodeDirectory, hashOffset)) + 2 * 32] ^= 1;
     },
     "page 2 (bytes 0x2000 to 0x3000) does not match its hash", false, true},
};

// Runs every entry of the table as a test of its own, each with a new fixture, so a failure in one
// leaves the others running.
class MachOCorruptionTest : public MachOImageTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(MachOCorruptionTest, IsRefusedWithThePlaceAndTheReason) {
    if (GetParam().needsInitializers &&
        original_.end() == std::search(original_.begin(), original_.end(), "__mod_init_func", "__mod_init_func" + 15))
        GTEST_SKIP() << "the " << kOwnCpuName << " slice has no initializers";
    // Without this skip, looking up the missing signature command would record a failure and then
    // edit the header at offset 0.
    if (GetParam().needsSignature && !isSigned(original_))
        GTEST_SKIP() << "the " << kOwnCpuName << " slice is not signed";
    Bytes copy = original_;
    GetParam().apply(&copy, layout_);
    expectRefused(copy, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Copies, MachOCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& test) {
                             // GoogleTest allows no spaces or punctuation in the name of a
                             // parameterized test, so "a command of 7 bytes" becomes
                             // acommandof7bytes.
                             std::string name;
                             for (const char* c = test.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(MachOImageTest, EveryCopyCutShortIsRefused) {
    // Every length through the load commands, then steps through the segments.
    std::vector<size_t> lengths;
    // Starts at the empty file and includes commandsEnd itself, where all commands are whole but
    // the segments they describe are cut off.
    for (size_t n = 0; n <= layout_.commandsEnd; ++n) lengths.push_back(n);
    // The step of 997 shares no factor with the page size, so the cuts fall at changing places
    // within a page. The slice with just its last byte missing is added separately, as the steps
    // may pass it by.
    for (size_t n = layout_.commandsEnd + 1; n < original_.size(); n += 997) lengths.push_back(n);
    lengths.push_back(original_.size() - 1);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        // The reason depends on where the cut falls, so only the refusal and the file's name are
        // checked.
        expectRefused(Bytes(original_.begin(), original_.begin() + static_cast<long>(n)), "");
    }
}

// Random damage to the fixup and export streams: the loader maps and fixes up what it
// takes without a fault or a write outside the image, and refuses the rest with a reason.
TEST_F(MachOImageTest, RandomDamageToTheFixupsAndExportsLoadsOrIsRefused) {
    const auto info = layout_.info(original_);
    const std::pair<uint32_t, uint32_t> streams[] = {{info.rebaseOff, info.rebaseSize},
                                                     {info.bindOff, info.bindSize},
                                                     {info.lazyBindOff, info.lazyBindSize},
                                                     {info.exportOff, info.exportSize}};
    // A fixed seed gives the same copies on every run, so the copy number in a failure's trace is
    // enough to find it again.
    std::mt19937 random(20261224);
    int refused = 0;
    constexpr int kCopies = 600;
    for (int copy = 0; copy < kCopies; ++copy) {
        SCOPED_TRACE(copy);
        Bytes damaged = original_;
        // Both draws use the remainder, so each stream must have at least one byte.
        const auto& [off, size] = streams[random() % std::size(streams)];
        // Changes one to three bytes. A new value may equal the old one or hit the same place
        // twice, which does no harm because a copy that loads is an accepted result too.
        for (unsigned flips = 1 + random() % 3; flips > 0; --flips)
            damaged[off + random() % size] = static_cast<uint8_t>(random());
        std::string error;
        if (fixUp(damaged, &error)) continue;
        ++refused;
        EXPECT_TRUE(namesTheFile(error)) << error;
    }
    std::printf("%d of %d damaged copies refused\n", refused, kCopies);
    // If no copy at all were refused, the damage would not be reaching anything the loader checks.
    EXPECT_GT(refused, 0);
}

// The arm64 slice's signature, on any host (the loader itself loads this CPU's slice
// only): the slice as built passes, and one byte changed at the start, in the middle or at
// the end of the signed bytes (the code limit's partial page) is named by its page.
TEST_F(MachOImageTest, ChecksTheArm64SlicesSignaturePageByPage) {
    // On an arm64 host the slice is already at hand, also when the module isn't universal;
    // elsewhere it has to come from the universal file in the loop below.
    Bytes slice = kOwnCpu == macho::kCpuTypeArm64 ? original_ : Bytes();
    for (size_t entry = 0; entry < fat_.entries.size(); ++entry)
        if (bigEndian(universal_, fat_.cpuAt(entry)) == macho::kCpuTypeArm64) {
            const auto begin = universal_.begin() + static_cast<long>(bigEndian(universal_, fat_.offsetAt(entry)));
            slice.assign(begin, begin + static_cast<long>(bigEndian(universal_, fat_.sizeAt(entry))));
        }
    if (slice.empty()) GTEST_SKIP() << MIRELINE_MACOS_MODULE << " has no arm64 slice";
    ASSERT_TRUE(isSigned(slice));
    const auto signature = layoutOf(slice).signature(slice);
    // An empty string is the answer for a signature that matches, so the changed copies below fail
    // because of their one byte alone.
    EXPECT_EQ(macho::codeSignatureFault(slice, signature.dataoff, signature.datasize), "");
    const uint32_t limit = signature.dataoff;
    // Builds the start of the expected message. Byte 4095 is on page 0, bytes 0x0 to 0x1000, and
    // byte 4096 on page 1. The last page ends at the limit instead of a full page: with a limit of
    // 50000, byte 49999 is on page 12, bytes 0xc000 to 0xc350.
    const auto pageOf = [limit](uint32_t at) {
        const uint32_t page = at / 4096, end = std::min(limit, (page + 1) * 4096);
        return "page " + std::to_string(page) + " (bytes 0x" + (std::stringstream() << std::hex << page * 4096).str() +
               " to 0x" + (std::stringstream() << std::hex << end).str() + ") does not match its hash";
    };
    for (uint32_t at : {0u, 4095u, 4096u, limit / 2, limit - 1}) {
        SCOPED_TRACE(at);
        Bytes changed = slice;
        // Flipping a bit always changes the byte. Even a change to the header can't hide the
        // signature here, since its place and size are passed in from the intact slice.
        changed[at] ^= 0x01;
        EXPECT_EQ(macho::codeSignatureFault(changed, signature.dataoff, signature.datasize).rfind(pageOf(at), 0), 0u)
            << macho::codeSignatureFault(changed, signature.dataoff, signature.datasize);
    }
}

// Damaged universal headers, each refused before any slice is read.
TEST_F(MachOImageTest, RefusesDamagedUniversalHeaders) {
    if (fat_.entries.empty()) GTEST_SKIP() << MIRELINE_MACOS_MODULE << " is not universal";
    const size_t own = fat_.own, other = 1 - fat_.own;
    // The other slice's index, 1 - own, is right only for exactly two entries, so any other count
    // ends the test before it is used.
    ASSERT_EQ(fat_.entries.size(), 2u);
    const uint32_t fileSize = static_cast<uint32_t>(universal_.size());
    // The reasons are strings rather than literals because some contain the file's size or the
    // CPU's name.
    const struct {
        const char* what;
        std::function<void(Bytes*)> apply;
        std::string reason;
    } cases[] = {
        {"too many slices", [](Bytes* f) { putBigEndian(f, 4, 100000); },
         "a universal header of 100000 slices, which the " + std::to_string(fileSize) + "-byte file does not hold"},
        {"no slices", [](Bytes* f) { putBigEndian(f, 4, 0); }, "a universal header of 0 slices"},
        {"a slice past the end",
         [&](Bytes* f) { putBigEndian(f, fat_.sizeAt(own), fileSize - bigEndian(*f, fat_.offsetAt(own)) + 1); },
         "lies outside the file's"},
        {"a slice over the header", [&](Bytes* f) { putBigEndian(f, fat_.offsetAt(own), 8); },
         "lies outside the file's"},
        {"overlapping slices",
         [&](Bytes* f) {
             // Which slice comes first depends on the file, so the order is read from the offsets
             // and not taken from the entries.
             const bool ownFirst = bigEndian(*f, fat_.offsetAt(own)) < bigEndian(*f, fat_.offsetAt(other));
             const size_t first = ownFirst ? own : other, second = ownFirst ? other : own;
             // The second slice now starts 0x10 bytes into the first and ends 0x110 behind its
             // start. Without the smaller size it could still run past the end of the file and be
             // refused for that instead.
             putBigEndian(f, fat_.offsetAt(second), bigEndian(*f, fat_.offsetAt(first)) + 0x10);
             putBigEndian(f, fat_.sizeAt(second), 0x100);
         },
         "overlap"},
        {"no slice for this CPU", [&](Bytes* f) { putBigEndian(f, fat_.cpuAt(own), 0x0c); },
         std::string("no slice for this CPU (") + kOwnCpuName + "), only "},
        {"two slices for this CPU", [&](Bytes* f) { putBigEndian(f, fat_.cpuAt(other), kOwnCpu); },
         std::string("two slices for ") + kOwnCpuName},
        // The entry for this CPU leads to the other CPU's slice.
        {"a slice of another CPU",
         [&](Bytes* f) {
             // Swapping both types keeps exactly one entry for each CPU, so the universal header
             // passes its checks and the refusal comes from the CPU type in the slice's own
             // header.
             putBigEndian(f, fat_.cpuAt(own), kOtherCpu);
             putBigEndian(f, fat_.cpuAt(other), kOwnCpu);
         },
         "not this CPU's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes copy = universal_;
        c.apply(&copy);
        // Most of these messages start with the bare path; an error from inside a slice also names
        // the slice. expectRefused accepts both forms.
        expectRefused(copy, c.reason);
    }
}

}  // namespace
