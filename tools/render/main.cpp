// mireline-render: runs audio files through a VST 3 bundle from the command line.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio_file.h"
#include "data/params.h"
#include "data/presets.h"
#include "data/version.h"
#include "demo_signal.h"
#include "file_identity.h"
#include "module_loader.h"
#include "partial_file.h"
#include "plugin_instance.h"
#include "preset_state.h"
#include "render.h"
#include "render_component.h"
#include "standard_output.h"
#include "state_file.h"
#include "vst3_abi.h"

namespace {

// One exit status per kind of failure; listed in --help.
enum ExitCode {
    // The numbers are what scripts see and what the text in usage() lists, so a value changed here
    // has to change there too.
    kExitOk = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitBundle = 4,
    kExitParameter = 5,
    kExitState = 6,
    kExitPlugin = 7,
    kExitSameFile = 8,
};

constexpr const char* kProgram = "mireline-render";
// Longer than kProgressAboveSeconds, so a demo render on a terminal shows the progress bar.
constexpr double kDemoSeconds = 6.0;
constexpr int kDemoSampleRate = 48000;
constexpr double kProgressAboveSeconds = 5.0;
// 1 << 24 is 16777216 samples, 64 MiB as floats: the largest block, 1048576, fits with 16 channels
// and is refused with 17.
constexpr int64_t kMaxBlockSamples = int64_t{1} << 24;

// The text is a printf format with kProgram as its one argument, so a percent sign added to it
// must be written twice.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: %s [options] [INPUT]\n"
                 "Runs INPUT (WAV, AIFF or FLAC; - for standard input) through a VST 3 plug-in, one\n"
                 "instance per channel, a block at a time. Without INPUT, renders a generated demo\n"
                 "signal into mireline-demo.wav.\n"
                 "\n"
                 "  -o, --output FILE        output file (.wav, .aiff or .flac); default INPUT-mireline.EXT\n"
                 "  --bundle DIR             the VST 3 bundle (default: the Mireline bundle of this build), or\n"
                 "                           its module file (a bare name is the file in this folder)\n"
                 "  --macos                  run the bundle's macOS module (Contents/MacOS/), through the\n"
                 "                           test host's own Mach-O loader\n"
                 "  --audio-unit DIR         render through the Audio Unit component DIR (Mireline.component)\n"
                 "                           instead, through the same loader; names, texts and the state\n"
                 "                           file's checks stay the bundle's\n"
                 "  --block N                block size in samples (default 512)\n"
                 "  --rate HZ, --amount OCTAVES, --center HZ\n"
                 "                           set a parameter in its own unit\n"
                 "  --set NAME=VALUE         set a parameter by name (title or short title), in its unit\n"
                 "  --param ID=NORMALIZED    set a parameter by identifier (decimal or 0x...) to a value in [0, 1]\n"
                 "  --glide NAME=FROM:TO     glide a parameter from one value to another over the file\n"
                 "                           (needs the length its header announces: not on a stream); the\n"
                 "                           value moves between blocks, so it needs two blocks or more,\n"
                 "                           each of 2 samples or more\n"
                 "  --list                   print the parameters with ranges, defaults and current values,\n"
                 "                           and the factory presets\n"
                 "  --preset NAME            start from a factory preset (--list names them)\n"
                 "  --preset-file FILE       start from a VST 3 preset file (.vstpreset) of this plug-in\n"
                 "  --dry                    write the demo signal itself, without the plug-in, into\n"
                 "                           mireline-demo-dry.wav (or -o FILE): the dry sound to compare with\n"
                 "                           and to try other settings on\n"
                 "  --load-state FILE        start from a state saved with --save-state\n"
                 "  --save-state FILE        save the plug-in's state after rendering\n"
                 "  -q, --quiet              no progress bar\n"
                 "  -h, --help               this text\n"
                 "  --version                the program's version\n"
                 "\n"
                 "No file but the output and the saved state is written, each under a temporary name\n"
                 "beside it that is renamed only when the file is complete and that no failure or\n"
                 "catchable signal leaves behind. A file replaced keeps its permission bits; a\n"
                 "read-only one is refused. A link is written through, to its target. A FIFO or a\n"
                 "device is written to, not replaced (a WAV or AIFF once complete: its header needs\n"
                 "the length). A state file is read up to 1 MiB. A warning names an input that ends\n"
                 "before its header's length, samples a FLAC output had to clip, and a setting that\n"
                 "replaces an earlier one of the same parameter.\n"
                 "\n"
                 "exit status: 0 done, 1 usage (a malformed option, or options that cannot work,\n"
                 "             such as a glide in one block), 2 input file (unreadable, or a sample\n"
                 "             rate that is not a whole number of hertz), 3 output file or standard\n"
                 "             output, 4 bundle does not load, 5 unknown parameter or value out of\n"
                 "             range, 6 state or preset refused, unreadable, too long or unwritable, 7 the\n"
                 "             plug-in refused a set-up step, 8 an output is an input or the other output (by\n"
                 "             any path or link)\n",
                 kProgram);
}

