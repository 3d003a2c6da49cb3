// Allocation failures inside the module: each call that allocates answers its failure
// code, holds on to nothing, and leaves the module and its objects usable.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "failing_malloc.h"
#include "host_objects.h"
#include "loaded_module.h"
#include "setup_driver.h"

namespace {

const TUID kProcessorCid = makeTuid(0x6386C323, 0x649C496A, 0xA53ADA2D, 0x0230B83E);
const TUID kControllerCid = makeTuid(0x5767693B, 0xFB5240CE, 0xB7CD1699, 0x6791B725);
const std::vector<uint8_t> kDefaultBlob = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x7a, 0x44};
const std::vector<uint8_t> kOtherBlob = {0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x48, 0x44};

// Runs call with its first allocation failing and checks that nothing stays allocated.
template <class Call>
auto withFirstAllocationFailing(Call call) {
    const long before = liveAllocations();
    watchAllocations(1);
    auto result = call();
    const long seen = allocationsSinceWatched();
    watchAllocations();
    EXPECT_GE(seen, 1) << "the call allocated nothing, so nothing could fail";
    EXPECT_EQ(liveAllocations(), before) << "memory kept after a failed allocation";
    return result;
}

class FaultTest : public LoadedModuleTest {
protected:
    std::vector<uint8_t> savedState(IComponent* component) {
        MemoryStream stream;
        EXPECT_EQ(component->vtbl->getState(component, stream.stream()), kResultOk);
        return stream.bytes;
    }
};

// A processor and a controller, initialized, for the state calls; at the end nothing but
// the drivers holds either.
class FaultStateTest : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        if (HasFatalFailure()) return;
        processorDriver = std::make_unique<ProcessorDriver>(factory_, kProcessorCid);
        ASSERT_TRUE(processorDriver->begin()) << processorDriver->failure();
        controllerDriver = std::make_unique<ControllerDriver>(factory_, kControllerCid);
        ASSERT_FALSE(controllerDriver->failure()) << controllerDriver->failure();
        component = processorDriver->component();
        controller = controllerDriver->controller();
    }
    void TearDown() override {
        if (processorDriver) {
            EXPECT_EQ(processorDriver->tearDown(), 0u);
        }
        if (controllerDriver) {
            EXPECT_EQ(controllerDriver->tearDown(), 0u);
        }
        FaultTest::TearDown();
    }

    std::unique_ptr<ProcessorDriver> processorDriver;
    std::unique_ptr<ControllerDriver> controllerDriver;
    IComponent* component = nullptr;  // the drivers', for the calls under test
    IEditController* controller = nullptr;
};

TEST_F(FaultTest, CreationAnswersOutOfMemoryAndTheFactoryStillCreates) {
    for (const TUID* cid : {&kProcessorCid, &kControllerCid}) {
        void* sentinel = reinterpret_cast<void*>(0x1234);
        void* obj = sentinel;
        const tresult result = withFirstAllocationFailing([&] {
            return factory_->vtbl->createInstance(factory_, iidBytes(*cid), iidBytes(Steinberg_FUnknown_iid), &obj);
        });
        EXPECT_EQ(result, kOutOfMemory);
        EXPECT_EQ(obj, sentinel);
        auto* created = create<FUnknown>(*cid, Steinberg_FUnknown_iid);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(release(created), 0u);
    }
}

// A damaged project's stream may claim any length: the readers ask for the blob's 12 bytes
// at most, the processor refusing the claim and the controller reading the first 12.
TEST_F(FaultStateTest, StateReadersAskForNoMoreThanTheBlobWhateverTheStreamClaims) {
    for (const int64_t claimedMore : {int64_t{1} << 20, int64_t{1} << 40, int64_t{INT64_MAX} - 12}) {
        SCOPED_TRACE(claimedMore);
        MemoryStream in(kOtherBlob);
        in.tellOffset = claimedMore;
        watchAllocations();
        EXPECT_EQ(component->vtbl->setState(component, in.stream()), kResultFalse);
        EXPECT_EQ(allocationsSinceWatched(), 0) << "refused before allocating";
        EXPECT_EQ(savedState(component), kDefaultBlob);

        MemoryStream mirror(kOtherBlob);
        mirror.tellOffset = claimedMore;
        watchAllocations();
        EXPECT_EQ(controller->vtbl->setComponentState(controller, mirror.stream()), kResultOk);
        EXPECT_EQ(allocationsSinceWatched(), 1);
        EXPECT_EQ(largestAllocationSinceWatched(), 12u);
    }
}

TEST_F(FaultStateTest, StateCallsRefuseWithoutMemoryAndKeepTheirValues) {
    MemoryStream out;
    EXPECT_EQ(withFirstAllocationFailing([&] { return component->vtbl->getState(component, out.stream()); }),
              kResultFalse);
    EXPECT_TRUE(out.bytes.empty());

    MemoryStream in(kOtherBlob);
    EXPECT_EQ(withFirstAllocationFailing([&] { return component->vtbl->setState(component, in.stream()); }),
              kResultFalse);
    EXPECT_EQ(savedState(component), kDefaultBlob);

    const double before = controller->vtbl->getParamNormalized(controller, 0x16DCE895);
    MemoryStream mirror(kOtherBlob);
    EXPECT_EQ(
        withFirstAllocationFailing([&] { return controller->vtbl->setComponentState(controller, mirror.stream()); }),
        kResultFalse);
    EXPECT_EQ(controller->vtbl->getParamNormalized(controller, 0x16DCE895), before);

    // Usable afterwards: the same calls with memory to spare succeed.
    MemoryStream again(kOtherBlob);
    EXPECT_EQ(component->vtbl->setState(component, again.stream()), kResultOk);
    EXPECT_EQ(savedState(component), kOtherBlob);
    MemoryStream mirrorAgain(kOtherBlob);
    EXPECT_EQ(controller->vtbl->setComponentState(controller, mirrorAgain.stream()), kResultOk);
    EXPECT_NE(controller->vtbl->getParamNormalized(controller, 0x16DCE895), before);
}

TEST(ModuleFaultTest, AnEntryThatRunsOutOfMemoryFailsCleanlyAndALaterOneWorks) {
    std::string error;
    auto module = openTestedModule(&error);
    ASSERT_TRUE(module) << error;
    // Fail each allocation of the first entry in turn, until the entry needs no more.
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        const long before = liveAllocations();
        watchAllocations(nth);
        const bool entered = module->enter();
        const long seen = allocationsSinceWatched();
        watchAllocations();
        if (seen < nth) {  // nothing failed: the entry ran to its end
            EXPECT_TRUE(entered);
            EXPECT_FALSE(module->exit());
            break;
        }
        EXPECT_FALSE(entered);
        EXPECT_EQ(liveAllocations(), before);
        EXPECT_FALSE(module->exit());  // the failed entry left no entry behind
        ASSERT_LT(nth, 100);
    }
    EXPECT_TRUE(module->enter());
    EXPECT_FALSE(module->exit());
}

}  // namespace
