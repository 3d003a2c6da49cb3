// The values that differ between systems, checked against literal bytes and numbers for
// both families, the row chosen by the system built for: identifiers in the COM byte
// layout on Windows and in word order elsewhere, result codes as HRESULTs on Windows and
// small integers elsewhere.
#include <cstdio>
#include <cstring>
#include <string>

#include "loaded_module.h"

namespace {

// Bytes in memory order, as 32 hex digits.
TUID fromHex(const char* hex) {
    // Each step reads two digits at offset 2 * i, so "1c81..." gives bytes[0] = 0x1c and bytes[1]
    // = 0x81. The width in %2x stops sscanf from swallowing the digits that follow. The text must
    // hold all 32 digits, as the last read starts at offset 30.
    TUID id{};
    for (int i = 0; i < 16; ++i) {
        unsigned byte = 0;
        std::sscanf(hex + 2 * i, "%2x", &byte);
        id.bytes[i] = static_cast<uint8_t>(byte);
    }
    return id;
}

// The inverse of fromHex, in lower case because the results are compared as text with the tables,
// which are lower case as well. It reads 16 bytes whatever it is given, so the pointer must have
// that many behind it.
std::string toHex(const void* bytes) {
    std::string hex;
    // Two digits and the terminating zero.
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<const uint8_t*>(bytes)[i]);
        hex += digits;
    }
    return hex;
}

// The values index answeredBy, objects and objectNames, so all three must keep the order factory,
// processor, controller. A new answerer goes before kAnswererCount, which sizes the arrays.
enum Answerer { kFactoryObject, kProcessorObject, kControllerObject, kAnswererCount };

struct IdentifierCase {
    const char* name;
    const char* wordOrder;  // Linux and macOS: l1 l2 l3 l4, each most significant byte first
    // The same identifier with its first four bytes reversed, then the next two pairs each
    // reversed, and the last eight bytes left alone. For IPluginBase, 22888ddb 156e 45ae becomes
    // db8d8822 6e15 ae45, and 8358b34808190625 stays.
    const char* comLayout;  // Windows
    bool answeredBy[kAnswererCount];
};
// Both columns are written out instead of one being computed from the other, so a mistake in a
// conversion cannot slip into the expected values too. FUnknown reads the same in both, since the
// bytes that would move are all zero.
const IdentifierCase kInterfaces[] = {
    {"FUnknown", "0000000000000000c000000000000046", "0000000000000000c000000000000046", {true, true, true}},
    {"IPluginBase", "22888ddb156e45ae8358b34808190625", "db8d88226e15ae458358b34808190625", {false, true, true}},
    {"IPluginFactory", "7a4d811c52114a1faed9d2ee0b43bf9f", "1c814d7a11521f4aaed9d2ee0b43bf9f", {true, false, false}},
    {"IPluginFactory2", "0007b650f24b4c0ba464edb9f00b2abb", "50b607004bf20b4ca464edb9f00b2abb", {true, false, false}},
    {"IPluginFactory3", "4555a2abc1234e579b12291036878931", "aba2554523c1574e9b12291036878931", {true, false, false}},
    {"IComponent", "e831ff31f2d54301928ebbee25697802", "31ff31e8d5f20143928ebbee25697802", {false, true, false}},
    {"IAudioProcessor", "42043f99b7da453ca569e79d9aaec33d", "993f0442dab73c45a569e79d9aaec33d", {false, true, false}},
    {"IProcessContextRequirements",
     "2a654303ef764e3d95b5fe83730ef6d0",
     "0343652a76ef3d4e95b5fe83730ef6d0",
     {false, true, false}},
    {"IEditController", "dcd7bbe37742448da874aacc979c759e", "e3bbd7dc42778d44a874aacc979c759e", {false, false, true}},
    {"IMidiMapping", "df0ff9f749b74669b63ab7327adbf5e5", "f7f90fdfb7496946b63ab7327adbf5e5", {false, false, true}},
};

struct ClassCase {
    const char* name;
    const char* wordOrder;
    const char* comLayout;
};
// The order is that of the factory's class indices:
// TheFactoryReportsTheClassIdentifiersInThisLayout uses one index for both.
const ClassCase kClasses[] = {
    {"processor", "6386c323649c496aa53ada2d0230b83e", "23c386639c646a49a53ada2d0230b83e"},
    {"controller", "5767693bfb5240ceb7cd16996791b725", "3b69675752fbce40b7cd16996791b725"},
};

