/*
 * Converts between a VstPreset and the bytes of a preset file. The writer lays out header, chunk
 * data and list in one pass, working out the list's offset beforehand from the chunk sizes. The
 * reader goes the other way, from header to list to each entry, and checks each range before it
 * reads there, since the small byte helpers check nothing themselves. The file reader adds a size
 * limit and puts the path before each reason.
 */
#include "preset_file.h"

#include <fstream>

namespace {

// Tag at 0, version at 4, class identifier at 8, list offset at 40: 48 bytes in all, which is also
// where the first chunk's data starts.
constexpr int64_t kHeaderBytes = 4 + 4 + 32 + 8;
constexpr int64_t kListHeadBytes = 4 + 4;
// Identifier at 0, offset at 4, size at 12: 20 bytes per entry.
constexpr int64_t kEntryBytes = 4 + 8 + 8;
constexpr int32_t kFormatVersion = 1;

// Lowest byte first: the value 0x0102 in 4 bytes gives 02 01 00 00.
void putLittle(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}
void putText(std::vector<uint8_t>* out, const std::string& text) { out->insert(out->end(), text.begin(), text.end()); }

// The caller must have checked that at + count lies within bytes. Each byte is widened before the
// shift, because shifting a promoted int by 32 or more is undefined.
uint64_t little(const std::vector<uint8_t>& bytes, int64_t at, int count) {
    uint64_t value = 0;
    for (int b = 0; b < count; ++b) value |= static_cast<uint64_t>(bytes[static_cast<size_t>(at + b)]) << (8 * b);
    return value;
}
// A stored value with the top bit set comes out negative, so the readers' lower bounds refuse it.
int64_t little64(const std::vector<uint8_t>& bytes, int64_t at) { return static_cast<int64_t>(little(bytes, at, 8)); }
int32_t little32(const std::vector<uint8_t>& bytes, int64_t at) { return static_cast<int32_t>(little(bytes, at, 4)); }
std::string text(const std::vector<uint8_t>& bytes, int64_t at, int64_t count) {
    return std::string(bytes.begin() + at, bytes.begin() + at + count);
}

// The identifier as the file has it, any byte shown.
std::string shown(const std::string& id) {
    std::string out;
    for (unsigned char c : id) out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "?";
    return "'" + out + "'";
}

// True for an empty string too; the length is settled by the caller, which cuts out exactly 32
// bytes.
bool isHex(const std::string& digits) {
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Working character by character keeps the ampersands it inserts from being escaped again. An
// apostrophe can stay, as the values are put between double quotes.
std::string escapedXml(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

}  // namespace

// classId must be exactly 32 characters: it is written as it stands, while the offsets count on a
// 48-byte header.
std::vector<uint8_t> writeVstPreset(const VstPreset& preset) {
    // Points into preset's own buffers, which stay alive and unchanged for the whole call.
    struct Chunk {
        const char* id;
        const uint8_t* data;
        size_t size;
    };
    std::vector<Chunk> chunks = {{"Comp", preset.component.data(), preset.component.size()}};
    // Decided by the flag, not by the size, so an empty controller state still gets a chunk and
    // reads back as present.
    if (preset.hasController) chunks.push_back({"Cont", preset.controller.data(), preset.controller.size()});
    if (!preset.info.empty())
        chunks.push_back({"Info", reinterpret_cast<const uint8_t*>(preset.info.data()), preset.info.size()});

    std::vector<uint8_t> out;
    putText(&out, "VST3");
    putLittle(&out, kFormatVersion, 4);
    putText(&out, preset.classId);
    // The list follows the data, so its offset is the header plus all sizes. With 12 bytes of
    // component and 30 of info it is 48 + 42 = 90.
    size_t listOffset = static_cast<size_t>(kHeaderBytes);
    for (const Chunk& c : chunks) listOffset += c.size;
    putLittle(&out, listOffset, 8);
    for (const Chunk& c : chunks) out.insert(out.end(), c.data, c.data + c.size);
    putText(&out, "List");
    putLittle(&out, chunks.size(), 4);
    // Walks the chunks in the order their data was written, which is what makes the offsets right:
    // in the example above, Comp is at 48 and Info at 60.
    size_t at = static_cast<size_t>(kHeaderBytes);
    for (const Chunk& c : chunks) {
        putText(&out, c.id);
        putLittle(&out, at, 8);
        putLittle(&out, c.size, 8);
        at += c.size;
    }
    return out;
}

bool readVstPreset(const std::vector<uint8_t>& bytes, VstPreset* preset, std::string* error) {
    const auto size = static_cast<int64_t>(bytes.size());
    if (size < kHeaderBytes) {
        *error = "too short for a VST 3 preset's header (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (text(bytes, 0, 4) != "VST3") {
        *error = "not a VST 3 preset (it starts with " + shown(text(bytes, 0, 4)) + ", not 'VST3')";
        return false;
    }
    if (const int32_t version = little32(bytes, 4); version != kFormatVersion) {
        *error = "preset format version " + std::to_string(version) + "; only version 1 is read";
        return false;
    }
    // Filled step by step and moved into *preset only after the last check, so a refusal halfway
    // leaves the caller's preset alone.
    VstPreset read;
    read.classId = text(bytes, 8, 32);
    if (!isHex(read.classId)) {
        *error = "its class identifier " + shown(read.classId) + " is not 32 hex digits";
        return false;
    }
    // Every bound is checked as a difference from the file's size, which cannot overflow.
    const int64_t listOffset = little64(bytes, 40);
    // Room for the list's 8-byte head must remain after the offset. A bare 48-byte header is thus
    // refused whatever it says: the offset would have to be at least 48 and at most 40.
    if (listOffset < kHeaderBytes || listOffset > size - kListHeadBytes) {
        *error = "its chunk list's offset " + std::to_string(listOffset) + " lies outside the file's " +
                 std::to_string(size) + " bytes";
        return false;
    }
    if (text(bytes, listOffset, 4) != "List") {
        *error = "no chunk list ('List') at offset " + std::to_string(listOffset);
        return false;
    }
    const int32_t count = little32(bytes, listOffset + 4);
    // Dividing the bytes left by the entry size avoids multiplying an unchecked count. With 148
    // bytes and the list at 100, 40 bytes are left, so at most 2 entries pass.
    if (count < 0 || count > (size - listOffset - kListHeadBytes) / kEntryBytes) {
        *error = "its chunk list claims " + std::to_string(count) + " chunks, more than the file holds";
        return false;
    }
    bool seen[3] = {false, false, false};
    for (int32_t i = 0; i < count; ++i) {
        const int64_t entry = listOffset + kListHeadBytes + i * kEntryBytes;
        const std::string id = text(bytes, entry, 4);
        // With the list at 90, a chunk at 60 may be up to 30 bytes long, and an empty one may sit
        // at 90 itself.
        const int64_t offset = little64(bytes, entry + 4);
        const int64_t length = little64(bytes, entry + 12);
        // A chunk's data lies between the header and the list.
        if (offset < kHeaderBytes || offset > listOffset || length < 0 || length > listOffset - offset) {
            *error = "chunk " + shown(id) + " (offset " + std::to_string(offset) + ", " + std::to_string(length) +
                     " bytes) lies outside the file's data";
            return false;
        }
        const int known = id == "Comp" ? 0 : id == "Cont" ? 1 : id == "Info" ? 2 : -1;
        // Comes after the range check, so an unknown chunk is skipped only if its range is valid,
        // and it may appear more than once.
        if (known < 0) continue;
        if (seen[known]) {
            *error = "chunk " + shown(id) + " is given twice";
            return false;
        }
        seen[known] = true;
        const auto first = bytes.begin() + offset, last = first + length;
        if (known == 0) read.component.assign(first, last);
        if (known == 1) read.controller.assign(first, last);
        if (known == 2) read.info.assign(first, last);
    }
    // Asks whether the chunk was listed, not whether it has bytes: an empty Comp chunk is
    // accepted.
    if (!seen[0]) {
        *error = "it holds no processor state ('Comp' chunk)";
        return false;
    }
    read.hasController = seen[1];
    *preset = std::move(read);
    return true;
}

bool readVstPresetFile(const std::string& path, VstPreset* preset, std::string* error) {
    // Opened at the end so that tellg gives the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = path + ": cannot read the file";
        return false;
    }
    const std::streamoff length = in.tellg();
    // Checked before the buffer is allocated, so the file's size cannot demand more than the
    // limit. A failed tellg gives -1 and is refused here too.
    if (length < 0 || length > kMaxVstPresetBytes) {
        *error = path + ": not a preset: larger than " + std::to_string(kMaxVstPresetBytes) + " bytes";
        return false;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    // A file that yields fewer bytes than measured is refused, not parsed with a tail of zeros.
    if (in.gcount() != length) {
        *error = path + ": cannot read the file";
        return false;
    }
    if (!readVstPreset(bytes, preset, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

std::string vstPresetInfo(const std::string& presetName, const std::string& pluginName, const std::string& category) {
    // Only the value is escaped; the ids are the fixed words passed below.
    const auto attribute = [](const char* id, const std::string& value) {
        return std::string("  <Attr id=\"") + id + "\" value=\"" + escapedXml(value) +
               "\" type=\"string\" flags=\"writeProtected\"/>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n" + attribute("MediaType", "VstPreset") +
           attribute("PlugInName", pluginName) + attribute("PlugInCategory", category) + attribute("Name", presetName) +
           "</MetaInfo>\n";
}
