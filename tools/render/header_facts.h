// What a WAV, RF64, AIFF or CAF header says, read from its bytes. libsndfile shortens the
// length of a file that ends early to what the file holds, without a word, and rounds a
// sample rate to a whole number of hertz, however far off: these are the header's own
// values, so that a cut-off file can be reported and a rate that would be relabelled
// refused.
#pragma once

#include <cstdint>

class InputBytes;

struct HeaderFacts {
    // Frames announced, or -1 for another format or a length the header leaves open
    // (0xFFFFFFFF).
    int64_t frames = -1;
    // The sample rate exactly as written; false for another format, whose rate libsndfile
    // reads as it stands.
    bool hasRate = false;
    long double sampleRate = 0;
};

// Read at the input's start, without moving its reading position.
HeaderFacts readHeaderFacts(InputBytes& input);
