// One plug-in instance as a host drives it: the module's audio processor class with the
// edit controller it names, initialized, set up for mono 32-bit processing and activated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.h"
#include "host_objects.h"
#include "preset_file.h"
#include "setup_driver.h"
#include "vst3_abi.h"

struct ParameterDescription {
    ParamID id;
    std::string title;
    std::string shortTitle;
    std::string units;
    double defaultNormalized;
};

class PluginInstance : public BlockInstance {
public:
    // The first audio processor class of the factory and its controller. Null, with the
    // reason in *error, when any creation or initialization step is refused, or gives no
    // object, or factory is null.
    static std::unique_ptr<PluginInstance> create(IPluginFactory3* factory, std::string* error);
    ~PluginInstance() override;  // deactivates, then terminates and releases both objects
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    std::string className() const { return className_; }
    std::string classId() const { return classId_; }  // the processor's, as 32 hex digits

    // Bus arrangement mono to mono, 32-bit samples, buses activated, then setActive(true).
    bool activate(double sampleRate, int32_t maxBlockSamples, std::string* error);
    // One block; in and out may be the same buffer. changes may be null.
    void process(const float* in, float* out, int32_t samples, IParameterChanges* changes) override;

    bool saveState(std::vector<uint8_t>* blob) override;
    // The processor takes the blob; the controller mirrors it, as hosts do.
    bool loadState(const std::vector<uint8_t>& blob) override;
    // A preset file's states, as hosts load one: refused, with the reason in *error, when
    // it names another class; else the processor and the controller take its processor
    // state, then the controller its own state where the file has one (a controller that
    // keeps none, answering kNotImplemented, is passed by).
    bool loadPreset(const VstPreset& preset, std::string* error);

    std::vector<ParameterDescription> parameters();
    std::string valueText(ParamID id, double normalized);
    bool normalizedFromText(ParamID id, const std::string& text, double* normalized);
    double plainFromNormalized(ParamID id, double normalized);
    double normalizedFromPlain(ParamID id, double plain);
    // Sets the controller's value as a host does after sending a change to the processor.
    void setControllerValue(ParamID id, double normalized) override;
    double controllerValue(ParamID id);

    IComponent* component() { return processor_->component(); }
    IAudioProcessor* processor() { return processor_->processor(); }
    IEditController* controller() { return controller_->controller(); }

private:
    PluginInstance() = default;

    std::unique_ptr<ProcessorDriver> processor_;
    std::unique_ptr<ControllerDriver> controller_;
    std::string className_;
    std::string classId_;
};
