// Audio files through libsndfile: whole-file reads into interleaved floats, and writes
// that land under their final name only when complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Audio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    int64_t frames() const { return channels ? static_cast<int64_t>(interleaved.size()) / channels : 0; }
};

bool readAudio(const std::string& path, Audio* audio, std::string* error);

// The format follows the extension: .wav and .aiff/.aif as 32-bit float, .flac as 24-bit.
bool outputFormatFor(const std::string& path, int* format, std::string* error);

// Writes to a temporary file beside path and renames it into place, so that a failed
// write never leaves a half-written file under the output's name.
bool writeAudio(const std::string& path, const Audio& audio, std::string* error);
