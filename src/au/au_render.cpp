// One render call, in the order hosts and Apple's validator expect: every argument
// checked (the frame count first, before any input is pulled), the pre-render
// notifications, the input pulled through the callback or the connection, the parameters
// taken and the DSP run under the floating-point guard, the post-render notifications.
// Nothing allocates and nothing waits: the buffer is Initialize's.
#include "au/au_instance.h"
#include "platform.h"

namespace {

void notify(AuInstance* au, AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, uint32_t bus,
            uint32_t frames, AudioBufferList* ioData) {
    for (AuRenderNotify& slot : au->renderNotifies) {
        const AURenderCallback proc = __atomic_load_n(&slot.proc, __ATOMIC_ACQUIRE);
        if (!proc) continue;
        AudioUnitRenderActionFlags each = flags;
        proc(slot.userData, &each, timeStamp, bus, frames, ioData);
    }
}

// The input's samples, or why there are none. A callback gets the instance's buffer to
// fill or replace; a connected source gives its own (mData null asks for that).
OSStatus pullInput(AuInstance* au, const AudioTimeStamp* timeStamp, uint32_t frames, const float** input) {
    AudioBufferList list{1, {{1, frames * 4, au->buffer}}};
    AudioUnitRenderActionFlags flags = 0;
    OSStatus status;
    if (au->inputCallback.inputProc) {
        status = au->inputCallback.inputProc(au->inputCallback.inputProcRefCon, &flags, timeStamp, 0, frames, &list);
    } else if (au->connection.sourceAudioUnit) {
        list.mBuffers[0].mData = nullptr;
        status = AudioUnitRender(au->connection.sourceAudioUnit, &flags, timeStamp, au->connection.sourceOutputNumber,
                                 frames, &list);
    } else {
        return kAudioUnitErr_NoConnection;
    }
    if (status != noErr) return status;
    if (list.mNumberBuffers != 1 || !list.mBuffers[0].mData || list.mBuffers[0].mDataByteSize < frames * 4)
        return kAudioUnitErr_InvalidPropertyValue;
    *input = static_cast<const float*>(list.mBuffers[0].mData);
    return noErr;
}

OSStatus checkArguments(const AuInstance* au, const AudioTimeStamp* timeStamp, uint32_t bus, uint32_t frames,
                        const AudioBufferList* ioData) {
    if (!timeStamp || !ioData) return kAudio_ParamError;
    if (!au->initialized) return kAudioUnitErr_Uninitialized;
    if (frames > au->maxFrames) return kAudioUnitErr_TooManyFramesToProcess;
    if (bus != 0) return kAudioUnitErr_InvalidElement;
    if (ioData->mNumberBuffers != 1) return kAudio_ParamError;
    if (ioData->mBuffers[0].mData && ioData->mBuffers[0].mDataByteSize < frames * 4) return kAudio_ParamError;
    return noErr;
}

// Input to output through the DSP, or copied when bypassed; the parameters taken first.
void process(AuInstance* au, const float* input, float* output, uint32_t frames) {
    const DenormalGuard denormals;  // the intake runs under it too, as in the VST 3 processor
    if (__atomic_exchange_n(&au->resetPending, uint8_t{0}, __ATOMIC_ACQ_REL)) pluginDspReset(&au->dsp);
    auTakeParameters(au, frames);
    if (__atomic_load_n(&au->bypass, __ATOMIC_ACQUIRE)) {
        for (uint32_t i = 0; i < frames; ++i) output[i] = input[i];
        return;
    }
    pluginDspProcess(&au->dsp, &input, &output, static_cast<int32_t>(frames));
}

}  // namespace

OSStatus auRender(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* timeStamp, uint32_t bus,
                  uint32_t frames, AudioBufferList* ioData) {
    AuInstance* au = auInstance(self);
    const OSStatus invalid = checkArguments(au, timeStamp, bus, frames, ioData);
    if (invalid != noErr) return invalid;
    const AudioUnitRenderActionFlags flags = ioActionFlags ? *ioActionFlags : 0;
    notify(au, flags | kAudioUnitRenderAction_PreRender, timeStamp, bus, frames, ioData);
    const float* input = nullptr;
    const OSStatus pulled = pullInput(au, timeStamp, frames, &input);
    if (pulled != noErr) {
        int32_t none = noErr;
        __atomic_compare_exchange_n(&au->lastRenderError, &none, pulled, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
        notify(au, flags | kAudioUnitRenderAction_PostRender | kAudioUnitRenderAction_PostRenderError, timeStamp, bus,
               frames, ioData);
        return pulled;
    }
    // With no buffer given, the output lies in the instance's own, which the input may
    // already occupy: the DSP runs in place.
    AudioBuffer& out = ioData->mBuffers[0];
    if (!out.mData) out.mData = au->buffer;
    out.mDataByteSize = frames * 4;
    process(au, input, static_cast<float*>(out.mData), frames);
    notify(au, flags | kAudioUnitRenderAction_PostRender, timeStamp, bus, frames, ioData);
    return noErr;
}
