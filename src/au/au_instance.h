// One Audio Unit instance: the record the factory allocates, whose first member is the
// plug-in interface, so that the factory's pointer is both the table and the instance.
//
// A parameter value's way [threads]:
// - SetParameter [any]: a plain value in the parameter's unit, by acceptPlainValue
//   (a NaN or an infinity refused with kAudioUnitErr_InvalidParameterValue, anything else
//   clamped to the range), rounded to float and stored in values, which GetParameter
//   reads back. No lock: each value is one atomic word.
// - ScheduleParameters [render cycle]: events for the coming render only, one slot per
//   parameter; the last event for a parameter wins. An immediate event gives its value; a
//   ramp the value it reaches at the end of the slice (its end value once it is over).
// - Render [audio]: before the DSP runs, each scheduled value, by the same rule, becomes
//   the stored value; then every stored value goes to the DSP through the state hand-over
//   (state_handover.h), which passes on only what changed. So every change, whatever its
//   offset in the slice, acts from the slice's first sample: the block-level rule of the
//   VST 3 intake, with the 5 ms smoother taking the cutoff there.
// - ClassInfo and PresentPreset [main]: the values written with the hand-over's lock
//   held and handed to it as a loaded state, so that a render running meanwhile applies
//   all three or none of them.
#pragma once

#include <cstdint>

#include "au/au_abi.h"
#include "data/params.h"
#include "data/presets.h"
#include "dsp/plugin_dsp.h"
#include "state_handover.h"

inline constexpr int kAuMaxListeners = 32;
// The largest MaximumFramesPerSlice: a slice's bytes stay within the 32 bits of
// mDataByteSize, and far above any host's slice.
inline constexpr uint32_t kAuMaxFramesLimit = uint32_t{1} << 24;
inline constexpr int kAuMaxRenderNotifies = 16;

struct AuListener {
    AudioUnitPropertyID id;
    AudioUnitPropertyListenerProc proc;  // null: a free slot
    void* userData;
};

// Render reads the pair without a lock: userData is written before proc is published,
// and a slot once used is reused only while uninitialized, when no render runs.
struct AuRenderNotify {
    AURenderCallback proc;  // null: a free slot; only touched atomically
    void* userData;
    uint8_t used;
};

struct AuScheduled {
    uint32_t kind;  // 0 none, else the event type
    int32_t startOffset;
    uint32_t duration;
    float startValue;
    float endValue;
};

struct AuInstance {
    AudioComponentPlugInInterface plugInInterface;  // first: its address is the instance
    AudioComponentInstance handle;                  // what listeners and AudioToolbox are given
    PluginDsp dsp;
    StateHandover handover;
    uint32_t valueBits[kParamCount];  // plain float bits by data index; only touched atomically
    AuScheduled scheduled[kParamCount];
    double sampleRate;  // of both buses
    uint32_t maxFrames;
    uint8_t initialized;
    uint8_t bypass;        // only touched atomically: a host switches it during renders
    uint8_t resetPending;  // set by leaving bypass, taken by the next render; atomically
    uint8_t inPlace;
    AURenderCallbackStruct inputCallback;
    AudioUnitConnection connection;  // sourceAudioUnit null: none
    float* buffer;                   // maxFrames samples while initialized
    int32_t lastRenderError;         // only touched atomically
    int32_t presetNumber;
    CFStringRef presetName;                        // retained, or a constant string
    AUPreset factoryPresets[kFactoryPresetCount];  // what FactoryPresets' array points to
    AuListener listeners[kAuMaxListeners];
    AuRenderNotify renderNotifies[kAuMaxRenderNotifies];
};

inline AuInstance* auInstance(void* self) { return static_cast<AuInstance*>(self); }

// Tags: [main] a host thread that configures the instance, not while it renders (but
// ClassInfo and PresentPreset, which may: see above); [audio] the render thread: no
// allocation, no waiting; [any] any thread, also while [audio] runs.

// au_instance.cpp
// [main] Calls every listener of id, synchronously, on this thread.
void auNotifyListeners(AuInstance* au, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
// [main] Initialize's work: the DSP from its first sample at the format's rate.
void auStartDsp(AuInstance* au);

// au_parameters.cpp
// [any] The stored plain value by data index, and its store (already ruled on).
float auValue(const AuInstance* au, int dataIndex);
void auStoreValue(AuInstance* au, int dataIndex, float value);
// [main] All three values at once, as a loaded state; spins on the hand-over's lock.
void auLoadValues(AuInstance* au, const float values[kParamCount]);
// [audio] The intake of one render call, under the caller's floating-point guard.
void auTakeParameters(AuInstance* au, uint32_t frames);
// [any]
OSStatus auGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue* value);
OSStatus auSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                        AudioUnitParameterValue value, uint32_t offset);
// [audio] from the pre-render notification, or before the render on its thread.
OSStatus auScheduleParameters(void* self, const AudioUnitParameterEvent* events, uint32_t count);
// [main] The name strings are constants: the caller releases nothing.
OSStatus auParameterInfo(AudioUnitParameterID id, AudioUnitParameterInfo* info);
// [main] outString is +1, the caller's to release.
OSStatus auStringFromValue(const AuInstance* au, AudioUnitParameterStringFromValue* request);
OSStatus auValueFromString(AudioUnitParameterValueFromString* request);

// au_properties.cpp, all [main]; objects handed out are +1, the caller's to release.
OSStatus auGetPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           uint32_t* size, uint8_t* writable);
OSStatus auGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                       uint32_t* size);
OSStatus auSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, uint32_t size);

// au_state.cpp: ClassInfo and the presets, [main]. The dictionary and the array are +1,
// the caller's; the array's values point into the instance, valid while it lives.
CFMutableDictionaryRef auCreateClassInfo(const AuInstance* au);
OSStatus auSetClassInfo(AuInstance* au, CFTypeRef classInfo);
CFArrayRef auCreateFactoryPresets(const AuInstance* au);
OSStatus auSetPresentPreset(AuInstance* au, const AUPreset* preset);

// au_render.cpp, [audio]
OSStatus auRender(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, uint32_t bus,
                  uint32_t frames, AudioBufferList* ioData);
