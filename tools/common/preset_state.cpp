#include "preset_state.h"

#include "vst3/state.h"

std::vector<uint8_t> factoryPresetState(const FactoryPreset& preset) {
    std::vector<uint8_t> blob(kStateBlobBytes);
    stateEncodeBlob(preset.values, blob.data());
    return blob;
}
