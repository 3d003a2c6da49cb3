// The factory presets' VST 3 files as a host meets them: each read back by the project's
// host gives its table values to the loaded plug-in, and a damaged or foreign file is
// refused with a reason and the plug-in left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "data/presets.h"
#include "module_loader.h"
#include "plugin_instance.h"
#include "preset_file.h"
#include "preset_state.h"

namespace fs = std::filesystem;

namespace {

// Loads the module once for the whole suite and gives each test its own plug-in instances from the
// shared factory. Those instances are locals of the tests, so they are gone before the suite
// leaves and deletes the module.
class Vst3PresetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        // The static pointer takes ownership here, and TearDownTestSuite gives it up with delete,
        // after the exit that balances enter.
        module_ = LoadedModule::open(MIRELINE_BUNDLE, &error).release();
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_TRUE(module_->enter());
    }
    static void TearDownTestSuite() {
        module_->exit();
        delete module_;
    }
    std::unique_ptr<PluginInstance> plugin() {
        std::string error;
        auto instance = PluginInstance::create(module_->factory(), &error);
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }
    // Where a host looks for the plug-in's presets: the vendor's and the class's folder.
    static fs::path folder() {
        PFactoryInfo info{};
        module_->factory()->vtbl->getFactoryInfo(module_->factory(), &info);
        std::string error;
        const auto instance = PluginInstance::create(module_->factory(), &error);
        // The vendor field is a fixed-size array, so strnlen bounds the read even if no terminator
        // fits. Vendor and class name come from the loaded plug-in itself, so a folder installed
        // under other names is not found.
        return fs::path(MIRELINE_VST3_PRESETS) / std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor)) /
               instance->className();
    }
    static fs::path fileOf(const FactoryPreset& preset) { return folder() / (std::string(preset.name) + ".vstpreset"); }
    static std::vector<uint8_t> bytesOf(const fs::path& path) {
        std::vector<uint8_t> bytes(fs::file_size(path));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        return bytes;
    }

    static LoadedModule* module_;
};
LoadedModule* Vst3PresetTest::module_ = nullptr;

// The folder as hosts search it holds the vendor's folder, the plug-in's in it, and there
// one file per preset.
TEST_F(Vst3PresetTest, TheFolderHoldsOneFilePerFactoryPreset) {
    // Comparing whole sets catches a missing file as well as an extra one. Paths are taken
    // relative to the plug-in's folder, so a file lying elsewhere in the tree shows up with its
    // "../" and fails too.
    std::set<std::string> expected, found;
    for (const FactoryPreset& preset : kFactoryPresets) expected.insert(std::string(preset.name) + ".vstpreset");
    for (const auto& entry : fs::recursive_directory_iterator(MIRELINE_VST3_PRESETS))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), folder()).string());
    EXPECT_EQ(found, expected);
    // The names above come from the plug-in, so this line pins them to fixed text. A renamed
    // vendor or class would otherwise only show as misplaced files.
    EXPECT_EQ(fs::relative(folder(), MIRELINE_VST3_PRESETS), fs::path("Sarovent/Corvantine phaser example"));
}

TEST_F(Vst3PresetTest, EachFileGivesThePluginItsPresetsValues) {
    for (const FactoryPreset& factoryPreset : kFactoryPresets) {
        SCOPED_TRACE(factoryPreset.name);
        VstPreset preset;
        std::string error;
        ASSERT_TRUE(readVstPresetFile(fileOf(factoryPreset), &preset, &error)) << error;
        auto instance = plugin();
        EXPECT_EQ(preset.classId, instance->classId());
        EXPECT_NE(preset.info.find("value=\"" + std::string(factoryPreset.name) + "\""), std::string::npos)
            << preset.info;
        ASSERT_TRUE(instance->loadPreset(preset, &error)) << error;
        // The processor holds the table's values bit for bit, the controller shows them.
        std::vector<uint8_t> state;
        ASSERT_TRUE(instance->saveState(&state));
        EXPECT_EQ(state, factoryPresetState(factoryPreset));
        for (const ParameterDescription& p : instance->parameters()) {
            // The identifier is turned into a position and that into an index into the table's
            // values, so the check does not depend on the order in which the plug-in lists its
            // parameters.
            const double wanted = factoryPreset.values[paramDataIndexAt(paramPositionById(p.id))];
            // The tolerance allows for rounding on the way through normalized values. It grows
            // with the value, about 0.001 at 1000, and the fixed 1e-9 keeps it above zero when the
            // wanted value is 0.
            EXPECT_NEAR(instance->plainFromNormalized(p.id, instance->controllerValue(p.id)), wanted,
                        1e-6 * wanted + 1e-9)
                << p.title;
        }
    }
}

