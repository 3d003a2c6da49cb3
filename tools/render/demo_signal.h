// The signal rendered when no input file is given: a bright chord with a little noise,
// rich in partials so that the sweeping notches are easy to hear and to see.
#pragma once

#include "audio_file.h"

Audio demoSignal(int sampleRate, double seconds);
