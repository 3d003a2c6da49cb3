/*
 * Implements the part of CoreFoundation that the component imports, with reference counts that can
 * be inspected and misuse recorded as text. Created objects live in one table keyed by address;
 * when the count reaches zero they move to a second store, so later use can be told apart from a
 * pointer that was never an object. Constant strings lie in the loaded image instead and are
 * recognised by their class pointer, outside both tables. The host's own helpers at the end go
 * through the same functions as the component, so both sides share the objects, the lock and the
 * fault list.
 */
#include "cf_standin.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "macho_loaded_images.h"

extern "C" {
// The data symbols the component binds to: CoreFoundation's callback tables, whose
// addresses say "retain and release CF objects", and the class of constant strings.
const CFDictionaryKeyCallBacks standInKeyCallBacks{};
const CFDictionaryValueCallBacks standInValueCallBacks{};
const CFArrayCallBacks standInArrayCallBacks{};
// Only the address counts: symbol hands it out as the constant string class, and isConstantString
// compares each record's first field with it.
const uintptr_t standInConstantStringClass[16]{};
}

namespace cf {
namespace {

// These numbers are what CFGetTypeID and the type ID functions return, so they must stay distinct
// from each other and from 0, the answer for an unknown object.
enum class Kind : CFTypeID { string = 7, number = 22, data = 20, dictionary = 18, array = 19 };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::string: return "string";
        case Kind::number: return "number";
        case Kind::data: return "data";
        case Kind::dictionary: return "dictionary";
        case Kind::array: return "array";
    }
    return "?";
}

// One struct serves every kind, and kind decides which fields mean anything. The count starts at
// 1, the creator's reference. entries and values are bare pointers, kept alive only through the
// counts of what they point to.
struct Object {
    Kind kind = Kind::string;
    int64_t references = 1;
    std::string text;      // string: UTF-8
    bool isFloat = false;  // number
    int64_t integer = 0;
    double real = 0.0;
    std::vector<uint8_t> bytes;                                // data
    std::vector<std::pair<const void*, const void*>> entries;  // dictionary: key, value
    std::vector<const void*> values;                           // array
    // Set at creation and not changed later, so that releasing a container drops exactly the
    // references it took. Arrays use retainsValues alone.
    bool retainsKeys = false, retainsValues = false;
};

std::unique_ptr<Object> newObject(Kind kind) {
    auto object = std::make_unique<Object>();
    object->kind = kind;
    return object;
}

// The clang record of a constant string: the class, flags, the characters, their count.
struct ConstantString {
    // The fields are copied straight out of the image, so their order and widths must match the
    // record there: on a 64-bit target 8 bytes, 4 and 4 of padding, 8 and 8, 32 in all.
    const void* isa;
    int32_t flags;
    const void* characters;
    int64_t length;
};
constexpr int32_t kConstantUtf16 = 0x7D0;

// Guards the containers below. The helpers that work on them, such as find, make and those ending
// in Locked, do not take it themselves and expect the caller to hold it.
std::recursive_mutex lock;
std::map<const void*, std::unique_ptr<Object>> live;
std::vector<std::unique_ptr<Object>> released;  // kept, so that no address is reused
std::set<const void*> releasedAddresses;
std::vector<std::string> faultList;

void fault(const std::string& what) { faultList.push_back(what); }