// One change to a good file and whether our reader or the plug-in refuses it.
struct DamageCase {
    const char* label;
    std::function<void(std::vector<uint8_t>*)> damage;
    const char* reason;  // part of the reader's or loadPreset's message
};

// Writes the lowest count bytes of value, least significant first, whatever the CPU's byte order:
// 2 in four bytes becomes 02 00 00 00. It never grows the vector, so at + count must lie within
// it.
void putLittle(std::vector<uint8_t>* bytes, size_t at, uint64_t value, int count) {
    for (int b = 0; b < count; ++b) (*bytes)[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
}
// The cast to unsigned keeps the two's complement bits, so -8 is stored as F8 followed by seven FF
// bytes.
void put64(std::vector<uint8_t>* bytes, size_t at, int64_t value) {
    putLittle(bytes, at, static_cast<uint64_t>(value), 8);
}
void put32(std::vector<uint8_t>* bytes, size_t at, int32_t value) {
    putLittle(bytes, at, static_cast<uint32_t>(value), 4);
}
// Reads the chunk list's offset from the header's last field. The header is 48 bytes: a four-byte
// mark, the version at 4, the 32-digit class identifier at 8 and this offset at 40. The vector
// must hold at least those 48 bytes.
int64_t listOffsetOf(const std::vector<uint8_t>& bytes) {
    int64_t value = 0;
    for (int b = 0; b < 8; ++b) value |= static_cast<int64_t>(bytes[40 + static_cast<size_t>(b)]) << (8 * b);
    return value;
}
// The first chunk list entry, which the writer gives to the processor's state.
size_t firstEntry(const std::vector<uint8_t>& bytes) { return static_cast<size_t>(listOffsetOf(bytes)) + 8; }

TEST_F(Vst3PresetTest, ADamagedOrForeignFileIsRefusedAndChangesNothing) {
    // A preset that was partly applied before the refusal only shows in the comparison below if
    // its values differ from those of a fresh instance.
    const FactoryPreset& good = kFactoryPresets[1];
    const std::vector<uint8_t> original = bytesOf(fileOf(good));
    // The positions follow the file's layout. The list starts with 'List' and a four-byte count,
    // and its 20-byte entries follow: identifier at 0, offset at 4, size at 12. So firstEntry + 20
    // is the second entry's identifier. The processor's state starts right behind the header, at
    // byte 48. A size of INT64_MAX would overflow if a check simply added the chunk's offset to
    // it, which is what that case probes.
    const DamageCase cases[] = {
        {"an empty file", [](auto* b) { b->clear(); }, "too short"},
        {"a header cut short", [](auto* b) { b->resize(47); }, "too short"},
        {"another format", [](auto* b) { std::memcpy(b->data(), "RIFF", 4); }, "not a VST 3 preset"},
        {"format version 2", [](auto* b) { put32(b, 4, 2); }, "version 2"},
        {"a class identifier with a non-hex digit", [](auto* b) { (*b)[20] = 'G'; }, "not 32 hex digits"},
        {"another plug-in's class", [](auto* b) { std::memcpy(b->data() + 8, "0123456789ABCDEF0123456789ABCDEF", 32); },
         "another plug-in"},
        {"the list's offset beyond the file", [](auto* b) { put64(b, 40, static_cast<int64_t>(b->size())); },
         "outside"},
        {"the list's offset inside the header", [](auto* b) { put64(b, 40, 20); }, "outside"},
        {"the list's offset negative", [](auto* b) { put64(b, 40, -8); }, "outside"},
        {"the list's offset at the end of 64 bits", [](auto* b) { put64(b, 40, INT64_MAX); }, "outside"},
        {"no 'List' where the offset points", [](auto* b) { (*b)[static_cast<size_t>(listOffsetOf(*b))] = 'X'; },
         "no chunk list"},
        {"a count beyond the entries", [](auto* b) { put32(b, static_cast<size_t>(listOffsetOf(*b)) + 4, 3); },
         "more than"},
        {"a negative count", [](auto* b) { put32(b, static_cast<size_t>(listOffsetOf(*b)) + 4, -1); }, "more than"},
        {"the state's chunk inside the header", [](auto* b) { put64(b, firstEntry(*b) + 4, 8); }, "outside"},
        {"the state's chunk over the list", [](auto* b) { put64(b, firstEntry(*b) + 12, listOffsetOf(*b)); },
         "outside"},
        {"the state's chunk of a negative size", [](auto* b) { put64(b, firstEntry(*b) + 12, -12); }, "outside"},
        {"a chunk size that overflows with its offset", [](auto* b) { put64(b, firstEntry(*b) + 12, INT64_MAX); },
         "outside"},
        {"no processor state", [](auto* b) { std::memcpy(b->data() + firstEntry(*b), "Prog", 4); },
         "no processor state"},
        {"the processor state twice", [](auto* b) { std::memcpy(b->data() + firstEntry(*b) + 20, "Comp", 4); },
         "twice"},
        {"a processor state of 11 bytes", [](auto* b) { put64(b, firstEntry(*b) + 12, 11); }, "refused"},
        {"a processor state with a NaN", [](auto* b) { put32(b, 48, 0x7FC00000); }, "refused"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case damages its own copy, so the changes do not add up.
        std::vector<uint8_t> bytes = original;
        c.damage(&bytes);
        auto instance = plugin();
        std::vector<uint8_t> before, after;
        ASSERT_TRUE(instance->saveState(&before));
        VstPreset preset;
        std::string error;
        // loadPreset runs only when the reader accepts the bytes, so error holds the message of
        // whichever of the two refused.
        const bool accepted = readVstPreset(bytes, &preset, &error) && instance->loadPreset(preset, &error);
        EXPECT_FALSE(accepted);
        // Matching the reason shows that the file was refused for the intended damage and not for
        // some side effect of the edit.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        ASSERT_TRUE(instance->saveState(&after));
        EXPECT_EQ(after, before);
    }
}

TEST_F(Vst3PresetTest, ChunksOfOtherKindsAreSkippedAndTheRestRead) {
    // Built without a controller state, so the written list holds the processor's state first and
    // the info second. The rename below relies on that order. It changes only the four identifier
    // bytes, so every offset and size stays valid.
    VstPreset written{plugin()->classId(), factoryPresetState(kFactoryPresets[2]), false, {}, "<MetaInfo/>"};
    std::vector<uint8_t> bytes = writeVstPreset(written);
    // The Info chunk renamed: a kind this host does not know.
    std::memcpy(bytes.data() + firstEntry(bytes) + 20, "Prog", 4);
    VstPreset read;
    std::string error;
    ASSERT_TRUE(readVstPreset(bytes, &read, &error)) << error;
    EXPECT_EQ(read.component, written.component);
    // The renamed chunk must not land in info, and its unknown kind must not fail the read either.
    EXPECT_EQ(read.info, "");
    EXPECT_FALSE(read.hasController);
}

// Our controller keeps no state; a file that carries one for it (as another host might
// write) still loads the processor's.
TEST_F(Vst3PresetTest, AControllerStateIsPassedByWhereTheControllerKeepsNone) {
    auto instance = plugin();
    // The controller's three bytes are arbitrary. The reader must hand them over unchanged, while
    // loadPreset must neither fail on them nor let them alter the processor's state.
    const VstPreset written{instance->classId(), factoryPresetState(kFactoryPresets[3]), true, {1, 2, 3}, ""};
    VstPreset read;
    std::string error;
    ASSERT_TRUE(readVstPreset(writeVstPreset(written), &read, &error)) << error;
    EXPECT_TRUE(read.hasController);
    EXPECT_EQ(read.controller, written.controller);
    ASSERT_TRUE(instance->loadPreset(read, &error)) << error;
    std::vector<uint8_t> state;
    ASSERT_TRUE(instance->saveState(&state));
    EXPECT_EQ(state, written.component);
}

TEST_F(Vst3PresetTest, AFileTooLargeForAPresetIsNotRead) {
    // The process id keeps test runs going on at the same time from sharing one file.
    const fs::path path = fs::temp_directory_path() / ("mireline-large-" + std::to_string(getpid()) + ".vstpreset");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fclose(f);
    }
    // Extends the empty file to one byte over the limit without writing its content from here; the
    // added bytes read as zeros.
    fs::resize_file(path, static_cast<uintmax_t>(kMaxVstPresetBytes) + 1);
    VstPreset preset;
    std::string error;
    EXPECT_FALSE(readVstPresetFile(path.string(), &preset, &error));
    // Zeros are no valid preset either, so the message has to name the size to prove that the
    // limit was what refused the file.
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    fs::remove(path);
}

}  // namespace
