/*
 * Walks a processor and a controller through a host's set-up calls and undoes them again. Each
 * driver records how far it came: a pointer once an object is held, flags for initialized and
 * active, and the first refusal as a text. begin() and activate() do nothing more once a refusal
 * is recorded, and tearDown(), which the destructors also call, takes back just the recorded
 * steps. The single steps check no pointers, so call them only after a construction without
 * failure.
 */
#include "setup_driver.h"

#include "extended_call.h"

namespace {

const char* bytes(const TUID& id) { return reinterpret_cast<const char*>(id.bytes); }

// A module's answer counts as a refusal unless it is kResultOk with an object: a faulty
// module may say yes and give nothing. What it wrote beside a refusal is not ours.
template <class Interface, class Call>
Interface* obtained(Call call) {
    // Starting from null makes a yes that wrote nothing come out as null.
    void* obj = nullptr;
    return call(&obj) == kResultOk ? static_cast<Interface*>(obj) : nullptr;
}

}  // namespace

ProcessorDriver::ProcessorDriver(IPluginFactory3* factory, const TUID& cid) {
    component_ = obtained<IComponent>([&](void** obj) {
        return factory->vtbl->createInstance(factory, bytes(cid), bytes(Steinberg_Vst_IComponent_iid), obj);
    });
    if (!component_) {
        failure_ = "the processor could not be created";
        return;
    }
    processor_ = obtained<IAudioProcessor>([&](void** obj) {
        return component_->vtbl->queryInterface(component_, bytes(Steinberg_Vst_IAudioProcessor_iid), obj);
    });
    // component_ stays held here, so that tearDown() still releases it.
    if (!processor_) failure_ = "the processor has no IAudioProcessor interface";
}

// The processor interface is released before the component, so that the count returned is the one
// left after both references are gone. The cleared pointers and flags make a second call, such as
// the destructor's, do nothing and return 0.
uint32_t ProcessorDriver::tearDown() {
    stop();
    active_ = false;  // released below, whatever setActive(false) answered
    if (initialized_) component_->vtbl->terminate(component_);
    initialized_ = false;
    if (processor_) processor_->vtbl->release(processor_);
    processor_ = nullptr;
    const uint32_t count = component_ ? component_->vtbl->release(component_) : 0;
    component_ = nullptr;
    return count;
}

tresult ProcessorDriver::initialize() {
    const tresult result = component_->vtbl->initialize(component_, context_.unknown());
    // A refused second initialize must not erase the first one's success, or terminate would be
    // left out.
    initialized_ = initialized_ || result == kResultOk;
    return result;
}

tresult ProcessorDriver::setupProcessing(double sampleRate, int32_t maxBlockSamples) {
    ProcessSetup setup{0, kSample32, maxBlockSamples, sampleRate};
    return processor_->vtbl->setupProcessing(processor_, &setup);
}

tresult ProcessorDriver::activateBus(int32_t dir, bool state) {
    return extendedCall(component_->vtbl->activateBus, component_, kAudio, dir, 0, state);
}

tresult ProcessorDriver::setActive(bool state) {
    const tresult result = extendedCall(component_->vtbl->setActive, component_, state);
    // A refused deactivation leaves active_ true, so a later stop() asks again.
    if (result == kResultOk) active_ = state;
    return result;
}

void ProcessorDriver::stop() {
    if (active_) setActive(false);
}

bool ProcessorDriver::begin() {
    // Also keeps initialize() from using a component that was never created.
    if (failure_) return false;
    return initialize() == kResultOk || refuse("the processor refused to initialize");
}

bool ProcessorDriver::start(double sampleRate, int32_t maxBlockSamples) {
    return begin() && activate(sampleRate, maxBlockSamples);
}

bool ProcessorDriver::activate(double sampleRate, int32_t maxBlockSamples, bool inputBus, bool outputBus) {
    if (failure_) return false;
    SpeakerArrangement mono = kSpeakerM;
    if (processor_->vtbl->setBusArrangements(processor_, &mono, 1, &mono, 1) != kResultOk)
        return refuse("the processor refused a mono input and output");
    if (processor_->vtbl->canProcessSampleSize(processor_, kSample32) != kResultOk)
        return refuse("the processor cannot process 32-bit samples");
    if (setupProcessing(sampleRate, maxBlockSamples) != kResultOk)
        return refuse("the processor refused the processing set-up");
    // The answers of both bus calls are dropped; a false state is still sent, not skipped.
    activateBus(kInput, inputBus);
    activateBus(kOutput, outputBus);
    // From here active_ is set, so tearDown() deactivates before it terminates.
    if (setActive(true) != kResultOk) return refuse("the processor refused to activate");
    extendedCall(processor_->vtbl->setProcessing, processor_, 1);
    return true;
}

ControllerDriver::ControllerDriver(IPluginFactory3* factory, const TUID& cid) {
    controller_ = obtained<IEditController>([&](void** obj) {
        return factory->vtbl->createInstance(factory, bytes(cid), bytes(Steinberg_Vst_IEditController_iid), obj);
    });
    if (!controller_) {
        failure_ = "the edit controller could not be created";
        return;
    }
    if (controller_->vtbl->initialize(controller_, context_.unknown()) != kResultOk) {
        failure_ = "the edit controller refused to initialize";
        return;
    }
    // Set only after acceptance: a controller that refused is released without terminate.
    initialized_ = true;
}

uint32_t ControllerDriver::tearDown() {
    if (initialized_) controller_->vtbl->terminate(controller_);
    initialized_ = false;
    const uint32_t count = controller_ ? controller_->vtbl->release(controller_) : 0;
    controller_ = nullptr;
    return count;
}
