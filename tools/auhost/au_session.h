// One instance set up as a host sets it up to process a mono stream: the format at a
// rate, MaximumFramesPerSlice, the input through a render callback, initialized. Each
// process call renders one slice of the given input, the timestamp advancing.
#pragma once

#include <memory>
#include <string>

#include "au_unit.h"

class AuSession {
public:
    static std::unique_ptr<AuSession> create(std::shared_ptr<AuComponent> component, double sampleRate,
                                             uint32_t maxFrames, std::string* error);
    // One render of frames samples from in into out (which may be in), or with no out into
    // the component's own buffer (lastOutput); the status of Render.
    OSStatus process(const float* in, float* out, uint32_t frames);
    // Where the last render's output lies: out, or the component's buffer.
    const float* lastOutput() const { return output_; }
    // The input the next render pulls, for a render a connected instance asks for.
    void feed(const float* in) { input_ = in; }
    AuUnit& unit() { return *unit_; }

private:
    static OSStatus supplyInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                                uint32_t frames, AudioBufferList* ioData);

    std::unique_ptr<AuUnit> unit_;
    const float* input_ = nullptr;
    const float* output_ = nullptr;
    double sampleTime_ = 0.0;
};
