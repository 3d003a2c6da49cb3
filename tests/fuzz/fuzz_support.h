// What every fuzz target shares: the input read as a sequence of host decisions, the check
// that turns a broken property into a finding, and the plug-in reached as a host does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_objects.h"
#include "setup_driver.h"
#include "vst3_abi.h"

// The module's export, linked in from mireline_objects.
extern "C" IPluginFactory3* GetPluginFactory();

// A broken property is a finding in every build, sanitizers or not: abort, so that
// libFuzzer keeps the input and the replayer's test fails.
[[noreturn]] inline void fuzzFail(const char* property) {
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}
inline void fuzzCheck(bool holds, const char* property) {
    if (!holds) fuzzFail(property);
}

// Past the end every read gives zero bytes, so any input, however short, decodes to a
// complete scenario and short inputs are the simple ones.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <class T>
    T take() {
        unsigned char bytes[sizeof(T)] = {};
        const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        if (n > 0) std::memcpy(bytes, data_, n);
        data_ += n;
        size_ -= n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    uint8_t byte() { return take<uint8_t>(); }
    bool empty() const { return size_ == 0; }
    size_t remaining() const { return size_; }
    const uint8_t* rest() const { return data_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// The processor as a host creates it from the module's factory, initialized. Creation
// failures abort: then no input can be fuzzed at all.
class FuzzProcessor {
public:
    FuzzProcessor();

    // The host's activation at the given sample rate, the buses as given.
    void activate(double sampleRate, bool inputBus, bool outputBus);
    tresult process(ProcessData& data) { return driver_.processor()->vtbl->process(driver_.processor(), &data); }
    tresult setState(MemoryStream& stream) {
        return driver_.component()->vtbl->setState(driver_.component(), stream.stream());
    }
    // getState into a fresh stream; a refusal or any length but 12 is a finding.
    std::vector<uint8_t> savedState();

private:
    ProcessorDriver driver_;
};

// The edit controller as a host creates it from the module's factory, initialized.
class FuzzController {
public:
    FuzzController();

    IEditController* operator->() { return driver_.controller(); }
    IEditController* get() { return driver_.controller(); }

private:
    ControllerDriver driver_;
};

// The state blob's three values, little-endian floats in data-index order.
std::vector<float> blobValues(const std::vector<uint8_t>& blob);

// The largest single allocation since the last watchAllocationSizes, in bytes, as the
// allocator tells it through its hooks. Only the sanitizer allocators have them (the fuzz
// build and the sanitizer replays); allocationSizesSeen() says whether this build's does.
bool allocationSizesSeen();
void watchAllocationSizes();
size_t largestAllocationWatched();
