// A fixed workload for bench/callgrind-per-sample: one second of 48 kHz
// noise through the phaser in blocks, by the chosen path and settings, so
// that callgrind's instruction count divided by the samples is a cost per
// sample that does not depend on the machine's load.
//   callgrind_workload PATH SETTINGS BLOCK
// PATH: process (the loaded module's process call) | block (pluginDspProcess) |
// per-sample | none (everything but the processing, the module's loading included,
// to be subtracted); SETTINGS: sweeping | static (amount 0), or for the process call
// sweeping under an automation: rate | amount | center (a change every block) |
// rate-glide | all-glide (module_process.h); BLOCK: samples.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "module_process.h"

int main(int argc, char** argv) {
    static const char* const paths[] = {"process", "block", "per-sample", "none"};
    // By kAutomations, "sweeping" for none; static last.
    static const char* const settings[] = {"sweeping", "rate", "amount", "center", "rate-glide", "all-glide", "static"};
    constexpr int kStatic = 6;
    int path = -1;
    int setting = -1;
    for (int p = 0; argc == 4 && p < 4; ++p)
        if (std::strcmp(argv[1], paths[p]) == 0) path = p;
    for (int k = 0; argc == 4 && k <= kStatic; ++k)
        if (std::strcmp(argv[2], settings[k]) == 0) setting = k;
    const bool automated = setting > 0 && setting < kStatic;
    if (path < 0 || setting < 0 || (automated && path != 0 && path != 3) || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr,
                     "usage: %s process|block|per-sample|none sweeping|static|rate|amount|center|rate-glide|all-glide "
                     "BLOCK\n(automations through the process call only)\n",
                     argv[0]);
        return 1;
    }
    const float amount = setting == kStatic ? 0.0f : 2.0f;
    const Automation automation = setting == kStatic ? Automation::none : kAutomations[setting];
    const int block = std::atoi(argv[3]);
    constexpr int kSamples = 48000;

    PluginDsp dsp;
    pluginDspInit(&dsp);
    pluginDspSetParameter(&dsp, pluginDspParamRate, 1.0f);
    pluginDspSetParameter(&dsp, pluginDspParamAmount, amount);
    pluginDspSetParameter(&dsp, pluginDspParamCenter, 1000.0f);
    pluginDspSetSampleRate(&dsp, static_cast<float>(kBenchSampleRate));
    pluginDspReset(&dsp);
    std::string error;
    const std::unique_ptr<ModuleProcess> module = ModuleProcess::open(amount, block, &error);
    if (!module) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }

    std::vector<float> signal(kSamples);
    fillBenchNoise(signal.data(), signal.size());
    for (int start = 0; start < kSamples; start += block) {
        const int n = start + block <= kSamples ? block : kSamples - start;
        float* buffer = signal.data() + start;
        switch (path) {
            case 0: module->process(buffer, buffer, n, automation); break;
            case 1: pluginDspProcess(&dsp, &buffer, &buffer, n); break;
            case 2: cv_phaser_run_per_sample(&dsp.coeffs, &dsp.state, buffer, buffer, n); break;
            default: break;
        }
    }
    // The samples: what callgrind-per-sample divides by.
    std::printf("%d\n", kSamples);
    return signal[kSamples - 1] == 12345.0f ? 2 : 0;  // keeps the work observable
}
