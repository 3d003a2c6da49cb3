/*
 * Follows a path's last component link by link: lstat tells whether another link stands there,
 * readlink gives where it points, and a path that cannot be examined counts as the target.
 */
#include "link_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit, past which it reports ELOOP

}  // namespace

bool followLinks(const std::string& path, std::string* target, std::string* error) {
    std::string at = path;
    int failure = ELOOP;
    for (int link = 0; link <= kMaxLinks; ++link) {
        struct stat status {};
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *target = at;
            return true;
        }
        char to[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), to, sizeof to - 1);
        if (n < 0) {
            failure = errno;
            break;
        }
        const std::string next(to, static_cast<size_t>(n));
        const size_t slash = at.find_last_of('/');
        // A relative link counts from the folder holding it: a/b pointing to c gives a/c.
        at = next[0] == '/' || slash == std::string::npos ? next : at.substr(0, slash + 1) + next;
    }
    *error = path + ": " + std::strerror(failure);
    return false;
}
