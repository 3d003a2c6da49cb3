/*
 * Turns a plug-in factory into a running instance and forwards host calls to its two objects.
 * create finds the class, then builds the processor driver and the controller driver, and gives up
 * at the first refusal. activate must succeed before process is called. State travels as byte
 * blobs wrapped in memory streams, and the parameter methods ask the controller alone, so the
 * processor learns of a value only through process's changes or a loaded state.
 */
#include "plugin_instance.h"

#include <cctype>
#include <cstring>

#include "class_id_text.h"
#include "utf16_text.h"

std::unique_ptr<PluginInstance> PluginInstance::create(IPluginFactory3* factory, std::string* error) {
    if (!factory) {
        *error = "the module's GetPluginFactory gave no factory";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here an early return
    // destroys the partly built instance, and the destructor has to cope with drivers that were
    // never made.
    std::unique_ptr<PluginInstance> instance(new PluginInstance());
    // Declared outside the loop because the loop leaves by break on a match: info then still
    // describes the chosen class, and its name and cid are used below.
    PClassInfo info{};
    int32_t index = 0;
    const int32_t count = factory->vtbl->countClasses(factory);
    for (; index < count; ++index) {
        // A class whose info is refused is passed over, not treated as an error. The comparison is
        // bounded by the field's size, so a category without a terminator is not read past its
        // end.
        if (factory->vtbl->getClassInfo(factory, index, &info) == kResultOk &&
            std::strncmp(info.category, "Audio Module Class", sizeof info.category) == 0)
            break;
    }
    if (index == count) {
        *error = "the module has no audio processor class";
        return nullptr;
    }
    // strnlen stops at the field's end, since a name that fills the field has no terminator.
    instance->className_.assign(info.name, strnlen(info.name, sizeof info.name));
    instance->classId_ = classIdText(info.cid);

    instance->processor_ = std::make_unique<ProcessorDriver>(factory, info.cid);
    ProcessorDriver& processor = *instance->processor_;
    if (!processor.begin()) {
        *error = processor.failure();
        return nullptr;
    }

    // The processor names its own controller class, so it has to be created and begun before the
    // controller can be looked up.
    TUID controllerId{};
    IComponent* component = processor.component();
    if (component->vtbl->getControllerClassId(component, reinterpret_cast<char*>(controllerId.bytes)) != kResultOk) {
        *error = "the processor named no edit controller class";
        return nullptr;
    }
    // This constructor both creates and initializes, so failure() is asked at once; there is no
    // separate begin as with the processor.
    instance->controller_ = std::make_unique<ControllerDriver>(factory, controllerId);
    if (instance->controller_->failure()) {
        *error = instance->controller_->failure();
        return nullptr;
    }

    // Hosts hand the processor's state to the controller so that both start alike.
    std::vector<uint8_t> blob;
    // A processor that refuses to give its state does not fail the creation, and the controller's
    // answer is not looked at either: the controller then simply keeps its own defaults.
    if (instance->saveState(&blob)) {
        MemoryStream stream(blob);
        instance->controller()->vtbl->setComponentState(instance->controller(), stream.stream());
    }
    return instance;
}

PluginInstance::~PluginInstance() {
    // processor_ is null when create gave up before making it, for example when no class matched.
    // Stopping comes first so that the controller is not torn down while the processor is still
    // active.
    if (processor_) processor_->stop();  // hosts deactivate first
    controller_.reset();
    processor_.reset();
}

bool PluginInstance::activate(double sampleRate, int32_t maxBlockSamples, std::string* error) {
    if (processor_->activate(sampleRate, maxBlockSamples)) return true;
    *error = processor_->failure();
    return false;
}

void PluginInstance::process(const float* in, float* out, int32_t samples, IParameterChanges* changes) {
    // VST 3 buffers carry pointers to non-const samples for inputs and outputs alike, hence the
    // cast. The block lives only for this call.
    MonoBlock block(const_cast<float*>(in), out, samples, changes);
    processor()->vtbl->process(processor(), &block.data);
}

// On a refusal *blob keeps what it held before.
bool PluginInstance::saveState(std::vector<uint8_t>* blob) {
    MemoryStream stream;
    if (component()->vtbl->getState(component(), stream.stream()) != kResultOk) return false;
    *blob = stream.bytes;
    return true;
}

bool PluginInstance::loadState(const std::vector<uint8_t>& blob) {
    // Each object reads from a stream of its own, because reading moves the position and the
    // second reader must start at the first byte. If the processor refuses, the controller is not
    // touched; if only the controller refuses, the processor already has the new state.
    MemoryStream forProcessor(blob);
    if (component()->vtbl->setState(component(), forProcessor.stream()) != kResultOk) return false;
    MemoryStream forController(blob);
    return controller()->vtbl->setComponentState(controller(), forController.stream()) == kResultOk;
}

bool PluginInstance::loadPreset(const VstPreset& preset, std::string* error) {
    // Hex digits may come in either case, so upper-case copies are compared: "ab12" matches
    // "AB12". The message below still quotes both identifiers as they were given. This check comes
    // before any state is loaded, so a foreign preset changes nothing.
    std::string wanted = classId_, given = preset.classId;
    for (std::string* id : {&wanted, &given})
        for (char& c : *id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (given != wanted) {
        *error =
            "a preset of another plug-in (class " + preset.classId + ", not " + className_ + "'s " + classId_ + ")";
        return false;
    }
    if (!loadState(preset.component)) {
        *error =
            "the plug-in refused the preset's processor state (" + std::to_string(preset.component.size()) + " bytes)";
        return false;
    }
    // A controller without a state of its own has nothing to take: hosts go on.
    if (preset.hasController) {
        MemoryStream stream(preset.controller);
        const tresult taken = controller()->vtbl->setState(controller(), stream.stream());
        if (taken != kResultOk && taken != kNotImplemented) {
            *error = "the plug-in refused the preset's controller state (" + std::to_string(preset.controller.size()) +
                     " bytes)";
            return false;
        }
    }
    return true;
}

std::vector<ParameterDescription> PluginInstance::parameters() {
    std::vector<ParameterDescription> out;
    const int32_t count = controller()->vtbl->getParameterCount(controller());
    for (int32_t i = 0; i < count; ++i) {
        ParameterInfo info{};
        // A refused index leaves no gap, so a position in the result can differ from the
        // controller's index. Use the id to address a parameter.
        if (controller()->vtbl->getParameterInfo(controller(), i, &info) != kResultOk) continue;
        out.push_back({info.id, utf16ToUtf8(info.title, kString128Units), utf16ToUtf8(info.shortTitle, kString128Units),
                       utf16ToUtf8(info.units, kString128Units), info.defaultNormalizedValue});
    }
    return out;
}

std::string PluginInstance::valueText(ParamID id, double normalized) {
    String128 text{};
    if (controller()->vtbl->getParamStringByValue(controller(), id, normalized, text) != kResultOk) return "?";
    // Ends the text even if the plug-in filled the whole buffer.
    text[kString128Units - 1] = 0;
    return utf16ToUtf8(text, kString128Units);
}

bool PluginInstance::normalizedFromText(ParamID id, const std::string& text, double* normalized) {
    // Each char becomes one UTF-16 unit with no decoding. The string object also supplies the
    // writable, zero-terminated buffer that the call takes.
    std::u16string units(text.begin(), text.end());  // numbers are ASCII
    return controller()->vtbl->getParamValueByString(controller(), id, units.data(), normalized) == kResultOk;
}

double PluginInstance::plainFromNormalized(ParamID id, double normalized) {
    return controller()->vtbl->normalizedParamToPlain(controller(), id, normalized);
}

double PluginInstance::normalizedFromPlain(ParamID id, double plain) {
    return controller()->vtbl->plainParamToNormalized(controller(), id, plain);
}

void PluginInstance::setControllerValue(ParamID id, double normalized) {
    controller()->vtbl->setParamNormalized(controller(), id, normalized);
}

double PluginInstance::controllerValue(ParamID id) { return controller()->vtbl->getParamNormalized(controller(), id); }