// Hands the code back so that a caller can report and leave in one statement. Messages go to
// stderr, which keeps them out of the listings and summaries on stdout.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return code;
}

void warn(const std::string& message) { std::fprintf(stderr, "%s: warning: %s\n", kProgram, message.c_str()); }

// Last step of a run that printed to stdout: the text may still sit in a buffer, so a full disk
// can show only at closing. Such a failure turns the code into kExitOutput, even when the rendered
// file is already in place.
int finishOutput(int code) { return closeStandardOutput(kProgram) ? code : kExitOutput; }

// A parameter setting as given: by name or by identifier, its values in the parameter's
// unit or normalized.
struct Setting {
    std::string option;  // as typed, for messages
    std::string name;    // empty when by identifier
    ParamID id = 0;
    // True only for --param: from is then read as a number from 0 to 1, and no unit is looked for.
    bool normalized = false;
    std::string from, to;  // value texts; to empty unless gliding
};

// An empty string means that the option was not given; checkName refuses empty names, so the two
// cannot be confused. An empty input selects the demo signal.
struct Options {
    std::string input, output, bundle = MIRELINE_DEFAULT_BUNDLE, loadState, saveState, component;
    // Null unless --preset named one. At most one of this, presetFile and loadState is set once
    // parseArguments has returned kExitOk.
    const FactoryPreset* preset = nullptr;
    std::string presetFile;
    int32_t block = 512;
    bool list = false, quiet = false, macos = false, dry = false;
    // In command line order, which resolveSettings relies on to let the later of two settings win.
    std::vector<Setting> settings;
};

// The numbers the plug-in's own text parser reads: optional "-", digits, "." and digits.
bool isPlainNumber(const std::string& text) {
    size_t i = text[0] == '-' ? 1 : 0;
    // Only the first point passes, as point++ is zero just once: -.5 and 5. are accepted, while
    // 1.2.3, 1e3, +1, an empty text and a lone - or . are refused.
    size_t digits = 0, point = 0;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') ++digits;
        else if (text[i] == '.' && point++ == 0) continue;
        else return false;
    }
    return digits > 0;
}

// strtol stops at the first character it cannot use, so the k of 64k gets the text refused. An
// empty text gives 0 and fails the lower bound; a number too large for long comes back as LONG_MAX
// and fails the upper one. *block changes only on success.
bool parseBlock(const std::string& text, int32_t* block) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end || value < 1 || value > 1 << 20) return false;
    *block = static_cast<int32_t>(value);
    return true;
}

// A file or folder name an option takes: given, not empty, and not what looks like the next
// option, which a missing name lets it take. kExitOk, or kExitUsage once reported.
int checkName(const std::string& option, bool given, const std::string& name, const char* kind) {
    // given is tested beside the name because --bundle starts with a default: with its value
    // missing, the name would still be non-empty.
    if (!given || name.empty()) return fail(kExitUsage, option + " needs " + kind);
    // A lone - is refused as well, so standard input can be named only as INPUT, not as an
    // option's file.
    if (name[0] == '-')
        return fail(kExitUsage, option + " " + name +
                                    ": the name looks like an option (for a file of that name, write ./" + name + ")");
    return kExitOk;
}

