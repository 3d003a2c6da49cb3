#include "module_process.h"

#include <vector>

namespace {

ParamID parameterId(PluginInstance* instance, const char* title) {
    for (const ParameterDescription& p : instance->parameters())
        if (p.title == title) return p.id;
    return 0;
}

}  // namespace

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
    const ParamID amount = parameterId(instance, "Modulation amount");
    const ParamID rate = parameterId(instance, "Modulation rate");
    p->rateValues_[0] = instance->normalizedFromPlain(rate, 1.0);
    p->rateValues_[1] = instance->normalizedFromPlain(rate, 1.001);
    p->rateQueue_.id = rate;
    p->rateChange_.queues.push_back(&p->rateQueue_);

    ParamQueue amountQueue(amount, {{0, instance->normalizedFromPlain(amount, amountOctaves)}});
    ParameterChangesList first;
    first.queues.push_back(&amountQueue);
    float silence = 0.0f;
    instance->process(&silence, &silence, 0, first.changes());
    return p;
}

ModuleProcess::~ModuleProcess() {
    instance_.reset();
    if (module_) module_->exit();
}

void ModuleProcess::process(const float* in, float* out, int32_t samples, bool withChange) {
    IParameterChanges* changes = noChanges_.changes();
    if (withChange) {
        rateQueue_.points.assign(1, {0, rateValues_[blocks_++ & 1]});
        changes = rateChange_.changes();
    }
    instance_->process(in, out, samples, changes);
}

void fillBenchNoise(float* samples, size_t count) {
    uint32_t lcg = 1u;
    for (size_t i = 0; i < count; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(static_cast<int32_t>(lcg) >> 8) * 0x1p-23f;
    }
}
