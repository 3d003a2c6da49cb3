/*
 * Routes the component's AudioUnitRender and AudioUnitGetProperty calls to the source registered
 * under the given handle. Units are added and removed by their owner; the table only borrows the
 * pointers, so a source must be removed before it is destroyed. Unknown handles are recorded as
 * faults.
 */
#include "audiotoolbox_standin.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace audiotoolbox {
namespace {

std::mutex lock;
std::map<AudioUnit, AuSource*> sources;
std::vector<std::string> faultList;

// The lock is released on return, before the caller uses the source. A render may therefore pull
// from a further unit and come back here, which would deadlock on this non-recursive mutex if it
// were still held.
AuSource* find(AudioUnit handle, const char* call) {
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = sources.find(handle);
    if (found != sources.end()) return found->second;
    char text[96];
    std::snprintf(text, sizeof text, "%s: %p is no unit of this host", call, static_cast<void*>(handle));
    faultList.push_back(text);
    return nullptr;
}

OSStatus standInRender(AudioUnit unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                       uint32_t frames, AudioBufferList* ioData) {
    AuSource* source = find(unit, "AudioUnitRender");
    return source ? source->render(flags, timeStamp, bus, frames, ioData) : kAudio_ParamError;
}

OSStatus standInGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                            void* data, uint32_t* size) {
    AuSource* source = find(unit, "AudioUnitGetProperty");
    return source ? source->getProperty(id, scope, element, data, size) : kAudio_ParamError;
}

}  // namespace

void* symbol(const std::string& machoName) {
    if (machoName == "_AudioUnitRender") return reinterpret_cast<void*>(&standInRender);
    if (machoName == "_AudioUnitGetProperty") return reinterpret_cast<void*>(&standInGetProperty);
    return nullptr;
}

void add(AudioUnit handle, AuSource* source) {
    const std::lock_guard<std::mutex> hold(lock);
    sources[handle] = source;
}

void remove(AudioUnit handle) {
    const std::lock_guard<std::mutex> hold(lock);
    sources.erase(handle);
}

std::vector<std::string> faults() {
    const std::lock_guard<std::mutex> hold(lock);
    return faultList;
}

// Clears the faults only; registered sources stay reachable.
void reset() {
    const std::lock_guard<std::mutex> hold(lock);
    faultList.clear();
}

}  // namespace audiotoolbox
