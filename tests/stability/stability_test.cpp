// The phaser at the ends and middles of all three parameters, at every sample rate a host
// may use, with noise, silence, full-scale square waves and noise that falls silent: the
// output is always finite and within kPhaserOutputBound of the input, silence stays exact
// silence, and after the input falls silent the output reaches exact zero. The processor
// runs every block under flush-to-zero and denormals-are-zero; driving it through the
// loaded bundle makes that mode the real one, not a copy of it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "output_bound.h"
#include "processor_fixture.h"

namespace {

constexpr double kSampleRates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
// Normalized 0, 0.5 and 1 are the ends and the middle of each range: rate 0.01, 0.447 and
// 20 Hz; amount 0, 2 and 4 octaves; center 20, 632 and 20000 Hz.
constexpr double kGrid[] = {0.0, 0.5, 1.0};
constexpr int32_t kBlock = 512;
// A quarter second holds five cycles of the fastest sweep, whose passes down through the
// tangent limit give the grid's largest peaks (output_bound.h); at most 24576 samples, so
// the high rates stay quick.
int32_t loudSamples(double sampleRate) { return std::min(static_cast<int32_t>(sampleRate / 4), 24576); }

struct Setting {
    double sampleRate;
    double rate, amount, center;  // normalized
    std::string name() const {    // in plain values
        std::ostringstream out;
        out << sampleRate << " Hz; rate " << plainFromNormalized(0, rate) << " Hz, amount "
            << plainFromNormalized(1, amount) << " octaves, center " << plainFromNormalized(2, center) << " Hz";
        return out.str();
    }
};

std::vector<Setting> everySetting(std::span<const double> sampleRates = kSampleRates) {
    std::vector<Setting> settings;
    for (double fs : sampleRates)
        for (double rate : kGrid)
            for (double amount : kGrid)
                for (double center : kGrid) settings.push_back({fs, rate, amount, center});
    return settings;
}

enum class Signal { Noise, NyquistSquare, LowSquare };
const char* nameOf(Signal s) {
    return s == Signal::Noise ? "noise" : s == Signal::NyquistSquare ? "square at fs/2" : "square at 100 Hz";
}

std::vector<float> loud(Signal s, double sampleRate, int32_t samples) {
    std::vector<float> out(static_cast<size_t>(samples));
    const size_t halfPeriod = static_cast<size_t>(sampleRate / 200);
    Dice dice(1);
    for (size_t i = 0; i < out.size(); ++i) {
        switch (s) {
            case Signal::Noise: out[i] = static_cast<float>(dice.unit() * 2.0 - 1.0); break;
            case Signal::NyquistSquare: out[i] = i % 2 ? -1.0f : 1.0f; break;
            case Signal::LowSquare: out[i] = (i / halfPeriod) % 2 ? -1.0f : 1.0f; break;
        }
    }
    return out;
}

struct Loudness {
    int nonFinite = 0;
    float peak = 0.0f;  // of the finite samples
};
Loudness loudnessOf(const std::vector<float>& samples) {
    Loudness l;
    for (float y : samples) {
        if (!std::isfinite(y)) ++l.nonFinite;
        l.peak = std::fmax(l.peak, std::fabs(y));
    }
    return l;
}

class StabilityTest : public ProcessorTest {
public:
    tresult processBlock(MonoBlock& block) { return processData(block.data); }

protected:
    void restart(double sampleRate) {
        // Each setting starts from a fresh activation: the DSP reset, the LFO at phase 0.
        ASSERT_EQ(setActive(false), kResultOk);
        ASSERT_EQ(setupProcessing(sampleRate), kResultOk);
        ASSERT_EQ(setActive(true), kResultOk);
    }
};

// One processor session at one setting, fed block by block.
class Session {
public:
    Session(StabilityTest& test, const Setting& setting) : test_(test), setting_(setting) {}

    // Runs input through in blocks; the first block carries the three settings.
    std::vector<float> run(const std::vector<float>& input) {
        std::vector<float> output(input.size());
        for (size_t at = 0; at < input.size(); at += kBlock) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, input.size() - at));
            std::vector<float> in(input.begin() + at, input.begin() + at + n);
            BlockChanges changes(
                first_ ? std::vector<Point>{{0, 0, setting_.rate}, {1, 0, setting_.amount}, {2, 0, setting_.center}}
                       : std::vector<Point>{});
            first_ = false;
            MonoBlock block(in.data(), output.data() + at, n, changes.changes());
            EXPECT_EQ(test_.processBlock(block), kResultOk);
        }
        return output;
    }

private:
    StabilityTest& test_;
    Setting setting_;
    bool first_ = true;
};

