// Audio and automation: process given any parameter-change queues (counts, offsets,
// identifiers, values including NaN and infinities), any block size and any bus layout,
// with state calls between blocks.
//
// Properties: process answers kResultOk; every sample of every output channel is written,
// finite and within kPhaserOutputBound of the loudest input so far (outputs start as NaN,
// so an unwritten sample shows); a block with no samples or a negative count touches no
// buffer; input channels are only read; and whatever the automation did, the saved state
// holds values in range and reopens.
//
// Input: byte 0 the sample rate (one of kSampleRates; 252 to 255 one of kLowSampleRates,
// where the cutoff limit of 40 fs cuts the sweep's top), byte 1 the buses left off (bit 0
// input, bit 1 output); then blocks until the input ends or kMaxBlocks have run. A block
// is an operation byte (bit 0 no parameter changes, bit 1 a negative sample count allowed,
// bit 2 a setState first with the next 12 bytes, bit 3 a getState first), the sample
// count, the bus layout (bits 0-1 input buses, 2-3 output buses, 4 two channels a bus,
// 5 in place, 6 the first input bus without a channel array, 7 the first output channel
// null), the signal and its seed, then the queues (see Changes).
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "data/params.h"
#include "fuzz_support.h"
#include "output_bound.h"

namespace {

constexpr double kSampleRates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
constexpr double kLowSampleRates[] = {1, 10, 100, 1000};
constexpr int kFirstLowRateByte = 256 - static_cast<int>(std::size(kLowSampleRates));  // 252
constexpr int kMaxBlocks = 48;
constexpr int32_t kMaxSamples = 2048;
constexpr int kGuardSamples = 16;

ParamID idOf(uint8_t choice, FuzzInput& input) {
    const uint32_t any = input.take<uint32_t>();
    return choice < 3 ? parameterInfo[choice].id : any;
}

double normalizedOf(FuzzInput& input) {
    const uint8_t kind = input.byte();
    const double any = input.take<double>();
    switch (kind % 4) {
        case 0: return (kind >> 2) / 63.0;  // a grid over [0, 1], ends included
        case 1: return any;                 // any bit pattern: NaN, infinities, huge, tiny
        case 2: return std::fabs(any) - std::floor(std::fabs(any));
        default: return kind & 4 ? INFINITY : -INFINITY;
    }
}

int32_t offsetOf(FuzzInput& input, int32_t numSamples) {
    const uint8_t kind = input.byte();
    const int32_t any = input.take<int32_t>();
    switch (kind % 4) {
        case 0: return 0;
        case 1: return numSamples > 0 ? (kind >> 2) % numSamples : kind >> 2;
        case 2: return numSamples > 0 ? numSamples - 1 : -1;
        default: return any;
    }
}

// One block's parameter changes as the input describes them.
struct Changes {
    std::vector<std::unique_ptr<ParamQueue>> queues;
    ParameterChangesList list;

    Changes(FuzzInput& input, int32_t numSamples) {
        const uint8_t shape = input.byte();
        const int count = shape % 6;
        for (int q = 0; q < count; ++q) {
            const uint8_t kind = input.byte();
            if (kind & 0x80) {  // a null queue
                list.queues.push_back(nullptr);
                continue;
            }
            auto queue = std::make_unique<ParamQueue>();
            queue->id = idOf(kind & 3, input);
            queue->failGetPoint = (kind & 0x70) == 0x70;
            const int points = (kind >> 2) & 3;
            for (int p = 0; p < points; ++p) {
                const int32_t offset = offsetOf(input, numSamples);
                queue->points.emplace_back(offset, normalizedOf(input));
            }
            list.queues.push_back(queue.get());
            queues.push_back(std::move(queue));
        }
        if (shape & 0x40) {  // a count that is not the number of queues
            list.overrideCount = true;
            list.reportedCount = input.take<int8_t>();
        }
    }
};

// The samples of one block: noise, a full-scale square wave, silence or a constant.
std::vector<float> signalOf(uint8_t kind, uint32_t seed, size_t samples) {
    std::vector<float> out(samples);
    uint32_t lcg = seed;
    const size_t period = 2 + (seed & 0xff);
    for (size_t i = 0; i < samples; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        switch (kind % 4) {
            case 0: out[i] = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f; break;
            case 1: out[i] = (i / (period / 2)) % 2 ? -1.0f : 1.0f; break;
            case 2: out[i] = 0.0f; break;
            default: out[i] = static_cast<float>(static_cast<int8_t>(seed)) / 128.0f; break;
        }
    }
    return out;
}

// One block through buses laid out as the input says. Every channel has its own buffer of
// exactly the block's length (guard samples when there are none to process), so the
// sanitizer sees any access outside it and any pointer kept from an earlier block.
class Block {
public:
    Block(FuzzInput& input, uint8_t operation) {
        const int16_t count = input.take<int16_t>();
        // A negative count comes only from a faulty host: only when the operation asks for one.
        numSamples_ = (operation & 2) && count < 0 ? count : static_cast<uint16_t>(count) % (kMaxSamples + 1);
        const uint8_t layout = input.byte();
        const int inputBuses = layout & 3, outputBuses = (layout >> 2) & 3;
        const int channelsPerBus = 1 + ((layout >> 4) & 1);
        const uint8_t signal = input.byte();
        const uint32_t seed = input.take<uint32_t>();
        const size_t length = numSamples_ > 0 ? static_cast<size_t>(numSamples_) : kGuardSamples;
        given_ = signalOf(signal, seed, length);
        addBuses(inputBuses, channelsPerBus, given_, &inputs_, &inputPointers_);
        addBuses(outputBuses, channelsPerBus, std::vector<float>(length, NAN), &outputs_, &outputPointers_);
        outputGiven_.assign(outputs_.size(), true);
        // Hosts hand null pointers for buses they do not feed: a whole channel array, or one channel.
        if ((layout & 0x80) && outputBuses > 0) {
            outputPointers_[0][0] = nullptr;
            outputGiven_[0] = false;
        }
        inPlace_ = (layout & 0x20) && inputBuses > 0 && outputGiven_.size() > 0 && outputGiven_[0];
        if (inPlace_) outputPointers_[0][0] = inputPointers_[0][0];
        data_.numSamples = numSamples_;
        data_.numInputs = inputBuses;
        data_.numOutputs = outputBuses;
        data_.inputs = busesOf(inputBuses_, inputPointers_);
        data_.outputs = busesOf(outputBuses_, outputPointers_);
        if ((layout & 0x40) && inputBuses > 0) inputBuses_[0].channelBuffers32 = nullptr;
    }

