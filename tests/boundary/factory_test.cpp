// The factory as a host sees it: vendor and class texts, creation and interface lookup.
#include <cstring>
#include <iterator>
#include <string>

#include "data/version.h"
#include "host_objects.h"
#include "loaded_module.h"

namespace {

// Calls the factory through its C function table as a host would, and checks the texts, class
// records, created objects and reference counts that come back. Output records are filled with a
// known byte before a call, so a byte left alone can be told from one written as zero. The case
// tables give the expected answers, and the tests walk them with the create, query and release
// helpers of LoadedModuleTest. Since release returns the count that remains, a test that ends its
// object's life expects 0 from its last release.
constexpr uint8_t kPattern = 0xA5;

// The fill overwrites the whole object representation, so Record must be a plain data struct
// without a constructor's work or virtual functions to lose.
template <class Record>
Record patterned() {
    Record r;
    std::memset(&r, kPattern, sizeof r);
    return r;
}

// An 8-bit field holds text, one zero byte, then the host's bytes untouched.
template <size_t N>
void expectText(const char (&field)[N], const std::string& text) {
    SCOPED_TRACE(text);
    // A text of N characters would leave no room for its zero byte, so this stops the helper
    // before field[text.size()] could be read past the end.
    ASSERT_LT(text.size(), N);
    EXPECT_EQ(std::string(field, text.size()), text);
    EXPECT_EQ(field[text.size()], 0);
    // The cast matters where char is signed: the byte 0xA5 would read as -91 and never equal 165.
    for (size_t i = text.size() + 1; i < N; ++i) ASSERT_EQ(static_cast<uint8_t>(field[i]), kPattern) << i;
}

// A UTF-16 field from a whole array: text, then zero units to the end.
void expectWholeW(const TChar (&field)[64], const std::u16string& text) {
    // Reads text.size() units unchecked, so callers must pass at most 64.
    EXPECT_EQ(std::u16string(field, text.size()), text);
    for (size_t i = text.size(); i < 64; ++i) ASSERT_EQ(field[i], 0) << i;
}

const TUID kProcessorCid = makeTuid(0x6386C323, 0x649C496A, 0xA53ADA2D, 0x0230B83E);
// LoadedController::createController spells out the same four words, so the two must change
// together.
const TUID kControllerCid = makeTuid(0x5767693B, 0xFB5240CE, 0xB7CD1699, 0x6791B725);

using FactoryTest = LoadedModuleTest;

TEST_F(FactoryTest, ReportsTheVendorAndLeavesTheBytesAfterEachText) {
    auto info = patterned<PFactoryInfo>();
    ASSERT_EQ(factory_->vtbl->getFactoryInfo(factory_, &info), kResultOk);
    expectText(info.vendor, "Sarovent");
    EXPECT_GT(std::strlen(info.url), 0u);
    EXPECT_GT(std::strlen(info.email), 0u);
    EXPECT_NE(std::strchr(info.email, '@'), nullptr);
    for (size_t i = std::strlen(info.url) + 1; i < sizeof info.url; ++i)
        ASSERT_EQ(static_cast<uint8_t>(info.url[i]), kPattern);
    // An exact match, so the other flag bits must be clear. Bit 16 is the one the moduleinfo test
    // compares with "Unicode"; 1 and 8 are the discardable flags there.
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(factory_->vtbl->countClasses(factory_), 2);
}

// The expected description of one class, shared by the three record kinds; name and nameW hold the
// same text for the 8-bit and UTF-16 records.
struct ClassCase {
    const TUID* cid;
    const char* category;
    const char* name;
    const char16_t* nameW;
    uint32_t classFlags;
    const char* subCategories;
};
// A row's position is the index passed to the factory, so the rows must stay in its class order:
// processor 0, controller 1.
const ClassCase kClassCases[] = {
    {&kProcessorCid, "Audio Module Class", "Corvantine phaser example", u"Corvantine phaser example", 1,
     "Fx|Modulation"},
    {&kControllerCid, "Component Controller Class", "Corvantine phaser example Controller",
     u"Corvantine phaser example Controller", 0, ""},
};

// The fields every kind of class record starts with.
template <class Info>
void expectCommonFields(const Info& info, const ClassCase& c) {
    // Compares the raw 16 bytes, so the identifier must also be in the byte layout makeTuid
    // produces for this system.
    EXPECT_EQ(std::memcmp(&info.cid, c.cid, 16), 0);
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    expectText(info.category, c.category);
}

TEST_F(FactoryTest, DescribesBothClassesInEachRecordKind) {
    // The version is ASCII: each of its bytes is one UTF-16 unit.
    const std::u16string versionW(std::begin(dataProductVersion), std::end(dataProductVersion) - 1);
    for (int32_t index = 0; index < 2; ++index) {
        const ClassCase& c = kClassCases[index];
        SCOPED_TRACE(c.name);

        auto info = patterned<PClassInfo>();
        ASSERT_EQ(factory_->vtbl->getClassInfo(factory_, index, &info), kResultOk);
        expectCommonFields(info, c);
        expectText(info.name, c.name);

        auto info2 = patterned<PClassInfo2>();
        ASSERT_EQ(factory_->vtbl->getClassInfo2(factory_, index, &info2), kResultOk);
        expectCommonFields(info2, c);
        expectText(info2.name, c.name);
        EXPECT_EQ(info2.classFlags, c.classFlags);
        expectText(info2.subCategories, c.subCategories);
        // The class leaves its vendor empty: one zero byte, then the pattern. The name shown to
        // users comes from the factory's own vendor.
        expectText(info2.vendor, "");
        expectText(info2.version, dataProductVersion);
        // The 8-bit record carries a longer SDK text than the UTF-16 record below, so the two are
        // pinned by separate literals.
        expectText(info2.sdkVersion, "VST VST 3.7.12 | Kalto");

        auto infoW = patterned<PClassInfoW>();
        ASSERT_EQ(factory_->vtbl->getClassInfoUnicode(factory_, index, &infoW), kResultOk);
        expectCommonFields(infoW, c);
        expectWholeW(infoW.name, c.nameW);
        EXPECT_EQ(infoW.classFlags, c.classFlags);
        expectText(infoW.subCategories, c.subCategories);
        EXPECT_EQ(infoW.vendor[0], 0);
        // Unlike name and version, the empty vendor is only terminated, not cleared to the end.
        // The next unit keeps two pattern bytes, 0xA5 << 8 | 0xA5 = 0xA5A5.
        EXPECT_EQ(infoW.vendor[1], static_cast<TChar>(kPattern << 8 | kPattern));
        expectWholeW(infoW.version, versionW);
        expectWholeW(infoW.sdkVersion, u"VST 3.7.12");
    }
}

TEST_F(FactoryTest, RefusesClassIndicesOutsideTheRegistryAndWritesNothing) {
    // 2 is the first index past the end, and the others are negative or extreme. A check for index
    // >= 2 alone would let -1 and the smallest int32_t through.
    for (int32_t index : {2, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
        SCOPED_TRACE(index);
        auto info = patterned<PClassInfo>();
        auto info2 = patterned<PClassInfo2>();
        auto infoW = patterned<PClassInfoW>();
        EXPECT_EQ(factory_->vtbl->getClassInfo(factory_, index, &info), kInvalidArgument);
        EXPECT_EQ(factory_->vtbl->getClassInfo2(factory_, index, &info2), kInvalidArgument);
        EXPECT_EQ(factory_->vtbl->getClassInfoUnicode(factory_, index, &infoW), kInvalidArgument);
        const auto untouched = [](const void* p, size_t n) {
            for (size_t i = 0; i < n; ++i)
                if (static_cast<const uint8_t*>(p)[i] != kPattern) return false;
            return true;
        };
        EXPECT_TRUE(untouched(&info, sizeof info));
        EXPECT_TRUE(untouched(&info2, sizeof info2));
        EXPECT_TRUE(untouched(&infoW, sizeof infoW));
    }
}

// Which member of the new record createInstance hands out, in pointer widths; -1 refused.
struct CreateCase {
    const char* label;
    const TUID* cid;
    // Held by value, while cid is a pointer to one of the constants above.
    TUID iid;
    int member;
};
const TUID kUnknownCid = makeTuid(0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
// The controller refuses IMidiMapping here although kControllerQueries finds it in slot 1: that
// interface is reached by queryInterface after creation, not by asking for it at creation.
const CreateCase kCreateCases[] = {
    {"processor FUnknown", &kProcessorCid, Steinberg_FUnknown_iid, 0},
    {"processor IPluginBase", &kProcessorCid, Steinberg_IPluginBase_iid, 0},
    {"processor IComponent", &kProcessorCid, Steinberg_Vst_IComponent_iid, 0},
    {"processor IAudioProcessor", &kProcessorCid, Steinberg_Vst_IAudioProcessor_iid, 1},
    {"processor IProcessContextRequirements", &kProcessorCid, Steinberg_Vst_IProcessContextRequirements_iid, 2},
    {"processor IEditController", &kProcessorCid, Steinberg_Vst_IEditController_iid, -1},
    {"processor IMidiMapping", &kProcessorCid, Steinberg_Vst_IMidiMapping_iid, -1},
    {"processor IPluginFactory", &kProcessorCid, Steinberg_IPluginFactory_iid, -1},
    {"controller FUnknown", &kControllerCid, Steinberg_FUnknown_iid, 0},
    {"controller IPluginBase", &kControllerCid, Steinberg_IPluginBase_iid, 0},
    {"controller IEditController", &kControllerCid, Steinberg_Vst_IEditController_iid, 0},
    {"controller IMidiMapping", &kControllerCid, Steinberg_Vst_IMidiMapping_iid, -1},
    {"controller IComponent", &kControllerCid, Steinberg_Vst_IComponent_iid, -1},
};

TEST_F(FactoryTest, CreatesEachClassForTheInterfacesItHandsOutAtCreation) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.label);
        // A recognisable non-null value, never dereferenced. It shows that refusing an interface
        // of a known class leaves the caller's pointer as it was.
        void* sentinel = reinterpret_cast<void*>(0x1234);
        void* obj = sentinel;
        const tresult result = factory_->vtbl->createInstance(factory_, iidBytes(*c.cid), iidBytes(c.iid), &obj);
        if (c.member < 0) {
            EXPECT_EQ(result, kNoInterface);
            EXPECT_EQ(obj, sentinel);
            continue;
        }
        ASSERT_EQ(result, kResultOk);
        // The record's address is its FUnknown; the handed-out pointer lies c.member slots in.
        auto* identity = query<FUnknown>(obj, Steinberg_FUnknown_iid);
        // For IAudioProcessor, member 1, the distance is 8 bytes where pointers are 8 bytes wide.
        EXPECT_EQ(static_cast<char*>(obj) - reinterpret_cast<char*>(identity),
                  static_cast<ptrdiff_t>(c.member * sizeof(void*)));
        // Creation gives a count of 1 and the query raised it to 2, so the first release leaves 1
        // and the second ends the object.
        EXPECT_EQ(release(identity), 1u);
        EXPECT_EQ(release(obj), 0u);
    }
}

