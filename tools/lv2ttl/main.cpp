// mireline-lv2ttl: the LV2 bundle's Turtle files, written from the parameter table, the bus
// names and the identity that the VST 3 module reports, so that both formats describe one
// plug-in.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "data/ids.h"
#include "data/params.h"
#include "data/presets.h"
#include "lv2/lv2_ports.h"
#include "standard_output.h"
#include "utf16_text.h"

namespace {

constexpr const char* kProgram = "mireline-lv2ttl";

const char kManifestPrefixes[] =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
// The same holds for pluginTurtle() and the port texts: a term from another vocabulary needs its
// prefix added here.
const char kPluginPrefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// The table's texts need no escapes; one that would, or is not UTF-8, is refused rather
// than written wrong.
bool literal(const std::string& text, std::string* out) {
    if (!isUtf8(text)) return false;
    for (unsigned char c : text)
        if (c == '"' || c == '\\' || c < 0x20) return false;
    *out = "\"" + text + "\"";
    return true;
}

// The shortest decimal that reads back as the same double (or float), always with a
// point, so that Turtle takes it as a decimal number.
template <class Number>
std::string decimal(Number value) {
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    std::string text(digits, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

// The units the parameters use, as LV2 names them.
const char* lv2Unit(const std::string& units) {
    if (units == "Hz") return "units:hz";
    if (units == "octaves") return "units:oct";
    // Any other unit, an empty one included, has no name here and makes controlPort() fail.
    return nullptr;
}

// *ok is only ever lowered, so an earlier failure survives a good name. The text lacks its
// brackets; pluginTurtle() puts them around it.
std::string audioPort(uint32_t index, const char* kind, const char* symbol, const char* busName, bool* ok) {
    std::string name;
    *ok = *ok && literal(busName, &name);
    return "\t\ta lv2:" + std::string(kind) + " , lv2:AudioPort ;\n\t\tlv2:index " + std::to_string(index) +
           " ;\n\t\tlv2:symbol \"" + symbol + "\" ;\n\t\tlv2:name " + name + "\n";
}

std::string controlPort(int position, bool* ok) {
    const ParameterInfo& info = parameterInfo[position];
    const ParameterInDataEntry& entry = paramEntryAt(position);
    std::string title, shortTitle;
    *ok =
        *ok && literal(utf16ToUtf8(info.title, 128), &title) && literal(utf16ToUtf8(info.shortTitle, 128), &shortTitle);
    const char* unit = lv2Unit(utf16ToUtf8(info.units, 128));
    if (!unit) {
        std::fprintf(stderr, "%s: no LV2 unit for \"%s\"\n", kProgram, utf16ToUtf8(info.units, 128).c_str());
        *ok = false;
        return "";
    }
    std::string port = "\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index " +
                       std::to_string(kLv2PortFirstControl + position) + " ;\n\t\tlv2:symbol \"" +
                       dataLv2ControlSymbols[position] + "\" ;\n\t\tlv2:name " + title + " ;\n\t\tlv2:shortName " +
                       shortTitle + " ;\n\t\tlv2:default " + decimal(entry.def) + " ;\n\t\tlv2:minimum " +
                       decimal(entry.min) + " ;\n\t\tlv2:maximum " + decimal(entry.max) + " ;\n\t\tunits:unit " + unit;
    if (entry.flags & kParamExponential) port += " ;\n\t\tlv2:portProperty pprops:logarithmic";
    return port + "\n";
}

std::string pluginTurtle(bool* ok) {
    std::string name, vendor;
    *ok = literal(dataProductName, &name) && literal(dataVendor, &vendor);
    std::string ports = "[\n" + audioPort(kLv2PortInput, "InputPort", dataLv2SymbolInput, dataBusNameInput, ok) +
                        "\t] , [\n" +
                        audioPort(kLv2PortOutput, "OutputPort", dataLv2SymbolOutput, dataBusNameOutput, ok);
    for (int position = 0; position < kParamCount; ++position) ports += "\t] , [\n" + controlPort(position, ok);
    return std::string(kPluginPrefixes) + "<" + dataLv2Uri + ">\n\ta lv2:Plugin , lv2:PhaserPlugin ;\n\tdoap:name " +
           name + " ;\n\tlv2:project [\n\t\ta doap:Project ;\n\t\tdoap:maintainer [\n\t\t\tfoaf:name " + vendor +
           " ;\n\t\t\tfoaf:homepage <" + dataVendorUrl + "> ;\n\t\t\tfoaf:mbox <mailto:" + dataVendorEmail +
           ">\n\t\t]\n\t] ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n" + "\tlv2:port " + ports + "\t] .\n";
}

// A file name as a relative IRI: every byte but the unreserved ones and "/" as %XX, which
// hosts decode back to the same bytes, so that any name, UTF-8 or not, stays valid Turtle.
std::string relativeIri(const char* name) {
    std::string iri;
    for (const char* c = name; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if ((byte < 0x80 && std::isalnum(byte)) || std::strchr("-._~/", byte)) {
            iri += *c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            iri += escape;
        }
    }
    return iri;
}

// A preset's URI: the plug-in's, with the name in lower case, words joined by hyphens.
std::string presetUri(const FactoryPreset& preset) {
    std::string uri = "<";
    uri += dataLv2Uri;
    uri += "#preset-";
    for (const char* c = preset.name; *c; ++c)
        uri += *c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return uri + ">";
}

// A preset's statement up to its first property of its own: what it is and whose.
std::string presetSubject(const FactoryPreset& preset) {
    std::string subject = presetUri(preset);
    subject += "\n\ta pset:Preset ;\n\tlv2:appliesTo <";
    subject += dataLv2Uri;
    return subject + "> ;\n";
}

std::string manifestTurtle(const char* binary) {
    std::string turtle = std::string(kManifestPrefixes) + "<" + dataLv2Uri + ">\n\ta lv2:Plugin ;\n\tlv2:binary <" +
                         relativeIri(binary) + "> ;\n\trdfs:seeAlso <mireline.ttl> .\n";
    // Hosts list the presets from the manifest and read their values when one is chosen.
    for (const FactoryPreset& preset : kFactoryPresets) {
        turtle += "\n";
        turtle += presetSubject(preset) + "\trdfs:seeAlso <presets.ttl> .\n";
    }
    return turtle;
}

// Each factory preset's label and its three port values, by the ports' symbols. A value
// is the float the VST 3 state holds, written as the shortest text that reads back as it.
std::string presetsTurtle(bool* ok) {
    // The manifest's vocabularies are the presets' too.
    std::string turtle = kManifestPrefixes;
    for (const FactoryPreset& preset : kFactoryPresets) {
        if (&preset != kFactoryPresets) turtle += "\n";
        std::string label;
        *ok = *ok && literal(preset.name, &label);
        turtle += presetSubject(preset) + "\trdfs:label " + label + " ;\n\tlv2:port ";
        for (int position = 0; position < kParamCount; ++position) {
            const float value = preset.values[paramDataIndexAt(position)];
            if (position) turtle += " , ";
            turtle += "[\n\t\tlv2:symbol \"";
            turtle += dataLv2ControlSymbols[position];
            turtle += "\" ;\n\t\tpset:value " + decimal(value) + "\n\t]";
        }
        turtle += " .\n";
    }
    return turtle;
}

enum ExitStatus { kExitOk = 0, kExitUsage = 1, kExitUnwritable = 2, kExitUnwritten = 3 };

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: mireline-lv2ttl manifest BINARY > manifest.ttl\n"
                 "       mireline-lv2ttl plugin > mireline.ttl\n"
                 "       mireline-lv2ttl presets > presets.ttl\n"
                 "Writes the LV2 bundle's manifest (naming the module file BINARY and the presets), the\n"
                 "plug-in's description with its ports, or the factory presets' values, from the\n"
                 "compiled-in parameter and preset tables, to standard output.\n"
                 "Exit status: %d written, %d usage, %d a text or unit of the table has no Turtle form here,\n"
                 "%d standard output could not be written.\n",
                 kExitOk, kExitUsage, kExitUnwritable, kExitUnwritten);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return closeStandardOutput(kProgram) ? kExitOk : kExitUnwritten;
    }
    if (argc == 3 && std::strcmp(argv[1], "manifest") == 0) {
        std::fputs(manifestTurtle(argv[2]).c_str(), stdout);
        return closeStandardOutput(kProgram) ? kExitOk : kExitUnwritten;
    }
    if (argc == 2 && (std::strcmp(argv[1], "plugin") == 0 || std::strcmp(argv[1], "presets") == 0)) {
        bool ok = true;
        const std::string turtle = std::strcmp(argv[1], "plugin") == 0 ? pluginTurtle(&ok) : presetsTurtle(&ok);
        if (!ok) {
            std::fprintf(stderr, "%s: a text of the table cannot be written as it stands\n", kProgram);
            return kExitUnwritable;
        }
        std::fputs(turtle.c_str(), stdout);
        return closeStandardOutput(kProgram) ? kExitOk : kExitUnwritten;
    }
    usage(stderr);
    return kExitUsage;
}