TEST_F(StabilityTest, OutputStaysFiniteAndWithinTheBoundForEverySettingAndSignal) {
    startSession(44100.0);
    float worstRatio = 0.0f;
    std::string worst;
    for (const Setting& setting : everySetting()) {
        for (Signal signal : {Signal::Noise, Signal::NyquistSquare, Signal::LowSquare}) {
            SCOPED_TRACE(setting.name() + ", " + nameOf(signal));
            restart(setting.sampleRate);
            const std::vector<float> in = loud(signal, setting.sampleRate, loudSamples(setting.sampleRate));
            const float loudest = loudnessOf(in).peak;
            Session session(*this, setting);
            const Loudness out = loudnessOf(session.run(in));
            ASSERT_EQ(out.nonFinite, 0);
            ASSERT_LE(out.peak, kPhaserOutputBound * loudest);
            if (out.peak / loudest > worstRatio) {
                worstRatio = out.peak / loudest;
                worst = setting.name() + ", " + nameOf(signal);
            }
        }
    }
    RecordProperty("worst_output_over_input", std::to_string(worstRatio) + " at " + worst);
}

// The rates a host may give beyond the usual ones, down to the lowest taken and up to the
// largest 32-bit float, with noise as long as the sweep's longest. (The square at fs/2 is
// left out: below 8 kHz the sweep's pumping, output_bound.h, may take it past the bound.)
TEST_F(StabilityTest, OutputStaysFiniteAndWithinTheBoundAtUnusualSampleRates) {
    const double rates[] = {1.0, 1234.5678, 1.23e6, 1e9, std::numeric_limits<float>::max()};
    startSession(44100.0);
    const std::vector<float> noise = loud(Signal::Noise, 384000, loudSamples(384000));
    const float loudest = loudnessOf(noise).peak;
    for (const Setting& setting : everySetting(rates)) {
        SCOPED_TRACE(setting.name());
        restart(setting.sampleRate);
        Session session(*this, setting);
        const Loudness out = loudnessOf(session.run(noise));
        EXPECT_EQ(out.nonFinite, 0);
        EXPECT_LE(out.peak, kPhaserOutputBound * loudest);
    }
}

TEST_F(StabilityTest, SilenceInGivesExactSilenceOutForEverySetting) {
    startSession(44100.0);
    for (const Setting& setting : everySetting()) {
        SCOPED_TRACE(setting.name());
        restart(setting.sampleRate);
        Session session(*this, setting);
        int nonZero = 0;
        for (float y : session.run(std::vector<float>(static_cast<size_t>(setting.sampleRate / 10))))
            nonZero += y != 0.0f;
        ASSERT_EQ(nonZero, 0);
    }
}

// The slowest decay the settings reach is a pole at 0.499 fs held by the tangent limit,
// which falls by 1 - 2 / 319.35 a sample: some 14000 samples from full scale to below the
// smallest normal float, where flush-to-zero ends it. Sweeps that move the pole about take
// longer: here the worst is about 2 s (8 kHz, center 20 kHz), and a full-scale square at
// half the sample rate in its place takes about 3 s. Ten seconds of audio leaves room, and
// an output that never reaches zero (a stage stuck on a tiny value, say) cannot pass.
TEST_F(StabilityTest, OutputReachesExactZeroAfterTheInputFallsSilent) {
    startSession(44100.0);
    constexpr int32_t kZeroRun = 8 * kBlock;  // zeros in a row that count as arrived
    double slowest = 0.0;
    std::string slowestName;
    for (const Setting& setting : everySetting()) {
        SCOPED_TRACE(setting.name());
        restart(setting.sampleRate);
        Session session(*this, setting);
        session.run(loud(Signal::Noise, setting.sampleRate, loudSamples(setting.sampleRate)));
        const std::vector<float> silence(kBlock);
        const int64_t limit = static_cast<int64_t>(setting.sampleRate * 10);
        int64_t silent = 0, zerosInARow = 0;
        while (zerosInARow < kZeroRun && silent < limit) {
            for (float y : session.run(silence)) zerosInARow = y == 0.0f ? zerosInARow + 1 : 0;
            silent += kBlock;
        }
        ASSERT_GE(zerosInARow, kZeroRun) << "no exact zero after " << silent << " silent samples";
        const double seconds = static_cast<double>(silent - zerosInARow) / setting.sampleRate;
        if (seconds > slowest) {
            slowest = seconds;
            slowestName = setting.name();
        }
    }
    RecordProperty("slowest_decay_s", std::to_string(slowest) + " at " + slowestName);
}

}  // namespace
