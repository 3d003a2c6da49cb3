#pragma once
// The loaded module's processor as the benchmarks drive it: the bundle of this build
// through the platform loader, one instance set up for mono 48 kHz, and the host's
// parameter changes for a block, empty or with one change.

#include <cstdint>
#include <memory>
#include <string>

#include "host_objects.h"
#include "module_loader.h"
#include "plugin_instance.h"

inline constexpr double kBenchSampleRate = 48000.0;

class ModuleProcess {
public:
    // Null, with the reason in *error, when the bundle does not load or the instance is
    // refused. amountOctaves is set through a parameter change before the first block.
    static std::unique_ptr<ModuleProcess> open(double amountOctaves, int32_t maxBlock, std::string* error);
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess&) = delete;
    ModuleProcess& operator=(const ModuleProcess&) = delete;

    // One process call; in and out may be the same buffer. withChange: the block brings a
    // point at offset 0 for "Modulation rate", alternating between 1 and 1.001 Hz, so that
    // the intake hands a value to the DSP every block while the sweep keeps its course;
    // otherwise the host's list of changes is empty.
    void process(const float* in, float* out, int32_t samples, bool withChange);

private:
    ModuleProcess() = default;

    std::unique_ptr<LoadedModule> module_;
    std::unique_ptr<PluginInstance> instance_;
    ParamQueue rateQueue_;
    ParameterChangesList noChanges_;
    ParameterChangesList rateChange_;
    double rateValues_[2] = {0.0, 0.0};
    uint32_t blocks_ = 0;
};

// Full-scale noise, the same for every benchmark: it keeps the filters far from denormals.
void fillBenchNoise(float* samples, size_t count);
