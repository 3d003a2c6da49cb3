// Makes the process's allocator fail on demand, for the module loaded into it as much as
// for the test: the executable's malloc interposes on the C library's for every module.
#pragma once

#include <cstddef>

// Starts counting allocations afresh; when nth > 0, the nth from now fails (1 = the next
// one) and every one after it succeeds. Counts malloc, calloc, realloc and aligned_alloc.
void watchAllocations(long nth = 0);
long allocationsSinceWatched();
size_t largestAllocationSinceWatched();  // in bytes, asked for (failed or not)
long liveAllocations();                  // blocks handed out and not yet freed, process-wide