std::string describe(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// The image lookup comes first, so memory is read as a record only when the address was found in a
// loaded image. Null is not a constant string.
bool isConstantString(const void* p) {
    Dl_info info;
    if (!p || !loaded_images::describe(p, &info)) return false;
    ConstantString record;
    std::memcpy(&record, p, sizeof record);
    return record.isa == standInConstantStringClass;
}

// The caller must have checked p with isConstantString, because the record is read here without a
// test.
std::string constantText(const void* p) {
    ConstantString record;
    std::memcpy(&record, p, sizeof record);
    std::string text;
    for (int64_t i = 0; i < record.length; ++i) {
        // length counts units, not bytes, and flags choose their width. The unit 0x41 is appended
        // as "A", while 0xE9 records a fault and gives "?"; a UTF-16 surrogate pair would give
        // two.
        const uint32_t unit = record.flags == kConstantUtf16 ? static_cast<const uint16_t*>(record.characters)[i]
                                                             : static_cast<const uint8_t*>(record.characters)[i];
        if (unit < 0x80) {
            text += static_cast<char>(unit);
        } else {
            fault("constant string " + describe(p) + " holds non-ASCII text, which the component never writes");
            text += '?';
        }
    }
    return text;
}

// The object behind p, or null with a fault naming the call (constant strings are no
// objects: callers check for them first).
Object* find(const void* p, const char* call) {
    // The set of released addresses only picks the wording of the fault; the result is null either
    // way. A null p is reported as no object.
    const auto found = live.find(p);
    if (found != live.end()) return found->second.get();
    if (releasedAddresses.count(p)) fault(std::string(call) + ": " + describe(p) + " was released already");
    else fault(std::string(call) + ": " + describe(p) + " is not a CoreFoundation object");
    return nullptr;
}

// A constant string gives null even when a string is wanted, and without a fault in that case, so
// callers that accept strings must handle constants first, as textLocked does.
Object* findKind(const void* p, Kind kind, const char* call) {
    if (isConstantString(p)) {
        if (kind != Kind::string)
            fault(std::string(call) + ": a constant string where a " + kindName(kind) + " belongs");
        return nullptr;
    }
    Object* object = find(p, call);
    if (object && object->kind != kind) {
        fault(std::string(call) + ": a " + kindName(object->kind) + " where a " + kindName(kind) + " belongs");
        return nullptr;
    }
    return object;
}

// Takes ownership and returns the object's own address, which moving the unique_ptr into the table
// does not change.
const void* make(std::unique_ptr<Object> object) {
    const void* p = object.get();
    live.emplace(p, std::move(object));
    return p;
}

// Constant strings carry no count, so retaining and releasing them does nothing.
void retainLocked(const void* p, const char* call) {
    if (isConstantString(p)) return;
    if (Object* object = find(p, call)) ++object->references;
}

void releaseLocked(const void* p, const char* call) {
    if (isConstantString(p)) return;
    Object* object = find(p, call);
    // With two references the count drops to 1 and the object stays; with one it reaches 0 and the
    // object is torn down below.
    if (!object || --object->references > 0) return;
    // Taken out of the table before its contents are released: the nested calls may change the
    // table themselves, while node keeps the object, and so the loops over it, valid.
    auto node = live.extract(p);
    for (const auto& [key, value] : object->entries) {
        if (object->retainsKeys) releaseLocked(key, "a dictionary's key");
        if (object->retainsValues) releaseLocked(value, "a dictionary's value");
    }
    if (object->retainsValues)
        for (const void* value : object->values) releaseLocked(value, "an array's value");
    // From here on, find reports this address as released already.
    releasedAddresses.insert(p);
    released.push_back(std::move(node.mapped()));
}

std::string textLocked(const void* p, const char* call) {
    if (isConstantString(p)) return constantText(p);
    const Object* object = findKind(p, Kind::string, call);
    return object ? object->text : std::string();
}

// Identical pointers match whatever their kind; otherwise both must be strings with equal text, so
// a constant "name" finds an entry stored under a created "name". The table is searched directly
// rather than through find, so a key of another kind records no fault.
bool sameKey(const void* a, const void* b) {
    if (a == b) return true;
    const bool aString = isConstantString(a) || (live.count(a) && live[a]->kind == Kind::string);
    const bool bString = isConstantString(b) || (live.count(b) && live[b]->kind == Kind::string);
    return aString && bString && textLocked(a, "a key") == textLocked(b, "a key");
}

// ---- The imports.

CFTypeRef standInRetain(CFTypeRef p) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    retainLocked(p, "CFRetain");
    return p;
}

void standInRelease(CFTypeRef p) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    releaseLocked(p, "CFRelease");
}

// An unknown object gives 0, which equals none of the type IDs, besides the fault.
CFTypeID standInGetTypeID(CFTypeRef p) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (isConstantString(p)) return static_cast<CFTypeID>(Kind::string);
    const Object* object = find(p, "CFGetTypeID");
    return object ? static_cast<CFTypeID>(object->kind) : 0;
}

CFTypeID stringTypeID() { return static_cast<CFTypeID>(Kind::string); }
CFTypeID numberTypeID() { return static_cast<CFTypeID>(Kind::number); }
CFTypeID dataTypeID() { return static_cast<CFTypeID>(Kind::data); }
CFTypeID dictionaryTypeID() { return static_cast<CFTypeID>(Kind::dictionary); }

