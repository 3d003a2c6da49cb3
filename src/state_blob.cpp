/*
 * Converts between parameter values and the saved bytes, building each number by shifts so that
 * the blob is the same on any byte order.
 */
#include "state_blob.h"

#include <cstring>

bool stateDecodeBlob(const uint8_t* blob, double values[kParamCount]) {
    // Collected here first, so a NaN in the last value cannot leave the earlier ones half
    // replaced.
    double accepted[kParamCount];
    for (int k = 0; k < kParamCount; ++k) {
        const uint32_t bits = static_cast<uint32_t>(blob[4 * k]) | static_cast<uint32_t>(blob[4 * k + 1]) << 8 |
                              static_cast<uint32_t>(blob[4 * k + 2]) << 16 |
                              static_cast<uint32_t>(blob[4 * k + 3]) << 24;
        float raw;
        std::memcpy(&raw, &bits, sizeof bits);
        if (!acceptPlainValue(parameterInData[k], static_cast<double>(raw), &accepted[k])) return false;
    }
    std::memcpy(values, accepted, sizeof accepted);
    return true;
}

void stateEncodeBlob(const float values[kParamCount], uint8_t blob[kStateBlobBytes]) {
    for (int k = 0; k < kParamCount; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &values[k], sizeof bits);
        // Lowest byte first: 1.0f, bits 0x3F800000, is stored as 00 00 80 3F.
        for (int b = 0; b < 4; ++b) blob[4 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
}
