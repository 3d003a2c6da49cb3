// The Mach-O loader on the macOS build's module: what it maps and answers, and bad copies
// of the file (cut short, fields and fixups broken), each refused with the file, the place
// and the reason, never a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "macho_format.h"
#include "macho_image.h"
#include "macho_libsystem.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class Record>
Record get(const Bytes& file, size_t offset) {
    Record r;
    std::memcpy(&r, file.data() + offset, sizeof r);
    return r;
}
template <class Record>
void put(Bytes* file, size_t offset, const Record& r) {
    std::memcpy(file->data() + offset, &r, sizeof r);
}
// Changes one record of the file in place.
template <class Record, class Change>
void edit(Bytes* file, size_t offset, Change change) {
    auto r = get<Record>(*file, offset);
    change(r);
    put(file, offset, r);
}

// Where the load commands of the module lie, found by walking them as the loader does.
struct Layout {
    size_t commandsEnd = 0;
    std::vector<size_t> commands;  // offsets, in file order
    size_t command(uint32_t cmd, const Bytes& file) const {
        for (size_t at : commands)
            if (get<macho::LoadCommand>(file, at).cmd == cmd) return at;
        ADD_FAILURE() << "no load command " << cmd;
        return 0;
    }
    size_t segment(const char* name, const Bytes& file) const {
        for (size_t at : commands)
            if (get<macho::LoadCommand>(file, at).cmd == macho::kSegment64 &&
                std::strncmp(get<macho::SegmentCommand64>(file, at).segname, name, 16) == 0)
                return at;
        ADD_FAILURE() << "no segment " << name;
        return 0;
    }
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
    macho::DyldInfoCommand info(const Bytes& file) const {
        return get<macho::DyldInfoCommand>(file, command(macho::kDyldInfoOnly, file));
    }
};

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
    const auto begin = file.begin() + static_cast<long>(from);
    const auto found = std::search(begin, begin + static_cast<long>(size), text.begin(), text.end());
    EXPECT_NE(found, begin + static_cast<long>(size)) << text;
    return static_cast<size_t>(found - file.begin());
}

class MachOImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        original_ = readFile(MIRELINE_MACOS_MODULE);
        ASSERT_GT(original_.size(), sizeof(macho::Header64));
        layout_ = layoutOf(original_);
        dir_ = fs::temp_directory_path() / ("mireline-macho-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes bytes as a file of their own and loads it; a fresh name each time, so that no
    // earlier image is handed out again.
    std::shared_ptr<MachOImage> load(const Bytes& bytes, std::string* error) {
        const fs::path path = dir_ / ("copy-" + std::to_string(copies_++));
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        lastPath_ = path.string();
        return MachOImage::open(lastPath_, error);
    }
    // A refused copy: no image, and a message that starts with the file's path.
    void expectRefused(const Bytes& bytes, const std::string& reason) {
        std::string error;
        EXPECT_EQ(load(bytes, &error), nullptr);
        EXPECT_EQ(error.rfind(lastPath_ + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }

    Bytes original_;
    Layout layout_;
    fs::path dir_;
    std::string lastPath_;
    int copies_ = 0;
};

TEST_F(MachOImageTest, ExportsTheEntryPointsAndTheParserOnly) {
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;
    for (const char* name : {"GetPluginFactory", "bundleEntry", "bundleExit", "TCharToD"})
        EXPECT_NE(image->symbol(name), nullptr) << name;
    for (const char* name : {"ModuleEntry", "ModuleExit", "_GetPluginFactory", "vstExit", ""})
        EXPECT_EQ(image->symbol(name), nullptr) << name;
    EXPECT_EQ(MachOImage::open(MIRELINE_MACOS_MODULE, &error), image);  // loaded once, as dyld does
}

// The protections of the pages an address lies in, from the kernel's list of mappings.
std::string protectionOf(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        uintptr_t start = 0, end = 0;
        char prot[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, prot) == 3 && at >= start && at < end) return prot;
    }
    return "unmapped";
}

TEST_F(MachOImageTest, MapsEachSegmentWithItsProtection) {
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;
    Dl_info info{};
    ASSERT_TRUE(MachOImage::describeAddress(image->symbol("GetPluginFactory"), &info));
    auto* header = static_cast<uint8_t*>(info.dli_fbase);
    const auto in = [&](const char* segment) {
        return header + get<macho::SegmentCommand64>(original_, layout_.segment(segment, original_)).vmaddr;
    };
    EXPECT_EQ(protectionOf(in("__TEXT")), "r-xp");
    EXPECT_EQ(protectionOf(in("__DATA")), "rw-p");
    EXPECT_EQ(protectionOf(in("__LINKEDIT")), "r--p");
    EXPECT_EQ(std::memcmp(header, original_.data(), layout_.commandsEnd), 0);
}

