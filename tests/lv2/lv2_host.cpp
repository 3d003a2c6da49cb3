/*
 * Wraps the loader's handle and the descriptor's C functions in owning objects, so an Lv2Module
 * must outlive its descriptors and Lv2Instances, whose code is unmapped once dlclose drops the
 * last reference.
 */
#include "lv2_host.h"

#include <dlfcn.h>

std::unique_ptr<Lv2Module> Lv2Module::open(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"));
    if (!entry) {
        *error = path + " does not export lv2_descriptor";
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<Lv2Module>(new Lv2Module(handle, entry));
}

Lv2Module::~Lv2Module() { dlclose(handle_); }

std::unique_ptr<Lv2Instance> Lv2Instance::create(const LV2_Descriptor* descriptor, double sampleRate) {
    // LV2 takes the features as a null-terminated array, so a host that offers none still passes
    // an array holding just the terminator.
    const LV2_Feature* const noFeatures[] = {nullptr};
    LV2_Handle handle = descriptor->instantiate(descriptor, sampleRate, "", noFeatures);
    if (!handle) return nullptr;
    if (descriptor->activate) descriptor->activate(handle);
    return std::unique_ptr<Lv2Instance>(new Lv2Instance(descriptor, handle));
}

Lv2Instance::~Lv2Instance() {
    if (descriptor_->deactivate) descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
}