TEST_F(FactoryTest, AnUnknownClassGivesNullAndNoInterface) {
    void* obj = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(factory_->vtbl->createInstance(factory_, iidBytes(kUnknownCid), iidBytes(Steinberg_FUnknown_iid), &obj),
              kNoInterface);
    // An unknown class clears the pointer, unlike a refused interface of a known class, which
    // leaves it alone, though both return kNoInterface.
    EXPECT_EQ(obj, nullptr);
}

TEST_F(FactoryTest, AnswersItsOwnInterfacesAndIsNeverCounted) {
    for (const TUID& iid : {Steinberg_FUnknown_iid, Steinberg_IPluginFactory_iid, Steinberg_IPluginFactory2_iid,
                            Steinberg_IPluginFactory3_iid}) {
        void* obj = nullptr;
        EXPECT_EQ(factory_->vtbl->queryInterface(factory_, iidBytes(iid), &obj), kResultOk);
        // The four interfaces share one pointer, so a single function table has to serve them.
        EXPECT_EQ(obj, factory_);
    }
    // Starts non-null so that the null expected below must have been written by the call.
    void* obj = factory_;
    EXPECT_EQ(factory_->vtbl->queryInterface(factory_, iidBytes(Steinberg_Vst_IComponent_iid), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(factory_->vtbl->addRef(factory_), 1u);
        EXPECT_EQ(factory_->vtbl->release(factory_), 1u);
    }
    // A release with no matching addRef still answers 1, so a host that releases too often cannot
    // end the factory.
    EXPECT_EQ(factory_->vtbl->release(factory_), 1u);
    EXPECT_EQ(factory_->vtbl->setHostContext(factory_, nullptr), kNotImplemented);
    HostContext context;
    EXPECT_EQ(factory_->vtbl->setHostContext(factory_, context.unknown()), kNotImplemented);
    // The offered context is refused without a single call on it, not even to take a reference.
    EXPECT_EQ(context.calls, 0);
}

// What queryInterface answers through every interface of each object, in slots from the
// record's start; -1 refused.
struct QueryCase {
    const char* label;
    TUID iid;
    int member;
};
// The refused rows include interfaces of the controller, the factory and a stream, so a query that
// accepts too much shows up.
const QueryCase kProcessorQueries[] = {
    {"FUnknown", Steinberg_FUnknown_iid, 0},
    {"IPluginBase", Steinberg_IPluginBase_iid, 0},
    {"IComponent", Steinberg_Vst_IComponent_iid, 0},
    {"IAudioProcessor", Steinberg_Vst_IAudioProcessor_iid, 1},
    {"IProcessContextRequirements", Steinberg_Vst_IProcessContextRequirements_iid, 2},
    {"IEditController", Steinberg_Vst_IEditController_iid, -1},
    {"IMidiMapping", Steinberg_Vst_IMidiMapping_iid, -1},
    {"IPluginFactory", Steinberg_IPluginFactory_iid, -1},
    {"IBStream", Steinberg_IBStream_iid, -1},
};
const QueryCase kControllerQueries[] = {
    {"FUnknown", Steinberg_FUnknown_iid, 0},
    {"IPluginBase", Steinberg_IPluginBase_iid, 0},
    {"IEditController", Steinberg_Vst_IEditController_iid, 0},
    {"IMidiMapping", Steinberg_Vst_IMidiMapping_iid, 1},
    {"IComponent", Steinberg_Vst_IComponent_iid, -1},
    {"IAudioProcessor", Steinberg_Vst_IAudioProcessor_iid, -1},
    {"IPluginFactory3", Steinberg_IPluginFactory3_iid, -1},
};

// object must arrive with a count of exactly 1, because the expected counts below are fixed
// numbers, and it leaves with 1 again. interfaces is how many function table pointers the record
// starts with.
template <size_t N>
void checkQueries(FUnknown* object, int interfaces, const QueryCase (&cases)[N]) {
    for (int through = 0; through < interfaces; ++through) {
        // An interface pointer is the address of a slot holding a function table pointer, so
        // stepping by whole pointers gives the next interface: through = 2 is two slots past
        // object.
        auto* iface = reinterpret_cast<FUnknown*>(reinterpret_cast<void**>(object) + through);
        for (const QueryCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + " through interface " + std::to_string(through));
            void* obj = reinterpret_cast<void*>(0x1234);
            const tresult result = iface->vtbl->queryInterface(iface, iidBytes(c.iid), &obj);
            if (c.member < 0) {
                EXPECT_EQ(result, kNoInterface);
                EXPECT_EQ(obj, nullptr);
                EXPECT_EQ(iface->vtbl->addRef(iface), 2u);  // count untouched by the refusal
                EXPECT_EQ(iface->vtbl->release(iface), 1u);
            } else {
                ASSERT_EQ(result, kResultOk);
                // Measured from object, not from iface: asking slot 2 for IComponent must lead
                // back to slot 0.
                EXPECT_EQ(obj, reinterpret_cast<void**>(object) + c.member);
                // The successful query raised the count to 2. Dropping that reference through
                // iface rather than obj also shows that the slots share one count.
                EXPECT_EQ(iface->vtbl->release(iface), 1u);
            }
        }
    }
}

