// The Audio Unit component as one channel of the renderer's block loop (block_instance.h):
// an AuSession fed the VST 3 host's normalized points by the block-level rule the VST 3
// processor keeps, so that the same render gives the same bits through either format.
#pragma once

#include <memory>
#include <string>

#include "au_session.h"
#include "block_instance.h"
#include "data/params.h"

class ComponentInstance : public BlockInstance {
public:
    static std::unique_ptr<ComponentInstance> create(std::shared_ptr<AuComponent> component, double sampleRate,
                                                     int32_t maxBlockSamples, std::string* error);

    // A block's first point at offset 0 is set before its render; its last point at a
    // later offset, after it, which is to say before the next one. The values are the
    // normalized ones mapped to the parameter's unit; an identifier that names no
    // parameter counts as the first, as in the VST 3 processor.
    void process(const float* in, float* out, int32_t samples, IParameterChanges* changes) override;
    // Through ClassInfo, whose data is the blob.
    bool saveState(std::vector<uint8_t>* blob) override;
    bool loadState(const std::vector<uint8_t>& blob) override;
    // An Audio Unit has no controller of its own: GetParameter already answers.
    void setControllerValue(ParamID, double) override {}

private:
    // The point of one queue for one side of the block, as the VST 3 intake takes it.
    void take(IParamValueQueue* queue, bool atStart);

    std::unique_ptr<AuSession> session_;
    float pending_[kParamCount] = {};
    bool hasPending_[kParamCount] = {};
};
