#include "macho_signature.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "macho_checks.h"
#include "macho_format.h"
#include "macho_loader.h"
#include "macho_sha256.h"

namespace macho {

std::string codeSignatureFault(const std::vector<uint8_t>& slice, uint32_t offset, uint32_t size) {
    if (!fits(offset, size, slice.size()))
        return "the code signature at " + hex(offset) + "+" + hex(size) + " lies outside the " +
               std::to_string(slice.size()) + "-byte slice";
    const uint8_t* blob = slice.data() + offset;
    // Every word read below lies inside [0, length), length <= size, once checked.
    const auto word = [blob](uint64_t at) { return bigEndian32(blob + at); };
    if (size < sizeof(SuperBlobHeader))
        return "the code signature's " + std::to_string(size) + " bytes hold no SuperBlob";
    const uint32_t magic = word(offsetof(SuperBlobHeader, magic));
    const uint32_t length = word(offsetof(SuperBlobHeader, length));
    const uint32_t count = word(offsetof(SuperBlobHeader, count));
    if (magic != kEmbeddedSignatureMagic || length < sizeof(SuperBlobHeader) || length > size)
        return "the code signature is no embedded-signature SuperBlob (magic " + hex(magic) + ", length " +
               std::to_string(length) + " of " + std::to_string(size) + " bytes)";
    if (!fits(sizeof(SuperBlobHeader), uint64_t{count} * 8, length))
        return "the code signature's index of " + std::to_string(count) + " blobs runs past its " +
               std::to_string(length) + " bytes";
    uint64_t directory = length;  // none yet
    for (uint32_t i = 0; i < count; ++i)
        if (word(sizeof(SuperBlobHeader) + 8 * i) == kCodeDirectorySlot)
            directory = word(sizeof(SuperBlobHeader) + 8 * i + 4);
    if (directory == length) return "the code signature holds no code directory";
    const std::string named = "the code directory at signature +" + hex(directory);
    if (!fits(directory, sizeof(CodeDirectory), length))
        return named + " runs past the signature's " + std::to_string(length) + " bytes";
    const auto field = [&](size_t at) { return word(directory + at); };
    const uint32_t directoryMagic = field(offsetof(CodeDirectory, magic));
    const uint32_t directoryLength = field(offsetof(CodeDirectory, length));
    if (directoryMagic != kCodeDirectoryMagic || !fits(directory, directoryLength, length))
        return named + " is not one (magic " + hex(directoryMagic) + ", length " + std::to_string(directoryLength) +
               ")";
    const uint8_t* bytes = blob + directory;
    const uint8_t hashSize = bytes[offsetof(CodeDirectory, hashSize)];
    const uint8_t hashType = bytes[offsetof(CodeDirectory, hashType)];
    if (hashType != kHashTypeSha256 || hashSize != kSha256Bytes)
        return named + ": hashes of type " + std::to_string(hashType) + " and " + std::to_string(hashSize) +
               " bytes, not SHA-256";
    const uint32_t codeLimit = field(offsetof(CodeDirectory, codeLimit));
    if (codeLimit != offset)
        return named + ": the code limit " + hex(codeLimit) + " is not where the signature starts (" + hex(offset) +
               "), so not every byte before it is hashed";
    // A page size of 0 is one page for the whole code.
    const uint8_t pageLog2 = bytes[offsetof(CodeDirectory, pageSize)];
    if (pageLog2 > 31) return named + ": pages of 2^" + std::to_string(pageLog2) + " bytes";
    const uint64_t page = pageLog2 ? uint64_t{1} << pageLog2 : std::max<uint64_t>(codeLimit, 1);
    const uint32_t slots = field(offsetof(CodeDirectory, nCodeSlots));
    if (slots != (codeLimit + page - 1) / page)
        return named + ": " + std::to_string(slots) + " page hashes for " + hex(codeLimit) + " bytes of " +
               std::to_string(page) + "-byte pages";
    const uint32_t hashOffset = field(offsetof(CodeDirectory, hashOffset));
    if (!fits(hashOffset, uint64_t{slots} * kSha256Bytes, directoryLength))
        return named + ": the page hashes at +" + hex(hashOffset) + " lie outside it";
    for (uint32_t slot = 0; slot < slots; ++slot) {
        const uint64_t begin = slot * page, end = std::min<uint64_t>(begin + page, codeLimit);
        const Sha256 hash = sha256(slice.data() + begin, end - begin);
        if (std::memcmp(hash.data(), bytes + hashOffset + uint64_t{slot} * kSha256Bytes, kSha256Bytes) != 0)
            return "page " + std::to_string(slot) + " (bytes " + hex(begin) + " to " + hex(end) +
                   ") does not match its hash in the code signature: the slice changed after signing";
    }
    return "";
}

// Apple silicon refuses an unsigned arm64 slice; an x86-64 slice may go unsigned, but one
// that is signed must match.
bool MachOLoader::checkSignature() {
    if (!signature_.cmd)
        return header_.cputype != kCpuTypeArm64 ||
               fail("no code signature (LC_CODE_SIGNATURE): Apple silicon runs no unsigned code");
    const std::string fault = codeSignatureFault(file_, signature_.dataoff, signature_.datasize);
    return fault.empty() || fail(fault);
}

}  // namespace macho