TEST_F(MachOImageTest, DladdrNamesTheBundleFileForAddressesInsideAndGlibcsAnswerOutside) {
    using Dladdr = int (*)(const void*, Dl_info*);
    const auto macDladdr = reinterpret_cast<Dladdr>(libSystemSymbol("_dladdr"));
    ASSERT_NE(macDladdr, nullptr);
    std::string error;
    auto image = MachOImage::open(MIRELINE_MACOS_MODULE, &error);
    ASSERT_TRUE(image) << error;

    auto* parser = static_cast<uint8_t*>(image->symbol("TCharToD"));
    Dl_info info{};
    ASSERT_NE(macDladdr(parser + 3, &info), 0);
    EXPECT_STREQ(info.dli_fname, MIRELINE_MACOS_MODULE);
    EXPECT_EQ(get<uint32_t>(Bytes(static_cast<uint8_t*>(info.dli_fbase), static_cast<uint8_t*>(info.dli_fbase) + 4), 0),
              macho::kMagic64);
    EXPECT_STREQ(info.dli_sname, "TCharToD");
    EXPECT_EQ(info.dli_saddr, parser);

    Dl_info host{};
    ASSERT_NE(macDladdr(reinterpret_cast<void*>(&readFile), &host), 0);
    EXPECT_EQ(fs::canonical(host.dli_fname), fs::canonical("/proc/self/exe"));
    int local = 0;
    EXPECT_EQ(macDladdr(&local, &host), 0);
}

TEST_F(MachOImageTest, BindsEveryImportAtLoadAndKnowsNoOtherNames) {
    for (const char* name : {"___bzero", "___stack_chk_fail", "___stack_chk_guard", "_dladdr", "_exp", "_free", "_log",
                             "_malloc", "_memcpy", "_realpath$DARWIN_EXTSN", "_sched_yield", "_strdup", "_strlen",
                             "_strrchr", "_vsnprintf", "_vsprintf", "dyld_stub_binder"})
        EXPECT_NE(libSystemSymbol(name), nullptr) << name;
    // The legacy realpath would not allocate its result; a module bound to it is refused.
    for (const char* name : {"_realpath", "realpath", "_printf", "_pthread_create", ""})
        EXPECT_EQ(libSystemSymbol(name), nullptr) << name;
    EXPECT_NE(*static_cast<uintptr_t*>(libSystemSymbol("___stack_chk_guard")), 0u);
}

struct Corruption {
    const char* what;
    std::function<void(Bytes*, const Layout&)> apply;
    const char* reason;  // a part of the message
};

