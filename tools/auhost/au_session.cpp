/*
 * Pushes mono float samples through an audio unit, which itself pulls its input. create opens the
 * unit, sets it up and initializes it last; process then notes the input pointer and renders, and
 * during that render supplyInput copies the noted samples into the unit's buffer. The input is
 * borrowed, not copied ahead, so it must stay readable until the render is over.
 */
#include "au_session.h"

#include <cstring>

#include "au/au_identity.h"

std::unique_ptr<AuSession> AuSession::create(std::shared_ptr<AuComponent> component, double sampleRate,
                                             uint32_t maxFrames, std::string* error) {
    std::unique_ptr<AuSession> session(new AuSession);
    session->unit_ = AuUnit::open(std::move(component), error);
    if (!session->unit_) return nullptr;
    AuUnit& unit = *session->unit_;
    const AudioStreamBasicDescription format = auMonoFormat(sampleRate);
    // The callback keeps a raw pointer to the session, which stays good when the unique_ptr is
    // moved, as the object itself does not.
    const AURenderCallbackStruct input{&AuSession::supplyInput, session.get()};
    // Braced initializers run in order, so every call is made even after a failure; the loop
    // reports the first one that failed.
    const struct {
        const char* what;
        OSStatus status;
    } steps[] = {
        {"StreamFormat (input)", unit.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, format)},
        {"StreamFormat (output)", unit.set(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, format)},
        {"MaximumFramesPerSlice",
         unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, maxFrames)},
        {"SetRenderCallback", unit.set(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, input)},
        {"Initialize", unit.initialize()},
    };
    for (const auto& step : steps) {
        if (step.status == noErr) continue;
        *error = std::string(step.what) + " failed with " + std::to_string(step.status);
        return nullptr;
    }
    return session;
}

OSStatus AuSession::supplyInput(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                                uint32_t frames, AudioBufferList* ioData) {
    auto* session = static_cast<AuSession*>(refCon);
    if (ioData->mNumberBuffers != 1 || !ioData->mBuffers[0].mData || ioData->mBuffers[0].mDataByteSize != frames * 4)
        return kAudio_ParamError;
    // memmove, because in-place rendering may make the two buffers overlap.
    std::memmove(ioData->mBuffers[0].mData, session->input_, frames * sizeof(float));
    return noErr;
}

OSStatus AuSession::process(const float* in, float* out, uint32_t frames) {
    input_ = in;
    AudioTimeStamp timeStamp{};
    timeStamp.mSampleTime = sampleTime_;
    timeStamp.mFlags = 1;  // sample time valid
    // A null out leaves mData null, which asks the unit for a buffer of its own.
    AudioBufferList list{1, {{1, frames * 4, out}}};
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = unit_->render(&flags, &timeStamp, 0, frames, &list);
    sampleTime_ += frames;
    output_ = static_cast<const float*>(list.mBuffers[0].mData);
    // The unit may have pointed mData elsewhere; only then is a copy needed.
    if (status == noErr && out && output_ != out) std::memcpy(out, output_, frames * sizeof(float));
    return status;
}
