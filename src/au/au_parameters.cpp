// The three parameters behind the Audio Unit interface: plain values in their own units,
// under the VST 3 identifiers, by the value rules every front shares (data/params.h).
// Their way from the host to the DSP: au_instance.h.
#include <cstring>

#include "au/au_instance.h"
#include "platform.h"
#include "value_text.h"

namespace {

// Units and display, by data index.
constexpr uint32_t kUnits[kParamCount] = {kAudioUnitParameterUnit_Hertz, kAudioUnitParameterUnit_Octaves,
                                          kAudioUnitParameterUnit_Hertz};

// The data index of a parameter identifier, or -1.
int dataIndexOf(AudioUnitParameterID id) {
    const int position = paramPositionById(id);
    return position == kNoPosition ? -1 : static_cast<int>(paramDataIndexAt(position));
}

bool isFinite(float value) { return value == value && value - value == 0.0f; }

// A host's value by the rules: clamped, rounded to float. False for a NaN or an infinity.
bool acceptValue(int dataIndex, float value, float* accepted) {
    double plain = 0.0;
    if (!isFinite(value) || !acceptPlainValue(parameterInData[dataIndex], value, &plain)) return false;
    *accepted = dspFloat(plain);
    return true;
}

// Where a scheduled event leaves its parameter at the end of a slice of frames.
float scheduledValue(const AuScheduled& event, uint32_t frames) {
    if (event.kind == kParameterEvent_Immediate || event.duration == 0) return event.endValue;
    const double into = static_cast<double>(frames) - event.startOffset;
    if (into >= event.duration) return event.endValue;
    if (into <= 0.0) return event.startValue;
    return static_cast<float>(event.startValue + (event.endValue - event.startValue) * (into / event.duration));
}

// The name as UTF-8 from the parameter table's UTF-16 title, which is ASCII.
void copyName(const TChar* title, char* name, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && title[i]; ++i) name[i] = static_cast<char>(title[i]);
    name[i] = 0;
}

}  // namespace

float auValue(const AuInstance* au, int dataIndex) {
    const uint32_t bits = __atomic_load_n(&au->valueBits[dataIndex], __ATOMIC_RELAXED);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void auStoreValue(AuInstance* au, int dataIndex, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    __atomic_store_n(&au->valueBits[dataIndex], bits, __ATOMIC_RELAXED);
}

void auLoadValues(AuInstance* au, const float values[kParamCount]) {
    HandoverStateSide state(&au->handover);
    for (int k = 0; k < kParamCount; ++k) auStoreValue(au, k, values[k]);
    state.load(values);
}

void auTakeParameters(AuInstance* au, uint32_t frames) {
    HandoverAudioSide handover(&au->handover, &au->dsp);
    for (int k = 0; k < kParamCount; ++k) {
        AuScheduled& event = au->scheduled[k];
        float accepted = 0.0f;
        if (event.kind && acceptValue(k, scheduledValue(event, frames), &accepted)) auStoreValue(au, k, accepted);
        event.kind = 0;
        handover.take(static_cast<uint64_t>(k), auValue(au, k));
    }
}

// Each parameter is global; the scope and element are not checked, as the SDK's effects
// answer every scope with the global values.
OSStatus auGetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                        AudioUnitParameterValue* value) {
    if (!value) return kAudio_ParamError;
    const int k = dataIndexOf(id);
    if (k < 0) return kAudioUnitErr_InvalidParameter;
    *value = auValue(auInstance(self), k);
    return noErr;
}

OSStatus auSetParameter(void* self, AudioUnitParameterID id, AudioUnitScope, AudioUnitElement,
                        AudioUnitParameterValue value, uint32_t) {
    const int k = dataIndexOf(id);
    if (k < 0) return kAudioUnitErr_InvalidParameter;
    float accepted = 0.0f;
    if (!acceptValue(k, value, &accepted)) return kAudioUnitErr_InvalidParameterValue;
    auStoreValue(auInstance(self), k, accepted);
    return noErr;
}

