#pragma once

#include "vst3_abi.h"

// Static for the module's lifetime; hosts may release it as often as they like.
extern IPluginFactory3 factory;
