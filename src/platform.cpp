/*
 * Gives up the calling thread's time slice through the system's own call.
 */
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>

void platformYield() { SwitchToThread(); }
#else
#include <sched.h>

void platformYield() { sched_yield(); }
#endif
