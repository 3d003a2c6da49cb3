/*
 * Supplies what the boundary tests share: parameter mapping, state blob packing, a repeatable
 * signal, a reference DSP and a fixture that drives the processor. A test queues points through
 * BlockChanges, sends a block through ProcessorTest::process, then plays the same signal through
 * ReferenceDsp and compares the two outputs exactly. Both sides must therefore see the same
 * parameter values, activations and blocks in the same order, since the DSP keeps state between
 * blocks.
 */
#include "processor_fixture.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "platform.h"

namespace {

// A nonzero mapK is ln(max / min), so min * exp(mapK) lands on max: ln(20 / 0.01) = 7.6009 and
// ln(20000 / 20) = 6.9078.
struct Range {
    double min, max, mapK;  // mapK 0: linear
};
// The parameters' ranges and exponential constants, by data index.
constexpr Range kRanges[3] = {
    {0.01, 20.0, 7.600902459542082},
    {0.0, 4.0, 0.0},
    {20.0, 20000.0, 6.907755278982137},
};
constexpr float kDefaults[3] = {1.0f, 2.0f, 1000.0f};

}  // namespace

// For index 2, a normalized 1/3 gives exp(2.3026) * 20 = 200. The index must be 0 to 2; it is not
// checked.
float plainFromNormalized(int dataIndex, double normalized) {
    const Range& r = kRanges[dataIndex];
    double plain = r.mapK != 0.0 ? std::exp(normalized * r.mapK) * r.min : normalized * (r.max - r.min) + r.min;
    // Infinities and rounding past an end land on the limits. A NaN fails both comparisons and
    // comes back as NaN, so applyTo filters it out first.
    if (r.min > plain) plain = r.min;
    else if (r.max < plain) plain = r.max;
    return static_cast<float>(plain);
}

// Shifting writes the low byte first whatever the machine's byte order: 0x3f800000 becomes 00 00
// 80 3f. Taking raw bits lets a caller store patterns that are not ordinary numbers.
std::vector<uint8_t> blobOfBits(uint32_t rate, uint32_t amount, uint32_t center) {
    std::vector<uint8_t> blob;
    for (uint32_t bits : {rate, amount, center})
        for (int b = 0; b < 4; ++b) blob.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    return blob;
}

std::vector<uint8_t> blobOf(float rate, float amount, float center) {
    return blobOfBits(std::bit_cast<uint32_t>(rate), std::bit_cast<uint32_t>(amount), std::bit_cast<uint32_t>(center));
}

std::vector<float> valuesOf(const std::vector<uint8_t>& blob) {
    if (blob.size() != 12) return {};
    std::vector<float> values;
    for (size_t k = 0; k < 3; ++k) {
        uint32_t bits = 0;
        for (size_t b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(blob[4 * k + b]) << (8 * b);
        values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

std::string bitsOf(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08x (%.9g)", std::bit_cast<uint32_t>(value), static_cast<double>(value));
    return text;
}

std::vector<float> testSignal(size_t samples, uint32_t seed) {
    std::vector<float> signal(samples);
    uint32_t noise = seed;
    for (size_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give 0 up to but not including 1, so white lies in -0.5
        // to 0.5 and adds at most 0.05 to the sine.
        const double white = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
        signal[i] = static_cast<float>(0.5 * std::sin(0.0313 * static_cast<double>(i)) + 0.1 * white);
    }
    return signal;
}

ReferenceDsp::ReferenceDsp() {
    pluginDspInit(&dsp_);
    for (int k = 0; k < 3; ++k) set(k, kDefaults[k]);
}

void ReferenceDsp::activate(float sampleRate) {
    pluginDspSetSampleRate(&dsp_, sampleRate);
    pluginDspReset(&dsp_);
}

void ReferenceDsp::set(int dataIndex, float plain) {
    pluginDspSetParameter(&dsp_, static_cast<uint64_t>(dataIndex), plain);
}

std::vector<float> ReferenceDsp::run(const std::vector<float>& input) {
    std::vector<float> output(input.size());
    const float* in[1] = {input.data()};
    float* out[1] = {output.data()};
    // Stays in force until the function returns, so it must be declared before the process call.
    const DenormalGuard denormals;
    pluginDspProcess(&dsp_, in, out, static_cast<int32_t>(input.size()));
    return output;
}

ParamID idOf(int dataIndex) {
    static constexpr ParamID kIds[3] = {kRateId, kAmountId, kCenterId};
    return kIds[dataIndex];
}

// Points {2, 0}, {1, 0}, {2, 64} give dataIndices_ {2, 1} and two queues, the first holding both
// points of index 2.
BlockChanges::BlockChanges(const std::vector<Point>& points) {
    for (const Point& p : points) {
        bool seen = false;
        for (int k : dataIndices_) seen = seen || k == p.dataIndex;
        if (!seen) dataIndices_.push_back(p.dataIndex);
    }
    queues_.reserve(dataIndices_.size());  // the list holds their addresses
    for (int k : dataIndices_) {
        ParamQueue& queue = queues_.emplace_back(idOf(k), std::vector<std::pair<int32_t, double>>{});
        for (const Point& p : points)
            if (p.dataIndex == k) queue.points.emplace_back(p.offset, p.normalized);
        list_.queues.push_back(&queue);
    }
}

// The start takes a queue's first point only at offset 0, the end its last point only past 0, so a
// lone point is applied once. No queue is empty, because each index came from a point.
void BlockChanges::applyTo(ReferenceDsp& reference, bool atStart) const {
    for (size_t q = 0; q < queues_.size(); ++q) {
        const auto& points = queues_[q].points;
        const auto& [offset, normalized] = atStart ? points.front() : points.back();
        if ((atStart ? offset == 0 : offset > 0) && normalized == normalized)  // NaN skipped
            reference.set(dataIndices_[q], plainFromNormalized(dataIndices_[q], normalized));
    }
}

void ProcessorTest::SetUp() {
    LoadedModuleTest::SetUp();
    if (HasFatalFailure()) return;
    newProcessor();
}

void ProcessorTest::newProcessor() {
    // Drops the old processor before the new one is created; assigning alone would let both exist
    // for a moment.
    driver_.reset();
    driver_ = std::make_unique<ProcessorDriver>(factory_, kProcessorCid);
    ASSERT_FALSE(driver_->failure()) << driver_->failure();
    component_ = driver_->component();
    processor_ = driver_->processor();
}

void ProcessorTest::TearDown() {
    // The driver was built from the base class's factory_, so it goes before the base tears down.
    driver_.reset();
    LoadedModuleTest::TearDown();
}

void ProcessorTest::startSession(double sampleRate) {
    ASSERT_TRUE(driver_->start(sampleRate, kMaxBlock)) << driver_->failure();
}

std::vector<float> ProcessorTest::process(const std::vector<float>& input, IParameterChanges* changes) {
    std::vector<float> in = input;
    // The fill lies outside the signal's range, so a sample left unwritten shows up instead of
    // passing for silence.
    std::vector<float> out(input.size(), -7.0f);
    MonoBlock block(in.data(), out.data(), static_cast<int32_t>(in.size()), changes);
    EXPECT_EQ(processData(block.data), kResultOk);
    EXPECT_EQ(in, input) << "the input buffer was written";
    return out;
}

std::vector<uint8_t> ProcessorTest::savedState() {
    MemoryStream stream;
    EXPECT_EQ(getState(stream), kResultOk);
    return stream.bytes;
}

tresult ProcessorTest::loadState(const std::vector<uint8_t>& blob) {
    MemoryStream stream(blob);
    return setState(stream);
}
