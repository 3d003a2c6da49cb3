#include "standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool closeStandardOutput(const char* program) {
    errno = 0;
    // ferror first: an earlier write may have failed with nothing left to flush.
    const bool failed = std::ferror(stdout) != 0;
    const bool flushed = std::fflush(stdout) == 0;
    const bool closed = std::fclose(stdout) == 0;
    if (!failed && flushed && closed) return true;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
                 errno ? std::strerror(errno) : "a write failed");
    return false;
}
