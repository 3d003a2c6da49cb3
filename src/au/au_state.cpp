// ClassInfo, the dictionary hosts keep in a project, and the presets. The dictionary's
// data is the 12-byte blob of the VST 3 state (state_blob.h), so a project keeps the same
// values in either format.
#include "au/au_instance.h"
#include "au/au_identity.h"
#include "platform.h"
#include "state_blob.h"

namespace {

bool isA(CFTypeRef object, CFTypeID type) { return object && CFGetTypeID(object) == type; }

// A dictionary value that is a CFNumber holding exactly this code.
bool holdsCode(CFDictionaryRef dictionary, CFStringRef key, OSType code) {
    const void* number = CFDictionaryGetValue(dictionary, key);
    int32_t value = 0;
    return isA(number, CFNumberGetTypeID()) &&
           CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value) &&
           static_cast<OSType>(value) == code;
}

// Sets key to a new number and drops the creator's reference: the dictionary holds it.
bool setCode(CFMutableDictionaryRef dictionary, CFStringRef key, OSType code) {
    const auto value = static_cast<int32_t>(code);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    if (!number) return false;
    CFDictionarySetValue(dictionary, key, number);
    CFRelease(number);
    return true;
}

void setPreset(AuInstance* au, int32_t number, CFStringRef name) {
    CFRetain(name);
    if (au->presetName) CFRelease(au->presetName);
    au->presetName = name;
    au->presetNumber = number;
    auNotifyListeners(au, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
}

}  // namespace

CFMutableDictionaryRef auCreateClassInfo(const AuInstance* au) {
    CFMutableDictionaryRef info =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!info) return nullptr;
    float values[kParamCount];
    for (int k = 0; k < kParamCount; ++k) values[k] = auValue(au, k);
    uint8_t blob[kStateBlobBytes];
    stateEncodeBlob(values, blob);
    CFDataRef data = CFDataCreate(nullptr, blob, kStateBlobBytes);
    bool made = data && setCode(info, AU_CFSTR("version"), kAuClassInfoVersion) &&
                setCode(info, AU_CFSTR("type"), kAuDescription.componentType) &&
                setCode(info, AU_CFSTR("subtype"), kAuDescription.componentSubType) &&
                setCode(info, AU_CFSTR("manufacturer"), kAuDescription.componentManufacturer);
    if (data) {
        CFDictionarySetValue(info, AU_CFSTR("data"), data);
        CFRelease(data);
    }
    if (made) CFDictionarySetValue(info, AU_CFSTR("name"), au->presetName);
    if (made) return info;
    CFRelease(info);
    return nullptr;
}

// Only a dictionary of this component's codes and version, with a blob the state rules
// accept; anything else changes nothing. The dictionary stays the caller's.
OSStatus auSetClassInfo(AuInstance* au, CFTypeRef classInfo) {
    if (!isA(classInfo, CFDictionaryGetTypeID())) return kAudioUnitErr_InvalidPropertyValue;
    const auto info = static_cast<CFDictionaryRef>(classInfo);
    if (CFDictionaryGetValue(info, AU_CFSTR("part")) || !holdsCode(info, AU_CFSTR("version"), kAuClassInfoVersion) ||
        !holdsCode(info, AU_CFSTR("type"), kAuDescription.componentType) ||
        !holdsCode(info, AU_CFSTR("subtype"), kAuDescription.componentSubType) ||
        !holdsCode(info, AU_CFSTR("manufacturer"), kAuDescription.componentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;
    const void* data = CFDictionaryGetValue(info, AU_CFSTR("data"));
    if (!isA(data, CFDataGetTypeID()) || CFDataGetLength(static_cast<CFDataRef>(data)) != kStateBlobBytes)
        return kAudioUnitErr_InvalidPropertyValue;
    double decoded[kParamCount];
    if (!stateDecodeBlob(CFDataGetBytePtr(static_cast<CFDataRef>(data)), decoded))
        return kAudioUnitErr_InvalidPropertyValue;
    float values[kParamCount];
    for (int k = 0; k < kParamCount; ++k) values[k] = dspFloat(decoded[k]);
    auLoadValues(au, values);
    const void* name = CFDictionaryGetValue(info, AU_CFSTR("name"));
    setPreset(au, -1, isA(name, CFStringGetTypeID()) ? static_cast<CFStringRef>(name) : AU_CFSTR("Untitled"));
    return noErr;
}

// The array's values point at the instance's preset records; it retains nothing.
CFArrayRef auCreateFactoryPresets(const AuInstance* au) {
    const void* presets[kFactoryPresetCount];
    for (size_t i = 0; i < kFactoryPresetCount; ++i) presets[i] = &au->factoryPresets[i];
    return CFArrayCreate(nullptr, presets, kFactoryPresetCount, nullptr);
}

// A factory preset by number loads its values; a user preset (a negative number) only
// names what the host restores itself.
OSStatus auSetPresentPreset(AuInstance* au, const AUPreset* preset) {
    if (preset->presetNumber >= 0) {
        if (static_cast<size_t>(preset->presetNumber) >= kFactoryPresetCount) return kAudioUnitErr_InvalidPropertyValue;
        const AUPreset& factory = au->factoryPresets[preset->presetNumber];
        auLoadValues(au, kFactoryPresets[preset->presetNumber].values);
        setPreset(au, factory.presetNumber, factory.presetName);
        return noErr;
    }
    if (!isA(preset->presetName, CFStringGetTypeID())) return kAudioUnitErr_InvalidPropertyValue;
    setPreset(au, preset->presetNumber, preset->presetName);
    return noErr;
}
