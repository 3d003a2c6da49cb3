// render_raw: the renderer's block loop on raw samples, for systems that have no audio file
// library (the Windows build) and for comparing the modules of all three systems.
//   render_raw [--macos | --audio-unit] BUNDLE SAMPLE-RATE BLOCK IN OUT [ID=FROM:TO...]
// IN and OUT are mono 32-bit float samples in the CPU's byte order, nothing else. Each
// ID=FROM:TO (identifier in hex, values normalized) glides a parameter over the file as
// mireline-render's --glide does. --macos loads the bundle's macOS module, --audio-unit
// renders through the Audio Unit component BUNDLE (both Linux only).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module_loader.h"
#include "plugin_instance.h"
#include "render.h"
#include "render_component.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "render_raw: %s\n", message.c_str());
    return 1;
}

bool parseNumber(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == 0;
}

bool parseSchedule(const std::string& text, ParameterSchedule* s) {
    const size_t eq = text.find('='), colon = text.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq) return false;
    const std::string idText = text.substr(0, eq);
    char* end = nullptr;
    const unsigned long id = std::strtoul(idText.c_str(), &end, 16);
    if (*end || idText.empty() || id > 0xFFFFFFFFul) return false;
    s->id = static_cast<ParamID>(id);
    return parseNumber(text.substr(eq + 1, colon - eq - 1).c_str(), &s->from) &&
           parseNumber(text.substr(colon + 1).c_str(), &s->to) && s->from >= 0 && s->from <= 1 && s->to >= 0 &&
           s->to <= 1;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    ModuleSystem system = ModuleSystem::native;
    bool component = false;
    if (argc > 1 && std::string(argv[1]) == "--macos") {
        system = ModuleSystem::macos;
        ++first;
    } else if (argc > 1 && std::string(argv[1]) == "--audio-unit") {
        component = true;
        ++first;
    }
    if (argc - first < 5)
        return fail("usage: render_raw [--macos | --audio-unit] BUNDLE SAMPLE-RATE BLOCK IN OUT [ID=FROM:TO...]");
    const std::string bundle = argv[first], inPath = argv[first + 3], outPath = argv[first + 4];
    double rate = 0, block = 0;
    if (!parseNumber(argv[first + 1], &rate) || rate < 1 || rate > 1e6)
        return fail("the sample rate is not a number of Hz");
    if (!parseNumber(argv[first + 2], &block) || block < 1 || block > 1 << 20 || block != static_cast<int32_t>(block))
        return fail("the block size is not a whole number from 1 to 1048576");
    RenderSettings settings;
    settings.blockSamples = static_cast<int32_t>(block);
    for (int i = first + 5; i < argc; ++i) {
        ParameterSchedule s{};
        if (!parseSchedule(argv[i], &s)) return fail(std::string(argv[i]) + ": expected ID=FROM:TO, values in [0, 1]");
        settings.schedules.push_back(s);
    }

    std::FILE* in = std::fopen(inPath.c_str(), "rb");
    if (!in) return fail(inPath + ": cannot read the file");
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return fail(outPath + ": cannot write the file");
    }
    // The glides span the whole file, whose length its size gives.
    std::fseek(in, 0, SEEK_END);
    const long bytes = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    if (bytes < 0 || bytes % static_cast<long>(sizeof(float)))
        return fail(inPath + ": not a whole number of 32-bit samples");
    settings.frames = bytes / static_cast<long>(sizeof(float));

    SampleStreams streams;
    streams.read = [in](float* into, int64_t frames) {
        return static_cast<int64_t>(std::fread(into, sizeof(float), static_cast<size_t>(frames), in));
    };
    streams.write = [out](const float* from, int64_t frames) {
        return std::fwrite(from, sizeof(float), static_cast<size_t>(frames), out) == static_cast<size_t>(frames);
    };
    const auto rendered = [&](auto& instances) {
        if (renderStream(instances, settings, streams).ok && !std::ferror(in)) return 0;
        return fail(outPath + ": cannot read or write the samples");
    };
    std::string error;
    int status = 0;
    std::unique_ptr<LoadedModule> module;
    if (component) {
        std::vector<std::unique_ptr<BlockInstance>> units;
        if (openComponentChannels(bundle, 1, rate, settings.blockSamples, {}, &units, &error) != ComponentOpen::opened)
            status = fail(bundle + ": " + error);
        else status = rendered(units);
    } else {
        module = LoadedModule::open(bundle, &error, system);
        if (!module) return fail("the bundle does not load: " + error);
        if (!module->enter()) return fail(bundle + ": the module's entry failed");
        std::vector<std::unique_ptr<PluginInstance>> instances;
        instances.push_back(PluginInstance::create(module->factory(), &error));
        if (!instances[0] || !instances[0]->activate(rate, settings.blockSamples, &error))
            status = fail(bundle + ": " + error);
        else status = rendered(instances);
    }
    std::fclose(in);
    if (std::fclose(out) != 0 && status == 0) status = fail(outPath + ": cannot write the file");
    if (module) module->exit();
    return status;
}
