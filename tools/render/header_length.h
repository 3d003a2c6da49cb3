// The length a WAV, RF64 or AIFF header announces. libsndfile shortens the length of a
// file that ends early to what the file holds, without a word; this is what it was
// meant to hold, so that a cut-off file can be reported.
#pragma once

#include <cstdint>

// Frames announced by the header of the file open on fd (read with pread, the offset stays),
// or -1 for another format or a length the header leaves open (0xFFFFFFFF).
int64_t announcedFrames(int fd);
