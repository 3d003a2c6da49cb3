// The one static factory: vendor and the two classes; each class creates its own objects.
#include "factory.h"

#include <cstring>
#include <iterator>

#include "controller.h"
#include "data/ids.h"
#include "plugin.h"

namespace {

// 8-bit text: the text and one zero byte; the host's bytes after it stay as they were.
// Every text fits its field (checked below).
template <size_t N>
void writeText(char (&field)[N], const char* text) {
    // Copies strlen + 1 bytes and never looks at N, so the field's length is no limit at run time.
    std::memcpy(field, text, std::strlen(text) + 1);
}
template <size_t N>
void writeEmpty(char (&field)[N]) {
    field[0] = 0;
}
// The reference keeps the array type, so sizeof field covers all 64 units and the whole field is
// overwritten, unlike in writeText. The source must therefore hold 64 units, however short its
// text.
void writeWhole(TChar (&field)[64], const Text64W& text) { std::memcpy(field, text.units, sizeof field); }

// One row per class, holding pointers only: what they point to must live as long as the table.
struct ClassTexts {
    const TUID* cid;
    const char* category;
    const char* name;
    const Text64W* nameW;
    uint32_t classFlags;
    const char* subCategories;
    tresult (*create)(const char* iid, void** obj);
};

// A row's position is the index a host passes to the class info calls: 0 is the processor, 1 the
// controller.
const ClassTexts kClasses[] = {
    {&dataPluginCID, dataCategoryProcessor, dataProductName, &dataProductNameW, kClassFlagDistributable,
     dataSubCategories, pluginCreate},
    {&dataControllerCID, dataCategoryController, dataVST3ControllerName, &dataVST3ControllerNameW, 0, "",
     controllerCreate},
};
// Taken from the table, so a new row is counted and becomes reachable by index without another
// edit.
constexpr int32_t kClassCount = static_cast<int32_t>(std::size(kClasses));

// For a char array sizeof includes the terminating zero, so a 64-byte field admits at most 63
// characters. The data must stay arrays: for a pointer, sizeof would ignore the text's length.
static_assert(sizeof dataVendor <= sizeof PFactoryInfo::vendor);
static_assert(sizeof dataVendorUrl <= sizeof PFactoryInfo::url);
static_assert(sizeof dataVendorEmail <= sizeof PFactoryInfo::email);
static_assert(sizeof dataVST3SDKVersion <= sizeof PClassInfo2::sdkVersion);
static_assert(sizeof dataVST3ControllerName <= sizeof PClassInfo::name);
static_assert(sizeof dataCategoryController <= sizeof PClassInfo::category);
static_assert(sizeof dataSubCategories <= sizeof PClassInfo2::subCategories);

// A template because the three info structs are unrelated types that share these member names. The
// name is left to the callers, as PClassInfoW holds it in 16-bit units.
template <class Info>
void writeCommon(Info* info, const ClassTexts& c) {
    std::memcpy(&info->cid, c.cid, sizeof info->cid);
    info->cardinality = kManyInstances;
    writeText(info->category, c.category);
}

}  // namespace

tresult factoryQueryInterface(IPluginFactory3* self, const char* iid, void** obj) {
    if (!iid || !obj) return kInvalidArgument;
    // One pointer serves all four interfaces because each later one only appends slots to the
    // table of the one before.
    if (tuidEquals(iid, Steinberg_FUnknown_iid) || tuidEquals(iid, Steinberg_IPluginFactory_iid) ||
        tuidEquals(iid, Steinberg_IPluginFactory2_iid) || tuidEquals(iid, Steinberg_IPluginFactory3_iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Static: never counted, never freed.
uint32_t factoryAddRef(IPluginFactory3*) { return 1; }
uint32_t factoryRelease(IPluginFactory3*) { return 1; }

tresult factoryGetFactoryInfo(IPluginFactory3*, PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    writeText(info->vendor, dataVendor);
    writeText(info->url, dataVendorUrl);
    writeText(info->email, dataVendorEmail);
    info->flags = kFactoryFlagUnicode;
    return kResultOk;
}

int32_t factoryCountClasses(IPluginFactory3*) { return kClassCount; }

tresult factoryGetClassInfo(IPluginFactory3*, int32_t index, PClassInfo* info) {
    // Tested before the table is read: with two classes, -1 and 2 are both refused and info stays
    // untouched.
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    writeCommon(info, kClasses[index]);
    writeText(info->name, kClasses[index].name);
    return kResultOk;
}

tresult factoryGetClassInfo2(IPluginFactory3*, int32_t index, PClassInfo2* info) {
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    const ClassTexts& c = kClasses[index];
    writeCommon(info, c);
    writeText(info->name, c.name);
    info->classFlags = c.classFlags;
    writeText(info->subCategories, c.subCategories);
    writeEmpty(info->vendor);
    writeText(info->version, dataProductVersion);
    writeText(info->sdkVersion, dataVST3SDKVersion);
    return kResultOk;
}

tresult factoryGetClassInfoUnicode(IPluginFactory3*, int32_t index, PClassInfoW* info) {
    if (index < 0 || index >= kClassCount || !info) return kInvalidArgument;
    const ClassTexts& c = kClasses[index];
    writeCommon(info, c);
    writeWhole(info->name, *c.nameW);
    info->classFlags = c.classFlags;
    writeText(info->subCategories, c.subCategories);
    info->vendor[0] = 0;
    writeWhole(info->version, dataProductVersionW);
    writeWhole(info->sdkVersion, dataVST3SDKVersionW);
    return kResultOk;
}

// The class is recognised before the interface, and the interface before anything is
// allocated (in each class's create).
tresult factoryCreateInstance(IPluginFactory3*, const char* cid, const char* iid, void** obj) {
    if (!cid || !iid || !obj) return kInvalidArgument;
    // A match ends the search and hands back create's own result, so a kOutOfMemory from
    // controllerCreate reaches the host unchanged.
    for (const ClassTexts& c : kClasses)
        if (tuidEquals(cid, *c.cid)) return c.create(iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

// The context is neither stored nor referenced, so there is nothing to give back later.
tresult factorySetHostContext(IPluginFactory3*, FUnknown*) { return kNotImplemented; }

// Hosts call by slot position, so the order is binary interface: getClassInfo2 follows
// createInstance because IPluginFactory2 extends IPluginFactory.
const IPluginFactory3Vtbl factoryVtbl = {
    {factoryQueryInterface, factoryAddRef, factoryRelease},
    factoryGetFactoryInfo,
    factoryCountClasses,
    factoryGetClassInfo,
    factoryCreateInstance,
    factoryGetClassInfo2,
    factoryGetClassInfoUnicode,
    factorySetHostContext,
};

IPluginFactory3 factory = {&factoryVtbl};
