// Audio files through libsndfile, read and written a block at a time so that memory does
// not grow with the file; writes land under their final name only when complete (a FIFO
// or device, which is not replaced, is written to; see PartialFile).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input_bytes.h"
#include "partial_file.h"

class AudioReader {
public:
    AudioReader() = default;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;
    ~AudioReader();

    // "-" reads standard input.
    bool open(const std::string& path, std::string* error);
    int sampleRate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    // The frames the header announces, or -1 when it cannot say: a stream's header is
    // written before its length is known, and a FLAC header may leave the length open.
    int64_t announcedFrames() const { return announced_; }
    // Fills frames frames unless the file ends first; returns how many, or -1 with *error
    // when the file cannot be decoded.
    int64_t read(float* interleaved, int64_t frames, std::string* error);

private:
    std::string path_;
    InputBytes bytes_;  // declared before file_, so that it outlives it
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    int64_t announced_ = -1;
};

// The format follows the extension: .wav and .aiff/.aif as 32-bit float, .flac as 24-bit.
bool outputFormatFor(const std::string& path, int* format, std::string* error);

class AudioWriter {
public:
    AudioWriter() = default;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter();  // without commit, nothing is left behind

    bool open(const std::string& path, int sampleRate, int channels, std::string* error);
    bool writeFrames(const float* interleaved, int64_t frames, std::string* error);
    // Completes the file and renames it into place.
    bool commit(std::string* error);
    // Samples an integer format could not hold (beyond full scale, or not finite), clipped.
    int64_t clippedSamples() const { return clipped_; }

private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t readBytes(void* into, sf_count_t count, void* self);
    static sf_count_t writeBytes(const void* from, sf_count_t count, void* self);
    static sf_count_t tell(void* self);
    static int sink(void* self);  // where libsndfile's bytes go: the spool file or the output
    int copySpool();              // 0, or the errno of the read or write that failed

    std::string path_;
    PartialFile partial_;
    int spool_ = -1;
    SNDFILE* file_ = nullptr;
    int channels_ = 0;
    bool integer_ = false, flac_ = false;
    int64_t frames_ = 0, clipped_ = 0;
    int writeErrno_ = 0;  // the first failed write, which libsndfile does not always pass on
};

// A whole file in memory: for the demo signal and for the tests that check what the
// renderer wrote.
struct Audio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    int64_t frames() const { return channels ? static_cast<int64_t>(interleaved.size()) / channels : 0; }
};

bool readAudio(const std::string& path, Audio* audio, std::string* error);
bool writeAudio(const std::string& path, const Audio& audio, std::string* error);
