// The Audio Unit v2 interface as the component and the test host both see it: the types,
// with their 64-bit layouts (the same on x86-64 and arm64 macOS), the selectors,
// properties, flags and result codes the effect uses, and the AudioToolbox calls it
// makes. Declared here from the published interface, without Apple's headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "au/cf_abi.h"

using OSStatus = int32_t;
using OSType = uint32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;
// Opaque to the component: the handle the host gave Open, never dereferenced.
using AudioComponentInstance = struct ComponentInstanceRecord*;
using AudioUnit = AudioComponentInstance;
using AudioComponent = struct OpaqueAudioComponent*;

// A four-character code, the first character in the most significant byte.
constexpr OSType fourCharCode(const char (&code)[5]) {
    // Each char goes through uint8_t first: where plain char is signed, a byte of 0x80 or more
    // would otherwise sign-extend and overwrite the characters above it. The widening to OSType
    // before the shift keeps the 24-bit shift in unsigned arithmetic. "lpcm" gives 0x6C70636D. The
    // char[5] reference makes a literal of any length but four characters fail to compile.
    return static_cast<OSType>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<OSType>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<OSType>(static_cast<uint8_t>(code[2])) << 8 | static_cast<OSType>(static_cast<uint8_t>(code[3]));
}

struct AudioComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
};
// Five 4-byte fields, so no padding anywhere.
static_assert(sizeof(AudioComponentDescription) == 20);

// Methods are stored under this type only; callers cast to the exact prototype first.
using AudioComponentMethod = OSStatus (*)(void* self, ...);

// The function table through which a host drives one instance. The factory returns a pointer to
// it, and that same pointer comes back as self in Open, Close and the looked-up methods, so an
// implementation can keep its own state behind this struct as long as the struct comes first.
struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance instance);
    OSStatus (*Close)(void* self);
    // Takes no self, so the answer depends on the selector alone. The result has to be cast before
    // the call because Apple's arm64 convention passes variadic arguments on the stack, while a
    // method with fixed parameters looks for them in registers.
    AudioComponentMethod (*Lookup)(int16_t selector);
    void* reserved;
};
// Four 8-byte pointers; a 32-bit build stops here.
static_assert(sizeof(AudioComponentPlugInInterface) == 32);

using AudioComponentFactoryFunction = AudioComponentPlugInInterface* (*)(const AudioComponentDescription*);

struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    // The byte counts depend on the layout. For non-interleaved audio they describe one channel's
    // buffer, so stereo 32-bit float has 4 bytes per frame with mChannelsPerFrame 2; interleaved,
    // the same stream has 8.
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// One block of samples. mNumberChannels counts the channels interleaved within this block, not
// those of the stream, and mDataByteSize is in bytes: 512 mono float frames are 2048.
struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};
// A header with a variable-length tail: mBuffers is declared with one element but mNumberBuffers
// of them follow in memory. Room for n buffers is 8 + 16 n bytes, so non-interleaved stereo needs
// 40, and a plain AudioBufferList (24 bytes) holds just one. Copying the struct by value copies
// the first buffer alone.
struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};
// The pointer in AudioBuffer forces 8-byte alignment, which puts 4 bytes of padding after
// mNumberBuffers.
static_assert(sizeof(AudioBuffer) == 16 && sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8);

struct SMPTETime {
    int16_t mSubframes, mSubframeDivisor;
    uint32_t mCounter, mType, mFlags;
    int16_t mHours, mMinutes, mSeconds, mFrames;
};
struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    double mRateScalar;
    uint64_t mWordClockTime;
    SMPTETime mSMPTETime;
    // Says which of the time fields above are valid; a reader has to test the field's bit before
    // using the value.
    uint32_t mFlags;
    uint32_t mReserved;
};
// 4 + 12 + 8 bytes make 24; the time stamp is then four 8-byte fields, those 24 and two 4-byte
// fields, 64 in all.
static_assert(sizeof(SMPTETime) == 24 && sizeof(AudioTimeStamp) == 64);

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber, uint32_t inNumberFrames,
                                      AudioBufferList* ioData);
using AudioUnitPropertyListenerProc = void (*)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                               AudioUnitScope inScope, AudioUnitElement inElement);

