#include "header_length.h"

#include <unistd.h>

#include <cstring>

namespace {

struct Bytes {
    int fd;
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

int64_t riffFrames(const Bytes& file, bool rf64) {
    uint64_t dataBytes = kOpenLength, blockAlign = 0;
    int64_t offset = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        uint8_t head[8];
        if (!file.at(offset, head, 8)) return -1;
        const uint64_t size = little(head + 4, 4);
        uint8_t body[16];
        if (!std::memcmp(head, "fmt ", 4) && file.at(offset + 8, body, 14)) blockAlign = little(body + 12, 2);
        if (rf64 && !std::memcmp(head, "ds64", 4) && file.at(offset + 8, body, 16)) dataBytes = little(body + 8, 8);
        if (!std::memcmp(head, "data", 4)) {
            if (!rf64) dataBytes = size;
            if (blockAlign == 0 || dataBytes == kOpenLength || (rf64 && dataBytes == ~0ull)) return -1;
            return static_cast<int64_t>(dataBytes / blockAlign);
        }
        offset += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return -1;
}

int64_t aiffFrames(const Bytes& file) {
    int64_t offset = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        uint8_t head[8];
        if (!file.at(offset, head, 8)) return -1;
        const uint64_t size = big(head + 4, 4);
        uint8_t body[6];
        if (!std::memcmp(head, "COMM", 4)) return file.at(offset + 8, body, 6) ? static_cast<int64_t>(big(body + 2, 4)) : -1;
        offset += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return -1;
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
