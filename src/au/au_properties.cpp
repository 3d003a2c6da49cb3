// The properties: which exist in which scope, their sizes and writability (one table,
// shape, serves GetPropertyInfo, GetProperty and SetProperty), and their values. One mono
// bus each way; both carry the one format, so a change on either is a change on both.
#include <cstring>

#include "au/au_identity.h"
#include "au/au_instance.h"

namespace {

// Answers a host's property calls in two steps: shape rules on the id, scope and element and
// yields a size and an access, and only then is the instance touched. Reads are built in a local
// union and copied out, cut to the host's buffer; writes go through setValue, and listeners are
// told only after one succeeds. Sample rate and slice size cannot change while the instance is
// initialized, because Initialize sets up the DSP and the buffer from them. The input has one
// source at a time, a callback or a connection: setting either clears the other. A new property
// needs a row in shape and a case in the getter, the setter or both.
enum class Where { global, bus, busOrGlobal, inputOrGlobal, anyScope };
// A write-only property still reports its size through GetPropertyInfo, but GetProperty answers it
// with kAudioUnitErr_InvalidProperty.
enum class Access { read, write, readWrite };

struct Shape {
    // In bytes: what GetPropertyInfo reports and the most that GetProperty writes.
    uint32_t size;
    Access access;
};

// The cases that break go on to the element check at the end, where only element 0 exists; those
// that return skip it. So Where::bus with the output scope and element 1 gives
// kAudioUnitErr_InvalidElement, and with the global scope kAudioUnitErr_InvalidScope.
OSStatus checkWhere(Where where, AudioUnitScope scope, AudioUnitElement element) {
    const bool bus = scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    switch (where) {
        case Where::global: return scope == kAudioUnitScope_Global ? noErr : kAudioUnitErr_InvalidScope;
        case Where::bus:
            if (!bus) return kAudioUnitErr_InvalidScope;
            break;
        case Where::busOrGlobal:
            if (!bus && scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            break;
        case Where::inputOrGlobal:
            if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
            break;
        // The element must stay unchecked here: for ParameterInfo it is a parameter identifier,
        // not a bus number.
        case Where::anyScope: return noErr;
    }
    return element == 0 ? noErr : kAudioUnitErr_InvalidElement;
}

// The property's size and access in that scope and element, or why it has none there.
OSStatus shape(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, Shape* out) {
    // Rows that leave this alone exist in the global scope only, with the element ignored.
    Where where = Where::global;
    switch (id) {
        case kAudioUnitProperty_ClassInfo: *out = {sizeof(CFTypeRef), Access::readWrite}; break;
        case kAudioUnitProperty_MakeConnection:
            *out = {sizeof(AudioUnitConnection), Access::write};
            where = Where::inputOrGlobal;
            break;
        case kAudioUnitProperty_SampleRate:
            *out = {sizeof(double), Access::readWrite};
            where = Where::bus;
            break;
        case kAudioUnitProperty_ParameterList:
            *out = {scope == kAudioUnitScope_Global ? uint32_t{sizeof(AudioUnitParameterID) * kParamCount} : 0,
                    Access::read};
            where = Where::anyScope;
            break;
        case kAudioUnitProperty_ParameterInfo:
            // The element names the parameter.
            if (paramPositionById(element) == kNoPosition) return kAudioUnitErr_InvalidParameter;
            *out = {sizeof(AudioUnitParameterInfo), Access::read};
            where = Where::anyScope;
            break;
        case kAudioUnitProperty_StreamFormat:
            *out = {sizeof(AudioStreamBasicDescription), Access::readWrite};
            where = Where::busOrGlobal;
            break;
        case kAudioUnitProperty_ElementCount:
            *out = {sizeof(uint32_t), Access::read};
            where = Where::anyScope;
            break;
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_TailTime: *out = {sizeof(double), Access::read}; break;
        case kAudioUnitProperty_SupportedNumChannels: *out = {sizeof(AUChannelInfo), Access::read}; break;
        case kAudioUnitProperty_MaximumFramesPerSlice:
        case kAudioUnitProperty_BypassEffect:
        case kAudioUnitProperty_InPlaceProcessing: *out = {sizeof(uint32_t), Access::readWrite}; break;
        case kAudioUnitProperty_LastRenderError: *out = {sizeof(OSStatus), Access::read}; break;
        case kAudioUnitProperty_SetRenderCallback:
            *out = {sizeof(AURenderCallbackStruct), Access::write};
            where = Where::inputOrGlobal;
            break;
        case kAudioUnitProperty_FactoryPresets: *out = {sizeof(CFArrayRef), Access::read}; break;
        case kAudioUnitProperty_ElementName:
            *out = {sizeof(CFStringRef), Access::read};
            where = Where::bus;
            break;
        case kAudioUnitProperty_ParameterStringFromValue:
            *out = {sizeof(AudioUnitParameterStringFromValue), Access::read};
            break;
        case kAudioUnitProperty_PresentPreset: *out = {sizeof(AUPreset), Access::readWrite}; break;
        case kAudioUnitProperty_ParameterValueFromString:
            *out = {sizeof(AudioUnitParameterValueFromString), Access::read};
            break;
        // An unknown id is refused before its scope is looked at.
        default: return kAudioUnitErr_InvalidProperty;
    }
    return checkWhere(where, scope, element);
}

// Values that hand the caller an object or read a request from the buffer need all of it.
bool needsWholeBuffer(AudioUnitPropertyID id) {
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
        case kAudioUnitProperty_FactoryPresets:
        case kAudioUnitProperty_ElementName:
        case kAudioUnitProperty_ParameterStringFromValue:
        case kAudioUnitProperty_PresentPreset:
        case kAudioUnitProperty_ParameterValueFromString: return true;
        default: return false;
    }
}

// Mono 32-bit native float at a rate the DSP runs at; for one channel interleaved or not
// is the same layout. mReserved is not read.
bool formatUsable(const AudioStreamBasicDescription& f) {
    // Just these two flags decide: float must be set and big-endian clear. Packed and
    // non-interleaved are ignored, so a host may send either form of a mono format.
    constexpr uint32_t kFlagsRead = kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian;
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kFlagsRead) == kAudioFormatFlagIsFloat &&
           f.mBitsPerChannel == 32 && f.mChannelsPerFrame == 1 && f.mFramesPerPacket == 1 && f.mBytesPerFrame == 4 &&
           f.mBytesPerPacket == 4 && pluginDspSampleRateUsable(f.mSampleRate);
}

