// What the renderer's block loop needs of one channel's plug-in instance, whichever
// format it is (PluginInstance, the VST 3 module's; ComponentInstance, the Audio Unit's).
#pragma once

#include <cstdint>
#include <vector>

#include "vst3_abi.h"

class BlockInstance {
public:
    virtual ~BlockInstance() = default;
    // One block; in and out may be the same buffer. changes carries normalized points as a
    // VST 3 host sends them, and may be null.
    virtual void process(const float* in, float* out, int32_t samples, IParameterChanges* changes) = 0;
    // The 12-byte state every format shares; false when it is not handed out or refused.
    virtual bool saveState(std::vector<uint8_t>* blob) = 0;
    virtual bool loadState(const std::vector<uint8_t>& blob) = 0;
    // After the render: what a host's panel would show; a format without one ignores it.
    virtual void setControllerValue(ParamID id, double normalized) = 0;
};
