#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "header_facts.h"

namespace {

// The dot must come after the last slash, or it belongs to a directory: "takes.v2/mix" has no
// extension, while "takes.v2/mix.WAV" gives "wav".
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The largest 24-bit sample, as a float of full scale 1.
constexpr float kInt24Max = 8388607.0f / 8388608.0f;

}  // namespace

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

bool AudioReader::open(const std::string& path, std::string* error) {
    path_ = path == "-" ? "standard input" : path;
    const int fd = path == "-" ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !bytes_.open(fd)) {
        *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    const HeaderFacts header = readHeaderFacts(bytes_);
    // libsndfile would round the rate to a whole number of hertz and label the output so.
    if (header.hasRate && !(header.sampleRate >= 1 && header.sampleRate <= INT_MAX &&
                            header.sampleRate == std::floor(header.sampleRate))) {
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.10Lg", header.sampleRate);
        *error = path_ + ": its sample rate, " + rate + " Hz, is not a whole number of hertz from 1 to " +
                 std::to_string(INT_MAX) + ", which the renderer's formats hold";
        return false;
    }
    if (bytes_.seekable()) {
        file_ = sf_open_fd(bytes_.fd(), SFM_READ, &info_, SF_FALSE);
    } else {
        // On a pipe libsndfile's FLAC decoder goes back to the start it has already read.
        SF_VIRTUAL_IO io = InputBytes::streamIo();
        file_ = sf_open_virtual(&io, SFM_READ, &info_, &bytes_);
    }
    if (!file_) {
        *error = path_ + ": " + sf_strerror(nullptr);
        return false;
    }
    // A stream's header is written before the length is known; FLAC says "unknown" with
    // a total of 0, which libsndfile reports as SF_COUNT_MAX. libsndfile counts fewer
    // frames than the header where the file ends early, more where it mends a header of
    // an unfinished file.
    if (bytes_.seekable() && info_.frames != SF_COUNT_MAX) announced_ = std::max<int64_t>(header.frames, info_.frames);
    return true;
}

// Asks again until the block is full or libsndfile returns nothing more, so a short count means
// the end of the file and 0 means there was nothing left. An error discards the count of frames
// already decoded in this call and gives -1.
int64_t AudioReader::read(float* interleaved, int64_t frames, std::string* error) {
    int64_t got = 0;
    while (got < frames) {
        // Counts are in frames but the buffer is in samples, hence the factor: after 100 stereo
        // frames the next ones go to interleaved + 200.
        const sf_count_t n = sf_readf_float(file_, interleaved + got * info_.channels, frames - got);
        if (n <= 0) break;
        got += n;
    }
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
        *error = path_ + ": " + sf_strerror(file_);
        return -1;
    }
    return got;
}

bool outputFormatFor(const std::string& path, int* format, std::string* error) {
    const std::string ext = lowerExtension(path);
    if (ext == "wav") {
        *format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    } else if (ext == "aiff" || ext == "aif") {
        *format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    } else if (ext == "flac") {
        *format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    } else {
        *error = path + ": unsupported output format (use .wav, .aiff or .flac)";
        return false;
    }
    return true;
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
    if (spool_ >= 0) close(spool_);
}