// A rate, from a format or on its own, taken only while uninitialized, unless unchanged.
OSStatus setSampleRate(AuInstance* au, double sampleRate) {
    if (sampleRate == au->sampleRate) return noErr;
    if (au->initialized) return kAudioUnitErr_Initialized;
    au->sampleRate = sampleRate;
    return noErr;
}

OSStatus setFormat(AuInstance* au, const void* data, uint32_t size) {
    // 36 of the structure's 40 bytes: one double and seven 32-bit fields. A host that leaves off
    // the last field is still understood.
    constexpr uint32_t kRead = offsetof(AudioStreamBasicDescription, mReserved);
    if (size < kRead) return kAudioUnitErr_InvalidPropertyValue;
    AudioStreamBasicDescription format{};
    std::memcpy(&format, data, kRead);
    // Everything but the rate has one accepted value, so once the format passes, the rate is all
    // there is to store.
    if (!formatUsable(format)) return kAudioUnitErr_FormatNotSupported;
    return setSampleRate(au, format.mSampleRate);
}

// The source's output format becomes the input's; a null source disconnects.
OSStatus connect(AuInstance* au, const AudioUnitConnection& connection) {
    // There is one input bus, number 0.
    if (connection.destInputNumber != 0) return kAudioUnitErr_InvalidElement;
    if (connection.sourceAudioUnit) {
        AudioStreamBasicDescription format{};
        uint32_t size = sizeof format;
        // The source is asked and its format checked before anything in this instance changes, so
        // a connection that fails leaves the previous input source in place.
        const OSStatus status =
            AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                 connection.sourceOutputNumber, &format, &size);
        if (status != noErr) return status;
        if (size < offsetof(AudioStreamBasicDescription, mReserved) || !formatUsable(format))
            return kAudioUnitErr_FormatNotSupported;
        // While initialized, a source can be connected only if it runs at the rate already set.
        if (const OSStatus rate = setSampleRate(au, format.mSampleRate); rate != noErr) return rate;
    }
    // The callback goes even when the new source is null, so after a disconnect the input has
    // neither a callback nor a connection.
    au->inputCallback = {};
    au->connection = connection;
    return noErr;
}

