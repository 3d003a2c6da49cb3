/*
 * Drives a loaded VST 3 module's process call for the benchmarks, with parameter changes generated
 * for each block. Opening enters the module, activates one instance and links three queues into
 * change lists; each process call then rewrites points in those queues and passes on the matching
 * list. The automations advance by a counter of calls, not samples, so a glide's length in time
 * depends on the block size.
 */
#include "module_process.h"

#include <vector>

#include "data/params.h"

std::unique_ptr<ModuleProcess> ModuleProcess::open(double amountOctaves, int32_t maxBlock, std::string* error) {
    std::unique_ptr<ModuleProcess> p(new ModuleProcess());
    p->module_ = LoadedModule::open(MIRELINE_BENCH_BUNDLE, error);
    if (!p->module_) return nullptr;
    if (!p->module_->enter()) {
        *error = "the module's entry failed";
        return nullptr;
    }
    p->instance_ = PluginInstance::create(p->module_->factory(), error);
    if (!p->instance_ || !p->instance_->activate(kBenchSampleRate, maxBlock, error)) return nullptr;

    PluginInstance* instance = p->instance_.get();
    const ParamID ids[kParams] = {kParamIdRate, kParamIdAmount, kParamIdCenter};
    const std::vector<ParameterDescription> described = instance->parameters();
    for (int k = 0; k < kParams; ++k) {
        p->queues_[k].id = ids[k];
        // The lists hold addresses inside this object, so it must not move once they are linked.
        p->oneChange_[k].queues.push_back(&p->queues_[k]);
        p->allChanges_.queues.push_back(&p->queues_[k]);
        for (const ParameterDescription& d : described)
            if (d.id == ids[k]) p->defaults_[k] = d.defaultNormalized;
    }
    p->defaults_[1] = instance->normalizedFromPlain(kParamIdAmount, amountOctaves);

    ParamQueue amountQueue(kParamIdAmount, {{0, p->defaults_[1]}});
    ParameterChangesList first;
    first.queues.push_back(&amountQueue);
    float silence = 0.0f;
    // A call of zero samples delivers the amount before any audio is processed.
    instance->process(&silence, &silence, 0, first.changes());
    return p;
}

ModuleProcess::~ModuleProcess() {
    // The instance's code lives in the module, so it must be gone before the module's exit.
    instance_.reset();
    if (module_) module_->exit();
}

const char* automationName(Automation automation) {
    switch (automation) {
        case Automation::none: return "no change";
        case Automation::rate: return "rate every block";
        case Automation::amount: return "amount every block";
        case Automation::center: return "center every block";
        case Automation::rateGlide: return "rate glide";
        case Automation::allGlide: return "all three glide";
    }
    return "";
}

namespace {

// A triangle over the normalized range 0.2 to 0.8, period blocks long.
double glide(uint32_t block, uint32_t period) {
    const double t = static_cast<double>(block % period) / period;
    // With period 1000, block 250 gives 0.5, block 500 the peak 0.8 and block 750 0.5 again.
    return 0.2 + 0.6 * (t < 0.5 ? 2.0 * t : 2.0 - 2.0 * t);
}

}  // namespace

void ModuleProcess::process(const float* in, float* out, int32_t samples, Automation automation) {
    const uint32_t block = blocks_++;
    IParameterChanges* changes = noChanges_.changes();
    switch (automation) {
        case Automation::none: break;
        case Automation::rate:
        case Automation::amount:
        case Automation::center: {
            const int k = automation == Automation::rate ? 0 : (automation == Automation::amount ? 1 : 2);
            // Odd blocks add 0.001 and even ones return to the default, so consecutive blocks
            // never repeat a value.
            queues_[k].points.assign(1, {0, defaults_[k] + ((block & 1) != 0 ? 0.001 : 0.0)});
            changes = oneChange_[k].changes();
            break;
        }
        case Automation::rateGlide:
            queues_[0].points.assign(1, {0, glide(block, 1000)});
            changes = oneChange_[0].changes();
            break;
        case Automation::allGlide:
            // Periods of 700, 1000 and 1300 blocks keep the glides out of step: at block 350 rate
            // peaks at 0.8 while amount is at 0.62.
            for (int k = 0; k < kParams; ++k) queues_[k].points.assign(1, {0, glide(block, 700 + 300 * k)});
            changes = allChanges_.changes();
            break;
    }
    instance_->process(in, out, samples, changes);
}

void fillBenchNoise(float* samples, size_t count) {
    uint32_t lcg = 1u;
    for (size_t i = 0; i < count; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        // The shift leaves a signed 24-bit value, which a float holds exactly; scaling gives -1 up
        // to just below 1.
        samples[i] = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;
    }
}
