// What every part of loading checks against, how it reads big-endian numbers, and how its
// messages write numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace macho {

// Far beyond any plug-in module; bounds what a corrupted size field can make the loader map.
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// offset + size <= limit, without overflow.
inline bool fits(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

// The universal header's and the code signature's numbers.
inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline uint64_t bigEndian64(const uint8_t* p) { return uint64_t{bigEndian32(p)} << 32 | bigEndian32(p + 4); }

inline std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace macho
