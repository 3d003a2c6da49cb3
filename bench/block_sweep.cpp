// ns per sample against block size, Mireline's process call beside the LADSPA phasers
// Debian ships, in one process: for each block size the plug-ins take turns, round by
// round, so that a change in the machine's speed reaches all of them alike. A round is
// one second of mono 48 kHz noise in blocks; its cost is the thread's CPU time; each
// figure is the median of the rounds. Mireline runs sweeping (amount 2), static
// (amount 0) and sweeping under each automation of module_process.h, the peers with
// the settings bench/compare-peers gives them. Then the ratios the block path aims
// at, and the slowest process call of a long automated render against the median one,
// beside a control loop that shows what the machine alone gives; last, each aim met or
// missed.
//   mireline_block_sweep [--rounds N] [--csv]

#include <dlfcn.h>
#include <sched.h>
#include <ladspa.h>
#include <time.h>

#include <algorithm>
#include <chrono>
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
    std::string name;
    std::function<void(const float*, float*, int)> process;
};

// The steal column of /proc/stat's line for all CPUs and for this one, in clock ticks
// (time the hypervisor ran something else while a vCPU wanted to run); -1 where absent.
struct Steal {
    long long all = -1;
    long long self = -1;
};
Steal readSteal() {
    Steal steal;
    const std::string self = "cpu" + std::to_string(sched_getcpu());
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return steal;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char name[32];
        long long field[8];
        if (std::sscanf(line, "%31s %lld %lld %lld %lld %lld %lld %lld %lld", name, &field[0], &field[1], &field[2],
                        &field[3], &field[4], &field[5], &field[6], &field[7]) != 9)
            continue;
        if (std::strcmp(name, "cpu") == 0) steal.all = field[7];
        if (self == name) steal.self = field[7];
    }
    std::fclose(f);
    return steal;
}

// Each of calls calls timed on its own by the steady clock and by the thread's CPU time
// (which leaves out the time the thread was not running, so that a preemption on a
// loaded machine does not count as the call's); the first skip left out (the caches
// fill). Sorted.
struct CallTimes {
    std::vector<double> wall;
    std::vector<double> cpu;
};
template <class Call>
CallTimes timeCalls(int calls, int skip, Call call) {
    CallTimes t;
    for (int i = 0; i < calls; ++i) {
        const double cpuStart = threadSeconds();
        const auto start = std::chrono::steady_clock::now();
        call(i);
        const auto end = std::chrono::steady_clock::now();
        const double cpuEnd = threadSeconds();
        if (i < skip) continue;
        t.wall.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        t.cpu.push_back((cpuEnd - cpuStart) * 1e9);
    }
    std::sort(t.wall.begin(), t.wall.end());
    std::sort(t.cpu.begin(), t.cpu.end());
    return t;
}

