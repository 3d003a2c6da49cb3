// --audio-unit: one instance of the Audio Unit component per channel (ComponentInstance,
// tools/auhost), where the Linux build has the Audio Unit host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_instance.h"

enum class ComponentOpen { opened, noHost, notLoaded, setUpRefused, stateRefused };

// Opens the component and one instance per channel, each set up for the rate and block
// and given the state when there is one; on failure what failed, and why in *error.
ComponentOpen openComponentChannels(const std::string& component, int channels, double sampleRate, int32_t block,
                                    const std::vector<uint8_t>& state,
                                    std::vector<std::unique_ptr<BlockInstance>>* units, std::string* error);
