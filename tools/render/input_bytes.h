// An input's bytes as libsndfile and the header readers take them. A file is read where it
// lies; a stream (a pipe, a terminal) keeps its first bytes, so that a reader that looks
// at the start and then goes back to it, as libsndfile's FLAC decoder does after telling
// the format, finds them again.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class InputBytes {
public:
    InputBytes() = default;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    // Takes fd, which it closes. False with errno set when fd cannot be examined.
    bool open(int fd);
    int fd() const { return fd_; }
    bool seekable() const { return seekable_; }
    // size bytes from offset, without moving the reading position: false when the input
    // ends before, or (on a stream) when they lie beyond the bytes kept.
    bool at(int64_t offset, void* into, size_t size);

    // libsndfile's virtual I/O over a stream: a seek may go anywhere within the first MiB
    // or to where the stream is, the end is unknown.
    static SF_VIRTUAL_IO streamIo();

private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* into, sf_count_t count, void* self);
    static sf_count_t write(const void* from, sf_count_t count, void* self);
    static sf_count_t tell(void* self);
    // Reads from the stream until it has consumed `until` bytes (or it ends), keeping what
    // falls within the kept start; false on a read error.
    bool consumeUntil(int64_t until);

    int fd_ = -1;
    bool seekable_ = false;
    std::vector<uint8_t> kept_;  // the stream's first bytes
    int64_t consumed_ = 0;       // bytes taken from the stream
    int64_t position_ = 0;       // where libsndfile reads next
    bool ended_ = false;
};
