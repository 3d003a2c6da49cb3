#include "state.h"

#include <cstdlib>

bool stateRead(IBStream* stream, StateLength rule, uint8_t** blob) {
    if (stream->vtbl->seek(stream, 0, kIBSeekEnd, nullptr) != kResultOk) return false;
    int64_t size = 0;
    if (stream->vtbl->tell(stream, &size) != kResultOk) return false;
    if (stream->vtbl->seek(stream, 0, kIBSeekSet, nullptr) != kResultOk) return false;
    // Decided before allocating: a damaged project may claim any length.
    if (size < kStateBlobBytes || (rule == StateLength::Exactly && size != kStateBlobBytes)) return false;
    auto* buffer = static_cast<uint8_t*>(std::malloc(kStateBlobBytes));
    if (!buffer) return false;
    // The reported count decides; the result code of read is not examined.
    int32_t got = 0;
    stream->vtbl->read(stream, buffer, static_cast<int32_t>(kStateBlobBytes), &got);
    if (got != kStateBlobBytes) {
        std::free(buffer);
        return false;
    }
    *blob = buffer;
    return true;
}
