/*
 * Encodes a factory preset's values into a new blob of kStateBlobBytes bytes.
 */
#include "preset_state.h"

#include "state_blob.h"

std::vector<uint8_t> factoryPresetState(const FactoryPreset& preset) {
    std::vector<uint8_t> blob(kStateBlobBytes);
    stateEncodeBlob(preset.values, blob.data());
    return blob;
}