// UTF-8 is the one encoding accepted; any other is a fault, and the calling function then fails.
bool encodingKnown(CFStringEncoding encoding, const char* call) {
    if (encoding == kCFStringEncodingUTF8) return true;
    fault(std::string(call) + ": encoding " + std::to_string(encoding) + ", where the component uses UTF-8 only");
    return false;
}

CFStringRef standInStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    // A null text fails quietly, since the encoding is not examined then.
    if (!text || !encodingKnown(encoding, "CFStringCreateWithCString")) return nullptr;
    auto object = newObject(Kind::string);
    object->text = text;
    return static_cast<CFStringRef>(make(std::move(object)));
}

uint8_t standInStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (!buffer || !encodingKnown(encoding, "CFStringGetCString")) return 0;
    const std::string text = textLocked(string, "CFStringGetCString");
    // The terminator needs room too: "abc" fits a size of 4, while 3 returns 0 and leaves the
    // buffer untouched. Sizes of zero or less are turned away before the cast, which would make a
    // negative one huge.
    if (size <= 0 || text.size() + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Which of the two ways a callback table asks for: CoreFoundation's own (retain) or none.
bool retainsBy(const void* callBacks, const void* cfOwn, const char* call) {
    if (!callBacks) return false;
    if (callBacks == cfOwn) return true;
    fault(std::string(call) + ": callbacks of the component's own, which this stand-in does not call");
    return false;
}

// The capacity argument is ignored, as entries grow as needed.
CFMutableDictionaryRef standInDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks* keys,
                                                      const CFDictionaryValueCallBacks* values) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    auto object = newObject(Kind::dictionary);
    object->retainsKeys = retainsBy(keys, &standInKeyCallBacks, "CFDictionaryCreateMutable");
    object->retainsValues = retainsBy(values, &standInValueCallBacks, "CFDictionaryCreateMutable");
    return static_cast<CFMutableDictionaryRef>(const_cast<void*>(make(std::move(object))));
}

void standInDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    Object* object = findKind(dictionary, Kind::dictionary, "CFDictionarySetValue");
    if (!object) return;
    // Retained before the old value is released. If the same value is set again and the dictionary
    // holds its last reference, the count goes from 1 to 2 and back to 1; the other order would
    // reach 0 and tear it down.
    if (object->retainsValues) retainLocked(value, "CFDictionarySetValue");
    for (auto& entry : object->entries) {
        // A matching entry keeps its original key, so the key passed in is neither stored nor
        // retained; only a new entry below takes a reference to it.
        if (!sameKey(entry.first, key)) continue;
        if (object->retainsValues) releaseLocked(entry.second, "CFDictionarySetValue");
        entry.second = value;
        return;
    }
    if (object->retainsKeys) retainLocked(key, "CFDictionarySetValue");
    object->entries.emplace_back(key, value);
}

// The value is borrowed: its count is not raised, so a caller that wants to keep it beyond the
// dictionary must retain it. A missing key gives null without a fault.
const void* standInDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(dictionary, Kind::dictionary, "CFDictionaryGetValue");
    if (!object) return nullptr;
    for (const auto& [k, v] : object->entries)
        if (sameKey(k, key)) return v;
    return nullptr;
}

// SInt32 and Float64 can be created, SInt32 and SInt64 can be read.
constexpr CFNumberType kSInt32 = 3, kSInt64 = 4, kFloat64 = 6;

CFNumberRef standInNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    auto object = newObject(Kind::number);
    if (type == kSInt32) {
        int32_t v;
        // Copied rather than dereferenced, so value need not be aligned.
        std::memcpy(&v, value, sizeof v);
        object->integer = v;
    } else if (type == kFloat64) {
        object->isFloat = true;
        std::memcpy(&object->real, value, sizeof object->real);
    } else {
        fault("CFNumberCreate: number type " + std::to_string(type) + ", where the component makes SInt32 only");
        return nullptr;
    }
    return static_cast<CFNumberRef>(make(std::move(object)));
}

