// lv2_preset_render: loads a preset of the LV2 plug-in the way lilv hosts do (the preset
// found among the plug-in's related resources by its label, its state read from the world
// and restored into a lilv instance) and runs raw mono 48 kHz float samples through it in
// blocks of 512. Prints the port values the preset set, one "symbol value" a line.
//   lv2_preset_render URI LABEL INPUT.f32 OUTPUT.f32       (LV2_PATH names the bundles)
#include <lilv/lilv.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kSampleRate = 48000;
constexpr uint32_t kBlock = 512;

// Hands out numbers for URIs from 1 upwards in the order of first request, because LV2 reserves 0
// for a failed mapping. The preset reader, the plug-in and main must all use the same table, or
// equal URIs would get different numbers.
struct UridTable {
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto& ids = static_cast<UridTable*>(handle)->ids;
        // emplace leaves an existing entry alone, so a repeated URI gets its first number back and
        // the freshly computed one is dropped. The first URI gives 1, the next new one 2.
        return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
    }
};

// What setPortValue needs, passed through lilv's void pointer. It owns none of it, and ok once
// false stays false.
struct Ports {
    const LilvPlugin* plugin;
    LilvWorld* world;
    std::vector<float>* values;
    LV2_URID floatType;
    bool ok = true;
};

// Called by lilv_state_restore for each port value in the preset. It only stores the value in the
// array, and the plug-in sees it once main connects its port there.
void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
    auto* ports = static_cast<Ports*>(user);
    LilvNode* name = lilv_new_string(ports->world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(ports->plugin, name);
    lilv_node_free(name);
    // An unknown symbol gives a null port. Size and type are checked before the copy, so only a
    // four-byte float is ever read from value. A mismatch can't stop the restore from here, so
    // main checks ok afterwards.
    if (!port || size != sizeof(float) || type != ports->floatType) {
        std::fprintf(stderr, "the preset sets %s to a value that is no float of a port\n", symbol);
        ports->ok = false;
        return;
    }
    float v;
    std::memcpy(&v, value, sizeof v);
    (*ports->values)[lilv_port_get_index(ports->plugin, port)] = v;
    // Nine significant digits are enough to identify any float exactly.
    std::printf("%s %.9g\n", symbol, static_cast<double>(v));
}

// The returned node belongs to *presets, so the caller must keep that collection until it is done
// with the preset. With a duplicate label the last match wins, and without a match the result is
// null.
const LilvNode* presetLabelled(LilvWorld* world, const LilvPlugin* plugin, const char* label, LilvNodes** presets) {
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* labelProperty = lilv_new_uri(world, LILV_NS_RDFS "label");
    *presets = lilv_plugin_get_related(plugin, presetClass);
    const LilvNode* found = nullptr;
    LILV_FOREACH(nodes, i, *presets) {
        const LilvNode* preset = lilv_nodes_get(*presets, i);
        // A bundle's manifest may only point to the file with the preset's label and state, so the
        // resource is loaded before either is asked for.
        lilv_world_load_resource(world, preset);
        LilvNode* named = lilv_world_get(world, preset, labelProperty, nullptr);
        if (named && std::strcmp(lilv_node_as_string(named), label) == 0) found = preset;
        lilv_node_free(named);
    }
    lilv_node_free(labelProperty);
    lilv_node_free(presetClass);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: lv2_preset_render URI LABEL INPUT.f32 OUTPUT.f32\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[3], "rb");
    if (!in) return std::perror(argv[3]), 1;
    std::vector<float> input;
    float sample;
    while (std::fread(&sample, sizeof sample, 1, in) == 1) input.push_back(sample);
    std::fclose(in);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, argv[1]);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) return std::fprintf(stderr, "no plug-in %s\n", argv[1]), 1;
    LilvNodes* presets = nullptr;
    const LilvNode* preset = presetLabelled(world, plugin, argv[2], &presets);
    if (!preset) return std::fprintf(stderr, "the plug-in has no preset labelled %s\n", argv[2]), 1;

    UridTable table;
    LV2_URID_Map map{&table, UridTable::map};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    // LV2 feature arrays end with a null pointer. The array, the map and the table stay on main's
    // stack for as long as the instance lives.
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LilvState* state = lilv_state_new_from_world(world, &map, preset);
    if (!state) return std::fprintf(stderr, "lilv reads no state from the preset %s\n", argv[2]), 1;

    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<float> values(portCount, 0.0f);
    // Defaults go in first, so a control the preset leaves out keeps its default. The two nulls
    // skip minimum and maximum.
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, values.data());
    LilvInstance* instance = lilv_plugin_instantiate(plugin, kSampleRate, features);
    if (!instance) return std::fprintf(stderr, "the plug-in does not instantiate\n"), 1;
    Ports ports{plugin, world, &values, UridTable::map(&table, "http://lv2plug.in/ns/ext/atom#Float")};
    lilv_state_restore(state, instance, setPortValue, &ports, 0, features);
    if (!ports.ok) return 1;

    std::vector<float> output(input.size());
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    std::vector<uint32_t> audioInputs, audioOutputs;
    for (uint32_t p = 0; p < portCount; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        // Control ports point straight into values, so that vector must not be resized from here
        // on. Audio ports are only collected, as their buffers move with each block.
        if (!lilv_port_is_a(plugin, port, audio)) lilv_instance_connect_port(instance, p, &values[p]);
        else (lilv_port_is_a(plugin, port, inputClass) ? audioInputs : audioOutputs).push_back(p);
    }
    if (audioInputs.size() != 1 || audioOutputs.size() != 1) return std::fprintf(stderr, "not a mono plug-in\n"), 1;
    lilv_instance_activate(instance);
    for (size_t at = 0; at < input.size(); at += kBlock) {
        // The last block takes what is left: 1200 samples run as 512, 512 and 176.
        const auto n = static_cast<uint32_t>(std::min<size_t>(kBlock, input.size() - at));
        lilv_instance_connect_port(instance, audioInputs[0], input.data() + at);
        lilv_instance_connect_port(instance, audioOutputs[0], output.data() + at);
        lilv_instance_run(instance, n);
    }
    lilv_instance_deactivate(instance);

    std::FILE* out = std::fopen(argv[4], "wb");
    // fclose is checked too, because buffered samples may only fail to reach the disk there. The
    // tests run left to right, so a file that did not open is never written or closed.
    if (!out || std::fwrite(output.data(), sizeof(float), output.size(), out) != output.size() || std::fclose(out) != 0)
        return std::perror(argv[4]), 1;
    // The world goes last, since the plug-in, the nodes and the state were all made from it.
    lilv_instance_free(instance);
    lilv_state_free(state);
    lilv_nodes_free(presets);
    lilv_node_free(inputClass);
    lilv_node_free(audio);
    lilv_node_free(uri);
    lilv_world_free(world);
    return 0;
}