bool AudioWriter::open(const std::string& path, int sampleRate, int channels, std::string* error) {
    SF_INFO info{};
    if (!outputFormatFor(path, &info.format, error)) return false;
    info.samplerate = sampleRate;
    info.channels = channels;
    if (!sf_format_check(&info)) {
        *error = path + ": the format cannot hold " + std::to_string(channels) + " channels at " +
                 std::to_string(sampleRate) + " Hz";
        return false;
    }
    path_ = path;
    channels_ = channels;
    flac_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
    integer_ = (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT;
    if (!partial_.create(path, error)) return false;
    if (partial_.stream() && !flac_ && lseek(partial_.fd(), 0, SEEK_CUR) < 0) {
        // libsndfile completes a WAV or AIFF header by going back to it, which a FIFO cannot:
        // such a file is made in a spool file with no name, which no ending leaves behind,
        // and goes into the FIFO once complete.
        const char* folder = std::getenv("TMPDIR");
        spool_ = ::open(folder && *folder ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (spool_ < 0) {
            *error = path + ": no spool file for a stream: " + std::strerror(errno);
            return false;
        }
    }
    // Every byte goes through writeBytes, which sees each failed write.
    SF_VIRTUAL_IO io{&AudioWriter::length, &AudioWriter::seek, &AudioWriter::readBytes, &AudioWriter::writeBytes,
                     &AudioWriter::tell};
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (!file_) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // No PEAK chunk: it holds the time of writing, and two renders of one input must be
    // the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Clipping guards the integer formats; float files keep the plug-in's values.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool AudioWriter::writeFrames(const float* interleaved, int64_t frames, std::string* error) {
    if (integer_) {
        const float* end = interleaved + frames * channels_;
        // The test is written as "not inside the range" so that NaN, which fails every comparison,
        // is counted too. The range is lopsided like the integers themselves: -1.0 fits, but 1.0
        // is one step above 8388607 and counts as clipped. Samples are counted here, not frames.
        clipped_ += std::count_if(interleaved, end, [](float s) { return !(s >= -1.0f && s <= kInt24Max); });
    }
    const sf_count_t wrote = sf_writef_float(file_, interleaved, frames);
    // A full count is not enough, as a failed write may show only in writeErrno_. That value is
    // never reset, so every later call fails too.
    if (wrote != frames || writeErrno_) {
        *error = path_ + ": " + (writeErrno_ ? std::strerror(writeErrno_) : sf_strerror(file_));
        return false;
    }
    frames_ += frames;
    return true;
}

bool AudioWriter::commit(std::string* error) {
    if (flac_ && frames_ == 0) {
        // libsndfile leaves an empty file, which nothing reads as FLAC.
        *error = path_ + ": a FLAC file cannot hold a render of no samples (use .wav or .aiff)";
        return false;
    }
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed == 0 && spool_ >= 0 && !writeErrno_) writeErrno_ = copySpool();
    if (closed != 0 || writeErrno_) {
        *error = path_ + ": " + (writeErrno_ ? std::strerror(writeErrno_) : sf_error_number(closed));
        return false;
    }
    return partial_.commit(error);
}

int AudioWriter::copySpool() {
    if (lseek(spool_, 0, SEEK_SET) != 0) return errno;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(spool_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        size_t done = 0;
        if (const int failed = writeAll(partial_.fd(), buffer, static_cast<size_t>(n), &done)) return failed;
    }
    return 0;
}

int AudioWriter::sink(void* self) {
    auto* writer = static_cast<AudioWriter*>(self);
    return writer->spool_ >= 0 ? writer->spool_ : writer->partial_.fd();
}

sf_count_t AudioWriter::length(void* self) {
    struct stat status {};
    return fstat(sink(self), &status) == 0 ? status.st_size : -1;
}

sf_count_t AudioWriter::seek(sf_count_t offset, int whence, void* self) { return lseek(sink(self), offset, whence); }

sf_count_t AudioWriter::readBytes(void* into, sf_count_t count, void* self) {
    const ssize_t n = ::read(sink(self), into, static_cast<size_t>(count));
    return n < 0 ? 0 : n;
}

sf_count_t AudioWriter::writeBytes(const void* from, sf_count_t count, void* self) {
    if (count <= 0) return 0;
    auto* writer = static_cast<AudioWriter*>(self);
    size_t done = 0;
    const int failed = writeAll(sink(self), from, static_cast<size_t>(count), &done);
    if (failed && !writer->writeErrno_) writer->writeErrno_ = failed;
    return static_cast<sf_count_t>(done);
}

sf_count_t AudioWriter::tell(void* self) { return lseek(sink(self), 0, SEEK_CUR); }

// Replaces what audio held. If decoding fails partway, the sample rate, channels and samples read
// so far remain in it, so the result counts only when this returns true.
bool readAudio(const std::string& path, Audio* audio, std::string* error) {
    AudioReader reader;
    if (!reader.open(path, error)) return false;
    audio->sampleRate = reader.sampleRate();
    audio->channels = reader.channels();
    audio->interleaved.clear();
    std::vector<float> block(4096 * static_cast<size_t>(reader.channels()));
    for (int64_t n; (n = reader.read(block.data(), 4096, error)) != 0;) {
        if (n < 0) return false;
        // Only the frames just read are taken: in stereo the block holds 8192 floats, and a last
        // read of 100 frames appends 200 of them.
        audio->interleaved.insert(audio->interleaved.end(), block.begin(), block.begin() + n * reader.channels());
    }
    return true;
}

// Each step runs only if the one before succeeded, and after a failure the writer is destroyed
// uncommitted. Samples beyond the last whole frame are not written: 5 samples in stereo make 2
// frames.
bool writeAudio(const std::string& path, const Audio& audio, std::string* error) {
    AudioWriter writer;
    return writer.open(path, audio.sampleRate, audio.channels, error) &&
           writer.writeFrames(audio.interleaved.data(), audio.frames(), error) && writer.commit(error);
}