// As CoreFoundation: the value written even when lossy, and false then.
uint8_t standInNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(number, Kind::number, "CFNumberGetValue");
    if (!object || !value) return 0;
    // The conversion cuts toward zero: 2.5 gives 2, and exact is false because 2.0 differs from
    // 2.5.
    const int64_t whole = object->isFloat ? static_cast<int64_t>(object->real) : object->integer;
    const bool exact = !object->isFloat || static_cast<double>(whole) == object->real;
    if (type == kSInt32) {
        const auto v = static_cast<int32_t>(whole);
        std::memcpy(value, &v, sizeof v);
        // The narrowed value must equal the whole one: 4294967297 is written as 1 and the result
        // is false.
        return exact && v == whole;
    }
    if (type == kSInt64) {
        std::memcpy(value, &whole, sizeof whole);
        return exact;
    }
    fault("CFNumberGetValue: number type " + std::to_string(type) + ", where the component reads SInt32 only");
    return 0;
}

CFDataRef standInDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    // A length of 0 is accepted even with null bytes and gives an empty object; otherwise the
    // bytes are copied, so the caller's buffer may go afterwards.
    if (length < 0 || (length > 0 && !bytes)) return nullptr;
    auto object = newObject(Kind::data);
    object->bytes.assign(bytes, bytes + length);
    return static_cast<CFDataRef>(make(std::move(object)));
}

// Points into the object's own storage, which nothing here changes after creation; the caller does
// not own it.
const uint8_t* standInDataGetBytePtr(CFDataRef data) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(data, Kind::data, "CFDataGetBytePtr");
    return object ? object->bytes.data() : nullptr;
}

CFIndex standInDataGetLength(CFDataRef data) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(data, Kind::data, "CFDataGetLength");
    return object ? static_cast<CFIndex>(object->bytes.size()) : 0;
}

CFArrayRef standInArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks* callBacks) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (count < 0 || (count > 0 && !values)) return nullptr;
    auto object = newObject(Kind::array);
    object->retainsValues = retainsBy(callBacks, &standInArrayCallBacks, "CFArrayCreate");
    // The pointers are copied out of the caller's list first, then each is retained once if the
    // callbacks ask for it; a value listed twice gains two references, which the release loop
    // gives back.
    object->values.assign(values, values + count);
    if (object->retainsValues)
        for (const void* value : object->values) retainLocked(value, "CFArrayCreate");
    return static_cast<CFArrayRef>(make(std::move(object)));
}

template <class F>
void* address(F* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

// Names are matched with the leading underscore of Mach-O symbols. Functions and data share the
// table: for the last three entries the result is the address of the data itself. Null means the
// name is not provided here.
void* symbol(const std::string& machoName) {
    static const std::map<std::string, void*> kSymbols = {
        {"_CFArrayCreate", address(&standInArrayCreate)},
        {"_CFDataCreate", address(&standInDataCreate)},
        {"_CFDataGetBytePtr", address(&standInDataGetBytePtr)},
        {"_CFDataGetLength", address(&standInDataGetLength)},
        {"_CFDataGetTypeID", address(&dataTypeID)},
        {"_CFDictionaryCreateMutable", address(&standInDictionaryCreateMutable)},
        {"_CFDictionaryGetTypeID", address(&dictionaryTypeID)},
        {"_CFDictionaryGetValue", address(&standInDictionaryGetValue)},
        {"_CFDictionarySetValue", address(&standInDictionarySetValue)},
        {"_CFGetTypeID", address(&standInGetTypeID)},
        {"_CFNumberCreate", address(&standInNumberCreate)},
        {"_CFNumberGetTypeID", address(&numberTypeID)},
        {"_CFNumberGetValue", address(&standInNumberGetValue)},
        {"_CFRelease", address(&standInRelease)},
        {"_CFRetain", address(&standInRetain)},
        {"_CFStringCreateWithCString", address(&standInStringCreateWithCString)},
        {"_CFStringGetCString", address(&standInStringGetCString)},
        {"_CFStringGetTypeID", address(&stringTypeID)},
        {"___CFConstantStringClassReference", const_cast<uintptr_t*>(standInConstantStringClass)},
        {"_kCFTypeDictionaryKeyCallBacks", const_cast<CFDictionaryKeyCallBacks*>(&standInKeyCallBacks)},
        {"_kCFTypeDictionaryValueCallBacks", const_cast<CFDictionaryValueCallBacks*>(&standInValueCallBacks)},
    };
    const auto found = kSymbols.find(machoName);
    return found == kSymbols.end() ? nullptr : found->second;
}

// The caller owns the one reference and gives it back with release. The text passes as a C string,
// so it ends at the first zero byte.
CFStringRef createString(const std::string& utf8) {
    return standInStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
}
CFNumberRef createNumber(int32_t value) { return standInNumberCreate(nullptr, kSInt32, &value); }
CFNumberRef createFloatNumber(double value) { return standInNumberCreate(nullptr, kFloat64, &value); }
CFDataRef createData(const std::vector<uint8_t>& bytes) {
    return standInDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}
CFMutableDictionaryRef createDictionary() {
    return standInDictionaryCreateMutable(nullptr, 0, &standInKeyCallBacks, &standInValueCallBacks);
}
// For a new key the dictionary raises name to 2 references and the release leaves it 1; for a key
// already present, name is not kept and the release ends it. The caller's own reference to value
// remains the caller's to release.
void setValue(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value) {
    CFStringRef name = createString(key);
    standInDictionarySetValue(dictionary, name, value);
    release(name);
}
// The result is borrowed from the dictionary, or null when the key is missing; only the temporary
// key is released.
CFTypeRef value(CFDictionaryRef dictionary, const char* key) {
    CFStringRef name = createString(key);
    CFTypeRef found = standInDictionaryGetValue(dictionary, name);
    release(name);
    return found;
}
void release(CFTypeRef object) { standInRelease(object); }

namespace {
// Looks in the table directly instead of through find, so asking about null, a released object or
// a foreign pointer gives false and records no fault.
bool is(CFTypeRef object, Kind kind) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (isConstantString(object)) return kind == Kind::string;
    const auto found = live.find(object);
    return found != live.end() && found->second->kind == kind;
}
}  // namespace

