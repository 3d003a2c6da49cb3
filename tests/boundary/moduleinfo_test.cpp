// The bundle's moduleinfo.json says what a host reads from the factory.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "data/version.h"
#include "json_reader.h"
#include "loaded_module.h"
#include "plugin_instance.h"
#include "utf16_text.h"

namespace {

// The 32 hex digits of a moduleinfo CID read back as an identifier in this system's layout.
TUID tuidFromHex(const std::string& hex) {
    uint32_t words[4] = {};
    for (int w = 0; w < 4 && hex.size() == 32; ++w)
        words[w] = static_cast<uint32_t>(std::stoul(hex.substr(8 * w, 8), nullptr, 16));
    return makeTuid(words[0], words[1], words[2], words[3]);
}

using ModuleInfoTest = LoadedModuleTest;

// This build's bundle holds the file; the release bundle ships that one file beside every
// system's module, so a Mac module under test is held to it too.
TEST_F(ModuleInfoTest, AgreesWithTheFactory) {
    std::ifstream file(std::string(builtBundle()) + "/Contents/Resources/moduleinfo.json");
    ASSERT_TRUE(file) << "no moduleinfo.json in the bundle";
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    JsonValue info;
    ASSERT_TRUE(JsonReader(text).parse(&info)) << text;

    PFactoryInfo factoryInfo{};
    ASSERT_EQ(factory_->vtbl->getFactoryInfo(factory_, &factoryInfo), kResultOk);
    EXPECT_EQ(info["Name"].text, "mireline");
    EXPECT_EQ(info["Version"].text, dataProductVersion);
    EXPECT_EQ(info["Factory Info"]["Vendor"].text, factoryInfo.vendor);
    EXPECT_EQ(info["Factory Info"]["URL"].text, factoryInfo.url);
    EXPECT_EQ(info["Factory Info"]["E-Mail"].text, factoryInfo.email);
    EXPECT_EQ(info["Factory Info"]["Flags"]["Unicode"].boolean, (factoryInfo.flags & 16) != 0);
    EXPECT_EQ(info["Factory Info"]["Flags"]["Classes Discardable"].boolean, (factoryInfo.flags & 1) != 0);
    EXPECT_EQ(info["Factory Info"]["Flags"]["Component Non Discardable"].boolean, (factoryInfo.flags & 8) != 0);

    const JsonValue& classes = info["Classes"];
    ASSERT_EQ(classes.items.size(), static_cast<size_t>(factory_->vtbl->countClasses(factory_)));
    for (int32_t i = 0; i < static_cast<int32_t>(classes.items.size()); ++i) {
        SCOPED_TRACE(i);
        PClassInfoW w{};
        PClassInfo2 c{};
        ASSERT_EQ(factory_->vtbl->getClassInfoUnicode(factory_, i, &w), kResultOk);
        ASSERT_EQ(factory_->vtbl->getClassInfo2(factory_, i, &c), kResultOk);
        const JsonValue& entry = classes.items[static_cast<size_t>(i)];
        ASSERT_EQ(entry["CID"].text.size(), 32u);
        EXPECT_TRUE(tuidEquals(w.cid.bytes, tuidFromHex(entry["CID"].text))) << entry["CID"].text;
        EXPECT_EQ(entry["Category"].text, w.category);
        EXPECT_EQ(entry["Name"].text, utf16ToUtf8(w.name, 64));
        EXPECT_EQ(entry["Name"].text, c.name);
        // A host shows the factory's vendor for a class that leaves its own empty, and
        // validators compare the file with that.
        const std::string classVendor = utf16ToUtf8(w.vendor, 64);
        EXPECT_EQ(entry["Vendor"].text, classVendor.empty() ? std::string(factoryInfo.vendor) : classVendor);
        EXPECT_FALSE(entry["Vendor"].text.empty());
        EXPECT_EQ(entry["Version"].text, utf16ToUtf8(w.version, 64));
        EXPECT_EQ(entry["SDKVersion"].text, utf16ToUtf8(w.sdkVersion, 64));
        std::string joined;
        for (const JsonValue& sub : entry["Sub Categories"].items) joined += (joined.empty() ? "" : "|") + sub.text;
        EXPECT_EQ(joined, c.subCategories);
        EXPECT_EQ(entry["Class Flags"].number, w.classFlags);
        EXPECT_EQ(entry["Cardinality"].number, w.cardinality);
    }
}

}  // namespace
