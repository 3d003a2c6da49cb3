// The process call allocates nothing. The executable defines the C allocator's entry points,
// which the loaded module's calls resolve to, and counts the calls made during a process
// call. Sanitizer builds bring their own allocator, so there the test is skipped.
#include <atomic>
#include <cstddef>

#include "processor_fixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define MIRELINE_COUNT_ALLOCATIONS 0
#else
#  define MIRELINE_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

#if MIRELINE_COUNT_ALLOCATIONS
namespace {
void note() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    note();
    return __libc_realloc(block, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
}
#endif

namespace {

using ProcessorAllocationTest = ProcessorTest;

TEST_F(ProcessorAllocationTest, ProcessAllocatesNothing) {
    if (!MIRELINE_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator";
    startSession(48000.0);
    std::vector<float> in = testSignal(256), out(256);
    BlockChanges changes({{0, 0, 0.3}, {1, 100, 0.7}, {2, 0, 0.1}, {2, 200, 0.9}});
    MonoBlock block(in.data(), out.data(), 256, changes.changes());
    ASSERT_EQ(loadState(blobOf(3.0f, 1.0f, 400.0f)), kResultOk);  // a reconcile in the first block

    // The counter itself works: getState allocates its blob.
    counting = true;
    MemoryStream stream;
    stream.bytes.reserve(64);
    getState(stream);
    counting = false;
    ASSERT_GT(allocations.load(), 0);
    allocations = 0;
    ASSERT_EQ(loadState(blobOf(3.0f, 1.0f, 400.0f)), kResultOk);

    counting = true;
    for (int i = 0; i < 4; ++i) processData(block.data);
    counting = false;
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    counting = true;
    processData(block.data);  // silence
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
