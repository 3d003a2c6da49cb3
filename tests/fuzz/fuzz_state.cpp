// Saved state: the processor's setState and the controller's setComponentState given any
// stream, each its own copy with the same behaviour.
//
// Properties: a refused stream changes nothing (getState writes what it wrote before, the
// controller's normalized values stay bit for bit); an accepted one is a stream that
// reported exactly 12 bytes and delivered them, for the processor, or reported at least 12
// and delivered the first 12, for the controller, with no NaN among the first three
// values, and each value loads unchanged when it is inside its range and as the nearer end
// otherwise, so both objects agree. Neither reader allocates more than the 12 bytes of the
// blob at a time, whatever length the stream claims (where the allocator tells the sizes:
// the fuzz build and the sanitizer replays). What getState writes afterwards reopens, and a
// block processed with it gives finite samples.
//
// Input: byte 0 is the stream's behaviour, bytes 1 and 2 its parameters, the rest its bytes.
//   bits 0-1  the seek call that fails, minus 1 (0: none, 1: to the end, 2: to the start)
//   bit 2     tell fails
//   bit 3     every read reports 1 + byte 1 % 12 bytes fewer than asked
//   bit 4     tell misstates the position by byte 2, signed, times 16 to the power of
//             bits 4-7 of byte 1 modulo 14 (a claim of up to some 2^59 bytes)
//   bits 5-7  the position on entry, which may lie past the end
#include <cmath>

#include "data/params.h"
#include "fuzz_support.h"

namespace {

MemoryStream streamOf(FuzzInput& input) {
    const uint8_t behaviour = input.byte();
    const uint8_t shortBy = input.byte();
    const int8_t misstatedBy = input.take<int8_t>();
    MemoryStream stream(std::vector<uint8_t>(input.rest(), input.rest() + input.remaining()));
    stream.failSeekAt = (behaviour & 3) - 1;
    stream.failTell = behaviour & 4;
    if (behaviour & 8) stream.readShortBy = 1 + shortBy % 12;
    if (behaviour & 16) stream.tellOffset = misstatedBy * (int64_t{1} << (4 * ((shortBy >> 4) % 14)));
    stream.position = behaviour >> 5;
    return stream;
}

double inRange(const ParameterInDataEntry& entry, float given) {
    const double value = given;
    return entry.min > value ? entry.min : entry.max < value ? entry.max : value;
}

int64_t reportedLength(const MemoryStream& stream) {
    return static_cast<int64_t>(stream.bytes.size()) + stream.tellOffset;
}

// The first three values of a stream whose first 12 bytes an accepting reader must have read.
std::vector<float> firstValues(const MemoryStream& stream, const char* reader) {
    fuzzCheck(reportedLength(stream) >= 12 && stream.bytes.size() >= 12, reader);
    const std::vector<float> given = blobValues(std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + 12));
    for (float value : given) fuzzCheck(!std::isnan(value), "a state with a NaN is refused");
    return given;
}

void checkProcessorAccepted(const MemoryStream& stream, const std::vector<uint8_t>& loaded) {
    fuzzCheck(reportedLength(stream) == 12, "setState accepts only a stream that reports 12 bytes");
    const std::vector<float> given = firstValues(stream, "setState accepts only a stream it read whole");
    const std::vector<float> values = blobValues(loaded);
    for (int k = 0; k < kParamCount; ++k)
        fuzzCheck(values[k] == static_cast<float>(inRange(parameterInData[k], given[k])),
                  "setState loads a value in range unchanged and one outside as the nearer end");
}

std::vector<double> normalizedValues(FuzzController& controller) {
    std::vector<double> values;
    for (const ParameterInfo& info : parameterInfo)
        values.push_back(controller->vtbl->getParamNormalized(controller.get(), info.id));
    return values;
}

// The controller's side of the same stream; true when it accepted.
bool checkController(FuzzInput input) {
    MemoryStream stream = streamOf(input);
    watchAllocationSizes();
    FuzzController controller;
    fuzzCheck(!allocationSizesSeen() || largestAllocationWatched() > 12, "the watch sees the controller's record");
    const std::vector<double> before = normalizedValues(controller);
    watchAllocationSizes();
    const tresult result = controller->vtbl->setComponentState(controller.get(), stream.stream());
    fuzzCheck(largestAllocationWatched() <= 12, "setComponentState allocates at most 12 bytes at a time");
    fuzzCheck(result == kResultOk || result == kResultFalse, "setComponentState answers kResultOk or kResultFalse");
    const std::vector<double> after = normalizedValues(controller);
    if (result != kResultOk) {
        fuzzCheck(std::memcmp(before.data(), after.data(), sizeof(double) * before.size()) == 0,
                  "a refused setComponentState changes nothing");
        return false;
    }
    const std::vector<float> given =
        firstValues(stream, "setComponentState accepts only a stream whose first 12 bytes it read");
    for (int k = 0; k < kParamCount; ++k) {
        const ParamID id = parameterInfo[k].id;
        fuzzCheck(after[k] == controller->vtbl->plainParamToNormalized(controller.get(), id,
                                                                       inRange(parameterInData[k], given[k])),
                  "setComponentState loads a value in range unchanged and one outside as the nearer end");
        fuzzCheck(after[k] >= 0.0 && after[k] <= 1.0, "the controller's values stay in [0, 1]");
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const bool controllerAccepted = checkController(input);
    MemoryStream stream = streamOf(input);

    FuzzProcessor processor;
    const std::vector<uint8_t> before = processor.savedState();
    watchAllocationSizes();
    const tresult result = processor.setState(stream);
    fuzzCheck(largestAllocationWatched() <= 12, "setState allocates at most 12 bytes at a time");
    fuzzCheck(result == kResultOk || result == kResultFalse, "setState answers kResultOk or kResultFalse");
    const std::vector<uint8_t> after = processor.savedState();
    if (result != kResultOk) {
        fuzzCheck(after == before, "a refused setState changes nothing");
        return 0;
    }
    checkProcessorAccepted(stream, after);
    fuzzCheck(controllerAccepted, "what the processor accepts, the controller accepts");

    MemoryStream again(after);
    fuzzCheck(processor.setState(again) == kResultOk, "what getState wrote reopens");
    processor.activate(48000.0, true, true);
    std::vector<float> block(64, 0.5f);
    block[0] = -1.0f;
    MonoBlock process(block.data(), block.data(), static_cast<int32_t>(block.size()), nullptr);
    processor.process(process.data);
    for (float sample : block) fuzzCheck(std::isfinite(sample), "a loaded state processes to finite samples");
    fuzzCheck(processor.savedState() == after, "processing keeps the loaded state");
    return 0;
}
