#include "failing_malloc.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

long countdown = 0;  // > 0: allocations left before the failing one
long seen = 0;
long live = 0;

void* counted(void* block) {
    if (block) __atomic_add_fetch(&live, 1, __ATOMIC_RELAXED);
    return block;
}

bool shouldFail() {
    ++seen;
    if (countdown <= 0 || --countdown != 0) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

void failAllocation(long nth) {
    countdown = nth;
    seen = 0;
}

long allocationsSinceArmed() { return seen; }
long liveAllocations() { return __atomic_load_n(&live, __ATOMIC_RELAXED); }

extern "C" {
void* malloc(size_t size) { return shouldFail() ? nullptr : counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return shouldFail() ? nullptr : counted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
    if (shouldFail()) return nullptr;
    void* moved = __libc_realloc(block, size);
    if (!block) counted(moved);
    return moved;
}
void free(void* block) {
    if (block) __atomic_sub_fetch(&live, 1, __ATOMIC_RELAXED);
    __libc_free(block);
}
}