// All events are checked before any is kept: a list with one bad event changes nothing.
OSStatus auScheduleParameters(void* self, const AudioUnitParameterEvent* events, uint32_t count) {
    if (count && !events) return kAudio_ParamError;
    for (uint32_t i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (dataIndexOf(e.parameter) < 0) return kAudioUnitErr_InvalidParameter;
        if (e.eventType == kParameterEvent_Immediate) {
            if (!isFinite(e.eventValues.immediate.value)) return kAudioUnitErr_InvalidParameterValue;
        } else if (e.eventType == kParameterEvent_Ramped) {
            if (!isFinite(e.eventValues.ramp.startValue) || !isFinite(e.eventValues.ramp.endValue))
                return kAudioUnitErr_InvalidParameterValue;
        } else {
            return kAudio_ParamError;
        }
    }
    AuInstance* au = auInstance(self);
    for (uint32_t i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        AuScheduled& slot = au->scheduled[dataIndexOf(e.parameter)];
        if (e.eventType == kParameterEvent_Immediate)
            slot = {kParameterEvent_Immediate, 0, 0, e.eventValues.immediate.value, e.eventValues.immediate.value};
        else
            slot = {kParameterEvent_Ramped, e.eventValues.ramp.startBufferOffset, e.eventValues.ramp.durationInFrames,
                    e.eventValues.ramp.startValue, e.eventValues.ramp.endValue};
    }
    return noErr;
}

// The names are constant strings, which need no release: CFNameRelease is not set.
OSStatus auParameterInfo(AudioUnitParameterID id, AudioUnitParameterInfo* info) {
    const int position = paramPositionById(id);
    if (position == kNoPosition) return kAudioUnitErr_InvalidParameter;
    const int k = static_cast<int>(paramDataIndexAt(position));
    const ParameterInDataEntry& entry = parameterInData[k];
    static const CFStringRef kNames[kParamCount] = {AU_CFSTR("Modulation rate"), AU_CFSTR("Modulation amount"),
                                                    AU_CFSTR("Center frequency")};
    std::memset(info, 0, sizeof *info);
    copyName(parameterInfo[position].title, info->name, sizeof info->name);
    info->cfNameString = kNames[k];
    info->unit = kUnits[k];
    info->minValue = static_cast<float>(entry.min);
    info->maxValue = static_cast<float>(entry.max);
    info->defaultValue = static_cast<float>(entry.def);
    info->flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                  kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_ValuesHaveStrings |
                  kAudioUnitParameterFlag_CanRamp |
                  (entry.flags & kParamExponential ? kAudioUnitParameterFlag_DisplayLogarithmic : 0);
    return noErr;
}

// The VST 3 controller's text of the value (the current one when none is given), without
// a unit: the host shows the unit beside it.
OSStatus auStringFromValue(const AuInstance* au, AudioUnitParameterStringFromValue* request) {
    const int k = dataIndexOf(request->inParamID);
    if (k < 0) return kAudioUnitErr_InvalidParameter;
    TChar wide[kString128Units];
    formatPlainValue(request->inValue ? *request->inValue : auValue(au, k), wide);
    char text[kString128Units];
    copyName(wide, text, sizeof text);
    request->outString = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    return request->outString ? noErr : kAudio_MemFullError;
}

// Typed text as the VST 3 controller reads it, limited to the range. Text that does not
// fit the 128 units the parser reads is refused.
OSStatus auValueFromString(AudioUnitParameterValueFromString* request) {
    const int k = dataIndexOf(request->inParamID);
    if (k < 0) return kAudioUnitErr_InvalidParameter;
    if (!request->inString) return kAudio_ParamError;
    char text[kString128Units];
    if (!CFStringGetCString(request->inString, text, sizeof text, kCFStringEncodingUTF8))
        return kAudioUnitErr_InvalidPropertyValue;
    TChar wide[kString128Units];
    for (int i = 0; i < kString128Units; ++i) wide[i] = static_cast<uint8_t>(text[i]);
    double plain = 0.0;
    TCharToD(wide, &plain);
    request->outValue = static_cast<float>(clampPlainValue(parameterInData[k], plain));
    return noErr;
}
