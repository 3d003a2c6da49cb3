// The LV2 module's run allocates nothing: the allocator's entry points, interposed in this
// executable, count the module's calls too.
#include <gtest/gtest.h>

#include <vector>

#include "failing_malloc.h"
#include "lv2_host.h"
#include "processor_fixture.h"

namespace {

TEST(Lv2AllocationTest, RunAllocatesNothing) {
    std::string error;
    auto module = Lv2Module::open(MIRELINE_LV2_MODULE, &error);
    ASSERT_TRUE(module) << error;
    // The counter itself works: instantiate allocates the instance.
    watchAllocations();
    auto instance = Lv2Instance::create(module->descriptor(0), 48000.0);
    ASSERT_TRUE(instance);
    ASSERT_GT(allocationsSinceWatched(), 0);

    std::vector<float> in = testSignal(1024), out(1024);
    float controls[3] = {3.0f, 1.0f, 400.0f};
    for (uint32_t port = 0; port < 3; ++port) instance->connect(2 + port, &controls[port]);
    instance->connect(0, in.data());
    instance->connect(1, out.data());
    watchAllocations();
    for (int i = 0; i < 4; ++i) {
        controls[2] = 400.0f + 100.0f * static_cast<float>(i);
        instance->run(1024);
    }
    instance->connect(0, nullptr);
    instance->run(1024);  // silence
    EXPECT_EQ(allocationsSinceWatched(), 0);
}

}  // namespace
