#include "demo_signal.h"

#include <cmath>
#include <cstdint>

Audio demoSignal(int sampleRate, double seconds) {
    // A minor-seventh chord of band-limited sawtooths over A2, plus white noise.
    static const double kChordHz[] = {110.0, 130.81, 164.81, 196.0};
    Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels = 1;
    const int64_t frames = static_cast<int64_t>(seconds * sampleRate);
    audio.interleaved.resize(static_cast<size_t>(frames));
    uint32_t noise = 0x12345678u;  // fixed seed: every demo render is the same
    const double pi = 3.14159265358979323846;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        double sample = 0.0;
        for (double hz : kChordHz) {
            for (int k = 1; k * hz < 0.45 * sampleRate && k <= 40; ++k) sample += std::sin(2 * pi * k * hz * t) / k;
        }
        noise = noise * 1664525u + 1013904223u;
        sample = 0.08 * sample + 0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        const double fade = std::fmin(1.0, std::fmin(t, seconds - t) / 0.05);  // no clicks at the ends
        audio.interleaved[static_cast<size_t>(i)] = static_cast<float>(sample * fade);
    }
    return audio;
}
