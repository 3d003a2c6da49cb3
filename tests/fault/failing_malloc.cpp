/*
 * Replaces the process's allocation functions with wrappers that count requests, record the
 * largest size, track live blocks and can make one chosen request return null. Each allocating
 * wrapper asks shouldFail first and then forwards to the C library's __libc_ functions, since
 * calling malloc here would re-enter the wrapper. Starting a new watch resets the counts and the
 * countdown but not the live blocks.
 */
#include "failing_malloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Relaxed atomics: the soak and stress tests allocate from several threads.
long countdown = 0;  // > 0: allocations left before the failing one
long seen = 0;
size_t largest = 0;
long live = 0;

void* counted(void* block) {
    if (block) __atomic_add_fetch(&live, 1, __ATOMIC_RELAXED);
    return block;
}

bool shouldFail(size_t size) {
    __atomic_add_fetch(&seen, 1, __ATOMIC_RELAXED);
    size_t was = __atomic_load_n(&largest, __ATOMIC_RELAXED);
    // A failed exchange reloads was, so the loop ends once this size is stored or another thread
    // has recorded one at least as large.
    while (size > was && !__atomic_compare_exchange_n(&largest, &was, size, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    // Only the thread that brings the countdown to exactly 0 fails: with nth = 1 the next request
    // does. Threads racing past the first check take it below 0 and succeed.
    if (__atomic_load_n(&countdown, __ATOMIC_RELAXED) <= 0 || __atomic_sub_fetch(&countdown, 1, __ATOMIC_RELAXED) != 0)
        return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

void watchAllocations(long nth) {
    __atomic_store_n(&seen, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&largest, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&countdown, nth, __ATOMIC_RELAXED);
}

long allocationsSinceWatched() { return __atomic_load_n(&seen, __ATOMIC_RELAXED); }
size_t largestAllocationSinceWatched() { return __atomic_load_n(&largest, __ATOMIC_RELAXED); }
long liveAllocations() { return __atomic_load_n(&live, __ATOMIC_RELAXED); }

extern "C" {
void* malloc(size_t size) { return shouldFail(size) ? nullptr : counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) bytes = SIZE_MAX;  // more than can be had
    return shouldFail(bytes) ? nullptr : counted(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size) {
    if (shouldFail(size)) return nullptr;
    void* moved = __libc_realloc(block, size);
    // Resizing an existing block leaves the live count as it is; only a null block makes this a
    // new allocation.
    if (!block) counted(moved);
    return moved;
}
void* aligned_alloc(size_t alignment, size_t size) {
    return shouldFail(size) ? nullptr : counted(__libc_memalign(alignment, size));
}
void free(void* block) {
    if (block) __atomic_sub_fetch(&live, 1, __ATOMIC_RELAXED);
    __libc_free(block);
}
}
