// A test-only module: the plug-in's own code plus a window onto the module-wide paths,
// which no host-visible call reveals.
#include "vst3/module.h"
#include "platform.h"

MODULE_EXPORT const char* probeBinDir() { return moduleBinDir(); }
MODULE_EXPORT const char* probeDataDir() { return moduleDataDir(); }
