#include "audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

bool readAudio(const std::string& path, Audio* audio, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    audio->sampleRate = info.samplerate;
    audio->channels = info.channels;
    audio->interleaved.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, audio->interleaved.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        *error = path + ": the file ends before its announced length";
        return false;
    }
    return true;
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

bool writeAudio(const std::string& path, const Audio& audio, std::string* error) {
    SF_INFO info{};
    if (!outputFormatFor(path, &info.format, error)) return false;
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    if (!sf_format_check(&info)) {
        *error = path + ": the format cannot hold " + std::to_string(audio.channels) + " channels at " +
                 std::to_string(audio.sampleRate) + " Hz";
        return false;
    }
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    SNDFILE* file = sf_open(partial.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // Clipping guards the integer formats; float files keep the plug-in's values.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t wrote = sf_writef_float(file, audio.interleaved.data(), audio.frames());
    const int closed = sf_close(file);
    if (wrote != audio.frames() || closed != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        *error = path + ": could not write the whole file";
        return false;
    }
    return true;
}
