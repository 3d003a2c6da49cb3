// ns per sample of the loaded module's process call, sweeping in 4096-sample blocks,
// against what the host decides and the module cannot: one thing at a time, the rest as
// in the first line. Where each sits within its 4 KiB page may matter to the CPU (a load
// whose address matches an earlier store's in bits 11:0 may wait for it), so the grids
// walk page offsets in 64-byte steps:
//   (a) the processor's record in the heap (padding allocated before each instance),
//   (b) the output buffer against the input, and both buffers against the record,
//   (c) the stack pointer at the call (alloca before it), in 16-byte steps,
//   (d) upper halves of the ymm registers left dirty (no vzeroupper) before the call,
//   (e) the floating-point mode the thread arrives with (flush-to-zero, denormals-are-zero).
// Every figure is measured once a round, all of them in turn, so that what the machine
// does meanwhile reaches them alike; each is the fastest of its rounds. Two loops that
// touch no memory tell what the core was doing in each round: twelve independent adds
// (their throughput) against one chain of adds (its latency). A slower clock slows both
// alike; another thread on the same core (SMT) that adds takes adder slots and slows the
// first only. Rounds where the first ran 12 % or more slower than its best, against the
// second, are "shared" and get figures of their own. --contend CPU runs such a thread
// (the twelve adds, without end) on CPU throughout, so that the shared figures can be
// had on demand where CPU is the timing CPU's sibling (its
// /sys/devices/system/cpu/cpuN/topology/thread_siblings_list; a virtual machine may
// hide it and move it).
//   mireline_process_layout [--rounds N] [--contend CPU]

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "module_process.h"

namespace {

constexpr int kBlock = 4096;
constexpr int kCallsPerRun = 8;
constexpr size_t kPage = 4096;
constexpr size_t kStep = 64;
constexpr size_t kOffsets = kPage / kStep;
constexpr size_t kStackStep = 16;  // the stack's alignment at a call
constexpr size_t kStackOffsets = kPage / kStackStep;
constexpr size_t kBufferBytes = kBlock * sizeof(float);
constexpr double kSharedBound = 1.12;

size_t pageOffset(const void* p) { return reinterpret_cast<uintptr_t>(p) % kPage; }
size_t offsetBetween(const void* from, const void* to) {
    return (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) % kPage;
}

double nsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// One call with depth more bytes of stack in use; the stack pointer at the call (the
// padding's address) in *top.
[[gnu::noinline]] void processBelow(ModuleProcess* module, const float* in, float* out, size_t depth,
                                    const void** top) {
    void* pad = __builtin_alloca(depth + 16);
    asm volatile("" : : "r"(pad) : "memory");
    *top = pad;
    module->process(in, out, kBlock, Automation::none);
}

// Leaves the upper halves of ymm0 to ymm15 nonzero, the lower halves as they were; the
// asm hides the 256-bit use from the compiler, which so puts no vzeroupper at the return.
[[gnu::target("avx"), gnu::noinline]] void dirtyUpperHalves() {
    asm volatile(
        "vinsertf128 $1, %%xmm0, %%ymm0, %%ymm0\n\tvinsertf128 $1, %%xmm1, %%ymm1, %%ymm1\n\t"
        "vinsertf128 $1, %%xmm2, %%ymm2, %%ymm2\n\tvinsertf128 $1, %%xmm3, %%ymm3, %%ymm3\n\t"
        "vinsertf128 $1, %%xmm4, %%ymm4, %%ymm4\n\tvinsertf128 $1, %%xmm5, %%ymm5, %%ymm5\n\t"
        "vinsertf128 $1, %%xmm6, %%ymm6, %%ymm6\n\tvinsertf128 $1, %%xmm7, %%ymm7, %%ymm7\n\t"
        "vinsertf128 $1, %%xmm8, %%ymm8, %%ymm8\n\tvinsertf128 $1, %%xmm9, %%ymm9, %%ymm9\n\t"
        "vinsertf128 $1, %%xmm10, %%ymm10, %%ymm10\n\tvinsertf128 $1, %%xmm11, %%ymm11, %%ymm11\n\t"
        "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm12\n\tvinsertf128 $1, %%xmm13, %%ymm13, %%ymm13\n\t"
        "vinsertf128 $1, %%xmm14, %%ymm14, %%ymm14\n\tvinsertf128 $1, %%xmm15, %%ymm15, %%ymm15" ::
            : "memory");
}

// ns per add of the two probes of the core: twelve chains in turn, or one; the
// fastest of a few runs, so that an interrupt does not count.
constexpr int kProbeAdds = 24000;
double addThroughputRun() {
    __m128 v[12];
    for (int i = 0; i < 12; ++i) v[i] = _mm_set1_ps(static_cast<float>(i + 1));
    const __m128 inc = _mm_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kProbeAdds / 12; ++i) {
        for (__m128& x : v) x = _mm_add_ps(x, inc);
        asm volatile(""
                     : "+x"(v[0]), "+x"(v[1]), "+x"(v[2]), "+x"(v[3]), "+x"(v[4]), "+x"(v[5]), "+x"(v[6]), "+x"(v[7]),
                       "+x"(v[8]), "+x"(v[9]), "+x"(v[10]), "+x"(v[11]));
    }
    return nsSince(start) / kProbeAdds;
}
double addLatencyRun() {
    __m128 x = _mm_set1_ps(1.0f);
    const __m128 inc = _mm_set1_ps(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kProbeAdds / 4; ++i) {
        x = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(x, inc), inc), inc), inc);
        asm volatile("" : "+x"(x));
    }
    return nsSince(start) / kProbeAdds;
}
// The other thread of --contend: the twelve chains until told to stop.
void contend(const std::atomic<bool>* stop) {
    while (!stop->load(std::memory_order_relaxed)) addThroughputRun();
}

