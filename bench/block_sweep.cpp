// ns per sample against block size, Mireline's process call beside the LADSPA phasers
// Debian ships, in one process: for each block size the plug-ins take turns, round by
// round, so that a change in the machine's speed reaches all of them alike. A round is
// one second of mono 48 kHz noise in blocks; its cost is the thread's CPU time; each
// figure is the median of the rounds. Mireline runs sweeping (the defaults) and static
// (amount 0), the peers with the settings bench/compare-peers gives them.
//   mireline_block_sweep [--rounds N] [--csv]

#include <dlfcn.h>
#include <ladspa.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_process.h"

namespace {

constexpr int kBlocks[] = {16, 32, 64, 128, 256, 512, 1024, 4096};
constexpr int kMaxBlock = 4096;
constexpr int kRoundSamples = 48000;

// One LADSPA plug-in instance with its control inputs set in port order.
class LadspaPeer {
public:
    static std::unique_ptr<LadspaPeer> open(const char* file, const char* label, std::vector<float> controls,
                                            std::string* error) {
        std::unique_ptr<LadspaPeer> p(new LadspaPeer());
        p->library_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (!p->library_) {
            *error = std::string(file) + " does not load (bench/compare-peers installs the peers)";
            return nullptr;
        }
        auto descriptorAt = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(p->library_, "ladspa_descriptor"));
        for (unsigned long i = 0; descriptorAt && (p->descriptor_ = descriptorAt(i)) != nullptr; ++i)
            if (std::strcmp(p->descriptor_->Label, label) == 0) break;
        if (!p->descriptor_) {
            *error = std::string(file) + " has no plug-in " + label;
            return nullptr;
        }
        p->handle_ = p->descriptor_->instantiate(p->descriptor_, static_cast<unsigned long>(kBenchSampleRate));
        if (!p->handle_) {
            *error = std::string(label) + " refused to instantiate";
            return nullptr;
        }
        p->controls_ = std::move(controls);
        p->controls_.resize(p->descriptor_->PortCount, 0.0f);
        size_t control = 0;
        for (unsigned long port = 0; port < p->descriptor_->PortCount; ++port) {
            const LADSPA_PortDescriptor kind = p->descriptor_->PortDescriptors[port];
            if (LADSPA_IS_PORT_CONTROL(kind)) p->descriptor_->connect_port(p->handle_, port, &p->controls_[control++]);
            else if (LADSPA_IS_PORT_INPUT(kind)) p->inputPort_ = port;
            else p->outputPort_ = port;
        }
        if (p->descriptor_->activate) p->descriptor_->activate(p->handle_);
        return p;
    }
    ~LadspaPeer() {
        if (handle_) descriptor_->cleanup(handle_);
        if (library_) dlclose(library_);
    }
    LadspaPeer(const LadspaPeer&) = delete;
    LadspaPeer& operator=(const LadspaPeer&) = delete;

    void process(const float* in, float* out, int samples) {
        descriptor_->connect_port(handle_, inputPort_, const_cast<float*>(in));
        descriptor_->connect_port(handle_, outputPort_, out);
        descriptor_->run(handle_, static_cast<unsigned long>(samples));
    }

private:
    LadspaPeer() = default;
    void* library_ = nullptr;
    const LADSPA_Descriptor* descriptor_ = nullptr;
    LADSPA_Handle handle_ = nullptr;
    std::vector<float> controls_;
    unsigned long inputPort_ = 0;
    unsigned long outputPort_ = 0;
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Contender {
    const char* name;
    std::function<void(const float*, float*, int)> process;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 31;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--csv") == 0) {
            csv = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--csv]\n", argv[0]);
            return 1;
        }
    }
    std::string error;
    std::unique_ptr<ModuleProcess> sweeping = ModuleProcess::open(2.0, kMaxBlock, &error);
    std::unique_ptr<ModuleProcess> fixed = sweeping ? ModuleProcess::open(0.0, kMaxBlock, &error) : nullptr;
    std::unique_ptr<LadspaPeer> swh =
        fixed ? LadspaPeer::open("/usr/lib/ladspa/phasers_1217.so", "lfoPhaser", {1, 0.5f, 0, 1}, &error) : nullptr;
    std::unique_ptr<LadspaPeer> caps =
        swh ? LadspaPeer::open("/usr/lib/ladspa/caps.so", "PhaserII", {0.25f, 0, 0.75f, 0.75f, 0.25f}, &error)
            : nullptr;
    if (!caps) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    const Contender contenders[] = {
        {"Mireline sweeping", [&](const float* in, float* out, int n) { sweeping->process(in, out, n, false); }},
        {"Mireline static", [&](const float* in, float* out, int n) { fixed->process(in, out, n, false); }},
        {"SWH lfoPhaser", [&](const float* in, float* out, int n) { swh->process(in, out, n); }},
        {"CAPS PhaserII", [&](const float* in, float* out, int n) { caps->process(in, out, n); }},
    };
    constexpr size_t kContenders = sizeof contenders / sizeof contenders[0];

    std::vector<float> input(kRoundSamples);
    fillBenchNoise(input.data(), input.size());
    std::vector<float> output(input.size());
    if (csv) {
        std::printf("block");
        for (const Contender& c : contenders) std::printf(",%s", c.name);
        std::printf("\n");
    } else {
        std::printf("ns per sample, thread CPU time, median of %d rounds of %d samples\n%6s", rounds, kRoundSamples,
                    "block");
        for (const Contender& c : contenders) std::printf(" %18s", c.name);
        std::printf(" %14s\n", "sweeping/SWH");
    }
    for (const int block : kBlocks) {
        std::vector<double> seconds[kContenders];
        for (int r = 0; r < rounds; ++r) {
            for (size_t c = 0; c < kContenders; ++c) {
                const double start = threadSeconds();
                for (int at = 0; at + block <= kRoundSamples; at += block)
                    contenders[c].process(input.data() + at, output.data() + at, block);
                seconds[c].push_back(threadSeconds() - start);
            }
        }
        double ns[kContenders];
        for (size_t c = 0; c < kContenders; ++c) {
            std::sort(seconds[c].begin(), seconds[c].end());
            const int samples = kRoundSamples / block * block;
            ns[c] = seconds[c][seconds[c].size() / 2] / samples * 1e9;
        }
        std::printf(csv ? "%d" : "%6d", block);
        for (const double v : ns) std::printf(csv ? ",%.3f" : " %18.2f", v);
        if (!csv) std::printf(" %14.2f", ns[0] / ns[2]);
        std::printf("\n");
    }
    return 0;
}
