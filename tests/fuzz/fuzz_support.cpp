#include "fuzz_support.h"

#include "data/ids.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIRELINE_ALLOCATOR_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRELINE_ALLOCATOR_HOOKS 1
#endif

#ifdef MIRELINE_ALLOCATOR_HOOKS
// The sanitizer runtimes' hook interface (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

const char* bytesOf(const TUID& id) { return reinterpret_cast<const char*>(id.bytes); }

size_t largestAllocation = 0;  // the fuzz targets run on one thread

#ifdef MIRELINE_ALLOCATOR_HOOKS
void noteAllocation(const volatile void*, size_t size) {
    if (size > largestAllocation) largestAllocation = size;
}
void noteFree(const volatile void*) {}
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree) != 0;
#else
const bool hooksInstalled = false;
#endif

}  // namespace

bool allocationSizesSeen() { return hooksInstalled; }
void watchAllocationSizes() { largestAllocation = 0; }
size_t largestAllocationWatched() { return largestAllocation; }

FuzzProcessor::FuzzProcessor() {
    IPluginFactory3* factory = GetPluginFactory();
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, bytesOf(dataPluginCID), bytesOf(Steinberg_Vst_IComponent_iid), &obj) !=
        kResultOk)
        fuzzFail("the factory creates a processor");
    component_ = static_cast<IComponent*>(obj);
    if (component_->vtbl->queryInterface(component_, bytesOf(Steinberg_Vst_IAudioProcessor_iid), &obj) != kResultOk)
        fuzzFail("the processor has IAudioProcessor");
    processor_ = static_cast<IAudioProcessor*>(obj);
    if (component_->vtbl->initialize(component_, context_.unknown()) != kResultOk)
        fuzzFail("the processor initializes");
}

FuzzProcessor::~FuzzProcessor() {
    component_->vtbl->setActive(component_, 0);
    component_->vtbl->terminate(component_);
    processor_->vtbl->release(processor_);
    component_->vtbl->release(component_);
}

void FuzzProcessor::activate(double sampleRate, bool inputBus, bool outputBus) {
    SpeakerArrangement mono = kSpeakerM;
    fuzzCheck(processor_->vtbl->setBusArrangements(processor_, &mono, 1, &mono, 1) == kResultOk,
              "the processor takes one mono bus each way");
    ProcessSetup setup{0, kSample32, 4096, sampleRate};
    fuzzCheck(processor_->vtbl->setupProcessing(processor_, &setup) == kResultOk, "setupProcessing succeeds");
    component_->vtbl->activateBus(component_, kAudio, kInput, 0, inputBus);
    component_->vtbl->activateBus(component_, kAudio, kOutput, 0, outputBus);
    fuzzCheck(component_->vtbl->setActive(component_, 1) == kResultOk, "setActive succeeds");
}

std::vector<uint8_t> FuzzProcessor::savedState() {
    MemoryStream stream;
    fuzzCheck(component_->vtbl->getState(component_, stream.stream()) == kResultOk, "getState succeeds");
    fuzzCheck(stream.bytes.size() == 12, "getState writes 12 bytes");
    return stream.bytes;
}

FuzzController::FuzzController() {
    IPluginFactory3* factory = GetPluginFactory();
    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, bytesOf(dataControllerCID), bytesOf(Steinberg_Vst_IEditController_iid),
                                      &obj) != kResultOk)
        fuzzFail("the factory creates a controller");
    controller_ = static_cast<IEditController*>(obj);
    if (controller_->vtbl->initialize(controller_, context_.unknown()) != kResultOk)
        fuzzFail("the controller initializes");
}

FuzzController::~FuzzController() {
    controller_->vtbl->terminate(controller_);
    controller_->vtbl->release(controller_);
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
