// mireline-vstpreset: one VST 3 preset file per factory preset, written as a host saves
// one: the built module's processor is given the preset's state and its own state is what
// the file keeps, with the controller's where the controller has one. The files go where
// hosts look for a plug-in's presets under a presets folder: VENDOR/PLUG-IN/NAME.vstpreset,
// by the names the module reports.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/ids.h"
#include "data/presets.h"
#include "module_loader.h"
#include "plugin_instance.h"
#include "preset_file.h"
#include "preset_state.h"

namespace {

constexpr const char* kProgram = "mireline-vstpreset";

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitBundle = 2, kExitPlugin = 3, kExitUnwritten = 4 };

// Hands the code back, so that a caller can report and return in one statement.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

// The preset as the loaded plug-in saves it, or the reason it could not.
bool presetFromPlugin(IPluginFactory3* factory, const FactoryPreset& factoryPreset, VstPreset* preset,
                      std::string* error) {
    // A new instance for each preset, so that nothing set by the one before can show in the saved
    // state.
    auto plugin = PluginInstance::create(factory, error);
    if (!plugin) return false;
    if (!plugin->loadState(factoryPresetState(factoryPreset))) {
        *error = std::string("the plug-in refused preset ") + factoryPreset.name + "'s state";
        return false;
    }
    preset->classId = plugin->classId();
    if (!plugin->saveState(&preset->component)) {
        *error = "the plug-in did not hand out its state";
        return false;
    }
    MemoryStream controllerState;
    IEditController* controller = plugin->controller();
    // Any other answer than kResultOk counts as a controller without a state of its own, not as a
    // failure: the preset is then saved with the component's state alone.
    preset->hasController = controller->vtbl->getState(controller, controllerState.stream()) == kResultOk;
    preset->controller = controllerState.bytes;
    preset->info = vstPresetInfo(factoryPreset.name, plugin->className(), dataSubCategories);
    return true;
}

// Writes beside the final name and renames over it, so that a failed write leaves a file already
// at path as it was. For NAME.vstpreset the bytes go to NAME.vstpreset.new first.
bool writeWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path partial = path.string() + ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, because the last buffered bytes are written only here: a disk
        // that fills up at that point shows in the stream's state, while the destructor would drop
        // the error.
        out.close();
        if (!out) return false;
    }
    std::error_code failed;
    // The form with an error code reports a failure through the return value instead of throwing.
    std::filesystem::rename(partial, path, failed);
    return !failed;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when both arguments are there.
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc == 2 ? stdout : stderr,
                     "usage: %s BUNDLE DIR\n"
                     "Writes DIR/VENDOR/PLUG-IN/NAME.vstpreset for each factory preset, as BUNDLE's\n"
                     "plug-in saves it, VENDOR and PLUG-IN named as its factory and class are.\n"
                     "Exit status: %d written, %d usage, %d the bundle does not load, %d the plug-in refused\n"
                     "a step, %d a file could not be written.\n",
                     kProgram, kExitOk, kExitUsage, kExitBundle, kExitPlugin, kExitUnwritten);
        return argc == 2 ? kExitOk : kExitUsage;
    }
    std::string error;
    auto module = LoadedModule::open(argv[1], &error);
    if (!module) return fail(kExitBundle, "the bundle does not load: " + error);
    // Returns before leave exists, so a module whose entry failed is not given an exit call.
    if (!module->enter()) return fail(kExitBundle, std::string(argv[1]) + ": the module's entry failed");
    // Calls exit on every return from here on. Locals go in reverse order, so an instance declared
    // later is released before the exit call, and the module itself, declared earlier, only after
    // it.
    struct Exit {
        LoadedModule& m;
        ~Exit() { m.exit(); }
    } leave{*module};

    PFactoryInfo factoryInfo{};
    module->factory()->vtbl->getFactoryInfo(module->factory(), &factoryInfo);
    // Made only to learn the class name for the folder, and released before the loop makes its
    // own, so that one instance is alive at a time.
    auto named = PluginInstance::create(module->factory(), &error);
    if (!named) return fail(kExitPlugin, error);
    // The length is bounded by the array, since a name that fills it whole would have no
    // terminating zero.
    const std::string vendor(factoryInfo.vendor, strnlen(factoryInfo.vendor, sizeof factoryInfo.vendor));
    const std::filesystem::path dir = std::filesystem::path(argv[2]) / vendor / named->className();
    named.reset();
    std::error_code failed;
    // A folder that is already there is no error, so a second run writes into the same place.
    std::filesystem::create_directories(dir, failed);
    if (failed) return fail(kExitUnwritten, dir.string() + ": " + failed.message());
    // The first failure ends the run with its own status; the presets written before it stay on
    // disk.
    for (const FactoryPreset& factoryPreset : kFactoryPresets) {
        VstPreset preset;
        if (!presetFromPlugin(module->factory(), factoryPreset, &preset, &error)) return fail(kExitPlugin, error);
        const std::filesystem::path file = dir / (std::string(factoryPreset.name) + ".vstpreset");
        if (!writeWhole(file, writeVstPreset(preset)))
            return fail(kExitUnwritten, file.string() + ": cannot be written");
    }
    return kExitOk;
}
