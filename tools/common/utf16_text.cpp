/*
 * Encodes each unit on its own into one, two or three UTF-8 bytes.
 */
#include "utf16_text.h"

std::string utf16ToUtf8(const TChar* text, size_t maxUnits) {
    std::string out;
    // The bound is tested first, so text[maxUnits] is never read.
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        const uint32_t c = text[i];  // the plug-in's texts are in the basic plane
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // 0xE9 gives 0xC3, then 0xA9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