OSStatus setMaxFrames(AuInstance* au, uint32_t frames) {
    if (frames == au->maxFrames) return noErr;
    // Initialize allocates the buffer for maxFrames samples. If the limit rose from 512 to 1024
    // afterwards, the buffer would still hold 512. This test precedes the range test, so a value
    // of 0 sent while initialized reports kAudioUnitErr_Initialized.
    if (au->initialized) return kAudioUnitErr_Initialized;
    if (frames == 0 || frames > kAuMaxFramesLimit) return kAudioUnitErr_InvalidPropertyValue;
    au->maxFrames = frames;
    return noErr;
}

// Leaving bypass starts the DSP afresh, so that no stale history sounds. Hosts switch it
// while rendering, so the render thread, which owns the DSP, does the reset.
void setBypass(AuInstance* au, bool bypass) {
    // The exchange returns the former state in the same step, so only a real change from on to off
    // asks for a reset. Switching off a bypass that is already off leaves the DSP's history alone.
    const uint8_t was = __atomic_exchange_n(&au->bypass, uint8_t{bypass}, __ATOMIC_ACQ_REL);
    if (was && !bypass) __atomic_store_n(&au->resetPending, uint8_t{1}, __ATOMIC_RELEASE);
}

OSStatus setValue(AuInstance* au, AudioUnitPropertyID id, AudioUnitScope scope, const void* data, uint32_t size) {
    // The first four bytes, for the properties that are one 32-bit word. It stays 0 when the value
    // is shorter, so those cases must check the size before they use it.
    uint32_t word = 0;
    if (size >= sizeof word) std::memcpy(&word, data, sizeof word);
    switch (id) {
        case kAudioUnitProperty_ClassInfo: {
            if (size != sizeof(CFTypeRef)) return kAudioUnitErr_InvalidPropertyValue;
            CFTypeRef classInfo;
            // Copied rather than read through a cast, here and below, since a void pointer
            // promises no alignment.
            std::memcpy(&classInfo, data, sizeof classInfo);
            return auSetClassInfo(au, classInfo);
        }
        case kAudioUnitProperty_MakeConnection: {
            if (size < sizeof(AudioUnitConnection)) return kAudioUnitErr_InvalidPropertyValue;
            AudioUnitConnection connection;
            std::memcpy(&connection, data, sizeof connection);
            return connect(au, connection);
        }
        case kAudioUnitProperty_SampleRate: {
            if (size != sizeof(double)) return kAudioUnitErr_InvalidPropertyValue;
            double rate;
            std::memcpy(&rate, data, sizeof rate);
            // Compared with setFormat, which leaves this check to formatUsable: both ways in must
            // refuse an unusable rate before setSampleRate stores it.
            return pluginDspSampleRateUsable(rate) ? setSampleRate(au, rate) : kAudioUnitErr_FormatNotSupported;
        }
        case kAudioUnitProperty_StreamFormat: return setFormat(au, data, size);
        case kAudioUnitProperty_MaximumFramesPerSlice:
            return size == sizeof word ? setMaxFrames(au, word) : kAudioUnitErr_InvalidPropertyValue;
        case kAudioUnitProperty_BypassEffect:
            if (size < sizeof word) return kAudioUnitErr_InvalidPropertyValue;
            setBypass(au, word != 0);
            return noErr;
        // What the host prefers; the render is right either way, in place whenever the
        // output buffer is the input's.
        case kAudioUnitProperty_InPlaceProcessing:
            if (size != sizeof word) return kAudioUnitErr_InvalidPropertyValue;
            au->inPlace = word != 0;
            return noErr;
        case kAudioUnitProperty_SetRenderCallback:
            if (size < sizeof(AURenderCallbackStruct)) return kAudioUnitErr_InvalidPropertyValue;
            std::memcpy(&au->inputCallback, data, sizeof au->inputCallback);
            // The latest source wins: the callback replaces any connection made before it.
            au->connection = {};
            return noErr;
        case kAudioUnitProperty_PresentPreset: {
            if (size < sizeof(AUPreset)) return kAudioUnitErr_InvalidPropertyValue;
            AUPreset preset;
            // This copies the name's reference without retaining it.
            std::memcpy(&preset, data, sizeof preset);
            return auSetPresentPreset(au, &preset);
        }
        // auSetProperty does not get here as things stand, since each property that shape marks
        // writable has a case above.
        default: (void)scope; return kAudioUnitErr_PropertyNotWritable;
    }
}

}  // namespace