const Corruption kCorruptions[] = {
    {"empty file", [](Bytes* f, const Layout&) { f->clear(); }, "shorter (0 bytes) than a Mach-O header"},
    {"big-endian magic", [](Bytes* f, const Layout&) { put<uint32_t>(f, 0, 0xcffaedfe); },
     "not a 64-bit little-endian Mach-O file (magic 0xcffaedfe)"},
    {"arm64", [](Bytes* f, const Layout&) { put<uint32_t>(f, 4, 0x0100000c); }, "CPU type 0x100000c, not x86-64"},
    {"x86-64h", [](Bytes* f, const Layout&) { put<uint32_t>(f, 8, 8); }, "CPU subtype 0x8"},
    {"a library", [](Bytes* f, const Layout&) { put<uint32_t>(f, 12, 6); }, "file type 6, not a bundle"},
    {"commands beyond the file",
     [](Bytes* f, const Layout&) { put<uint32_t>(f, 20, static_cast<uint32_t>(f->size())); }, "load commands of"},
    {"one command too many", [](Bytes* f, const Layout&) { put<uint32_t>(f, 16, get<uint32_t>(*f, 16) + 1); },
     "past the end of the load commands"},
    {"a command of 7 bytes", [](Bytes* f, const Layout& l) { put<uint32_t>(f, l.commands[1] + 4, 7); },
     "load command 1 at offset 0x"},
    {"__DATA beyond the end of the file",
     [](Bytes* f, const Layout& l) {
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
         edit<macho::Section64>(f, l.section("__DATA", "__data", *f),
                                [&](auto& s) { s.flags = macho::kSectionThreadLocalRegular; });
     },
     "section type 0x11"},
    {"another library",
     [](Bytes* f, const Layout& l) {
         const size_t at = l.command(macho::kLoadDylib, *f);
         std::memcpy(f->data() + at + get<macho::DylibCommand>(*f, at).nameOffset, "/usr/lib/libc++.1.dylib", 24);
     },
     "needs /usr/lib/libc++.1.dylib; this loader stands in for /usr/lib/libSystem.B.dylib only"},
    {"a library name past its command",
     [](Bytes* f, const Layout& l) {
         const size_t at = l.command(macho::kLoadDylib, *f);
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
         edit<macho::DyldInfoCommand>(f, l.command(macho::kDyldInfoOnly, *f), [&](auto& info) {
             info.rebaseSize = info.bindSize = info.weakBindSize = info.lazyBindSize = 0;
         });
     },
     "outside the image's code"},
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
         const auto info = l.info(*f);
         (*f)[find(*f, "_strdup", info.lazyBindOff, info.lazyBindSize) + 6] = 'x';
     },
     "_strdux is not an import this loader provides"},
    {"the legacy realpath",
     [](Bytes* f, const Layout& l) {
         // The name shortened in place; the stream keeps its length with DONE at its end.
         const auto info = l.info(*f);
         const std::string suffix = "$DARWIN_EXTSN";
         const auto at =
             f->begin() + static_cast<long>(find(*f, "_realpath" + suffix, info.lazyBindOff, info.lazyBindSize) + 9);
         f->erase(at, at + static_cast<long>(suffix.size()));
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
         for (uint32_t i = 0; i < info.rebaseSize; ++i)
             if (((*f)[info.rebaseOff + i] & macho::kOpcodeMask) == macho::kRebaseSetSegmentAndOffsetUleb) {
                 (*f)[info.rebaseOff + i] = macho::kRebaseSetSegmentAndOffsetUleb | 7;
                 return;
             }
     },
     "segment 7 does not exist"},
    {"an export trie cut short",
     [](Bytes* f, const Layout& l) {
         edit<macho::DyldInfoCommand>(f, l.command(macho::kDyldInfoOnly, *f), [&](auto& info) { info.exportSize = 3; });
     },
     "export info +0x"},
    {"an initializer pointing outside the code",
     [](Bytes* f, const Layout& l) {
         // At its own slot, in __DATA: outside the code however large the code grows.
         const auto s = get<macho::Section64>(*f, l.section("__DATA", "__mod_init_func", *f));
         put<uint64_t>(f, s.offset, s.addr);
     },
     "outside the image's code"},
};

class MachOCorruptionTest : public MachOImageTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(MachOCorruptionTest, IsRefusedWithThePlaceAndTheReason) {
    Bytes copy = original_;
    GetParam().apply(&copy, layout_);
    expectRefused(copy, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Copies, MachOCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& test) {
                             std::string name;
                             for (const char* c = test.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

TEST_F(MachOImageTest, EveryCopyCutShortIsRefused) {
    // Every length through the load commands, then steps through the segments.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= layout_.commandsEnd; ++n) lengths.push_back(n);
    for (size_t n = layout_.commandsEnd + 1; n < original_.size(); n += 997) lengths.push_back(n);
    lengths.push_back(original_.size() - 1);
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        expectRefused(Bytes(original_.begin(), original_.begin() + static_cast<long>(n)), "");
    }
}

// Random damage to the load commands' counts and offsets and to the fixup and export
// streams: whatever loads is sound enough to unload, the rest is refused with a reason.
TEST_F(MachOImageTest, RandomDamageToTheFixupsAndExportsLoadsOrIsRefused) {
    const auto info = layout_.info(original_);
    const std::pair<uint32_t, uint32_t> streams[] = {{info.rebaseOff, info.rebaseSize},
                                                     {info.bindOff, info.bindSize},
                                                     {info.lazyBindOff, info.lazyBindSize},
                                                     {info.exportOff, info.exportSize}};
    std::mt19937 random(20261224);
    int refused = 0;
    constexpr int kCopies = 600;
    for (int copy = 0; copy < kCopies; ++copy) {
        SCOPED_TRACE(copy);
        Bytes damaged = original_;
        const auto& [off, size] = streams[random() % std::size(streams)];
        for (unsigned flips = 1 + random() % 3; flips > 0; --flips)
            damaged[off + random() % size] = static_cast<uint8_t>(random());
        std::string error;
        if (load(damaged, &error)) continue;
        ++refused;
        EXPECT_EQ(error.rfind(lastPath_ + ": ", 0), 0u) << error;
    }
    std::printf("%d of %d damaged copies refused\n", refused, kCopies);
    EXPECT_GT(refused, 0);
}

}  // namespace
