/*
 * Works out a frame count from a header's chunks with positioned reads. announcedFrames picks the
 * container from the first twelve bytes; the RIFF side then divides the data size by the frame
 * size, while the AIFF side takes the count stored in COMM. Both walk the chunks through
 * findChunk, and a lookup or read that fails becomes -1.
 */
#include "header_length.h"

#include <unistd.h>

#include <cstring>

namespace {

struct Bytes {
    int fd;
    // A short read counts as a failure, so a field cut off by the end of the file is never
    // decoded.
    bool at(int64_t offset, void* into, size_t size) const {
        return pread(fd, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }
};

uint64_t little(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

uint64_t big(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

constexpr int kMaxChunks = 256;  // a header that never reaches its data is not followed further
constexpr uint64_t kOpenLength = 0xFFFFFFFFu;

// The body of the first top-level chunk named id: its offset and its size.
bool findChunk(const Bytes& file, const char* id, bool bigEndian, int64_t* body, uint64_t* size) {
    int64_t offset = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        uint8_t head[8];
        if (!file.at(offset, head, 8)) return false;
        *size = bigEndian ? big(head + 4, 4) : little(head + 4, 4);
        *body = offset + 8;
        if (!std::memcmp(head, id, 4)) return true;
        // Chunks are padded to an even length: a size of 5 at offset 12 has its body at 20 and the
        // next chunk at 26.
        offset = *body + static_cast<int64_t>(*size + (*size & 1));
    }
    return false;
}

int64_t riffFrames(const Bytes& file, bool rf64) {
    int64_t body;
    uint64_t size, dataBytes;
    uint8_t field[16];
    if (!findChunk(file, "fmt ", false, &body, &size) || !file.at(body, field, 14)) return -1;
    // The size of one frame over all channels: 6 for 24-bit stereo, so 600 data bytes make 100
    // frames.
    const uint64_t blockAlign = little(field + 12, 2);
    if (!findChunk(file, "data", false, &body, &dataBytes)) return -1;
    // RF64 keeps the data's size in its ds64 chunk, the data chunk's own reading 0xFFFFFFFF.
    if (rf64 && (!findChunk(file, "ds64", false, &body, &size) || !file.at(body, field, 16))) return -1;
    if (rf64) dataBytes = little(field + 8, 8);
    if (blockAlign == 0 || dataBytes == kOpenLength || dataBytes == ~uint64_t{0}) return -1;
    return static_cast<int64_t>(dataBytes / blockAlign);
}

int64_t aiffFrames(const Bytes& file) {
    int64_t body;
    uint64_t size;
    uint8_t field[6];
    if (!findChunk(file, "COMM", true, &body, &size) || !file.at(body, field, 6)) return -1;
    return static_cast<int64_t>(big(field + 2, 4));
}

}  // namespace

int64_t announcedFrames(int fd) {
    const Bytes file{fd};
    uint8_t head[12];
    if (!file.at(0, head, 12)) return -1;
    if (!std::memcmp(head + 8, "WAVE", 4) && (!std::memcmp(head, "RIFF", 4) || !std::memcmp(head, "RF64", 4)))
        return riffFrames(file, !std::memcmp(head, "RF64", 4));
    if (!std::memcmp(head, "FORM", 4) && (!std::memcmp(head + 8, "AIFF", 4) || !std::memcmp(head + 8, "AIFC", 4)))
        return aiffFrames(file);
    return -1;
}
