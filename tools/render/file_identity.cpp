/*
 * identifyFile gathers up to two marks for a path, device and inode from stat and a resolved place
 * for its name, and sameFile accepts a match on either one.
 */
#include "file_identity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link_target.h"

FileIdentity identifyFile(const std::string& path) {
    FileIdentity id;
    struct stat status {};
    if (path == "-") {
        if (fstat(STDIN_FILENO, &status) == 0) id = {true, status.st_dev, status.st_ino, ""};
        return id;
    }
    if (stat(path.c_str(), &status) == 0) id = {true, status.st_dev, status.st_ino, ""};
    // A link to a file not there yet means the place a write through it creates.
    std::string target, error;
    if (!followLinks(path, &target, &error)) return id;
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    char resolved[PATH_MAX];
    // For a bare out.wav slash is npos, so slash + 1 wraps to 0 and the whole name is kept, under
    // the resolved current folder.
    if (realpath(folder.c_str(), resolved)) id.place = std::string(resolved) + "/" + target.substr(slash + 1);
    return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists && a.device == b.device && a.inode == b.inode) return true;
    return !a.place.empty() && a.place == b.place;
}
