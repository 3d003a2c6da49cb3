// CoreFoundation as the Audio Unit component sees it on Linux: the calls it imports
// (src/au/cf_abi.h), served by objects of this process with real reference counts, and
// the component's own constant strings (CFSTR records in its image) read where they lie.
// Every misuse is kept as a fault, not a crash, so that a test names it: a release of an
// object already gone, a retain of something that is no CF object, callbacks of a kind
// that CoreFoundation does not define. Objects are kept (never reused) until reset, so
// that a stale pointer is always recognised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "au/cf_abi.h"

inline constexpr const char* kCoreFoundationLibrary =
    "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation";

namespace cf {

// The stand-in's address for an import of CoreFoundation, by its Mach-O name; null for a
// name it does not provide.
void* symbol(const std::string& machoName);

// What the host itself calls: the same functions the component gets.
CFStringRef createString(const std::string& utf8);
CFNumberRef createNumber(int32_t value);
CFNumberRef createFloatNumber(double value);  // a Float64 number, which no code reads as SInt32 exactly
CFDataRef createData(const std::vector<uint8_t>& bytes);
CFMutableDictionaryRef createDictionary();                                           // retains its keys and values
void setValue(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value);  // retained
CFTypeRef value(CFDictionaryRef dictionary, const char* key);
void release(CFTypeRef object);

// Readers for checks; each records a fault and gives an empty value for the wrong kind.
bool isString(CFTypeRef object);
bool isNumber(CFTypeRef object);
bool isData(CFTypeRef object);
bool isDictionary(CFTypeRef object);
bool isArray(CFTypeRef object);
std::string text(CFTypeRef string);
int64_t integer(CFTypeRef number);
std::vector<uint8_t> bytes(CFTypeRef data);
std::vector<const void*> arrayValues(CFTypeRef array);
std::vector<std::string> keys(CFTypeRef dictionary);
int64_t referenceCount(CFTypeRef object);  // -1 for a constant string

// Objects still alive (every object handed out must be gone by the end).
size_t liveObjects();
std::vector<std::string> liveDescriptions();
// Misuses seen since the last reset.
std::vector<std::string> faults();
// Forgets every object and fault; between tests, with nothing of the component alive.
void reset();

}  // namespace cf