// Zero and false written on every failure too: hosts read them unchecked.
OSStatus auGetPropertyInfo(void*, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                           uint32_t* size, uint8_t* writable) {
    // Needs no instance: size and access follow from the id, scope and element alone. Either
    // output pointer may be null.
    Shape s{};
    const OSStatus status = shape(id, scope, element, &s);
    if (size) *size = status == noErr ? s.size : 0;
    if (writable) *writable = status == noErr && s.access != Access::read;
    return status;
}

OSStatus auGetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                       uint32_t* size) {
    if (!size) return kAudio_ParamError;
    Shape s{};
    OSStatus status = shape(id, scope, element, &s);
    // shape accepts write-only properties because they exist, so the getter has to turn them away
    // itself.
    if (status == noErr && s.access == Access::write) status = kAudioUnitErr_InvalidProperty;
    if (status != noErr) {
        *size = 0;
        return status;
    }
    // Without a buffer the call is a question about the size, answered like GetPropertyInfo.
    if (!data) {
        *size = s.size;
        return noErr;
    }
    // Must come before the switch: the two request properties are read out of data there, at their
    // full size.
    if (*size == 0 || (needsWholeBuffer(id) && *size < s.size)) {
        *size = 0;
        return kAudio_ParamError;
    }
    AuInstance* au = auInstance(self);
    // One member for each kind of value, all starting at the same address, so a single copy at the
    // end serves every property. A new kind of value needs a member here, or the copy could read
    // past the union.
    union {
        AudioStreamBasicDescription format;
        AudioUnitParameterInfo info;
        AudioUnitParameterID ids[kParamCount];
        AudioUnitParameterStringFromValue fromValue;
        AudioUnitParameterValueFromString fromString;
        AUPreset preset;
        AUChannelInfo channels;
        CFTypeRef object;
        double seconds;
        uint32_t word;
    } value;
    // Clears the whole union, so bytes that a case does not set reach the host as zeros.
    std::memset(&value, 0, sizeof value);
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
            value.object = auCreateClassInfo(au);
            if (!value.object) status = kAudio_MemFullError;
            break;
        case kAudioUnitProperty_SampleRate: value.seconds = au->sampleRate; break;
        case kAudioUnitProperty_ParameterList:
            // In the parameter table's own order, by position, not by data index.
            for (int p = 0; p < kParamCount; ++p) value.ids[p] = parameterInfo[p].id;
            break;
        case kAudioUnitProperty_ParameterInfo: status = auParameterInfo(element, &value.info); break;
        case kAudioUnitProperty_StreamFormat: value.format = auMonoFormat(au->sampleRate); break;
        // One element in whatever scope is asked, the global one included.
        case kAudioUnitProperty_ElementCount: value.word = 1; break;
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_TailTime: value.seconds = 0.0; break;
        // One channel in and one out, the sole layout formatUsable accepts.
        case kAudioUnitProperty_SupportedNumChannels: value.channels = {1, 1}; break;
        case kAudioUnitProperty_MaximumFramesPerSlice: value.word = au->maxFrames; break;
        case kAudioUnitProperty_BypassEffect: value.word = __atomic_load_n(&au->bypass, __ATOMIC_ACQUIRE); break;
        case kAudioUnitProperty_InPlaceProcessing: value.word = au->inPlace; break;
        // Read and cleared in one step, so that a render failing meanwhile is not lost.
        case kAudioUnitProperty_LastRenderError:
            // The status keeps its bits as an unsigned word, so the host reads the same negative
            // number back as an OSStatus. A second read gives 0 unless a render has failed in
            // between.
            value.word = static_cast<uint32_t>(__atomic_exchange_n(&au->lastRenderError, 0, __ATOMIC_RELAXED));
            break;
        case kAudioUnitProperty_FactoryPresets:
            value.object = auCreateFactoryPresets(au);
            if (!value.object) status = kAudio_MemFullError;
            break;
        case kAudioUnitProperty_ElementName:
            // shape admits only the two bus scopes here, so anything but input is output.
            value.object = scope == kAudioUnitScope_Input ? AU_CFSTR("Input") : AU_CFSTR("Output");
            break;
        case kAudioUnitProperty_ParameterStringFromValue:
            // The buffer is both question and answer: the request is copied in, its result field
            // filled, and the whole structure copied back over it.
            std::memcpy(&value.fromValue, data, sizeof value.fromValue);
            status = auStringFromValue(au, &value.fromValue);
            break;
        case kAudioUnitProperty_PresentPreset:
            // The host receives its own reference to the name. Without the retain, its release
            // would take away the one the instance holds.
            value.preset = {au->presetNumber, static_cast<CFStringRef>(CFRetain(au->presetName))};
            break;
        case kAudioUnitProperty_ParameterValueFromString:
            std::memcpy(&value.fromString, data, sizeof value.fromString);
            status = auValueFromString(&value.fromString);
            break;
        default: status = kAudioUnitErr_InvalidProperty; break;
    }
    // A failure reports 0 bytes and leaves the host's buffer as it was.
    if (status != noErr) {
        *size = 0;
        return status;
    }
    // With a 36-byte buffer for the 40-byte stream format, 36 bytes are copied and reported; a
    // buffer of 64 gets 40.
    const uint32_t written = *size < s.size ? *size : s.size;
    std::memcpy(data, &value, written);
    *size = written;
    return noErr;
}

