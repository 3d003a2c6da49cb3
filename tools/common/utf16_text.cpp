/*
 * Converts UTF-16 text to UTF-8 one unit at a time, and checks UTF-8 by decoding each sequence and
 * testing the code point it gives. The two functions are independent and keep no state.
 */
#include "utf16_text.h"

std::string utf16ToUtf8(const TChar* text, size_t maxUnits) {
    std::string out;
    for (size_t i = 0; i < maxUnits && text[i]; ++i) {
        const uint32_t c = text[i];  // the plug-in's texts are in the basic plane
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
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

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80                   ? 1
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the lead byte's payload: for E2 82 AC the length is 3, the mask 0x0F, and
        // the code grows from 2 to 0x82 to 0x20AC.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // The lead byte alone does not rule out E0 80 80, which decodes to 0, below the 0x800 a
        // three-byte form must reach, or ED A0 80, which is the surrogate 0xD800.
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        i += length;
    }
    return true;
}
