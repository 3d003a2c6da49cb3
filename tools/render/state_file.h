// A saved plug-in state as a file: read within a bound, so that a folder, a device that
// never ends or a recording given by mistake is refused, not read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Far above what a plug-in of this kind saves (Mireline's is 12 bytes).
inline constexpr size_t kMaxStateBytes = size_t{1} << 20;

// The whole file, or false with *error naming it and the reason.
bool readStateFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
