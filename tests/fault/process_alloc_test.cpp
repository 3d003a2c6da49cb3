// The process call allocates nothing: the allocator's entry points, interposed in this
// executable, count the module's calls too.
#include "failing_malloc.h"
#include "processor_fixture.h"

namespace {

using ProcessorAllocationTest = ProcessorTest;

TEST_F(ProcessorAllocationTest, ProcessAllocatesNothing) {
    startSession(48000.0);
    std::vector<float> in = testSignal(256), out(256);
    BlockChanges changes({{0, 0, 0.3}, {1, 100, 0.7}, {2, 0, 0.1}, {2, 200, 0.9}});
    MonoBlock block(in.data(), out.data(), 256, changes.changes());
    ASSERT_EQ(loadState(blobOf(3.0f, 1.0f, 400.0f)), kResultOk);  // a reconcile in the first block

    // The counter itself works: getState allocates its blob.
    MemoryStream stream;
    stream.bytes.reserve(64);
    watchAllocations();
    getState(stream);
    ASSERT_GT(allocationsSinceWatched(), 0);
    ASSERT_EQ(loadState(blobOf(3.0f, 1.0f, 400.0f)), kResultOk);

    watchAllocations();
    for (int i = 0; i < 4; ++i) processData(block.data);
    const long processing = allocationsSinceWatched();
    ASSERT_EQ(activateBus(kOutput, false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    watchAllocations();
    processData(block.data);  // silence
    EXPECT_EQ(processing, 0);
    EXPECT_EQ(allocationsSinceWatched(), 0);
}

}  // namespace