double fastestOf(double (*run)()) {
    double best = run();
    for (int i = 0; i < 4; ++i) best = std::min(best, run());
    return best;
}

struct Placement {
    ModuleProcess* module;
    const float* in;
    float* out;
    size_t stackDepth = 0;
    bool dirtyUpper = false;
    unsigned fpFlushBits = 0;  // MXCSR's flush bits on arrival
};

// One run's ns per sample; the stack pointer at the call in *top.
double nsPerSample(const Placement& at, const void** top) {
    const unsigned mode = _mm_getcsr();
    _mm_setcsr((mode & ~0x8040u) | at.fpFlushBits);
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kCallsPerRun; ++c) {
        if (at.dirtyUpper) dirtyUpperHalves();
        processBelow(at.module, at.in, at.out, at.stackDepth, top);
    }
    const double ns = nsSince(start);
    _mm_setcsr(mode);
    return ns / (kCallsPerRun * kBlock);
}

// A grid point: its placement and its figure in every round.
struct Point {
    Placement at;
    std::vector<double> ns;
};

// The fastest of the rounds of one kind, 0 where there are none.
double fastest(const std::vector<double>& ns, const std::vector<bool>& shared, bool kind) {
    double best = 0.0;
    for (size_t r = 0; r < ns.size(); ++r)
        if (shared[r] == kind && (best == 0.0 || ns[r] < best)) best = ns[r];
    return best;
}

void printRange(const std::vector<double>& ns) {
    std::vector<double> known;
    for (size_t i = 0; i < ns.size(); ++i)
        if (ns[i] > 0.0) known.push_back(ns[i]);
    const auto [lo, hi] = std::minmax_element(known.begin(), known.end());
    std::printf("  fastest %.2f, slowest %.2f (%.1f %% apart)\n", *lo, *hi, 100.0 * (*hi / *lo - 1.0));
}