template <class Case>
const char* thisLayout(const Case& c) {
    // A template, because IdentifierCase and ClassCase are unrelated types that share only these
    // two member names.
    return kComLayout ? c.comLayout : c.wordOrder;
}
template <class Case>
const char* otherLayout(const Case& c) {
    // The layout that must be refused here, used for the negative half of the tests.
    return kComLayout ? c.wordOrder : c.comLayout;
}

template <class Case, size_t N>
const Case& named(const Case (&cases)[N], const char* name) {
    // A misspelt name fails the test but still returns a row, so callers always get a valid
    // reference. ADD_FAILURE is used because the fatal FAIL needs a function returning void.
    for (const Case& c : cases)
        if (std::strcmp(c.name, name) == 0) return c;
    ADD_FAILURE() << "no row " << name;
    return cases[0];
}

class PlatformValuesTest : public LoadedModuleTest {
protected:
    // An object of the class with these identifier bytes, asked for the interface with
    // those; null when the factory refuses.
    FUnknown* createFromBytes(const char* classHex, const char* interfaceHex, tresult* result) {
        const TUID cid = fromHex(classHex);
        const TUID iid = fromHex(interfaceHex);
        // A marker that is neither null nor an object, so a caller can tell the two refusals
        // apart: an unknown class stores null, while an unknown interface leaves the marker in
        // place. It must never be dereferenced, so callers look at the result first.
        void* obj = reinterpret_cast<void*>(0x1234);
        *result = factory_->vtbl->createInstance(factory_, iidBytes(cid), iidBytes(iid), &obj);
        return static_cast<FUnknown*>(obj);
    }
    // Asks for FUnknown, whose bytes are the same in both layouts, so only the class identifier
    // can decide the outcome.
    FUnknown* createFromBytes(const char* classHex, tresult* result) {
        return createFromBytes(classHex, thisLayout(named(kInterfaces, "FUnknown")), result);
    }
};

TEST_F(PlatformValuesTest, TheFactoryReportsTheClassIdentifiersInThisLayout) {
    for (int32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(kClasses[index].name);
        PClassInfo info{};
        ASSERT_EQ(factory_->vtbl->getClassInfo(factory_, index, &info), kResultOk);
        EXPECT_EQ(toHex(&info.cid), thisLayout(kClasses[index]));
    }
}

TEST_F(PlatformValuesTest, ClassesAreCreatedFromThisLayoutOnly) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        tresult result = 0;
        FUnknown* object = createFromBytes(thisLayout(c), &result);
        ASSERT_EQ(result, kResultOk);
        ASSERT_NE(object, nullptr);
        // The 0 shows that creation handed out exactly one reference, and it ends the object.
        EXPECT_EQ(object->vtbl->release(object), 0u);

        EXPECT_EQ(createFromBytes(otherLayout(c), &result), nullptr);
        EXPECT_EQ(result, kNoInterface);
    }
    tresult result = 0;
    // The class is right and only the interface is in the foreign layout. IComponent serves
    // because its two layouts differ; FUnknown would be found either way.
    FUnknown* object = createFromBytes(thisLayout(named(kClasses, "processor")),
                                       otherLayout(named(kInterfaces, "IComponent")), &result);
    EXPECT_EQ(result, kNoInterface);
    EXPECT_EQ(object, reinterpret_cast<FUnknown*>(0x1234));  // untouched, as for any refused interface
}

