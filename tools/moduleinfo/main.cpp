// mireline-moduleinfo: writes a bundle's moduleinfo.json from what its factory reports,
// so that hosts can list the classes without loading the module.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "class_id_text.h"
#include "module_loader.h"
#include "standard_output.h"
#include "utf16_text.h"

namespace {

constexpr const char* kProgram = "mireline-moduleinfo";

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// printf into a string, for a text that is checked before it is written.
std::string format(const char* pattern, ...) {
    va_list args, again;
    va_start(args, pattern);
    // The first vsnprintf only measures, and uses up args doing so, so the writing pass needs its
    // own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The extra byte lets vsnprintf put its terminator where the string already keeps one; with
    // size() alone the last character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// An array filled to its end has no terminator, so strnlen stops at size.
std::string field(const char* text, size_t size) { return quoted(std::string(text, strnlen(text, size))); }
std::string fieldW(const TChar* text) { return quoted(utf16ToUtf8(text, 64)); }

// Splits at each bar: Fx|Delay gives ["Fx", "Delay"], empty text gives [], and a bar at the end
// adds no empty item, since start then equals the size.
std::string subCategories(const char* text, size_t size) {
    const std::string all(text, strnlen(text, size));
    std::string out = "[";
    size_t start = 0;
    while (start < all.size()) {
        // Without the cap, bar would be npos for the last item, and bar + 1 would wrap to 0 and
        // start the text over.
        const size_t bar = std::min(all.find('|', start), all.size());
        out += (out.size() > 1 ? ", " : "") + quoted(all.substr(start, bar - start));
        start = bar + 1;
    }
    return out + "]";
}

// kExitUsage also covers a bundle name that is not UTF-8, and kExitNoModule a missing factory or
// factory text that is not UTF-8.
enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitNoModule = 2, kExitUnwritten = 3 };

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: mireline-moduleinfo BUNDLE > moduleinfo.json\n"
                 "Writes the bundle's moduleinfo.json, as its module's factory describes it, to standard output.\n"
                 "Exit status: %d written, %d usage, %d the module did not load or its entry failed,\n"
                 "%d standard output could not be written.\n",
                 kExitOk, kExitUsage, kExitNoModule, kExitUnwritten);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return closeStandardOutput(kProgram) ? kExitOk : kExitUnwritten;
    }
    if (argc != 2) {
        usage(stderr);
        return kExitUsage;
    }
    // JSON is UTF-8 throughout and has no escape for other bytes.
    const std::string name = bundleName(argv[1]);
    if (!isUtf8(name)) {
        std::fprintf(stderr, "%s: %s: the bundle's name is not UTF-8, which moduleinfo.json cannot hold\n", kProgram,
                     argv[1]);
        return kExitUsage;
    }
    std::string error;
    auto module = LoadedModule::open(argv[1], &error);
    // A null module means open failed and error is printed; otherwise enter failed, and exit is
    // not called for it.
    if (!module || !module->enter()) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, argv[1], module ? "the module's entry failed" : error.c_str());
        return kExitNoModule;
    }
    // From here enter has succeeded, so each return is preceded by exit.
    IPluginFactory3* factory = module->factory();
    if (!factory) {
        std::fprintf(stderr, "%s: %s: the module's GetPluginFactory gave no factory\n", kProgram, argv[1]);
        module->exit();
        return kExitNoModule;
    }
    PFactoryInfo info{};
    factory->vtbl->getFactoryInfo(factory, &info);

    std::string classes;
    const int32_t count = factory->vtbl->countClasses(factory);
    for (int32_t i = 0; i < count; ++i) {
        PClassInfoW c{};
        // A class whose call fails is left out. The comma is added only once classes holds an
        // entry, so a skipped first class leaves no stray one.
        if (factory->vtbl->getClassInfoUnicode(factory, i, &c) != kResultOk) continue;
        // Hosts show the factory's vendor for a class that leaves its own empty, and the
        // file is checked against what hosts show.
        const std::string vendor = c.vendor[0] ? fieldW(c.vendor) : field(info.vendor, sizeof info.vendor);
        if (!classes.empty()) classes += ",\n";
        classes += "    {\n      \"CID\": " + quoted(classIdText(c.cid)) +
                   ",\n      \"Category\": " + field(c.category, sizeof c.category) +
                   ",\n      \"Name\": " + fieldW(c.name) + ",\n      \"Vendor\": " + vendor +
                   ",\n      \"Version\": " + fieldW(c.version) + ",\n      \"SDKVersion\": " + fieldW(c.sdkVersion) +
                   ",\n      \"Sub Categories\": " + subCategories(c.subCategories, sizeof c.subCategories) +
                   ",\n      \"Class Flags\": " + std::to_string(c.classFlags) +
                   ",\n      \"Cardinality\": " + std::to_string(c.cardinality) + ",\n      \"Snapshots\": []\n    }";
    }
    // The bundle's version is that of class 0. The struct starts zeroed, so a call that fills
    // nothing yields an empty version.
    PClassInfoW first{};
    factory->vtbl->getClassInfoUnicode(factory, 0, &first);
    const auto flag = [&](int bit) { return (info.flags & bit) ? "true" : "false"; };
    // Module text goes in as arguments, not as part of the pattern, so a percent sign in a name is
    // copied as it is.
    const std::string json = format(
        "{\n  \"Name\": %s,\n  \"Version\": %s,\n  \"Factory Info\": {\n    \"Vendor\": %s,\n    \"URL\": %s,\n"
        "    \"E-Mail\": %s,\n    \"Flags\": {\n      \"Unicode\": %s,\n      \"Classes Discardable\": %s,\n"
        "      \"Component Non Discardable\": %s\n    }\n  },\n  \"Compatibility\": [],\n  \"Classes\": [\n%s\n  "
        "]\n}\n",
        quoted(name).c_str(), fieldW(first.version).c_str(), field(info.vendor, sizeof info.vendor).c_str(),
        field(info.url, sizeof info.url).c_str(), field(info.email, sizeof info.email).c_str(),
        flag(kFactoryFlagUnicode), flag(kFactoryFlagClassesDiscardable), flag(kFactoryFlagComponentNonDiscardable),
        classes.c_str());
    // The factory is no longer needed: json holds its own copy of the text taken from it.
    module->exit();
    // quoted passes malformed bytes through, so the whole document is checked here, before any of
    // it is written; on failure standard output gets no partial JSON.
    if (!isUtf8(json)) {
        std::fprintf(stderr, "%s: %s: the module's factory gives a text that is not UTF-8\n", kProgram, argv[1]);
        return kExitNoModule;
    }
    std::fputs(json.c_str(), stdout);
    return closeStandardOutput(kProgram) ? kExitOk : kExitUnwritten;
}