// Returns kExitOk or the exit status of a usage error (already reported).
int parseArguments(int argc, char** argv, Options* o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        // Stays bound to the option while value() moves i on, so messages name the option and not
        // its value.
        const std::string& a = args[i];
        // Takes the next argument, whatever it looks like, and steps i past it so that the loop
        // does not read it as an option. At the end of the line it returns false and leaves the
        // target as it was.
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size()) return false;
            *into = args[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            usage(stdout);
            // Leaves from inside the parser, so what follows on the command line is not examined.
            std::exit(finishOutput(kExitOk));
        } else if (a == "--version") {
            std::printf("%s %s\n", kProgram, dataProductVersion);
            std::exit(finishOutput(kExitOk));
        } else if (a == "-o" || a == "--output") {
            // checkName takes the name by reference, so it sees the string that value() has
            // filled, in whatever order the arguments are evaluated.
            if (int code = checkName(a, value(&o->output), o->output, "a file name")) return code;
        } else if (a == "--bundle") {
            if (int code = checkName(a, value(&o->bundle), o->bundle, "a directory")) return code;
        } else if (a == "--macos") {
            o->macos = true;
        } else if (a == "--audio-unit") {
            if (int code = checkName(a, value(&o->component), o->component, "a directory")) return code;
        } else if (a == "--block") {
            if (!value(&v) || !parseBlock(v, &o->block))
                return fail(kExitUsage, a + " needs a whole number from 1 to 1048576");
        } else if (a == "--rate" || a == "--amount" || a == "--center") {
            static const std::map<std::string, ParamID> kShortcuts = {
                {"--rate", kParamIdRate}, {"--amount", kParamIdAmount}, {"--center", kParamIdCenter}};
            if (!value(&v)) return fail(kExitUsage, a + " needs a value");
            // The empty name makes resolveSettings look the parameter up by identifier, so these
            // options do not depend on the plug-in's titles.
            o->settings.push_back({a + " " + v, "", kShortcuts.at(a), false, v, ""});
        } else if (a == "--set" || a == "--glide" || a == "--param") {
            if (!value(&v)) return fail(kExitUsage, a + " needs NAME=VALUE");
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return fail(kExitUsage, a + " " + v + ": expected NAME=VALUE");
            Setting s{a + " " + v, v.substr(0, eq), 0, false, v.substr(eq + 1), ""};
            if (a == "--glide") {
                const size_t colon = s.from.find(':');
                if (colon == std::string::npos || colon == 0 || colon + 1 == s.from.size())
                    return fail(kExitUsage, a + " " + v + ": expected NAME=FROM:TO");
                // to has to be copied out before from is cut: center=200:800 leaves 200:800 in
                // from, which splits into 800 for to and 200 for from.
                s.to = s.from.substr(colon + 1);
                s.from.erase(colon);
            }
            if (a == "--param") {
                char* end = nullptr;
                // Base 0 reads a 0x prefix as hexadecimal and a leading 0 as octal, so 010 means
                // 8. The name has a first character to test, since a text starting with = was
                // refused above.
                const unsigned long id = std::strtoul(s.name.c_str(), &end, 0);
                // strtoul would take a sign or spaces, and wrap a negative number to another identifier.
                if (!std::isdigit(static_cast<unsigned char>(s.name[0])) || *end || id > 0xFFFFFFFFul)
                    return fail(kExitUsage, a + " " + v + ": the identifier is not a number");
                s.id = static_cast<ParamID>(id);
                s.name.clear();
                s.normalized = true;
            }
            o->settings.push_back(s);
        } else if (a == "--list") {
            o->list = true;
        } else if (a == "--load-state") {
            if (int code = checkName(a, value(&o->loadState), o->loadState, "a file name")) return code;
        } else if (a == "--save-state") {
            if (int code = checkName(a, value(&o->saveState), o->saveState, "a file name")) return code;
        } else if (a == "--preset") {
            if (!value(&v)) return fail(kExitUsage, a + " needs a preset's name (--list names them)");
            o->preset = factoryPresetByName(v.c_str());
            if (!o->preset)
                return fail(kExitUsage, a + " " + v + ": no factory preset of that name (--list names them)");
        } else if (a == "--preset-file") {
            if (int code = checkName(a, value(&o->presetFile), o->presetFile, "a file name")) return code;
        } else if (a == "--dry") {
            o->dry = true;
        } else if (a == "-q" || a == "--quiet") {
            o->quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // Reached only when no known option matched. The length test lets a lone - through, to
            // become the input.
            return fail(kExitUsage, "unknown option " + a + " (see --help)");
        } else if (a.empty()) {
            return fail(kExitUsage, "an input file name is empty");
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            return fail(kExitUsage, "more than one input file: " + o->input + " and " + a);
        }
    }
    if (o->list && (!o->input.empty() || !o->output.empty() || !o->saveState.empty()))
        return fail(kExitUsage, "--list renders nothing: it takes no input, -o or --save-state");
    // Each condition counts as 0 or 1, so a sum above 1 means that two starting states compete.
    if ((o->preset != nullptr) + !o->presetFile.empty() + !o->loadState.empty() > 1)
        return fail(kExitUsage, "--preset, --preset-file and --load-state each give the starting state: give one");
    if (o->dry) {
        if (!o->input.empty()) return fail(kExitUsage, "--dry writes the demo signal: it takes no INPUT");
        if (o->preset || !o->presetFile.empty() || !o->loadState.empty() || !o->saveState.empty() ||
            !o->settings.empty() || o->list || o->macos || !o->component.empty())
            return fail(kExitUsage, "--dry runs no plug-in: it takes no settings, state, preset or --list");
        // Filled in ahead of the general default below, which then finds a name and does not
        // choose the one meant for the processed demo.
        if (o->output.empty()) o->output = "mireline-demo-dry.wav";
    }
    if (o->output.empty()) {
        if (o->input == "-") return fail(kExitUsage, "reading standard input needs -o FILE");
        if (o->input.empty()) {
            o->output = "mireline-demo.wav";
        } else {
            const size_t dot = o->input.rfind('.');
            const size_t slash = o->input.find_last_of('/');
            // A dot starts an extension only after the last slash: takes.old/song has none and
            // gives takes.old/song-mireline.wav, while takes/song.flac gives
            // takes/song-mireline.flac.
            const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
            o->output =
                hasExt ? o->input.substr(0, dot) + "-mireline" + o->input.substr(dot) : o->input + "-mireline.wav";
        }
    }
    // Only the verdict is used here; format is dropped. Asking now makes a refused output name a
    // usage error before the plug-in is loaded. --list writes no audio and skips the question.
    int format;
    std::string error;
    if (!o->list && !outputFormatFor(o->output, &format, &error)) return fail(kExitUsage, error);
    return kExitOk;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a char above 127 can be
    // without the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Turns one value text in the parameter's unit into a normalized value, or reports why not.
