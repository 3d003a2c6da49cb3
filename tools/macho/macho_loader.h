// Loads one Mach-O file into an image, in the order load() gives; each part has its file:
//   macho_headers_and_commands.cpp  this CPU's slice of a universal file, the Mach-O header
//                                   and the load commands, each checked against the file
//   macho_segments.cpp              the segments mapped at their addresses, and last protected
//   macho_exports.cpp               the export trie
//   macho_rebase_and_bind.cpp       the rebase and bind opcode streams
//   macho_initializers.cpp          the initializers, checked, then run
//   macho_signature.cpp             the code signature's page hashes, checked last, once
//                                   the layout is known sound, before any code runs
// Every check names what failed and where in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "macho_format.h"
#include "macho_libraries.h"
#include "macho_loaded_images.h"
#include "macho_stream.h"

namespace macho {

struct Segment {
    std::string name;
    uint64_t vmaddr, vmsize, fileoff, filesize;
    uint32_t initprot, flags;
};

class MachOLoader {
public:
    MachOLoader(MappedImage* image, std::vector<uint8_t> file) : image_(image), file_(std::move(file)) {}

    bool load() {
        return selectSlice() && readHeader() && readCommands() && map() && readExports() && rebase() &&
               bind(info_.bindOff, info_.bindSize, kRegular) && bind(info_.lazyBindOff, info_.lazyBindSize, kLazy) &&
               bind(info_.weakBindOff, info_.weakBindSize, kWeak) && checkInitializers() && checkSignature() &&
               protect();
    }
    const std::string& error() const { return error_; }

    // Only after the image is registered, so that they may ask dladdr about it.
    void runInitializers();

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
    Stream stream(uint32_t off, uint32_t size, const char* what) const {
        return Stream(file_.data() + off, size, off, what);
    }
    uint8_t* at(uint64_t vmaddr) const { return image_->mapping + (vmaddr - lowest_); }

    // macho_headers_and_commands.cpp
    bool selectSlice();
    bool readHeader();
    bool readCommands();
    bool readSegment(uint64_t offset, uint32_t size, const std::string& where);
    bool readDyldInfo(uint64_t offset, uint32_t size, const std::string& where);
    bool readDylib(uint64_t offset, uint32_t size, const std::string& where);
    bool readSignatureCommand(uint64_t offset, uint32_t size, const std::string& where);

    // macho_segments.cpp
    bool map();
    bool protect();

    // macho_exports.cpp
    bool readExports();

    // macho_rebase_and_bind.cpp
    bool locate(const Stream& stream, size_t opcodeAt, uint64_t segmentIndex, uint64_t offset, uint8_t** where);
    bool number(Stream& s, size_t opcodeAt, uint64_t* into);
    template <class Fixup>
    bool repeat(const Stream& s, size_t opcodeAt, uint64_t count, uint64_t skip, uint64_t* offset, Fixup& fixup);
    bool advance(const Stream& s, size_t opcodeAt, uint64_t* offset, uint64_t by);
    bool rebaseAt(const Stream& s, size_t opcodeAt, uint8_t type, uint64_t segment, uint64_t offset);
    bool rebase();
    bool resolve(const Stream& s, size_t opcodeAt, int64_t library, const std::string& symbol, uint8_t flags,
                 uint64_t* address);
    bool bindAt(const Stream& s, size_t opcodeAt, const Import& import, uint64_t segment, uint64_t offset,
                BindKind kind);
    bool bind(uint32_t off, uint32_t size, BindKind kind);

    // macho_initializers.cpp
    bool checkInitializers();

    // macho_signature.cpp
    bool checkSignature();

    MappedImage* image_;
    std::vector<uint8_t> file_;
    std::string error_;
    std::string slice_;  // which slice of a universal file, for messages
    macho::Header64 header_{};
    macho::DyldInfoCommand info_{};
    macho::LinkeditDataCommand signature_{};    // cmd 0: the slice has none
    std::vector<Segment> segments_;             // by address once mapped
    std::vector<Segment> segmentsInFileOrder_;  // as fixups number them
    // The file's libraries, by ordinal from 1, with their stand-ins.
    struct Library {
        std::string name;
        StandInLookup lookup;
    };
    std::vector<Library> libraries_;
    uint64_t lowest_ = 0;
    std::vector<uint64_t> initializerSlots_;  // where the pointers lie
    std::vector<uint8_t*> initializers_;      // where they point, checked
};

}  // namespace macho