// The two travel together: inputProcRefCon is handed back as the callback's first argument,
// inRefCon.
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};
// The alternative to a callback as an input's source: the unit pulls by calling AudioUnitRender on
// sourceAudioUnit, with sourceOutputNumber as the bus.
struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    uint32_t sourceOutputNumber;
    uint32_t destInputNumber;
};
static_assert(sizeof(AURenderCallbackStruct) == 16 && sizeof(AudioUnitConnection) == 16);

struct AudioUnitParameterInfo {
    char name[52];
    CFStringRef unitName;
    uint32_t clumpID;
    CFStringRef cfNameString;
    uint32_t unit;
    float minValue;
    float maxValue;
    float defaultValue;
    uint32_t flags;
};
// Size alone would not catch a field moved into padding, so two offsets are pinned as well. name
// ends at 52 and unitName starts at 56; clumpID ends at 68 and cfNameString starts at 72; flags
// ends at 100 and the struct is rounded up to 104.
static_assert(sizeof(AudioUnitParameterInfo) == 104 && offsetof(AudioUnitParameterInfo, cfNameString) == 72 &&
              offsetof(AudioUnitParameterInfo, flags) == 96);

// A tagged union: eventType, kParameterEvent_Immediate or kParameterEvent_Ramped, tells which
// member of eventValues is valid, and has to be checked before either is read.
struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    uint32_t eventType;
    union {
        struct {
            // Signed, unlike the immediate event's offset, so that a ramp begun in an earlier
            // slice can be described: -64 with a duration of 256 leaves 192 frames from the start
            // of this buffer.
            int32_t startBufferOffset;
            uint32_t durationInFrames;
            float startValue;
            float endValue;
        } ramp;
        struct {
            uint32_t bufferOffset;
            float value;
        } immediate;
    } eventValues;
};
// 16 bytes of header and 16 for the larger member, ramp. Events arrive as an array, so a wrong
// size would misread every event after the first.
static_assert(sizeof(AudioUnitParameterEvent) == 32);

struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    const float* inValue;
    CFStringRef outString;
};
// Request and answer in one struct: the caller fills the in fields before the property get, and
// the unit reads them from outData before it writes outValue there.
struct AudioUnitParameterValueFromString {
    AudioUnitParameterID inParamID;
    CFStringRef inString;
    float outValue;
};
// Both have 4 bytes of padding after inParamID to align the pointer; the second has 4 more after
// outValue.
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24 && sizeof(AudioUnitParameterValueFromString) == 24);

struct AUPreset {
    int32_t presetNumber;
    CFStringRef presetName;
};
// Signed because negative counts are wildcards: {1, 1} means mono in and out, {-1, -1} any count
// as long as both sides match.
struct AUChannelInfo {
    int16_t inChannels;
    int16_t outChannels;
};
static_assert(sizeof(AUPreset) == 16 && sizeof(AUChannelInfo) == 4);

// Selectors of Lookup.
inline constexpr int16_t kAudioUnitInitializeSelect = 0x0001;
// Shares AuInitializeProc, as it too takes nothing but self.
inline constexpr int16_t kAudioUnitUninitializeSelect = 0x0002;
inline constexpr int16_t kAudioUnitGetPropertyInfoSelect = 0x0003;
inline constexpr int16_t kAudioUnitGetPropertySelect = 0x0004;
inline constexpr int16_t kAudioUnitSetPropertySelect = 0x0005;
inline constexpr int16_t kAudioUnitGetParameterSelect = 0x0006;
inline constexpr int16_t kAudioUnitSetParameterSelect = 0x0007;
inline constexpr int16_t kAudioUnitResetSelect = 0x0009;
inline constexpr int16_t kAudioUnitAddPropertyListenerSelect = 0x000A;
inline constexpr int16_t kAudioUnitRemovePropertyListenerSelect = 0x000B;
inline constexpr int16_t kAudioUnitRenderSelect = 0x000E;
inline constexpr int16_t kAudioUnitAddRenderNotifySelect = 0x000F;
// Adding and removing share AuRenderNotifyProc.
inline constexpr int16_t kAudioUnitRemoveRenderNotifySelect = 0x0010;
inline constexpr int16_t kAudioUnitScheduleParametersSelect = 0x0011;
// Takes the arguments of AuAddPropertyListenerProc, not those of the older removal, which has no
// userData to tell two registrations of one procedure apart.
inline constexpr int16_t kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012;

// The methods' exact prototypes, by selector.
using AuInitializeProc = OSStatus (*)(void* self);
using AuGetPropertyInfoProc = OSStatus (*)(void* self, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                           uint32_t* outDataSize, uint8_t* outWritable);
using AuGetPropertyProc = OSStatus (*)(void* self, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void* outData,
                                       uint32_t* ioDataSize);