int normalizedOf(PluginInstance& plugin, const ParameterDescription& p, const Setting& s, const std::string& text,
                 double* normalized) {
    // A copy, so that messages can quote the text as typed. With the unit Hz, 440 hz loses its
    // last two characters, then the space, and leaves 440. The size test keeps a text that is
    // nothing but the unit whole, for isPlainNumber to refuse.
    std::string number = text;
    if (!p.units.empty() && number.size() > p.units.size() &&
        lower(number.substr(number.size() - p.units.size())) == lower(p.units)) {
        number.erase(number.size() - p.units.size());
        while (!number.empty() && number.back() == ' ') number.pop_back();
    }
    if (number.empty() || !isPlainNumber(number))
        return fail(kExitParameter, s.option + ": '" + text + "' is not a number of " + p.units);
    const double plain = std::strtod(number.c_str(), nullptr);
    // Serves only for the range check; the value handed back comes from the plug-in's own text
    // parser below.
    const double position = plugin.normalizedFromPlain(p.id, plain);
    constexpr double kSlack = 1e-9;  // the range's ends come back from exp() a rounding away
    // Written as a negated condition so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(position >= -kSlack && position <= 1 + kSlack))
        return fail(kExitParameter, s.option + ": " + number + " " + p.units + " is outside " + p.title + "'s range " +
                                        plugin.valueText(p.id, 0.0) + " to " + plugin.valueText(p.id, 1.0) + " " +
                                        p.units);
    if (!plugin.normalizedFromText(p.id, number, normalized))
        return fail(kExitParameter, s.option + ": the plug-in does not read '" + number + "'");
    return kExitOk;
}

// Turns the settings as typed into schedules, at most one per parameter. Titles, units and ranges
// come from the plug-in, so it needs a live instance. The first bad setting ends it, already
// reported, and its exit status is returned.
int resolveSettings(PluginInstance& plugin, const std::vector<Setting>& settings, std::vector<ParameterSchedule>* out) {
    const std::vector<ParameterDescription> params = plugin.parameters();
    std::map<ParamID, std::string> given;  // the option that set each parameter
    for (const Setting& s : settings) {
        const ParameterDescription* found = nullptr;
        // An empty name selects the comparison by identifier; otherwise the title or the short
        // title has to match, upper and lower case alike. There is no break, so of several matches
        // the last one counts.
        for (const ParameterDescription& p : params)
            if (s.name.empty() ? p.id == s.id : lower(p.title) == lower(s.name) || lower(p.shortTitle) == lower(s.name))
                found = &p;
        if (!found) return fail(kExitParameter, s.option + ": the plug-in has no such parameter (see --list)");
        ParameterSchedule schedule{found->id, 0.0, 0.0};
        if (s.normalized) {
            char* end = nullptr;
            // Unlike a value in a unit, this may be written as 1e-1. An empty text leaves end on
            // the terminating null, hence the separate test for it, and the negated range test
            // refuses nan.
            schedule.from = std::strtod(s.from.c_str(), &end);
            if (*end || s.from.empty() || !(schedule.from >= 0.0 && schedule.from <= 1.0))
                return fail(kExitParameter, s.option + ": a normalized value is a number from 0 to 1");
            schedule.to = schedule.from;
        } else {
            if (int code = normalizedOf(plugin, *found, s, s.from, &schedule.from)) return code;
            // A plain setting is a schedule whose two ends are equal; main tells a glide by from
            // != to.
            schedule.to = schedule.from;
            if (!s.to.empty())
                if (int code = normalizedOf(plugin, *found, s, s.to, &schedule.to)) return code;
        }
        // A later setting of the same parameter replaces the earlier one, which is said.
        if (given.count(schedule.id)) warn(s.option + " replaces " + given[schedule.id] + " (one value per parameter)");
        given[schedule.id] = s.option;
        // The earlier schedule goes before the new one is added, so an identifier does not stand
        // twice in *out. The match is by identifier, so a --rate followed by a --set of the same
        // parameter leaves just the --set.
        std::erase_if(*out, [&](const ParameterSchedule& e) { return e.id == schedule.id; });
        out->push_back(schedule);
    }
    return kExitOk;
}

