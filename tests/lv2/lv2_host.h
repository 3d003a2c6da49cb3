// The LV2 module as an LV2 host loads it: through the system loader, its one export and
// the descriptor's functions only.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>
#include <memory>
#include <string>

class Lv2Module {
public:
    // Null, with the loader's reason in *error, when the file does not load or does not
    // export lv2_descriptor.
    static std::unique_ptr<Lv2Module> open(const std::string& path, std::string* error);
    ~Lv2Module();
    Lv2Module(const Lv2Module&) = delete;
    Lv2Module& operator=(const Lv2Module&) = delete;

    const LV2_Descriptor* descriptor(uint32_t index) const { return entry_(index); }

private:
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    Lv2Module(void* handle, Entry entry) : handle_(handle), entry_(entry) {}
    void* handle_;
    Entry entry_;
};

// One instance, activated from its creation until it is destroyed.
class Lv2Instance {
public:
    // Null when the plug-in refuses the sample rate (or has no memory).
    static std::unique_ptr<Lv2Instance> create(const LV2_Descriptor* descriptor, double sampleRate);
    ~Lv2Instance();  // deactivate where the plug-in has it, cleanup
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    void connect(uint32_t port, void* data) { descriptor_->connect_port(handle_, port, data); }
    void run(uint32_t samples) { descriptor_->run(handle_, samples); }

private:
    Lv2Instance(const LV2_Descriptor* descriptor, LV2_Handle handle) : descriptor_(descriptor), handle_(handle) {}
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_;
};
