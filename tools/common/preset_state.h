// A factory preset as the plug-in's 12-byte state, the form every VST 3 preset and the
// renderer's --preset hand the processor.
#pragma once

#include <cstdint>
#include <vector>

#include "data/presets.h"

std::vector<uint8_t> factoryPresetState(const FactoryPreset& preset);
