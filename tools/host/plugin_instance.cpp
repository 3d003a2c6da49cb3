#include "plugin_instance.h"

#include <cstring>

namespace {

const char* bytes(const TUID& id) { return reinterpret_cast<const char*>(id.bytes); }

}  // namespace

std::string utf16ToUtf8(const TChar* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        const uint32_t c = text[i];  // the plug-in's texts are in the basic plane
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::unique_ptr<PluginInstance> PluginInstance::create(IPluginFactory3* factory, std::string* error) {
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    PClassInfo info{};
    int32_t index = 0;
    const int32_t count = factory->vtbl->countClasses(factory);
    for (; index < count; ++index) {
        if (factory->vtbl->getClassInfo(factory, index, &info) == kResultOk &&
            std::strncmp(info.category, "Audio Module Class", sizeof info.category) == 0)
            break;
    }
    if (index == count) {
        *error = "the module has no audio processor class";
        return nullptr;
    }
    instance->className_.assign(info.name, strnlen(info.name, sizeof info.name));

    void* obj = nullptr;
    if (factory->vtbl->createInstance(factory, bytes(info.cid), bytes(Steinberg_Vst_IComponent_iid), &obj) !=
        kResultOk) {
        *error = "the processor could not be created";
        return nullptr;
    }
    instance->component_ = static_cast<IComponent*>(obj);
    IComponent* component = instance->component_;
    if (component->vtbl->queryInterface(component, bytes(Steinberg_Vst_IAudioProcessor_iid), &obj) != kResultOk) {
        *error = "the processor has no IAudioProcessor interface";
        return nullptr;
    }
    instance->processor_ = static_cast<IAudioProcessor*>(obj);
    if (component->vtbl->initialize(component, instance->context_.unknown()) != kResultOk) {
        *error = "the processor refused to initialize";
        return nullptr;
    }
    instance->componentInitialized_ = true;

    TUID controllerId{};
    if (component->vtbl->getControllerClassId(component, reinterpret_cast<char*>(controllerId.bytes)) != kResultOk ||
        factory->vtbl->createInstance(factory, bytes(controllerId), bytes(Steinberg_Vst_IEditController_iid), &obj) !=
            kResultOk) {
        *error = "the edit controller could not be created";
        return nullptr;
    }
    instance->controller_ = static_cast<IEditController*>(obj);
    if (instance->controller_->vtbl->initialize(instance->controller_, instance->context_.unknown()) != kResultOk) {
        *error = "the edit controller refused to initialize";
        return nullptr;
    }
    instance->controllerInitialized_ = true;

    // Hosts hand the processor's state to the controller so that both start alike.
    std::vector<uint8_t> blob;
    if (instance->saveState(&blob)) {
        MemoryStream stream(blob);
        instance->controller_->vtbl->setComponentState(instance->controller_, stream.stream());
    }
    return instance;
}

PluginInstance::~PluginInstance() {
    if (active_) component_->vtbl->setActive(component_, 0);
    if (controllerInitialized_) controller_->vtbl->terminate(controller_);
    if (controller_) controller_->vtbl->release(controller_);
    if (componentInitialized_) component_->vtbl->terminate(component_);
    if (processor_) processor_->vtbl->release(processor_);
    if (component_) component_->vtbl->release(component_);
}

bool PluginInstance::activate(double sampleRate, int32_t maxBlockSamples, std::string* error) {
    SpeakerArrangement mono = kSpeakerM;
    if (processor_->vtbl->setBusArrangements(processor_, &mono, 1, &mono, 1) != kResultOk) {
        *error = "the processor refused a mono input and output";
        return false;
    }
    if (processor_->vtbl->canProcessSampleSize(processor_, kSample32) != kResultOk) {
        *error = "the processor cannot process 32-bit samples";
        return false;
    }
    ProcessSetup setup{0, kSample32, maxBlockSamples, sampleRate};
    if (processor_->vtbl->setupProcessing(processor_, &setup) != kResultOk) {
        *error = "the processor refused the processing set-up";
        return false;
    }
    component_->vtbl->activateBus(component_, kAudio, kInput, 0, 1);
    component_->vtbl->activateBus(component_, kAudio, kOutput, 0, 1);
    if (component_->vtbl->setActive(component_, 1) != kResultOk) {
        *error = "the processor refused to activate";
        return false;
    }
    active_ = true;
    processor_->vtbl->setProcessing(processor_, 1);
    return true;
}

void PluginInstance::process(const float* in, float* out, int32_t samples, IParameterChanges* changes) {
    MonoBlock block(const_cast<float*>(in), out, samples, changes);
    processor_->vtbl->process(processor_, &block.data);
}

bool PluginInstance::saveState(std::vector<uint8_t>* blob) {
    MemoryStream stream;
    if (component_->vtbl->getState(component_, stream.stream()) != kResultOk) return false;
    *blob = stream.bytes;
    return true;
}

bool PluginInstance::loadState(const std::vector<uint8_t>& blob) {
    MemoryStream forProcessor(blob);
    if (component_->vtbl->setState(component_, forProcessor.stream()) != kResultOk) return false;
    MemoryStream forController(blob);
    return controller_->vtbl->setComponentState(controller_, forController.stream()) == kResultOk;
}

std::vector<ParameterDescription> PluginInstance::parameters() {
    std::vector<ParameterDescription> out;
    const int32_t count = controller_->vtbl->getParameterCount(controller_);
    for (int32_t i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller_->vtbl->getParameterInfo(controller_, i, &info) != kResultOk) continue;
        out.push_back({info.id, utf16ToUtf8(info.title, kString128Units), utf16ToUtf8(info.shortTitle, kString128Units),
                       utf16ToUtf8(info.units, kString128Units), info.defaultNormalizedValue});
    }
    return out;
}

std::string PluginInstance::valueText(ParamID id, double normalized) {
    String128 text{};
    if (controller_->vtbl->getParamStringByValue(controller_, id, normalized, text) != kResultOk) return "?";
    text[kString128Units - 1] = 0;
    return utf16ToUtf8(text, kString128Units);
}

bool PluginInstance::normalizedFromText(ParamID id, const std::string& text, double* normalized) {
    std::u16string units(text.begin(), text.end());  // numbers are ASCII
    return controller_->vtbl->getParamValueByString(controller_, id, units.data(), normalized) == kResultOk;
}

double PluginInstance::plainFromNormalized(ParamID id, double normalized) {
    return controller_->vtbl->normalizedParamToPlain(controller_, id, normalized);
}

double PluginInstance::normalizedFromPlain(ParamID id, double plain) {
    return controller_->vtbl->plainParamToNormalized(controller_, id, plain);
}

void PluginInstance::setControllerValue(ParamID id, double normalized) {
    controller_->vtbl->setParamNormalized(controller_, id, normalized);
}

double PluginInstance::controllerValue(ParamID id) { return controller_->vtbl->getParamNormalized(controller_, id); }
