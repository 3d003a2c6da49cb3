/*
 * Prints the 16 bytes of a class identifier in word order, so that both storage layouts give the
 * same text.
 */
#include "class_id_text.h"

#include <cstdio>
#include <cstring>

std::string classIdText(const TUID& stored) {
    const uint8_t* b = stored.bytes;
    uint8_t words[16];
    std::memcpy(words, b, 16);
    // Windows stores the first three words least significant byte first.
    if (kComLayout) {
        // Stored bytes 78 56 34 12 come out as 12345678.
        const uint8_t com[8] = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6]};
        std::memcpy(words, com, 8);
    }
    std::string hex;
    char digits[3];
    for (uint8_t byte : words) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
    }
    return hex;
}
