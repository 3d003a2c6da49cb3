// The set-up sequence a host runs on the plug-in's objects, written once for the instance
// driver, the test fixtures, the fuzz targets and the soak test: create, query,
// initialize, arrangement, sample size, processing set-up, buses, activation, and the
// tear-down in reverse. Each step can also be taken alone, for tests of that step.
#pragma once

#include <cstdint>

#include "host_objects.h"
#include "vst3_abi.h"

class ProcessorDriver {
public:
    // The processor class cid of factory, created as IComponent, with IAudioProcessor
    // queried. On a refusal or an answer without an object, failure() says which.
    ProcessorDriver(IPluginFactory3* factory, const TUID& cid);
    ~ProcessorDriver() { tearDown(); }
    ProcessorDriver(const ProcessorDriver&) = delete;
    ProcessorDriver& operator=(const ProcessorDriver&) = delete;

    // Null while every step has been accepted, else what was refused, as a host says it.
    const char* failure() const { return failure_; }

    // initialize with the driver's context; false when refused (or creation was).
    bool begin();
    // begin, then activate; false at the first refusal.
    bool start(double sampleRate, int32_t maxBlockSamples);
    // Mono in and out, 32-bit samples, the set-up, the two buses switched as given,
    // setActive(true), then setProcessing(true), whose answer counts for nothing (hosts
    // may call it, plug-ins need not implement it). False at the first refusal.
    bool activate(double sampleRate, int32_t maxBlockSamples, bool inputBus = true, bool outputBus = true);

    // setActive(false), when the driver's steps activated the processor.
    void stop();
    // Takes back what the driver's own steps did: stop, terminate, releases. What the
    // object's last release answered: 0 when nothing else holds it. No step follows.
    uint32_t tearDown();

    // The single steps, with the driver's context; they give the plug-in's answer.
    tresult initialize();
    tresult setupProcessing(double sampleRate, int32_t maxBlockSamples);
    tresult activateBus(int32_t dir, bool state);
    tresult setActive(bool state);

    IComponent* component() const { return component_; }
    IAudioProcessor* processor() const { return processor_; }
    HostContext& context() { return context_; }

private:
    bool refuse(const char* step) {
        failure_ = step;
        return false;
    }

    HostContext context_;
    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    bool initialized_ = false;
    bool active_ = false;
    const char* failure_ = nullptr;
};

class ControllerDriver {
public:
    // The controller class cid of factory, created as IEditController and initialized.
    // On a refusal or an answer without an object, failure() says which.
    ControllerDriver(IPluginFactory3* factory, const TUID& cid);
    ~ControllerDriver() { tearDown(); }
    ControllerDriver(const ControllerDriver&) = delete;
    ControllerDriver& operator=(const ControllerDriver&) = delete;

    const char* failure() const { return failure_; }
    // terminate, if initialized, and release; what the release answered: 0 when nothing
    // else holds the controller.
    uint32_t tearDown();
    IEditController* controller() const { return controller_; }

private:
    HostContext context_;
    IEditController* controller_ = nullptr;
    bool initialized_ = false;
    const char* failure_ = nullptr;
};
