// An Audio Unit host of our own: loads Mireline.component's module through the Mach-O
// loader (tools/macho), with CoreFoundation and AudioToolbox stood in for
// (cf_standin.h, audiotoolbox_standin.h), and drives instances as a Mac host does, only
// through the factory, the plug-in interface and the methods Lookup gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "au/au_abi.h"
#include "audiotoolbox_standin.h"

class MachOImage;

// The component file, loaded: its factory, named by the Info.plist.
class AuComponent {
public:
    // COMPONENT is the .component bundle or its module file. Null, with the reason, when
    // it does not load or lacks the factory.
    static std::shared_ptr<AuComponent> open(const std::string& component, std::string* error);
    AudioComponentFactoryFunction factory() const { return factory_; }
    const std::string& modulePath() const { return modulePath_; }

private:
    std::shared_ptr<MachOImage> image_;
    AudioComponentFactoryFunction factory_ = nullptr;
    std::string modulePath_;
};

// One instance from the factory, opened; closed by the destructor. Its handle is what
// listeners get and what another instance connects to (through AudioToolbox).
class AuUnit : public AuSource {
public:
    static std::unique_ptr<AuUnit> open(std::shared_ptr<AuComponent> component, std::string* error);
    ~AuUnit() override;
    AuUnit(const AuUnit&) = delete;
    AuUnit& operator=(const AuUnit&) = delete;

    AudioUnit handle() { return reinterpret_cast<AudioUnit>(this); }
    // The method for a selector, as Lookup gives it (null when not implemented).
    AudioComponentMethod lookup(int16_t selector) const;

    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t* size,
                             uint8_t* writable);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override;
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size);
    OSStatus getParameter(AudioUnitParameterID id, float* value);
    OSStatus setParameter(AudioUnitParameterID id, float value, uint32_t offset = 0);
    OSStatus scheduleParameters(const AudioUnitParameterEvent* events, uint32_t count);
    OSStatus reset();
    OSStatus addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    OSStatus removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc);
    OSStatus removePropertyListenerWithUserData(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc,
                                                void* userData);
    OSStatus addRenderNotify(AURenderCallback proc, void* userData);
    OSStatus removeRenderNotify(AURenderCallback proc, void* userData);
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                    AudioBufferList* ioData) override;

    // A value-typed property read whole; false unless noErr with exactly sizeof(T).
    template <class T>
    bool get(AudioUnitPropertyID id, AudioUnitScope scope, T* value, AudioUnitElement element = 0) {
        uint32_t size = sizeof(T);
        return getProperty(id, scope, element, value, &size) == noErr && size == sizeof(T);
    }
    template <class T>
    OSStatus set(AudioUnitPropertyID id, AudioUnitScope scope, const T& value, AudioUnitElement element = 0) {
        return setProperty(id, scope, element, &value, sizeof(T));
    }

private:
    AuUnit() = default;

    std::shared_ptr<AuComponent> component_;
    AudioComponentPlugInInterface* interface_ = nullptr;
    bool opened_ = false;
};
