// VST 3 preset files (.vstpreset), as hosts read and write them: little-endian; a header
// of "VST3", version 1, the processor's class identifier as 32 hex digits and the offset
// of the chunk list; the chunks' data; then the list, "List", a count and per chunk a
// four-character identifier, an offset and a size. "Comp" holds the processor's state,
// "Cont" the controller's, "Info" optional XML about the preset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VstPreset {
    std::string classId;  // 32 hex digits
    std::vector<uint8_t> component;
    bool hasController = false;
    std::vector<uint8_t> controller;
    std::string info;  // empty: no Info chunk
};

// Larger files are refused unread: a preset holds a few hundred bytes.
inline constexpr int64_t kMaxVstPresetBytes = int64_t{1} << 20;

std::vector<uint8_t> writeVstPreset(const VstPreset& preset);

// Reads a whole preset file's bytes. False, with the reason in *error and *preset
// untouched, for anything but a well-formed file with one processor state: a short or
// foreign header, another version, a class identifier that is not 32 hex digits, a chunk
// list or chunk outside the file's data, a chunk given twice. Chunks of other
// identifiers are skipped, as hosts skip what they do not know.
bool readVstPreset(const std::vector<uint8_t>& bytes, VstPreset* preset, std::string* error);

// The file at path through readVstPreset; the reason names the file.
bool readVstPresetFile(const std::string& path, VstPreset* preset, std::string* error);

// The XML of an Info chunk naming the preset, the plug-in and its category.
std::string vstPresetInfo(const std::string& presetName, const std::string& pluginName, const std::string& category);
