/*
 * Drives the plug-in's processor and controller through its factory for the fuzz targets, and
 * meters the largest single allocation through the sanitizer's hooks. A driver failure or a broken
 * property ends in fuzzFail, which aborts. The meter is one global that also sees the harness's
 * own allocations, so reset it right before the call under test and read it right after.
 */
#include "fuzz_support.h"

#include "data/ids.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIRELINE_ALLOCATOR_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A compiler that takes both branches is fine, since repeating an identical definition is allowed.
#define MIRELINE_ALLOCATOR_HOOKS 1
#endif

#ifdef MIRELINE_ALLOCATOR_HOOKS
// The sanitizer runtimes' hook interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

size_t largestAllocation = 0;  // the fuzz targets run on one thread

#ifdef MIRELINE_ALLOCATOR_HOOKS
// Runs inside the allocator, so it must not allocate itself.
void noteAllocation(const volatile void*, size_t size) {
    if (size > largestAllocation) largestAllocation = size;
}
void noteFree(const volatile void*) {}
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
#else
// Without hooks the peak stays 0, so upper-bound checks on it pass without testing anything.
const bool hooksInstalled = false;
#endif

}  // namespace

bool allocationSizesSeen() { return hooksInstalled; }
void watchAllocationSizes() { largestAllocation = 0; }
size_t largestAllocationWatched() { return largestAllocation; }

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

// Bytes past the last whole group of four are dropped. Shifting makes the result independent of
// host byte order: 00 00 80 3f gives 0x3f800000, which is 1.0f.
std::vector<float> blobValues(const std::vector<uint8_t>& blob) {
    std::vector<float> values(blob.size() / 4);
    for (size_t k = 0; k < values.size(); ++k) {
        const uint32_t bits = static_cast<uint32_t>(blob[4 * k]) | static_cast<uint32_t>(blob[4 * k + 1]) << 8 |
                              static_cast<uint32_t>(blob[4 * k + 2]) << 16 |
                              static_cast<uint32_t>(blob[4 * k + 3]) << 24;
        // Copying the bits avoids a value conversion and an aliasing violation.
        std::memcpy(&values[k], &bits, sizeof bits);
    }
    return values;
}
