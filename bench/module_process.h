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

// What the host's list of changes brings in each block: nothing, or a point at offset 0
// for one parameter or all three. A change alternates between the parameter's default
// and a value 0.001 (normalized) above it, so that the intake hands a value to the DSP
// every block while the sweep keeps its course; a glide walks the value up and down
// the range, a new value every block.
enum class Automation { none, rate, amount, center, rateGlide, allGlide };
inline constexpr Automation kAutomations[] = {Automation::none,   Automation::rate,      Automation::amount,
                                              Automation::center, Automation::rateGlide, Automation::allGlide};
const char* automationName(Automation automation);

class ModuleProcess {
public:
    // Null, with the reason in *error, when the bundle does not load or the instance is
    // refused. amountOctaves is set through a parameter change before the first block.
    static std::unique_ptr<ModuleProcess> open(double amountOctaves, int32_t maxBlock, std::string* error);
    ~ModuleProcess();
    ModuleProcess(const ModuleProcess&) = delete;
    ModuleProcess& operator=(const ModuleProcess&) = delete;

    // One process call; in and out may be the same buffer.
    void process(const float* in, float* out, int32_t samples, Automation automation);
    // The processor's record in the module's heap (its IComponent), for the benchmarks
    // that place things against it.
    const void* record() { return instance_->component(); }

private:
    ModuleProcess() = default;

    static constexpr int kParams = 3;  // rate, amount, center
    std::unique_ptr<LoadedModule> module_;
    std::unique_ptr<PluginInstance> instance_;
    ParamQueue queues_[kParams];
    ParameterChangesList noChanges_;
    ParameterChangesList oneChange_[kParams];
    ParameterChangesList allChanges_;
    double defaults_[kParams] = {};
    uint32_t blocks_ = 0;
};

// Full-scale noise, the same for every benchmark: it keeps the filters far from denormals.
void fillBenchNoise(float* samples, size_t count);
