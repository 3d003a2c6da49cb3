// The check a Mac makes of a slice's code signature before any of its code runs: every
// page before the signature against its SHA-256 hash in the code directory. Apple silicon
// runs no unsigned code, and a byte changed after signing gets the process killed there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace macho {

// What is wrong with the signature at [offset, offset + size) of slice (a thin Mach-O
// file, as LC_CODE_SIGNATURE places it), naming the place: the first page whose hash does
// not match, or the field that cannot be one. Empty when every page matches.
std::string codeSignatureFault(const std::vector<uint8_t>& slice, uint32_t offset, uint32_t size);

}  // namespace macho