// The last column shows the controller's values as they stand, so a state, preset or setting has
// to be applied before the call, as main does. Normalized 0 and 1 give the two ends of the range.
void printParameters(PluginInstance& plugin) {
    std::printf("%s\n", plugin.className().c_str());
    // Both names are what --set and --glide accept.
    std::printf("  %-10s  %-18s  %-12s  %-22s  %-10s  %s\n", "id", "name", "short name", "range", "default", "current");
    for (const ParameterDescription& p : plugin.parameters()) {
        const std::string range = plugin.valueText(p.id, 0.0) + " to " + plugin.valueText(p.id, 1.0) + " " + p.units;
        std::printf("  0x%08x  %-18s  %-12s  %-22s  %-10s  %s %s\n", p.id, p.title.c_str(), p.shortTitle.c_str(),
                    range.c_str(), plugin.valueText(p.id, p.defaultNormalized).c_str(),
                    plugin.valueText(p.id, plugin.controllerValue(p.id)).c_str(), p.units.c_str());
    }
}

void printPresets(PluginInstance& plugin) {
    std::printf("factory presets (--preset NAME):\n");
    const std::vector<ParameterDescription> params = plugin.parameters();
    for (const FactoryPreset& preset : kFactoryPresets) {
        std::printf("  %-16s", preset.name);
        for (const ParameterDescription& p : params) {
            // The identifier, not the loop's position, leads to the value in the preset: first to
            // the parameter's position, then from that to the index in values.
            const int position = paramPositionById(p.id);
            const double plain = preset.values[paramDataIndexAt(position)];
            // Preset values are in the parameter's unit while valueText takes a normalized one,
            // hence the conversion.
            const std::string value = plugin.valueText(p.id, plugin.normalizedFromPlain(p.id, plain));
            std::printf("  %s %s %s", p.shortTitle.c_str(), value.c_str(), p.units.c_str());
        }
        std::printf("\n");
    }
}

// The demo signal as it is, the dry sound beside the renders.
int writeDry(const Options& o) {
    // The same rate and length as the demo that main renders, so the two files can be compared.
    const Audio demo = demoSignal(kDemoSampleRate, kDemoSeconds);
    AudioWriter writer;
    std::string error;
    // The chain stops at the first step that fails, so error holds that step's message, and
    // commit() runs only after the frames were written.
    if (!writer.open(o.output, demo.sampleRate, demo.channels, &error) ||
        !writer.writeFrames(demo.interleaved.data(), demo.frames(), &error) || !writer.commit(&error))
        return fail(kExitOutput, error);
    std::printf("%s: %.2f s of the demo signal, dry, %d channel%s at %d Hz\n", o.output.c_str(),
                static_cast<double>(demo.frames()) / demo.sampleRate, demo.channels, demo.channels == 1 ? "" : "s",
                demo.sampleRate);
    return finishOutput(kExitOk);
}