double medianOf(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

void printTimes(const CallTimes& t) {
    for (const std::vector<double>* clock : {&t.wall, &t.cpu}) {
        const std::vector<double>& ns = *clock;
        const double median = medianOf(ns);
        const double rare = ns[ns.size() * 999 / 1000];
        std::printf("    %-16s median %.0f ns, 99.9th percentile %.0f ns (%.2fx), slowest %.0f ns (%.2fx)\n",
                    clock == &t.wall ? "steady clock:" : "thread CPU time:", median, rare, rare / median, ns.back(),
                    ns.back() / median);
    }
}

// The control: a chain of dependent multiply-adds, the same every time, touching no
// memory; what is left of its slowest against its median is the machine's.
double controlSink = 0.0;
[[gnu::noinline]] void controlLoop(int length) {
    double x = controlSink;
    for (int i = 0; i < length; ++i) x = x * 0.999999 + 1e-9;
    controlSink = x;
}

// The calls of a render of seconds of noise in blocks of block samples, all three
// parameters gliding: the median call, the 99.9th percentile and the slowest by each
// clock. Then the control, a fixed arithmetic loop of about the median call's length,
// as many calls in the same loop; and /proc/stat's steal ticks across both.
// Returns the render's slowest call over its median by the thread's CPU time, which leaves
// out the preemptions of a loaded machine.
double printSlowestCall(ModuleProcess* module, const std::vector<float>& input, int block, int seconds) {
    std::vector<float> output(static_cast<size_t>(block));
    const int calls = seconds * kRoundSamples / block;
    const int skip = kRoundSamples / block;
    const Steal stealBefore = readSteal();
    const CallTimes render = timeCalls(calls, skip, [&](int i) {
        const float* in = input.data() + (i * block) % (kRoundSamples - block);
        module->process(in, output.data(), block, Automation::allGlide);
    });
    constexpr int kProbe = 4096;
    const double probeNs = medianOf(timeCalls(2000, 100, [](int) { controlLoop(kProbe); }).wall) / kProbe;
    const int length = std::max(1, static_cast<int>(medianOf(render.wall) / probeNs));
    const CallTimes control = timeCalls(calls, skip, [&](int) { controlLoop(length); });
    const Steal stealAfter = readSteal();
    std::printf("calls of a %d s render in %d-sample blocks, all three parameters gliding:\n", seconds, block);
    printTimes(render);
    std::printf("  the control, %d calls of a loop of %d dependent multiply-adds:\n", calls - skip, length);
    printTimes(control);
    if (stealBefore.all < 0 || stealAfter.all < 0) {
        std::printf("  steal: /proc/stat has no steal column\n");
    } else {
        std::printf("  steal across both, /proc/stat: %lld ticks of all CPUs, %lld of this one (CPU %d)\n",
                    stealAfter.all - stealBefore.all, stealAfter.self - stealBefore.self, sched_getcpu());
    }
    return render.cpu.back() / medianOf(render.cpu);
}

// Each aim of the block path, its measured ratio against its bound, and at the end how
// many were met, so that a run says plainly what it shows.
class AimReport {
public:
    void add(const std::string& aim, double ratio, double bound) {
        const bool met = ratio <= bound;
        met_ += met;
        lines_.push_back("  " + aim + ": " + format(ratio) + " (aim at most " + format(bound) +
                         "): " + (met ? "met" : "MISSED"));
    }
    void print() const {
        std::printf("\naims:\n");
        for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
        std::printf("%zu of %zu aims met\n", met_, lines_.size());
    }

private:
    static std::string format(double ratio) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", ratio);
        return text;
    }
    std::vector<std::string> lines_;
    size_t met_ = 0;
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
    std::unique_ptr<ModuleProcess> fixed = ModuleProcess::open(0.0, kMaxBlock, &error);
    std::vector<std::unique_ptr<ModuleProcess>> automated;  // by kAutomations, [0] no change
    for (size_t a = 0; fixed && a < std::size(kAutomations); ++a) {
        automated.push_back(ModuleProcess::open(2.0, kMaxBlock, &error));
        if (!automated.back()) fixed.reset();
    }
    std::unique_ptr<LadspaPeer> swh =
        fixed ? LadspaPeer::open("/usr/lib/ladspa/phasers_1217.so", "lfoPhaser", {1, 0.5f, 0, 1}, &error) : nullptr;
    std::unique_ptr<LadspaPeer> caps =
        swh ? LadspaPeer::open("/usr/lib/ladspa/caps.so", "PhaserII", {0.25f, 0, 0.75f, 0.75f, 0.25f}, &error)
            : nullptr;
    if (!caps) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // Column 0 sweeping, 2 SWH, the automated ones from firstAutomated on.
    std::vector<Contender> contenders = {
        {"Mireline sweeping",
         [&](const float* in, float* out, int n) { automated[0]->process(in, out, n, Automation::none); }},
        {"Mireline static", [&](const float* in, float* out, int n) { fixed->process(in, out, n, Automation::none); }},
        {"SWH lfoPhaser", [&](const float* in, float* out, int n) { swh->process(in, out, n); }},
        {"CAPS PhaserII", [&](const float* in, float* out, int n) { caps->process(in, out, n); }},
    };
    const size_t firstAutomated = contenders.size();
    for (size_t a = 1; a < std::size(kAutomations); ++a) {
        contenders.push_back({automationName(kAutomations[a]), [&, a](const float* in, float* out, int n) {
                                  automated[a]->process(in, out, n, kAutomations[a]);
                              }});
    }
    const size_t contenderCount = contenders.size();

    std::vector<float> input(kRoundSamples);
    fillBenchNoise(input.data(), input.size());
    std::vector<float> output(input.size());
    if (csv) {
        std::printf("block");
        for (const Contender& c : contenders) std::printf(",%s", c.name.c_str());
        std::printf("\n");
    } else {
        std::printf("ns per sample, thread CPU time, median of %d rounds of %d samples\n%6s", rounds, kRoundSamples,
                    "block");
        for (const Contender& c : contenders) std::printf(" %18s", c.name.c_str());
        std::printf(" %14s\n", "sweeping/SWH");
    }
    std::vector<std::vector<double>> table;  // ns per sample by block, contender
    for (const int block : kBlocks) {
        std::vector<std::vector<double>> seconds(contenderCount);
        for (int r = 0; r < rounds; ++r) {
            for (size_t c = 0; c < contenderCount; ++c) {
                const double start = threadSeconds();
                for (int at = 0; at + block <= kRoundSamples; at += block)
                    contenders[c].process(input.data() + at, output.data() + at, block);
                seconds[c].push_back(threadSeconds() - start);
            }
        }
        std::vector<double> ns(contenderCount);
        for (size_t c = 0; c < contenderCount; ++c) {
            std::sort(seconds[c].begin(), seconds[c].end());
            const int samples = kRoundSamples / block * block;
            ns[c] = seconds[c][seconds[c].size() / 2] / samples * 1e9;
        }
        std::printf(csv ? "%d" : "%6d", block);
        for (const double v : ns) std::printf(csv ? ",%.3f" : " %18.2f", v);
        if (!csv) std::printf(" %14.2f", ns[0] / ns[2]);
        std::printf("\n");
        table.push_back(ns);
    }
    if (csv) return 0;
    // What the block path aims at: short blocks near 4096's cost, below SWH's, a change
    // in every block near none.
    const size_t at32 = 1, at64 = 2, at4096 = std::size(kBlocks) - 1;
    static_assert(kBlocks[1] == 32 && kBlocks[2] == 64 && kBlocks[std::size(kBlocks) - 1] == 4096);
    std::printf("\nsweeping against 4096 samples:");
    for (size_t b = 0; b < at4096; ++b) std::printf(" %d %.2fx", kBlocks[b], table[b][0] / table[at4096][0]);
    AimReport aims;
    aims.add("sweeping, 32 samples against 4096", table[at32][0] / table[at4096][0], 1.5);
    aims.add("sweeping, 64 samples against 4096", table[at64][0] / table[at4096][0], 1.3);
    double worst = 0.0;
    for (size_t b = at32; b < std::size(kBlocks); ++b) worst = std::max(worst, table[b][0] / table[b][2]);
    std::printf("\nsweeping against SWH, the highest from 32 samples up: %.2fx\n", worst);
    aims.add("sweeping against SWH, the highest from 32 samples up", worst, 0.5);
    for (size_t c = firstAutomated; c < contenderCount; ++c) {
        std::printf("%s against no change:", contenders[c].name.c_str());
        double highest = 0.0;
        for (size_t b = 0; b < std::size(kBlocks); ++b) {
            std::printf(" %d %.2fx", kBlocks[b], table[b][c] / table[b][0]);
            highest = std::max(highest, table[b][c] / table[b][0]);
        }
        std::printf("\n");
        aims.add(contenders[c].name + " against no change, the highest of every size", highest, 1.2);
    }
    aims.add("the slowest call of the gliding render against its median, thread CPU time",
             printSlowestCall(automated.back().get(), input, 64, 60), 3.0);
    aims.print();
    return 0;
}
