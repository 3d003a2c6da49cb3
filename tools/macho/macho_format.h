// The parts of the Mach-O file format that an x86-64 or arm64 bundle linked for dyld uses:
// the universal (fat) header, the header, the load commands the loader reads, the
// opcodes of the rebase, bind and export information of LC_DYLD_INFO_ONLY, and the code
// signature's blobs. The fat header and the signature are big-endian; every other field
// is little-endian, as on the CPU.
#pragma once

#include <cstdint>

namespace macho {

// A universal file: a header, then one entry per slice, each slice a whole Mach-O file.
inline constexpr uint32_t kFatMagic = 0xcafebabe;
inline constexpr uint32_t kFatMagic64 = 0xcafebabf;  // 64-bit offsets and sizes

struct FatArch {  // big-endian
    uint32_t cputype;
    uint32_t cpusubtype;
    uint32_t offset;
    uint32_t size;
    uint32_t align;  // log2
};

struct FatArch64 {  // big-endian
    uint32_t cputype;
    uint32_t cpusubtype;
    uint64_t offset;
    uint64_t size;
    uint32_t align;
    uint32_t reserved;
};

inline constexpr uint32_t kMagic64 = 0xfeedfacf;
inline constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
inline constexpr uint32_t kCpuSubtypeX86_64All = 3;
inline constexpr uint32_t kCpuTypeArm64 = 0x0100000c;
inline constexpr uint32_t kCpuSubtypeArm64All = 0;  // arm64e (2) signs its pointers: not handled
inline constexpr uint32_t kCpuSubtypeCapabilityMask = 0xff000000;
inline constexpr uint32_t kFileTypeBundle = 8;

struct Header64 {
    uint32_t magic;
    uint32_t cputype;
    uint32_t cpusubtype;
    uint32_t filetype;
    uint32_t ncmds;
    uint32_t sizeofcmds;
    uint32_t flags;
    uint32_t reserved;
};

struct LoadCommand {
    uint32_t cmd;
    uint32_t cmdsize;
};

// A command dyld must understand to load the file: one it does not know makes it refuse.
inline constexpr uint32_t kRequiredByDyld = 0x80000000;

inline constexpr uint32_t kSegment64 = 0x19;
inline constexpr uint32_t kLoadDylib = 0xc;
inline constexpr uint32_t kLoadWeakDylib = 0x18 | kRequiredByDyld;
inline constexpr uint32_t kReexportDylib = 0x1f | kRequiredByDyld;
inline constexpr uint32_t kLazyLoadDylib = 0x20;
inline constexpr uint32_t kDyldInfo = 0x22;
inline constexpr uint32_t kDyldInfoOnly = 0x22 | kRequiredByDyld;
inline constexpr uint32_t kLoadUpwardDylib = 0x23 | kRequiredByDyld;
inline constexpr uint32_t kMain = 0x28 | kRequiredByDyld;
inline constexpr uint32_t kDyldExportsTrie = 0x33 | kRequiredByDyld;
inline constexpr uint32_t kDyldChainedFixups = 0x34 | kRequiredByDyld;
inline constexpr uint32_t kCodeSignature = 0x1d;

// Commands that describe the image without shaping it (symbols, identity, versions,
// signatures, linker notes), none with kRequiredByDyld: skipped, but for the code
// signature, which is read for its check. Every other command the
// loader does not read is refused, with the bit or without: a segment command whose cmd
// was damaged would otherwise leave its segment out of the mapping.
inline constexpr uint32_t kLayoutFreeCommands[] = {
    0x02,  // LC_SYMTAB
    0x0b,  // LC_DYSYMTAB
    0x1b,  // LC_UUID
    0x1e,  // LC_SEGMENT_SPLIT_INFO
    0x24,  // LC_VERSION_MIN_MACOSX
    0x26,  // LC_FUNCTION_STARTS
    0x29,  // LC_DATA_IN_CODE
    0x2a,  // LC_SOURCE_VERSION
    0x2b,  // LC_DYLIB_CODE_SIGN_DRS
    0x2d,  // LC_LINKER_OPTION
    0x2e,  // LC_LINKER_OPTIMIZATION_HINT
    0x32,  // LC_BUILD_VERSION
};

struct SegmentCommand64 {
    uint32_t cmd;
    uint32_t cmdsize;
    char segname[16];
    uint64_t vmaddr;
    uint64_t vmsize;
    uint64_t fileoff;
    uint64_t filesize;
    uint32_t maxprot;
    uint32_t initprot;
    uint32_t nsects;
    uint32_t flags;
};

// Segment flag: read-only once dyld has applied its fixups.
inline constexpr uint32_t kSegmentReadOnly = 0x10;

inline constexpr uint32_t kProtRead = 1;
inline constexpr uint32_t kProtWrite = 2;
inline constexpr uint32_t kProtExecute = 4;

struct Section64 {
    char sectname[16];
    char segname[16];
    uint64_t addr;
    uint64_t size;
    uint32_t offset;
    uint32_t align;
    uint32_t reloff;
    uint32_t nreloc;
    uint32_t flags;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t reserved3;
};

inline constexpr uint32_t kSectionTypeMask = 0xff;
inline constexpr uint32_t kSectionModInitFuncPointers = 0x9;
inline constexpr uint32_t kSectionModTermFuncPointers = 0xa;
inline constexpr uint32_t kSectionInterposing = 0xd;
inline constexpr uint32_t kSectionLazyDylibSymbolPointers = 0x10;
inline constexpr uint32_t kSectionThreadLocalRegular = 0x11;
inline constexpr uint32_t kSectionThreadLocalInitFunctionPointers = 0x15;
inline constexpr uint32_t kSectionInitFuncOffsets = 0x16;

struct DylibCommand {
    uint32_t cmd;
    uint32_t cmdsize;
    uint32_t nameOffset;  // from the start of the command, to a NUL-terminated path
    uint32_t timestamp;
    uint32_t currentVersion;
    uint32_t compatibilityVersion;
};

// LC_CODE_SIGNATURE: where in the file the signature lies (in __LINKEDIT, at its end).
struct LinkeditDataCommand {
    uint32_t cmd;
    uint32_t cmdsize;
    uint32_t dataoff;
    uint32_t datasize;
};

struct DyldInfoCommand {
    uint32_t cmd;
    uint32_t cmdsize;
    uint32_t rebaseOff, rebaseSize;
    uint32_t bindOff, bindSize;
    uint32_t weakBindOff, weakBindSize;
    uint32_t lazyBindOff, lazyBindSize;
    uint32_t exportOff, exportSize;
};

// Rebase and bind opcodes: the high nibble is the opcode, the low one its immediate.
inline constexpr uint8_t kOpcodeMask = 0xf0;
inline constexpr uint8_t kImmediateMask = 0x0f;

inline constexpr uint8_t kRebaseTypePointer = 1;
inline constexpr uint8_t kRebaseDone = 0x00;
inline constexpr uint8_t kRebaseSetTypeImm = 0x10;
inline constexpr uint8_t kRebaseSetSegmentAndOffsetUleb = 0x20;
inline constexpr uint8_t kRebaseAddAddrUleb = 0x30;
inline constexpr uint8_t kRebaseAddAddrImmScaled = 0x40;
inline constexpr uint8_t kRebaseDoRebaseImmTimes = 0x50;
inline constexpr uint8_t kRebaseDoRebaseUlebTimes = 0x60;
inline constexpr uint8_t kRebaseDoRebaseAddAddrUleb = 0x70;
inline constexpr uint8_t kRebaseDoRebaseUlebTimesSkippingUleb = 0x80;

inline constexpr uint8_t kBindTypePointer = 1;
inline constexpr uint8_t kBindSymbolFlagsWeakImport = 0x1;
inline constexpr int kBindSpecialDylibSelf = 0;
inline constexpr int kBindSpecialDylibMainExecutable = -1;
inline constexpr int kBindSpecialDylibFlatLookup = -2;
inline constexpr uint8_t kBindDone = 0x00;
inline constexpr uint8_t kBindSetDylibOrdinalImm = 0x10;
inline constexpr uint8_t kBindSetDylibOrdinalUleb = 0x20;
inline constexpr uint8_t kBindSetDylibSpecialImm = 0x30;
inline constexpr uint8_t kBindSetSymbolTrailingFlagsImm = 0x40;
inline constexpr uint8_t kBindSetTypeImm = 0x50;
inline constexpr uint8_t kBindSetAddendSleb = 0x60;
inline constexpr uint8_t kBindSetSegmentAndOffsetUleb = 0x70;
inline constexpr uint8_t kBindAddAddrUleb = 0x80;
inline constexpr uint8_t kBindDoBind = 0x90;
inline constexpr uint8_t kBindDoBindAddAddrUleb = 0xa0;
inline constexpr uint8_t kBindDoBindAddAddrImmScaled = 0xb0;
inline constexpr uint8_t kBindDoBindUlebTimesSkippingUleb = 0xc0;
inline constexpr uint8_t kBindThreaded = 0xd0;

// Export trie: a terminal's flags; the kind sits in the low two bits.
inline constexpr uint64_t kExportKindMask = 0x03;
inline constexpr uint64_t kExportKindRegular = 0x00;
inline constexpr uint64_t kExportReexport = 0x08;
inline constexpr uint64_t kExportStubAndResolver = 0x10;

// The code signature: a SuperBlob indexing blobs, one of them the CodeDirectory, which
// holds a SHA-256 hash of every page of the slice before the signature. Big-endian, as
// Apple publishes it (xnu, osfmk/kern/cs_blobs.h).
inline constexpr uint32_t kEmbeddedSignatureMagic = 0xfade0cc0;
inline constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
inline constexpr uint32_t kCodeDirectorySlot = 0;  // the index entry's type
inline constexpr uint8_t kHashTypeSha256 = 2;
inline constexpr uint8_t kSha256Bytes = 32;

struct SuperBlobHeader {  // big-endian; count index entries of {type, offset} follow
    uint32_t magic;
    uint32_t length;
    uint32_t count;
};

struct CodeDirectory {  // big-endian; the fields every version has
    uint32_t magic;
    uint32_t length;
    uint32_t version;
    uint32_t flags;
    uint32_t hashOffset;  // of the hash of page 0, from the directory's start
    uint32_t identOffset;
    uint32_t nSpecialSlots;
    uint32_t nCodeSlots;  // pages hashed
    uint32_t codeLimit;   // bytes hashed, from the slice's start
    uint8_t hashSize;
    uint8_t hashType;
    uint8_t platform;
    uint8_t pageSize;  // log2
    uint32_t spare2;
};

}  // namespace macho