TEST_F(FactoryTest, ProcessorAnswersItsInterfacesThroughEachOfThem) {
    auto* processor = create<FUnknown>(kProcessorCid, Steinberg_FUnknown_iid);
    checkQueries(processor, 3, kProcessorQueries);
    EXPECT_EQ(release(processor), 0u);
}

TEST_F(FactoryTest, ControllerAnswersItsInterfacesThroughEachOfThem) {
    auto* controller = create<FUnknown>(kControllerCid, Steinberg_FUnknown_iid);
    checkQueries(controller, 2, kControllerQueries);
    EXPECT_EQ(release(controller), 0u);
}

TEST_F(FactoryTest, OneCountServesEveryInterfaceOfAnObject) {
    auto* component = create<IComponent>(kProcessorCid, Steinberg_Vst_IComponent_iid);
    auto* processor = query<IAudioProcessor>(component, Steinberg_Vst_IAudioProcessor_iid);
    auto* requirements = query<IProcessContextRequirements>(component, Steinberg_Vst_IProcessContextRequirements_iid);
    // Creation counts 1 and the two queries make it 3, so this is the fourth reference. The
    // releases then go through different interfaces and still count down in one line to 0.
    EXPECT_EQ(requirements->vtbl->addRef(requirements), 4u);
    EXPECT_EQ(processor->vtbl->release(processor), 3u);
    EXPECT_EQ(requirements->vtbl->release(requirements), 2u);
    EXPECT_EQ(requirements->vtbl->release(requirements), 1u);
    EXPECT_EQ(component->vtbl->release(component), 0u);

    auto* controller = create<IEditController>(kControllerCid, Steinberg_Vst_IEditController_iid);
    auto* mapping = query<IMidiMapping>(controller, Steinberg_Vst_IMidiMapping_iid);
    // One from creation, one from the query and one from this call make 3.
    EXPECT_EQ(mapping->vtbl->addRef(mapping), 3u);
    EXPECT_EQ(mapping->vtbl->release(mapping), 2u);
    EXPECT_EQ(mapping->vtbl->release(mapping), 1u);
    EXPECT_EQ(controller->vtbl->release(controller), 0u);
}

TEST_F(FactoryTest, ObjectsAreIndependentOfEachOther) {
    auto* first = create<FUnknown>(kProcessorCid, Steinberg_FUnknown_iid);
    auto* second = create<FUnknown>(kProcessorCid, Steinberg_FUnknown_iid);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->vtbl->addRef(first), 2u);
    // first stands at 2 here, so reaching 0 shows that second has a count of its own; first then
    // still needs two releases.
    EXPECT_EQ(release(second), 0u);
    EXPECT_EQ(release(first), 1u);
    EXPECT_EQ(release(first), 0u);
}

}  // namespace