// Refuses any output that is an input or the other output, however the paths reach them.
int refuseSameFiles(const Options& o) {
    struct Named {
        std::string what, path;
        FileIdentity id;
    };
    // Inputs are not compared with one another, as they are only read. An output is compared with
    // the inputs and the outputs after it: with -o and --save-state, the first pass covers the
    // inputs and the state file, the second the inputs alone.
    std::vector<Named> inputs, outputs;
    if (!o.input.empty()) inputs.push_back({"the input", o.input, identifyFile(o.input)});
    if (!o.loadState.empty()) inputs.push_back({"the --load-state file", o.loadState, identifyFile(o.loadState)});
    if (!o.presetFile.empty()) inputs.push_back({"the --preset-file file", o.presetFile, identifyFile(o.presetFile)});
    // parseArguments fills in a default output name even for --list, but nothing is written to it
    // then, so it is left out.
    if (!o.list) outputs.push_back({"the output", o.output, identifyFile(o.output)});
    if (!o.saveState.empty()) outputs.push_back({"the --save-state file", o.saveState, identifyFile(o.saveState)});
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::vector<Named> others = inputs;
        others.insert(others.end(), outputs.begin() + static_cast<std::ptrdiff_t>(i) + 1, outputs.end());
        for (const Named& other : others)
            if (sameFile(outputs[i].id, other.id))
                return fail(kExitSameFile, "refusing to write " + outputs[i].path + ": " + outputs[i].what + " is " +
                                               other.what + " " + other.path);
    }
    return kExitOk;
}

// Draws the bar on stderr, over itself by means of a carriage return, and only when the whole
// percentage has changed, so a render in many small blocks does not flood the terminal.
class ProgressBar {
public:
    // A total of zero or less, as for an input of unknown length, turns the bar off, which also
    // keeps a zero divisor out of operator().
    ProgressBar(bool show, int64_t total) : show_(show && total > 0), total_(total) {}
    void operator()(int64_t done) {
        if (!show_) return;
        const int64_t total = total_;
        // Holds the percentage at 100 if more frames arrive than were announced.
        done = std::min(done, total);
        const int percent = static_cast<int>(100 * done / total);
        if (percent == last_) return;
        last_ = percent;
        // Of 40 places, 50 percent fills 20 and 99 percent fills 39 (3960 / 100, rounded down).
        // The precision cuts the row of # to that length, and the padded empty string keeps the
        // closing bracket in place.
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                     percent);
        if (done == total) std::fputc('\n', stderr);
    }
    // A file that ended early leaves the bar short of its end.
    void end() {
        // At 100 operator() has already ended the line, and at -1 nothing was drawn, so neither
        // gets a line break here.
        if (show_ && last_ >= 0 && last_ < 100) std::fputc('\n', stderr);
    }

