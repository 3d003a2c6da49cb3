// A test-only module that is the plug-in's own module with one call broken, as a faulty
// module would break it: a host must refuse it with one clear reason and never crash.
// It loads the built module (MIRELINE_WRAPPED) and hands out its factory and objects, one
// slot swapped for the fault MIRELINE_FAULT names (a Fault below).
#include <dlfcn.h>

#include "platform.h"
#include "vst3_abi.h"

namespace {

enum class Fault {
    nullFactory,                  // GetPluginFactory returns null
    createRefused,                // createInstance of the processor returns kResultFalse
    createGivesNull,              // ... returns kResultOk and no object
    queryRefused,                 // the processor has no IAudioProcessor
    queryGivesNull,               // ... kResultOk and no interface
    initializeRefused,            // the processor's initialize returns kResultFalse
    controllerClassIdRefused,     // the processor's getControllerClassId returns kResultFalse
    controllerCreateGivesNull,    // createInstance of the controller returns kResultOk and no object
    controllerInitializeRefused,  // the controller's initialize returns kResultFalse
    activateRefused,              // the processor's setActive(true) returns kResultFalse
};
constexpr Fault kFault = Fault::MIRELINE_FAULT;

// The wrapped module, open from the first entry until this one is unloaded.
struct Wrapped {
    void* handle = nullptr;
    ~Wrapped() {
        if (handle) dlclose(handle);
    }
    void* symbol(const char* name) {
        if (!handle) handle = dlopen(MIRELINE_WRAPPED, RTLD_NOW | RTLD_LOCAL);
        return handle ? dlsym(handle, name) : nullptr;
    }
} wrapped;

IPluginFactory3* realFactory = nullptr;
IPluginFactory3Vtbl factoryVtbl;
IPluginFactory3 factory = {&factoryVtbl};
// Copies of the real tables with the fault's slot swapped, put into the objects created.
const IComponentVtbl* realComponentVtbl = nullptr;
IComponentVtbl componentVtbl;
IEditControllerVtbl controllerVtbl;

tresult componentQueryInterface(IComponent* self, const char* iid, void** obj) {
    if (!tuidEquals(iid, Steinberg_Vst_IAudioProcessor_iid)) return realComponentVtbl->queryInterface(self, iid, obj);
    *obj = nullptr;
    return kFault == Fault::queryRefused ? kNoInterface : kResultOk;
}
tresult componentSetActive(IComponent* self, TBool state) {
    return state ? kResultFalse : realComponentVtbl->setActive(self, state);
}
tresult componentInitialize(IComponent*, FUnknown*) { return kResultFalse; }
tresult componentGetControllerClassId(IComponent*, char*) { return kResultFalse; }
tresult controllerInitialize(IEditController*, FUnknown*) { return kResultFalse; }

tresult dropped(FUnknown* object, void** obj, tresult result) {
    object->vtbl->release(object);
    *obj = nullptr;
    return result;
}

tresult createInstance(IPluginFactory3*, const char* cid, const char* iid, void** obj) {
    const tresult result = realFactory->vtbl->createInstance(realFactory, cid, iid, obj);
    if (result != kResultOk) return result;
    auto* object = static_cast<FUnknown*>(*obj);
    if (tuidEquals(iid, Steinberg_Vst_IComponent_iid)) {
        auto* component = static_cast<IComponent*>(*obj);
        realComponentVtbl = component->vtbl;
        componentVtbl = *component->vtbl;
        switch (kFault) {
            case Fault::createRefused: return dropped(object, obj, kResultFalse);
            case Fault::createGivesNull: return dropped(object, obj, kResultOk);
            case Fault::queryRefused:
            case Fault::queryGivesNull: componentVtbl.queryInterface = componentQueryInterface; break;
            case Fault::initializeRefused: componentVtbl.initialize = componentInitialize; break;
            case Fault::controllerClassIdRefused:
                componentVtbl.getControllerClassId = componentGetControllerClassId;
                break;
            case Fault::activateRefused: componentVtbl.setActive = componentSetActive; break;
            default: break;
        }
        component->vtbl = &componentVtbl;
    } else if (tuidEquals(iid, Steinberg_Vst_IEditController_iid)) {
        auto* controller = static_cast<IEditController*>(*obj);
        controllerVtbl = *controller->vtbl;
        if (kFault == Fault::controllerCreateGivesNull) return dropped(object, obj, kResultOk);
        if (kFault == Fault::controllerInitializeRefused) controllerVtbl.initialize = controllerInitialize;
        controller->vtbl = &controllerVtbl;
    }
    return kResultOk;
}

}  // namespace

MODULE_EXPORT bool ModuleEntry(void* handle) {
    const auto entry = reinterpret_cast<ModuleEntryProc>(wrapped.symbol("ModuleEntry"));
    return entry && entry(handle);
}

MODULE_EXPORT bool ModuleExit() {
    const auto exit = reinterpret_cast<ModuleExitProc>(wrapped.symbol("ModuleExit"));
    return exit && exit();
}

MODULE_EXPORT IPluginFactory3* GetPluginFactory() {
    if (kFault == Fault::nullFactory) return nullptr;
    const auto get = reinterpret_cast<GetPluginFactoryProc>(wrapped.symbol("GetPluginFactory"));
    if (!get || !(realFactory = get())) return nullptr;
    factoryVtbl = *realFactory->vtbl;  // the real factory's slots ignore self: it is static
    factoryVtbl.createInstance = createInstance;
    return &factory;
}
