// A file written under a temporary name beside its final one and renamed into place only
// when complete. The temporary is always a new file (never one that was there), and it
// goes on every failure, and when SIGINT, SIGTERM or SIGHUP end the program mid-write:
// nothing the program did not create is touched, nothing half-written is left.
#pragma once

#include <cstddef>
#include <string>

class PartialFile {
public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();  // removes the temporary unless committed

    bool create(const std::string& path, std::string* error);
    int fd() const { return fd_; }
    // Writes count bytes to the temporary, through interruptions; 0, or the errno of the
    // write that failed (ENOSPC for one that wrote nothing), with *done the bytes written.
    int writeAll(const void* bytes, size_t count, size_t* done);
    // Closes the temporary and renames it to the final name; on failure removes it.
    bool commit(std::string* error);

private:
    void discard();

    std::string path_, temporary_;
    int fd_ = -1;
    int slot_ = -1;
};