private:
    bool show_;
    int64_t total_;
    // The percentage last drawn; -1 lets the first call draw 0 percent.
    int last_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int code = parseArguments(argc, argv, &o)) return code;
    // Has to come before the outputs are opened and committed, since a commit could put the render
    // in the place of its own input.
    if (int code = refuseSameFiles(o)) return code;
    // Leaves before the bundle is touched, so --dry works without one.
    if (o.dry) return writeDry(o);

    std::string error;
    auto module = LoadedModule::open(o.bundle, &error, o.macos ? ModuleSystem::macos : ModuleSystem::native);
    if (!module) return fail(kExitBundle, "the bundle does not load: " + error);
    if (!module->enter()) return fail(kExitBundle, o.bundle + ": the module's entry failed");
    // Calls the module's exit on every return from here on, and so is declared only once enter()
    // has succeeded. Locals are destroyed in reverse order: the instances declared below are gone
    // before the exit runs, and the module object goes after it.
    struct Exit {
        LoadedModule& m;
        ~Exit() { m.exit(); }
    } leave{*module};

    // One instance answers names and texts; each channel gets its own below.
    auto first = PluginInstance::create(module->factory(), &error);
    if (!first) return fail(kExitPlugin, o.bundle + ": " + error);

    // Stays empty when no starting state was asked for, and the later instances are then left as
    // created. Otherwise it holds the bytes the first instance started from, for the other
    // channels and for the Audio Unit component.
    std::vector<uint8_t> state;
    if (!o.loadState.empty()) {
        if (!readStateFile(o.loadState, &state, &error)) return fail(kExitState, error);
        if (!first->loadState(state))
            return fail(kExitState, o.loadState + ": the plug-in refused this state (" + std::to_string(state.size()) +
                                        " bytes); it is not a state of " + first->className());
    }
    if (o.preset || !o.presetFile.empty()) {
        // The class identifier is taken from the plug-in, since a factory preset supplies only the
        // component's state bytes.
        VstPreset preset{first->classId(), {}, false, {}, {}};
        if (o.preset) {
            preset.component = factoryPresetState(*o.preset);
        } else if (!readVstPresetFile(o.presetFile, &preset, &error)) {
            return fail(kExitState, error);
        }
        const std::string named = o.preset ? std::string("preset ") + o.preset->name : o.presetFile;
        if (!first->loadPreset(preset, &error)) return fail(kExitState, named + ": " + error);
        state = preset.component;  // what the other channels' instances start from
    }
    RenderSettings settings;
    settings.blockSamples = o.block;
    if (int code = resolveSettings(*first, o.settings, &settings.schedules)) return code;
    if (o.list) {
        // The settings go over the state or preset loaded above, so the listing shows both. A
        // glide is listed with its end value.
        for (const ParameterSchedule& s : settings.schedules) first->setControllerValue(s.id, s.to);
        printParameters(*first);
        printPresets(*first);
        return finishOutput(kExitOk);
    }

    // The input: a file or stream read a block at a time, or the demo signal from memory.
    AudioReader reader;
    // The read callback below holds a reference to this, so it has to live until the render is
    // over.
    Audio demo;
    int sampleRate = 0, channels = 0;
    SampleStreams streams;
    if (o.input.empty()) {
        demo = demoSignal(kDemoSampleRate, kDemoSeconds);
        sampleRate = demo.sampleRate;
        channels = demo.channels;
        settings.frames = demo.frames();
        // done is the closure's own counter, hence mutable. A demo of 1000 frames read in blocks
        // of 512 would give 512, then 488, then 0.
        streams.read = [&demo, done = int64_t{0}](float* into, int64_t frames) mutable {
            const int64_t n = std::min(frames, demo.frames() - done);
            std::copy_n(demo.interleaved.begin() + done, n, into);
            done += n;
            return n;
        };
    } else {
        if (!reader.open(o.input, &error)) return fail(kExitInput, error);
        sampleRate = reader.sampleRate();
        channels = reader.channels();
        // Negative when the header does not tell the length; the glide check below and the
        // progress bar depend on that.
        settings.frames = reader.announcedFrames();
        // A read error is reported right here, so the code after the render returns kExitInput
        // without a second message.
        streams.read = [&](float* into, int64_t frames) {
            const int64_t n = reader.read(into, frames, &error);
            if (n < 0) fail(kExitInput, error);
            return n;
        };
    }
    const std::string inputName = o.input == "-" ? "standard input" : o.input;
    // The block of every channel is in memory at once; channels (up to 1024) times the
    // largest block would not fit.
    if (int64_t{o.block} * channels > kMaxBlockSamples)
        return fail(kExitUsage, inputName + ": " + std::to_string(channels) + " channels in blocks of " +
                                    std::to_string(o.block) + " exceed " + std::to_string(kMaxBlockSamples) +
                                    " samples at once; use a smaller --block");
    // Only schedules with different ends are checked, so a --glide from a value to the same value
    // passes on any input. For the suggested block size, 1000 frames give 500, which makes two
    // blocks; max keeps the upper end from falling below 2 on very short inputs.
    for (const ParameterSchedule& s : settings.schedules) {
        if (s.from != s.to && settings.frames < 0)
            return fail(kExitInput, inputName + ": its header does not announce its length, which --glide needs");
        // A change within a block takes effect at the block's end, for the next one: a glide
        // over a single block, or in blocks of one sample, would sound as no glide at all.
        if (s.from != s.to && (o.block == 1 || settings.frames <= o.block))
            return fail(kExitUsage,
                        "--glide moves a parameter only between blocks, and " + inputName + " makes " +
                            (o.block == 1 ? "blocks of one sample" : "a single block of " + std::to_string(o.block)) +
                            "; use a --block from 2 to " + std::to_string(std::max<int64_t>(2, settings.frames / 2)));
    }

    std::vector<std::unique_ptr<PluginInstance>> instances;
    // first is null from here on. It becomes channel 0 with its state already loaded, which is why
    // the loop starts at 1.
    instances.push_back(std::move(first));
    for (int c = 1; c < channels; ++c) {
        instances.push_back(PluginInstance::create(module->factory(), &error));
        if (!instances.back()) return fail(kExitPlugin, o.bundle + ": " + error);
        // Loaded from the same bytes as the first instance, and before activation, so that the
        // channels start alike.
        if (!state.empty() && !instances.back()->loadState(state)) return fail(kExitState, o.loadState + ": refused");
    }
    for (auto& instance : instances)
        if (!instance->activate(sampleRate, o.block, &error)) return fail(kExitPlugin, o.bundle + ": " + error);
    // Stays empty without --audio-unit, and that decides below which set of instances renders and
    // gives the saved state. The bundle's instances are created and activated either way.
    std::vector<std::unique_ptr<BlockInstance>> units;
    if (!o.component.empty()) {
        const ComponentOpen opened =
            openComponentChannels(o.component, channels, sampleRate, o.block, state, &units, &error);
        // ComponentOpen::opened has no entry, as at() is reached only for a failure. A failure
        // value added to the enum needs an entry here, or at() throws.
        const std::map<ComponentOpen, int> codes = {{ComponentOpen::noHost, kExitUsage},
                                                    {ComponentOpen::notLoaded, kExitBundle},
                                                    {ComponentOpen::setUpRefused, kExitPlugin},
                                                    {ComponentOpen::stateRefused, kExitState}};
        if (opened != ComponentOpen::opened)
            return fail(codes.at(opened), "--audio-unit " + o.component + ": " + error);
    }

    // Both outputs are checked and opened before any work, not after it.
    PartialFile stateOutput;
    if (!o.saveState.empty() && !stateOutput.create(o.saveState, &error)) return fail(kExitState, error);
    AudioWriter writer;
    if (!writer.open(o.output, sampleRate, channels, &error)) return fail(kExitOutput, error);
    // Tells a failed write from a failed read once renderStream has returned, as result.ok alone
    // does not say which it was.
    bool writeFailed = false;
    streams.write = [&](const float* from, int64_t frames) {
        writeFailed = !writer.writeFrames(from, frames, &error);
        return !writeFailed;
    };
    // An unknown length is negative and so below the threshold, which hides the bar without a test
    // of its own.
    ProgressBar progress(
        !o.quiet && isatty(STDERR_FILENO) && static_cast<double>(settings.frames) / sampleRate > kProgressAboveSeconds,
        settings.frames);
    // std::function would copy the bar; the reference keeps last_ in this object, where end()
    // needs it to tell whether a line is still open.
    streams.progress = std::ref(progress);
    if (channels > 1)
        std::printf("%d channels: one %s instance per channel (dual mono)\n", channels,
                    instances[0]->className().c_str());

    // Both lists hold one instance per channel and take the same settings and streams; with
    // --audio-unit the component's units render in place of the bundle's instances.
    const RenderResult result =
        units.empty() ? renderStream(instances, settings, streams) : renderStream(units, settings, streams);
    progress.end();
    // Neither output has been committed yet. A failed write still has to be reported from error,
    // while a failed read was reported by the read callback.
    if (!result.ok) return writeFailed ? fail(kExitOutput, error) : kExitInput;
    // The audio is committed before the state is saved, so a failure with the state comes after
    // the audio file is finished.
    if (!writer.commit(&error)) return fail(kExitOutput, error);
    // Cannot be true for a negative, unknown length, so such an input gives no warning.
    if (result.frames < settings.frames)
        warn(inputName + " ends after " + std::to_string(result.frames) + " of the " + std::to_string(settings.frames) +
             " frames its header announces; the output holds those " + std::to_string(result.frames));
    if (writer.clippedSamples())
        warn(o.output + ": " + std::to_string(writer.clippedSamples()) +
             " samples beyond full scale were clipped to fit its 24 bits (a .wav or .aiff output keeps them)");
    if (!o.saveState.empty()) {
        // One channel's state stands for all, since they started from the same bytes and were
        // given the same settings.
        BlockInstance& saved = units.empty() ? static_cast<BlockInstance&>(*instances[0]) : *units[0];
        // Reuses the buffer of the starting state, which has been handed to the instances by now.
        if (!saved.saveState(&state)) return fail(kExitState, "the plug-in did not hand out its state");
        size_t written = 0;
        // A non-zero result is an error number, which strerror turns into text; commit() is
        // reached only after a complete write.
        if (const int failed = writeAll(stateOutput.fd(), state.data(), state.size(), &written))
            return fail(kExitState, o.saveState + ": " + std::strerror(failed));
        if (!stateOutput.commit(&error)) return fail(kExitState, error);
    }
    // Counts the frames rendered, not those announced, so it holds for an input that ended early
    // or did not tell its length. 60 s of audio in 2 s of plug-in time prints 30x; a time of zero
    // prints 0x instead of dividing by it.
    const double seconds = static_cast<double>(result.frames) / sampleRate;
    std::printf("%s: %.2f s of audio, %d channel%s at %d Hz; realtime factor %.0fx\n", o.output.c_str(), seconds,
                channels, channels == 1 ? "" : "s", sampleRate,
                result.pluginSeconds > 0 ? seconds / result.pluginSeconds : 0.0);
    return finishOutput(kExitOk);
}
