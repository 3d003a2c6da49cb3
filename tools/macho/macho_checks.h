// What every part of loading checks against, and how its messages write numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace macho {

// Far beyond any plug-in module; bounds what a corrupted size field can make the loader map.
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// offset + size <= limit, without overflow.
inline bool fits(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace macho