// A grid's figures by page offset, step bytes apart, eight a line, unmeasured offsets
// as "-": quiet rounds, then shared ones if any.
void printGrid(const char* title, const std::vector<const Point*>& byOffset, const std::vector<bool>& shared,
               size_t step = kStep) {
    for (const bool kind : {false, true}) {
        if (std::find(shared.begin(), shared.end(), kind) == shared.end()) continue;
        std::printf("\n%s, %s rounds\n", title, kind ? "shared" : "quiet");
        std::vector<double> ns;
        for (size_t i = 0; i < byOffset.size(); ++i) {
            ns.push_back(byOffset[i] ? fastest(byOffset[i]->ns, shared, kind) : 0.0);
            if (i % 8 == 0) std::printf("  %4zu:", i * step);
            if (ns.back() > 0.0) std::printf(" %5.2f", ns.back());
            else std::printf(" %5s", "-");
            if (i % 8 == 7 || i + 1 == byOffset.size()) std::printf("\n");
        }
        printRange(ns);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 60;
    int contendCpu = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--contend") == 0 && i + 1 < argc && argv[i + 1][0] >= '0' &&
                   argv[i + 1][0] <= '9') {
            contendCpu = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--contend CPU]\n", argv[0]);
            return 1;
        }
    }
    std::atomic<bool> stop{false};
    std::thread contender;
    if (contendCpu >= 0) {
        contender = std::thread(contend, &stop);
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(contendCpu, &cpus);
        if (pthread_setaffinity_np(contender.native_handle(), sizeof cpus, &cpus) != 0) {
            stop = true;
            contender.join();
            std::fprintf(stderr, "%s: --contend %d: no such CPU for this process\n", argv[0], contendCpu);
            return 1;
        }
    }
    std::string error;
    std::unique_ptr<ModuleProcess> module = ModuleProcess::open(2.0, kBlock, &error);
    std::unique_ptr<ModuleProcess> fixed = module ? ModuleProcess::open(0.0, kBlock, &error) : nullptr;
    // (a) A new instance behind padding of each size, all kept, so that the heap moves on.
    std::vector<std::unique_ptr<ModuleProcess>> instances;
    std::vector<void*> pads;
    for (size_t k = 0; fixed && k < 2 * kOffsets; ++k) {
        pads.push_back(std::malloc(k * kStep + 1));
        instances.push_back(ModuleProcess::open(2.0, kBlock, &error));
        if (!instances.back()) fixed.reset();
    }
    if (!fixed) {
        stop = true;
        if (contender.joinable()) contender.join();
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // Page-aligned room for both buffers at any offsets: input within the first half,
    // output within the second.
    constexpr size_t kHalf = kBufferBytes + kPage;
    auto* arena = static_cast<char*>(std::aligned_alloc(kPage, 2 * kHalf));
    fillBenchNoise(reinterpret_cast<float*>(arena), kHalf / sizeof(float));  // every input a window of it
    const auto inAt = [&](size_t offset) { return reinterpret_cast<const float*>(arena + offset); };
    const auto outAt = [&](size_t offset) { return reinterpret_cast<float*>(arena + kHalf + offset); };
    const Placement base{module.get(), inAt(0), outAt(kPage / 2)};

    std::vector<Point> points;  // reserved: the grids keep pointers
    points.reserve(2 * kOffsets + kStackOffsets + instances.size() + 8);
    const auto add = [&](Placement at) {
        points.push_back({at, {}});
        return &points.back();
    };
    const Point* sweeping = add(base);
    Placement fixedAt = base;
    fixedAt.module = fixed.get();
    const Point* fixedPoint = add(fixedAt);
    std::vector<const Point*> byRecord(kOffsets, nullptr);
    std::vector<std::vector<const Point*>> recordSharers(kOffsets);
    for (const std::unique_ptr<ModuleProcess>& instance : instances) {
        Placement at = base;
        at.module = instance.get();
        recordSharers[pageOffset(instance->record()) / kStep].push_back(add(at));
    }
    std::vector<const Point*> outputAgainstInput(kOffsets);
    std::vector<const Point*> buffersAgainstRecord(kOffsets);
    // The stack pointer at the call at each page offset: the call path below is the same
    // every time, so the pointer at depth 0 stays.
    const void* top = nullptr;
    nsPerSample(base, &top);
    std::vector<const Point*> stackAt(kStackOffsets);
    for (size_t i = 0; i < kStackOffsets; ++i) {
        Placement at = base;
        at.stackDepth = (pageOffset(top) + kPage - i * kStackStep) % kPage;
        stackAt[i] = add(at);
    }
    const size_t arenaAgainstRecord = offsetBetween(module->record(), arena);
    for (size_t i = 0; i < kOffsets; ++i) {
        Placement at = base;
        at.out = outAt(i * kStep);
        outputAgainstInput[i] = add(at);
        // The input at page offset i kStep from the record's, the output half a page on.
        const size_t shift = (kPage - arenaAgainstRecord + i * kStep) % kPage;
        at.in = inAt(shift);
        at.out = outAt((shift + kPage / 2) % kPage);
        buffersAgainstRecord[i] = add(at);
    }
    Placement dirtyAt = base;
    dirtyAt.dirtyUpper = true;
    const Point* dirty = add(dirtyAt);
    const unsigned kModes[] = {0x0000u, 0x8000u, 0x0040u, 0x8040u};
    const char* const kModeNames[] = {"none", "FTZ", "DAZ", "FTZ+DAZ"};
    std::vector<const Point*> modes;
    for (const unsigned bits : kModes) {
        Placement at = base;
        at.fpFlushBits = bits;
        modes.push_back(add(at));
    }

    const void* topAtBase = nullptr;
    for (int warm = 0; warm < 3; ++warm)  // the clock up, the caches and every page touched
        for (Point& p : points) nsPerSample(p.at, &top);
    std::vector<double> throughput;
    std::vector<double> latency;
    for (int r = 0; r < rounds; ++r) {
        double t = fastestOf(addThroughputRun);
        double l = fastestOf(addLatencyRun);
        for (Point& p : points) {
            p.ns.push_back(nsPerSample(p.at, &top));
            if (&p == sweeping) topAtBase = top;
        }
        t += fastestOf(addThroughputRun);
        l += fastestOf(addLatencyRun);
        throughput.push_back(t / 2);
        latency.push_back(l / 2);
    }
    if (contender.joinable()) {
        stop = true;
        contender.join();
    }
    // A round is shared where the adds' throughput fell against their latency.
    double bestRatio = 1e30;
    for (int r = 0; r < rounds; ++r) bestRatio = std::min(bestRatio, throughput[r] / latency[r]);
    std::vector<bool> shared;
    for (int r = 0; r < rounds; ++r) shared.push_back(throughput[r] / latency[r] >= kSharedBound * bestRatio);
    const int sharedRounds = static_cast<int>(std::count(shared.begin(), shared.end(), true));

    std::printf(
        "sweeping, %d-sample blocks, ns per sample: the fastest of %d rounds (%d of them shared), one run "
        "of %d calls each\n",
        kBlock, rounds, sharedRounds, kCallsPerRun);
    if (contendCpu >= 0) std::printf("twelve chains of adds on CPU %d throughout\n", contendCpu);
    std::printf("as placed: record at page offset %zu, input %zu, output %zu, stack at the call %zu\n",
                pageOffset(module->record()), pageOffset(base.in), pageOffset(base.out), pageOffset(topAtBase));
    std::printf("%-28s %8s %8s\n", "", "quiet", "shared");
    const auto line = [&](const char* name, const std::vector<double>& ns) {
        std::printf("%-28s %8.3f %8.3f\n", name, fastest(ns, shared, false), fastest(ns, shared, true));
    };
    line("sweeping, as placed", sweeping->ns);
    line("static (amount 0)", fixedPoint->ns);
    line("probe: 12 chains, ns/add", throughput);
    line("probe: 1 chain, ns/add", latency);
    line("(d) dirty upper ymm halves", dirty->ns);
    for (size_t m = 0; m < modes.size(); ++m) {
        const std::string name = std::string("(e) MXCSR on arrival ") + kModeNames[m];
        line(name.c_str(), modes[m]->ns);
    }

    // Instances on one offset: the fastest of them in each round.
    std::vector<Point> recordMerged(kOffsets);
    for (size_t i = 0; i < kOffsets; ++i) {
        if (recordSharers[i].empty()) continue;
        recordMerged[i].ns.assign(static_cast<size_t>(rounds), 1e30);
        for (const Point* p : recordSharers[i])
            for (int r = 0; r < rounds; ++r) recordMerged[i].ns[r] = std::min(recordMerged[i].ns[r], p->ns[r]);
        byRecord[i] = &recordMerged[i];
    }
    printGrid("(a) the record's page offset", byRecord, shared);
    printGrid("(b) the output's page offset against the input's", outputAgainstInput, shared);
    printGrid("(b) the input's page offset against the record's (output half a page on)", buffersAgainstRecord, shared);
    printGrid("(c) the stack pointer's page offset at the call", stackAt, shared, kStackStep);
    instances.clear();
    for (void* pad : pads) std::free(pad);
    std::free(arena);
    return 0;
}
