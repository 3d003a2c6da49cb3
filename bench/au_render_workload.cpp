// A fixed workload for bench/callgrind-au-render: one second of 48 kHz noise in blocks
// through the Audio Unit component's render call, or through the macOS VST 3 module's
// process call beside it (both universal files' x86-64 slice, loaded by the Mach-O
// loader: the same compiler's code either way), at the default settings, so that
// callgrind's instruction count per sample compares the two calls.
//   au_render_workload COMPONENT MAC-BUNDLE au-render|vst3-process|none BLOCK
// none loads both and runs no block: the count to subtract.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "au_session.h"
#include "module_loader.h"
#include "module_process.h"
#include "plugin_instance.h"

int main(int argc, char** argv) {
    const int block = argc == 5 ? std::atoi(argv[4]) : 0;
    const std::string path = argc == 5 ? argv[3] : "";
    if (block < 1 || (path != "au-render" && path != "vst3-process" && path != "none")) {
        std::fprintf(stderr, "usage: %s COMPONENT MAC-BUNDLE au-render|vst3-process|none BLOCK\n", argv[0]);
        return 1;
    }
    constexpr int kSamples = 48000;
    std::string error;
    auto component = AuComponent::open(argv[1], &error);
    auto session =
        component ? AuSession::create(component, kBenchSampleRate, static_cast<uint32_t>(block), &error) : nullptr;
    auto module = session ? LoadedModule::open(argv[2], &error, ModuleSystem::macos) : nullptr;
    if (!module || !module->enter()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.empty() ? "the module's entry failed" : error.c_str());
        return 1;
    }
    int status = 0;
    {
        auto instance = PluginInstance::create(module->factory(), &error);
        if (!instance || !instance->activate(kBenchSampleRate, block, &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            status = 1;
        } else {
            std::vector<float> signal(kSamples);
            fillBenchNoise(signal.data(), signal.size());
            for (int start = 0; start < kSamples && path != "none"; start += block) {
                const int n = start + block <= kSamples ? block : kSamples - start;
                float* buffer = signal.data() + start;
                if (path == "au-render") status |= session->process(buffer, buffer, static_cast<uint32_t>(n)) != noErr;
                else instance->process(buffer, buffer, n, nullptr);
            }
            std::printf("%d\n", kSamples);                     // what the script divides by
            if (signal[kSamples - 1] == 12345.0f) status = 2;  // keeps the work observable
        }
    }
    session.reset();
    module->exit();
    return status;
}
