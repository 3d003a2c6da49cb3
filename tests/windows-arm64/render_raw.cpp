// render_raw for the ARM64 Windows module: the renderer's block loop on raw samples, as
// tests/render/render_raw.cpp runs it through the other modules, so that the render
// comparison of all modules takes this one too.
//   render_raw BUNDLE SAMPLE-RATE BLOCK IN OUT [ID=FROM:TO...]
// IN and OUT are mono 32-bit float samples, nothing else; each ID=FROM:TO (identifier in
// hex, values normalized) glides a parameter over the file. Written for this host's
// few means; the block loop and the glide follow tools/render/render.cpp step for step:
// each block carries the value in force at its first sample (first block only) and,
// while gliding, the value at its last sample, which governs the next.
#include "arm64_host.h"

using namespace arm64host;

namespace {

constexpr int64_t kMaxFrames = 1 << 22;
float samplesIn[kMaxFrames], samplesOut[kMaxFrames];

struct Glide {
    ParamID id;
    double from, to;
};

int fail(const char* message) {
    say("render_raw: ");
    say(message);
    say("\n");
    return 1;
}

// A decimal without exponent (digits, a point, digits): its whole digits and its scale
// are exact doubles, so the one division rounds as the C library's strtod does.
bool parseDecimal(const wchar_t* text, wchar_t end, const wchar_t** after, double* value) {
    double digits = 0, scale = 1;
    int count = 0;
    bool point = false;
    for (; *text && *text != end; ++text) {
        if (*text == L'.' && !point) {
            point = true;
        } else if (*text >= L'0' && *text <= L'9' && count < 15) {
            digits = digits * 10 + (*text - L'0');
            if (point) scale *= 10;
            ++count;
        } else {
            return false;
        }
    }
    *after = text;
    *value = digits / scale;
    return count > 0;
}

bool parseGlide(const wchar_t* text, Glide* glide) {
    uint64_t id = 0;
    int digits = 0;
    for (; *text && *text != L'='; ++text, ++digits) {
        const wchar_t c = *text;
        const int nibble = c >= L'0' && c <= L'9'   ? c - L'0'
                           : c >= L'A' && c <= L'F' ? c - L'A' + 10
                           : c >= L'a' && c <= L'f' ? c - L'a' + 10
                                                    : -1;
        if (nibble < 0 || digits == 8) return false;
        id = id * 16 + static_cast<uint64_t>(nibble);
    }
    if (*text != L'=' || digits == 0) return false;
    glide->id = static_cast<ParamID>(id);
    const wchar_t* at = text + 1;
    if (!parseDecimal(at, L':', &at, &glide->from) || *at != L':') return false;
    if (!parseDecimal(at + 1, 0, &at, &glide->to)) return false;
    return glide->from <= 1 && glide->to <= 1;
}

double valueAt(const Glide& g, int64_t frame, int64_t frames) {
    if (g.from == g.to || frames <= 1) return g.from;
    const int64_t last = frame < frames - 1 ? frame : frames - 1;
    return g.from + (g.to - g.from) * static_cast<double>(last) / static_cast<double>(frames - 1);
}

}  // namespace

int arm64Main(int count, const wchar_t* const* args) {
    if (count < 5 || count > 8) return fail("usage: render_raw BUNDLE SAMPLE-RATE BLOCK IN OUT [ID=FROM:TO...]");
    const wchar_t* after = nullptr;
    double rate = 0, blockValue = 0;
    if (!parseDecimal(args[1], 0, &after, &rate) || rate < 1 || rate > 1e6)
        return fail("the sample rate is not a number of Hz");
    if (!parseDecimal(args[2], 0, &after, &blockValue) || blockValue < 1 || blockValue > 1 << 20 ||
        blockValue != static_cast<int32_t>(blockValue))
        return fail("the block size is not a whole number from 1 to 1048576");
    const auto block = static_cast<int32_t>(blockValue);
    Glide glides[3];
    const int glideCount = count - 5;
    for (int i = 0; i < glideCount; ++i)
        if (!parseGlide(args[5 + i], &glides[i])) return fail("expected ID=FROM:TO, values in [0, 1]");

    const int64_t bytes = readFile(args[3], samplesIn, sizeof samplesIn);
    if (bytes < 0 || bytes % 4 != 0) return fail("the input cannot be read or is not whole 32-bit samples");
    const int64_t frames = bytes / 4;

    Module module = loadModule(args[0]);
    if (!module.factory) return fail("the bundle's arm64-win module does not load or gives no factory");
    Processor p;
    if (!createProcessor(module.factory, &p) || !startProcessor(&p, rate, block))
        return fail("the processor does not start");
    ParamQueue queues[3];
    for (int64_t start = 0; start < frames; start += block) {
        const auto n = static_cast<int32_t>(frames - start < block ? frames - start : block);
        ParameterChanges changes;
        for (int q = 0; q < glideCount; ++q) {
            const Glide& g = glides[q];
            queues[q].id = g.id;
            queues[q].count = 0;
            if (start == 0) {
                queues[q].offsets[queues[q].count] = 0;
                queues[q].values[queues[q].count++] = valueAt(g, 0, frames);
            }
            if (g.from != g.to && n > 1) {
                queues[q].offsets[queues[q].count] = n - 1;
                queues[q].values[queues[q].count++] = valueAt(g, start + n - 1, frames);
            }
            if (queues[q].count > 0) changes.queues[changes.count++] = &queues[q].iface;
        }
        if (processBlock(&p, samplesIn + start, samplesOut + start, n, &changes.iface) != kResultOk)
            return fail("a process call failed");
    }
    stopProcessor(&p);
    FreeLibrary(module.handle);
    return writeFile(args[4], samplesOut, bytes) ? 0 : fail("the output cannot be written");
}