    ProcessData& data() { return data_; }

    // Checks every buffer after the call; loudest is the loudest input sample so far,
    // this block's included.
    void check(float loudest) const {
        const bool touched = numSamples_ > 0;
        for (size_t c = 0; c < inputs_.size(); ++c)
            if (!(inPlace_ && c == 0 && touched)) fuzzCheck(inputs_[c] == given_, "process only reads input channels");
        for (size_t c = 0; c < outputs_.size(); ++c) {
            if (!outputGiven_[c]) continue;
            const std::vector<float>& channel = inPlace_ && c == 0 ? inputs_[0] : outputs_[c];
            if (!touched) {
                if (!(inPlace_ && c == 0))
                    for (float x : channel) fuzzCheck(std::isnan(x), "a block without samples touches no output");
                continue;
            }
            for (float x : channel) {
                fuzzCheck(std::isfinite(x), "process writes every output sample, finite");
                fuzzCheck(std::fabs(x) <= kPhaserOutputBound * loudest, "output stays within the chain's gain bound");
            }
        }
    }

    float loudestInput() const {
        float loudest = 0.0f;
        if (!inputs_.empty() && numSamples_ > 0)
            for (float x : given_) loudest = std::fmax(loudest, std::fabs(x));
        return loudest;
    }

private:
    static void addBuses(int buses, int channelsPerBus, const std::vector<float>& contents,
                         std::vector<std::vector<float>>* channels, std::vector<std::vector<float*>>* pointers) {
        channels->assign(static_cast<size_t>(buses * channelsPerBus), contents);
        size_t next = 0;
        for (int b = 0; b < buses; ++b) {
            pointers->emplace_back();
            for (int c = 0; c < channelsPerBus; ++c) pointers->back().push_back((*channels)[next++].data());
        }
    }
    static AudioBusBuffers* busesOf(std::vector<AudioBusBuffers>& records, std::vector<std::vector<float*>>& pointers) {
        for (std::vector<float*>& bus : pointers) {
            AudioBusBuffers record{};
            record.numChannels = static_cast<int32_t>(bus.size());
            record.channelBuffers32 = bus.data();
            records.push_back(record);
        }
        return records.empty() ? nullptr : records.data();
    }

    int32_t numSamples_ = 0;
    bool inPlace_ = false;
    std::vector<float> given_;
    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<std::vector<float*>> inputPointers_, outputPointers_;
    std::vector<bool> outputGiven_;  // false for a channel whose pointer the host left null
    std::vector<AudioBusBuffers> inputBuses_, outputBuses_;
    ProcessData data_{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t rate = input.byte();
    const double sampleRate = rate >= kFirstLowRateByte ? kLowSampleRates[rate - kFirstLowRateByte]
                                                        : kSampleRates[rate % std::size(kSampleRates)];
    const uint8_t busesOff = input.byte();
    FuzzProcessor processor;
    processor.activate(sampleRate, !(busesOff & 1), !(busesOff & 2));

    float loudest = 0.0f;
    for (int b = 0; b < kMaxBlocks && !input.empty(); ++b) {
        const uint8_t operation = input.byte();
        if (operation & 4) {  // a setState first, with twelve bytes of the input
            std::vector<uint8_t> blob(12);
            for (uint8_t& byte : blob) byte = input.byte();
            MemoryStream stream(blob);
            processor.setState(stream);
        }
        if (operation & 8) processor.savedState();
        Block block(input, operation);
        Changes changes(input, block.data().numSamples);
        if (!(operation & 1)) block.data().inputParameterChanges = changes.list.changes();
        fuzzCheck(processor.process(block.data()) == kResultOk, "process answers kResultOk");
        loudest = std::fmax(loudest, block.loudestInput());
        block.check(loudest);
    }

    const std::vector<uint8_t> saved = processor.savedState();
    const std::vector<float> values = blobValues(saved);
    for (int k = 0; k < kParamCount; ++k)
        fuzzCheck(values[k] >= static_cast<float>(parameterInData[k].min) &&
                      values[k] <= static_cast<float>(parameterInData[k].max),
                  "the saved state holds values in range");
    MemoryStream stream(saved);
    fuzzCheck(processor.setState(stream) == kResultOk, "the state saved after any automation reopens");
    return 0;
}
