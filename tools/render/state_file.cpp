/*
 * Reads a state file into memory up to a fixed bound, turning away by fstat what can be told
 * beforehand and by the count of bytes read what cannot.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool readStateFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    const std::string tooLong = path + ": longer than any state (" + std::to_string(kMaxStateBytes) +
                                " bytes at most); it is not a state saved with --save-state";
    // When fstat fails, status stays zeroed, neither test matches, and the read decides.
    bool ok = !folder && !(S_ISREG(status.st_mode) && static_cast<size_t>(status.st_size) > kMaxStateBytes);
    *error = folder ? path + ": is a folder, not a state file" : tooLong;
    // One byte beyond the bound tells a file that is too long, whatever fstat could say.
    bytes->assign(kMaxStateBytes + 1, 0);
    size_t got = 0;
    while (ok && got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) *error = path + ": " + std::strerror(errno);
        if (n <= 0) {
            // Zero bytes is the end of the file and a success, so an empty file gives an empty
            // state.
            ok = n == 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A full buffer means 1048577 bytes came, one past the bound; *error already holds the reason,
    // set before the loop.
    if (got > kMaxStateBytes) ok = false;
    bytes->resize(ok ? got : 0);
    bytes->shrink_to_fit();
    return ok;
}