OSStatus auSetProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                       const void* data, uint32_t size) {
    Shape s{};
    // Existence comes first, then access, then the arguments, so a wrong scope is reported as such
    // even when data is null.
    const OSStatus where = shape(id, scope, element, &s);
    if (where != noErr) return where;
    if (s.access == Access::read) return kAudioUnitErr_PropertyNotWritable;
    // A null value of size 0 would remove it; no property here has a value to fall back on.
    if (!data && size == 0) return kAudioUnitErr_InvalidPropertyValue;
    // What remains is a contradiction: a null pointer with a size, or a pointer with none.
    if (!data || size == 0) return kAudio_ParamError;
    AuInstance* au = auInstance(self);
    const OSStatus status = setValue(au, id, scope, data, size);
    // Listeners hear nothing of a refused write. They are called after the store, so one that
    // reads the property back at once sees the new value.
    if (status != noErr) return status;
    // Both buses carry the one format.
    if (id == kAudioUnitProperty_StreamFormat || id == kAudioUnitProperty_SampleRate) {
        // Sent for input and output whichever scope the host wrote to, the global one included, so
        // a listener watching one bus learns of a change made on the other.
        auNotifyListeners(au, id, kAudioUnitScope_Input, 0);
        auNotifyListeners(au, id, kAudioUnitScope_Output, 0);
    } else {
        auNotifyListeners(au, id, scope, element);
    }
    return noErr;
}
