// Whether two of the files a run names are one file, so that no output is ever written
// over an input or over the other output, whatever path reaches it: the same device and
// inode once links are followed, or, for a file not there yet, the same place once the
// links at its end (to where a write creates it) and of its folder are followed.
#pragma once

#include <sys/types.h>

#include <string>

struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string place;  // resolved folder and name; empty when the folder does not resolve
};

// "-" is standard input.
FileIdentity identifyFile(const std::string& path);
bool sameFile(const FileIdentity& a, const FileIdentity& b);
