// SHA-256 (FIPS 180-4), the hash of an arm64 code signature's pages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace macho {

using Sha256 = std::array<uint8_t, 32>;

Sha256 sha256(const uint8_t* data, size_t size);

}  // namespace macho
