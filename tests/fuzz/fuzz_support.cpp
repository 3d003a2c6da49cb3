#include "fuzz_support.h"

#include "data/ids.h"

FuzzProcessor::FuzzProcessor() : driver_(GetPluginFactory(), dataPluginCID) {
    if (!driver_.begin()) fuzzFail(driver_.failure());
}

void FuzzProcessor::activate(double sampleRate, bool inputBus, bool outputBus) {
    if (!driver_.activate(sampleRate, 4096, inputBus, outputBus)) fuzzFail(driver_.failure());
}

std::vector<uint8_t> FuzzProcessor::savedState() {
    MemoryStream stream;
    fuzzCheck(driver_.component()->vtbl->getState(driver_.component(), stream.stream()) == kResultOk,
              "getState succeeds");
    fuzzCheck(stream.bytes.size() == 12, "getState writes 12 bytes");
    return stream.bytes;
}

FuzzController::FuzzController() : driver_(GetPluginFactory(), dataControllerCID) {
    if (driver_.failure()) fuzzFail(driver_.failure());
}

std::vector<float> blobValues(const std::vector<uint8_t>& blob) {
    std::vector<float> values(blob.size() / 4);
    for (size_t k = 0; k < values.size(); ++k) {
        const uint32_t bits = static_cast<uint32_t>(blob[4 * k]) | static_cast<uint32_t>(blob[4 * k + 1]) << 8 |
                              static_cast<uint32_t>(blob[4 * k + 2]) << 16 |
                              static_cast<uint32_t>(blob[4 * k + 3]) << 24;
        std::memcpy(&values[k], &bits, sizeof bits);
    }
    return values;
}
