#include "au_unit.h"

#include <sys/stat.h>

#include "au/au_identity.h"
#include "cf_standin.h"
#include "extended_call.h"
#include "macho_image.h"
#include "macho_libraries.h"

namespace {

// A failed stat also gives false, so a path that does not exist is taken for a module file and the
// failure is reported by MachOImage::open.
bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The two libraries beside the system's that the component links.
void registerStandIns() {
    standInRegister(kCoreFoundationLibrary, &cf::symbol);
    standInRegister(kAudioToolboxLibrary, &audiotoolbox::symbol);
}

// Proc is the method's true signature and the cast takes it on trust: the compiler cannot tell
// when Proc and selector do not belong together. A selector that Lookup answers with null becomes
// kAudio_UnimplementedError, so no call goes through a null pointer.
template <class Proc, class... Arguments>
OSStatus call(const AuUnit* unit, int16_t selector, void* self, Arguments... arguments) {
    const AudioComponentMethod method = unit->lookup(selector);
    if (!method) return kAudio_UnimplementedError;
    return reinterpret_cast<Proc>(method)(self, arguments...);
}

}  // namespace

std::shared_ptr<AuComponent> AuComponent::open(const std::string& component, std::string* error) {
    registerStandIns();
    auto loaded = std::make_shared<AuComponent>();
    // A directory is taken as a bundle: "X.component" becomes
    // "X.component/Contents/MacOS/Mireline". Anything else is used as the module path unchanged.
    loaded->modulePath_ = isDirectory(component) ? component + "/Contents/MacOS/Mireline" : component;
    loaded->image_ = MachOImage::open(loaded->modulePath_, error);
    if (!loaded->image_) return nullptr;
    loaded->factory_ = reinterpret_cast<AudioComponentFactoryFunction>(loaded->image_->symbol("MirelineAUFactory"));
    if (!loaded->factory_) {
        *error = loaded->modulePath_ + ": no MirelineAUFactory export";
        return nullptr;
    }
    return loaded;
}

std::unique_ptr<AuUnit> AuUnit::open(std::shared_ptr<AuComponent> component, std::string* error) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<AuUnit> unit(new AuUnit);
    unit->component_ = std::move(component);
    unit->interface_ = unit->component_->factory()(&kAuDescription);
    if (!unit->interface_) {
        *error = "the factory gave no instance";
        return nullptr;
    }
    // The early returns from here on leave opened_ false, so the destructor neither unregisters
    // the handle nor calls Close on an interface that was not opened.
    if (unit->interface_->reserved) {
        *error = "the plug-in interface's reserved field is not null";
        return nullptr;
    }
    const OSStatus status = unit->interface_->Open(unit->interface_, unit->handle());
    if (status != noErr) {
        *error = "Open failed with " + std::to_string(status);
        return nullptr;
    }
    unit->opened_ = true;
    // The handle is this object's own address, so the unit must stay where it was allocated; it
    // enters the table only after Open has succeeded.
    audiotoolbox::add(unit->handle(), unit.get());
    return unit;
}

// The handle leaves the table before Close, so another instance still connected to it gets
// kAudio_ParamError rather than a call into a closing unit. component_ is let go after this body,
// when Close has returned.
AuUnit::~AuUnit() {
    if (!opened_) return;
    audiotoolbox::remove(handle());
    interface_->Close(interface_);
}

// Lookup takes an SInt16, which Apple's arm64 code reads as its caller extended it.
AudioComponentMethod AuUnit::lookup(int16_t selector) const { return extendedCall(interface_->Lookup, selector); }

OSStatus AuUnit::initialize() { return call<AuInitializeProc>(this, kAudioUnitInitializeSelect, interface_); }
OSStatus AuUnit::uninitialize() { return call<AuInitializeProc>(this, kAudioUnitUninitializeSelect, interface_); }
OSStatus AuUnit::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t* size,
                                 uint8_t* writable) {
    return call<AuGetPropertyInfoProc>(this, kAudioUnitGetPropertyInfoSelect, interface_, id, scope, element, size,
                                       writable);
}
OSStatus AuUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                             uint32_t* size) {
    return call<AuGetPropertyProc>(this, kAudioUnitGetPropertySelect, interface_, id, scope, element, data, size);
}
OSStatus AuUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                             uint32_t size) {
    return call<AuSetPropertyProc>(this, kAudioUnitSetPropertySelect, interface_, id, scope, element, data, size);
}
OSStatus AuUnit::getParameter(AudioUnitParameterID id, float* value) {
    return call<AuGetParameterProc>(this, kAudioUnitGetParameterSelect, interface_, id, kAudioUnitScope_Global, 0u,
                                    value);
}
// Like getParameter, fixed to the global scope and element 0; offset is the frame within the
// buffer at which the value takes effect.
OSStatus AuUnit::setParameter(AudioUnitParameterID id, float value, uint32_t offset) {
    return call<AuSetParameterProc>(this, kAudioUnitSetParameterSelect, interface_, id, kAudioUnitScope_Global, 0u,
                                    value, offset);
}
OSStatus AuUnit::scheduleParameters(const AudioUnitParameterEvent* events, uint32_t count) {
    return call<AuScheduleParametersProc>(this, kAudioUnitScheduleParametersSelect, interface_, events, count);
}
OSStatus AuUnit::reset() {
    return call<AuResetProc>(this, kAudioUnitResetSelect, interface_, kAudioUnitScope_Global, 0u);
}
OSStatus AuUnit::addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData) {
    return call<AuAddPropertyListenerProc>(this, kAudioUnitAddPropertyListenerSelect, interface_, id, proc, userData);
}
OSStatus AuUnit::removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc) {
    return call<AuRemovePropertyListenerProc>(this, kAudioUnitRemovePropertyListenerSelect, interface_, id, proc);
}
// Uses the Proc type of the add call, since both take a property, a callback and its user data;
// the plain removal above has no user data to match on.
OSStatus AuUnit::removePropertyListenerWithUserData(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                    void* userData) {
    return call<AuAddPropertyListenerProc>(this, kAudioUnitRemovePropertyListenerWithUserDataSelect, interface_, id,
                                           proc, userData);
}
OSStatus AuUnit::addRenderNotify(AURenderCallback proc, void* userData) {
    return call<AuRenderNotifyProc>(this, kAudioUnitAddRenderNotifySelect, interface_, proc, userData);
}
OSStatus AuUnit::removeRenderNotify(AURenderCallback proc, void* userData) {
    return call<AuRenderNotifyProc>(this, kAudioUnitRemoveRenderNotifySelect, interface_, proc, userData);
}
OSStatus AuUnit::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                        uint32_t frames, AudioBufferList* ioData) {
    return call<AuRenderProc>(this, kAudioUnitRenderSelect, interface_, flags, timeStamp, bus, frames, ioData);
}
