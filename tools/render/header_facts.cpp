#include "header_facts.h"

#include <cmath>
#include <cstring>

#include "input_bytes.h"

namespace {

uint64_t little(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

uint64_t big(const uint8_t* b, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
}

constexpr int kMaxChunks = 256;  // a header that never reaches its data is not followed further
constexpr uint64_t kOpenLength = 0xFFFFFFFFu;

// The body of the first top-level chunk named id: its offset and its size.
bool findChunk(InputBytes& file, const char* id, bool bigEndian, int64_t* body, uint64_t* size) {
    int64_t offset = 12;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        uint8_t head[8];
        if (!file.at(offset, head, 8)) return false;
        *size = bigEndian ? big(head + 4, 4) : little(head + 4, 4);
        *body = offset + 8;
        if (!std::memcmp(head, id, 4)) return true;
        offset = *body + static_cast<int64_t>(*size + (*size & 1));
    }
    return false;
}

// WAV's rate is a whole number, but of 32 bits, beyond what libsndfile holds.
HeaderFacts riffFacts(InputBytes& file, bool rf64) {
    HeaderFacts facts;
    int64_t body;
    uint64_t size, dataBytes;
    uint8_t field[16];
    if (!findChunk(file, "fmt ", false, &body, &size) || !file.at(body, field, 14)) return facts;
    facts.hasRate = true;
    facts.sampleRate = static_cast<long double>(little(field + 4, 4));
    const uint64_t blockAlign = little(field + 12, 2);
    if (!findChunk(file, "data", false, &body, &dataBytes)) return facts;
    // RF64 keeps the data's size in its ds64 chunk, the data chunk's own reading 0xFFFFFFFF.
    if (rf64 && (!findChunk(file, "ds64", false, &body, &size) || !file.at(body, field, 16))) return facts;
    if (rf64) dataBytes = little(field + 8, 8);
    if (blockAlign == 0 || dataBytes == kOpenLength || dataBytes == ~uint64_t{0}) return facts;
    facts.frames = static_cast<int64_t>(dataBytes / blockAlign);
    return facts;
}

// An 80-bit IEEE 754 extended number, big-endian, as AIFF writes its rate: sign and 15
// exponent bits, then 64 mantissa bits with the integer bit explicit.
long double extended(const uint8_t* b) {
    const int exponent = static_cast<int>(big(b, 2) & 0x7FFF);
    const uint64_t mantissa = big(b + 2, 8);
    long double value = exponent == 0x7FFF ? (mantissa << 1 ? NAN : INFINITY)
                                           : std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
    return b[0] & 0x80 ? -value : value;
}

HeaderFacts aiffFacts(InputBytes& file) {
    HeaderFacts facts;
    int64_t body;
    uint64_t size;
    uint8_t field[18];
    if (!findChunk(file, "COMM", true, &body, &size) || !file.at(body, field, 18)) return facts;
    facts.frames = static_cast<int64_t>(big(field + 2, 4));
    facts.hasRate = true;
    facts.sampleRate = extended(field + 8);
    return facts;
}

// CAF: its first chunk, 'desc', opens with the rate as a big-endian double.
HeaderFacts cafFacts(InputBytes& file) {
    HeaderFacts facts;
    uint8_t desc[20];
    if (!file.at(8, desc, 20) || std::memcmp(desc, "desc", 4)) return facts;
    const uint64_t bits = big(desc + 12, 8);
    double rate;
    std::memcpy(&rate, &bits, sizeof rate);
    facts.hasRate = true;
    facts.sampleRate = rate;
    return facts;
}

}  // namespace

HeaderFacts readHeaderFacts(InputBytes& file) {
    HeaderFacts facts;
    uint8_t head[12];
    if (!file.at(0, head, 12)) return facts;
    if (!std::memcmp(head + 8, "WAVE", 4) && (!std::memcmp(head, "RIFF", 4) || !std::memcmp(head, "RF64", 4)))
        facts = riffFacts(file, !std::memcmp(head, "RF64", 4));
    else if (!std::memcmp(head, "FORM", 4) && (!std::memcmp(head + 8, "AIFF", 4) || !std::memcmp(head + 8, "AIFC", 4)))
        facts = aiffFacts(file);
    else if (!std::memcmp(head, "caff", 4)) facts = cafFacts(file);
    return facts;
}