TEST_F(PlatformValuesTest, EachObjectAnswersItsInterfacesInThisLayoutOnly) {
    tresult result = 0;
    // The factory is borrowed from the fixture, so unlike the other two it is not released at the
    // end.
    FUnknown* objects[kAnswererCount] = {reinterpret_cast<FUnknown*>(factory_),
                                         createFromBytes(thisLayout(named(kClasses, "processor")), &result),
                                         createFromBytes(thisLayout(named(kClasses, "controller")), &result)};
    ASSERT_NE(objects[kProcessorObject], nullptr);
    ASSERT_NE(objects[kControllerObject], nullptr);
    const char* const objectNames[kAnswererCount] = {"factory", "processor", "controller"};

    for (const IdentifierCase& c : kInterfaces) {
        for (int o = 0; o < kAnswererCount; ++o) {
            SCOPED_TRACE(std::string(c.name) + " asked of the " + objectNames[o]);
            FUnknown* object = objects[o];
            const TUID native = fromHex(thisLayout(c));
            void* obj = nullptr;
            result = object->vtbl->queryInterface(object, iidBytes(native), &obj);
            EXPECT_EQ(result, c.answeredBy[o] ? kResultOk : kNoInterface);
            // The reference came from a successful query and is given back through the object that
            // was asked. The final releases expect 0, so a reference left over here would fail
            // them.
            if (obj) object->vtbl->release(object);

            // True for FUnknown alone, where the foreign bytes are the native ones and must be
            // answered.
            const bool sameInBoth = std::strcmp(c.wordOrder, c.comLayout) == 0;
            const TUID foreign = fromHex(otherLayout(c));
            obj = reinterpret_cast<void*>(0x1234);
            result = object->vtbl->queryInterface(object, iidBytes(foreign), &obj);
            // && binds before ?:, so both conditions must hold for kResultOk. The processor
            // answers IPluginBase, but the foreign bytes differ, so kNoInterface is expected.
            EXPECT_EQ(result, sameInBoth && c.answeredBy[o] ? kResultOk : kNoInterface);
            // Decided by the result and not by obj, which may still hold the marker after a
            // refusal.
            if (result == kResultOk) object->vtbl->release(object);
        }
    }
    EXPECT_EQ(objects[kProcessorObject]->vtbl->release(objects[kProcessorObject]), 0u);
    EXPECT_EQ(objects[kControllerObject]->vtbl->release(objects[kControllerObject]), 0u);
}

// The constant as compiled into this test beside the literal for each family. The literals are
// unsigned because values such as 0x80070057 do not fit a signed 32-bit integer.
struct CodeCase {
    const char* name;
    tresult code;
    uint32_t wordOrderSystems;
    uint32_t windows;
};
const CodeCase kCodes[] = {
    {"kResultOk", kResultOk, 0, 0},
    {"kResultFalse", kResultFalse, 1, 1},
    {"kInvalidArgument", kInvalidArgument, 2, 0x80070057},
    {"kNotImplemented", kNotImplemented, 3, 0x80004001},
    {"kNoInterface", kNoInterface, 0xFFFFFFFF /* -1 */, 0x80004002},
    {"kOutOfMemory", kOutOfMemory, 6, 0x8007000E},
};

// Codes are compared as hex, the form in which HRESULTs are known.
std::string hex32(uint32_t value) {
    // "0x", eight digits and the terminating zero make 11.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}
// The cast keeps the bits, so -1 prints as 0xffffffff, the form in the table.
std::string hex32(tresult code) { return hex32(static_cast<uint32_t>(code)); }

std::string expected(const char* name) {
    const CodeCase& c = named(kCodes, name);
    return hex32(kComLayout ? c.windows : c.wordOrderSystems);
}

TEST(PlatformValues, ResultCodesHaveThisSystemsValues) {
    for (const CodeCase& c : kCodes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex32(c.code), expected(c.name));
    }
}

// The test above checks the constants this executable was built with. Here the codes come back
// from the loaded module, so a module built with the other family's values would be caught.
TEST_F(PlatformValuesTest, RefusalsCrossTheBoundaryWithThisSystemsValues) {
    PClassInfo info;
    // With two classes at 0 and 1, index 2 is the first one out of range.
    EXPECT_EQ(hex32(factory_->vtbl->getClassInfo(factory_, 2, &info)), expected("kInvalidArgument"));
    EXPECT_EQ(hex32(factory_->vtbl->setHostContext(factory_, nullptr)), expected("kNotImplemented"));
    void* obj = nullptr;
    // An identifier that no row of kInterfaces holds.
    const TUID unknown = fromHex("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(hex32(factory_->vtbl->queryInterface(factory_, iidBytes(unknown), &obj)), expected("kNoInterface"));
}

}  // namespace