bool isString(CFTypeRef object) { return is(object, Kind::string); }
bool isNumber(CFTypeRef object) { return is(object, Kind::number); }
bool isData(CFTypeRef object) { return is(object, Kind::data); }
bool isDictionary(CFTypeRef object) { return is(object, Kind::dictionary); }
bool isArray(CFTypeRef object) { return is(object, Kind::array); }

std::string text(CFTypeRef string) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    return textLocked(string, "text");
}

// Reads the integer field alone, so a number created as Float64 gives 0; a wrong kind also gives
// 0, with a fault.
int64_t integer(CFTypeRef number) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(number, Kind::number, "integer");
    return object ? object->integer : 0;
}

std::vector<uint8_t> bytes(CFTypeRef data) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(data, Kind::data, "bytes");
    return object ? object->bytes : std::vector<uint8_t>();
}

// The list is a copy, but the values in it are not retained and depend on the array's references.
std::vector<const void*> arrayValues(CFTypeRef array) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    const Object* object = findKind(array, Kind::array, "arrayValues");
    return object ? object->values : std::vector<const void*>();
}

// Keys come in the order of their first insertion, since replacing a value leaves its entry in
// place.
std::vector<std::string> keys(CFTypeRef dictionary) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    std::vector<std::string> names;
    if (const Object* object = findKind(dictionary, Kind::dictionary, "keys"))
        for (const auto& entry : object->entries) names.push_back(textLocked(entry.first, "keys"));
    return names;
}

// Constant strings give -1, as they have no count; anything not live gives 0 and a fault.
int64_t referenceCount(CFTypeRef object) {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    if (isConstantString(object)) return -1;
    const Object* found = find(object, "referenceCount");
    return found ? found->references : 0;
}

// Constant strings are not counted. After everything created has been released this is 0, so a
// remainder points to references still held.
size_t liveObjects() {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    return live.size();
}

// A string reads like: string, its address, "gain" with 1 references. The order is that of the
// addresses, not of creation.
std::vector<std::string> liveDescriptions() {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    std::vector<std::string> descriptions;
    for (const auto& [p, object] : live)
        descriptions.push_back(std::string(kindName(object->kind)) + " " + describe(p) +
                               (object->kind == Kind::string ? " \"" + object->text + "\"" : "") + " with " +
                               std::to_string(object->references) + " references");
    return descriptions;
}

std::vector<std::string> faults() {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    return faultList;
}

// Also frees the released objects, so their addresses may be used again and earlier pointers must
// not be used after this. Contents are not released one by one, because every object is dropped
// whatever its count.
void reset() {
    const std::lock_guard<std::recursive_mutex> hold(lock);
    live.clear();
    released.clear();
    releasedAddresses.clear();
    faultList.clear();
}

}  // namespace cf
