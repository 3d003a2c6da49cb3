// Where a path leads once the links at its end are followed: the file a write through it
// means, whether or not that file is there yet.
#pragma once

#include <string>

// The path itself when it names no link; false with *error where the links loop.
bool followLinks(const std::string& path, std::string* target, std::string* error);