using AuSetPropertyProc = OSStatus (*)(void* self, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement,
                                       const void* inData, uint32_t inDataSize);
using AuGetParameterProc = OSStatus (*)(void* self, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                        AudioUnitParameterValue* outValue);
using AuSetParameterProc = OSStatus (*)(void* self, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                        AudioUnitParameterValue value, uint32_t inBufferOffsetInFrames);
using AuResetProc = OSStatus (*)(void* self, AudioUnitScope, AudioUnitElement);
using AuAddPropertyListenerProc = OSStatus (*)(void* self, AudioUnitPropertyID, AudioUnitPropertyListenerProc,
                                               void* userData);
using AuRemovePropertyListenerProc = OSStatus (*)(void* self, AudioUnitPropertyID, AudioUnitPropertyListenerProc);
using AuRenderProc = OSStatus (*)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, uint32_t inOutputBusNumber,
                                  uint32_t inNumberFrames, AudioBufferList* ioData);
using AuRenderNotifyProc = OSStatus (*)(void* self, AURenderCallback proc, void* userData);
using AuScheduleParametersProc = OSStatus (*)(void* self, const AudioUnitParameterEvent* events, uint32_t count);

// Properties.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ClassInfo = 0;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MakeConnection = 1;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SampleRate = 2;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterList = 3;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterInfo = 4;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;
// In seconds as a double, not in samples: 480 samples at 48 kHz are 0.01. The tail time uses the
// same unit.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;
// The value is an array of AUChannelInfo whose length follows from its byte size: 8 bytes are two
// entries.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SupportedNumChannels = 13;
// The upper bound for inNumberFrames in a render call; a larger request is answered with
// kAudioUnitErr_TooManyFramesToProcess.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_BypassEffect = 21;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_LastRenderError = 22;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_FactoryPresets = 24;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_InPlaceProcessing = 29;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ElementName = 30;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterStringFromValue = 33;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_PresentPreset = 36;
inline constexpr AudioUnitPropertyID kAudioUnitProperty_ParameterValueFromString = 38;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Render action flags.
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
// A render notification runs both before and after the render, and these bits tell the two apart.
// Other bits may be set alongside, so test with a mask rather than for equality.
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRenderError = 1u << 8;

// Stream formats.
inline constexpr uint32_t kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr uint32_t kAudioFormatFlagIsBigEndian = 0x2;
inline constexpr uint32_t kAudioFormatFlagIsPacked = 0x8;
// Native float, packed, one buffer per channel is 0x1 | 0x8 | 0x20 = 0x29, with the big-endian bit
// clear on both Mac architectures.
inline constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;

// Parameters.
inline constexpr uint32_t kAudioUnitParameterUnit_Generic = 0;
inline constexpr uint32_t kAudioUnitParameterUnit_Hertz = 8;
inline constexpr uint32_t kAudioUnitParameterUnit_Octaves = 21;
inline constexpr uint32_t kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21;
inline constexpr uint32_t kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22;
inline constexpr uint32_t kAudioUnitParameterFlag_CanRamp = 1u << 25;
inline constexpr uint32_t kAudioUnitParameterFlag_HasCFNameString = 1u << 27;
inline constexpr uint32_t kAudioUnitParameterFlag_IsReadable = 1u << 30;
// The unsigned literal matters here: bit 31 lies outside the positive range of a 32-bit int.
inline constexpr uint32_t kAudioUnitParameterFlag_IsWritable = 1u << 31;
inline constexpr uint32_t kParameterEvent_Immediate = 1;
inline constexpr uint32_t kParameterEvent_Ramped = 2;

// Result codes.
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_UnimplementedError = -4;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_MemFullError = -108;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
inline constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
// The counterpart of kAudioUnitErr_Uninitialized: this one refuses a change that needs the unit
// uninitialized, the other a call that needs it initialized.
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;
inline constexpr OSStatus kAudioUnitErr_InvalidParameterValue = -66743;

// AudioToolbox, which the component calls to pull from a connected source.
extern "C" {
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                         uint32_t inOutputBusNumber, uint32_t inNumberFrames, AudioBufferList* ioData);
// ioDataSize works both ways: the capacity of outData in bytes on entry, the bytes written on
// return. Set it again before each call that reuses the variable.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioDataSize);
}
