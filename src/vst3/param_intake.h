// The parameter intake on the audio thread: the host's queued points, by the value rules,
// into the audio side of the state hand-over and from there into the DSP.
#pragma once

#include "dsp/plugin_dsp.h"
#include "state_handover.h"
#include "vst3_abi.h"

// [audio] One pass of the intake (plugin.h, 1b to 1d); borrows data and every queue in it.
void processParams(StateHandover* handover, PluginDsp* dsp, ProcessData* data, bool atStart);
