// A file written as the user meant by its name, never left half-written.
//
// A regular file, or one not there yet, is written under a temporary name beside it and
// renamed into place only when complete. The temporary is always a new file (never one
// that was there), short enough for the folder's name limit, and reached through a handle
// on the folder, so that it goes with the folder if that is moved. It goes on every
// failure and on every catchable signal that ends the program mid-write: nothing the
// program did not create is touched, nothing half-written is left. A file replaced keeps
// its permission bits (and, where the system lets us, its owner); a read-only one is
// refused.
//
// A name that is a link means the file the link leads to. A FIFO or a device is written
// to directly, as a stream: it is not replaced.
#pragma once

#include <cstddef>
#include <string>

// Writes count bytes to fd, through interruptions; 0, or the errno of the write that
// failed (ENOSPC for one that wrote nothing), with *done the bytes written.
int writeAll(int fd, const void* bytes, size_t count, size_t* done);

class PartialFile {
public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();  // removes the temporary unless committed

    bool create(const std::string& path, std::string* error);
    int fd() const { return fd_; }
    // A FIFO or device, written in place: it may not seek.
    bool stream() const { return stream_; }
    // Closes the file, renaming a temporary to the final name; on failure removes it.
    bool commit(std::string* error);

private:
    void discard();

    std::string path_, name_, temporary_;  // name_ and temporary_ within the folder
    int folder_ = -1;
    int fd_ = -1;
    int slot_ = -1;
    bool stream_ = false;
};
