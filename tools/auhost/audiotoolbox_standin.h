// AudioToolbox as the Audio Unit component sees it on Linux: the two calls it makes on a
// connected source (AudioUnitRender and AudioUnitGetProperty), passed to whatever unit of
// this process registered that handle. A handle that no unit registered is a fault, kept
// as in cf_standin.h, and answered kAudio_ParamError.
#pragma once

#include <string>
#include <vector>

#include "au/au_abi.h"

inline constexpr const char* kAudioToolboxLibrary =
    "/System/Library/Frameworks/AudioToolbox.framework/Versions/A/AudioToolbox";

// A unit a component may be connected to: another component instance, or a host signal.
class AuSource {
public:
    virtual ~AuSource() = default;
    virtual OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                            uint32_t frames, AudioBufferList* ioData) = 0;
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* size) = 0;
};

namespace audiotoolbox {

void* symbol(const std::string& machoName);
// The source behind a handle, while it lives.
void add(AudioUnit handle, AuSource* source);
void remove(AudioUnit handle);
std::vector<std::string> faults();
void reset();

}  // namespace audiotoolbox
