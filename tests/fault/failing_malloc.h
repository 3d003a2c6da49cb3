// Makes the process's allocator fail on demand, for the module loaded into it as much as
// for the test: the executable's malloc interposes on the C library's for every module.
#pragma once

// The nth allocation from now fails (1 = the next one) and every one after it succeeds;
// 0 disarms. Counts malloc, calloc and realloc alike.
void failAllocation(long nth);
long allocationsSinceArmed();  // how many allocations the armed window has seen
long liveAllocations();        // blocks handed out and not yet freed, process-wide
