// The component handler: the controller holds exactly one reference on the handler it was
// given, gives it back when replaced, terminated or finally released, and never calls it.
#include <vector>

#include "loaded_controller.h"

namespace {

using Call = RefCallLog::Call;

class ControllerHandler : public LoadedController {
protected:
    tresult setHandler(CountingHandler* handler) {
        return ec()->setComponentHandler(controller_, handler ? handler->handler() : nullptr);
    }
    void TearDown() override {
        LoadedController::TearDown();
        EXPECT_EQ(first_.calls + second_.calls, 0);  // only referenced, never called
    }

    RefCallLog log_;
    CountingHandler first_;
    CountingHandler second_;
};

// Giving the held handler again touches nothing: a release first could free a handler
// whose only reference is the controller's.
TEST_F(ControllerHandler, TheSameHandlerTwiceHoldsOneReference) {
    first_.log = &log_;
    EXPECT_EQ(setHandler(&first_), kResultOk);
    EXPECT_EQ(setHandler(&first_), kResultOk);
    EXPECT_EQ(log_.calls, (std::vector<Call>{{&first_, +1}}));
    EXPECT_EQ(first_.refs, 1);
    EXPECT_EQ(setHandler(nullptr), kResultOk);
    EXPECT_EQ(first_.refs, 0);
    EXPECT_EQ(setHandler(nullptr), kResultOk);  // nothing held: nothing to give back
    EXPECT_EQ(first_.refs, 0);
}

TEST_F(ControllerHandler, AReplacedHandlerIsReleasedBeforeTheNewOneIsReferenced) {
    first_.log = &log_;
    second_.log = &log_;
    ASSERT_EQ(setHandler(&first_), kResultOk);
    log_.calls.clear();
    EXPECT_EQ(setHandler(&second_), kResultOk);
    EXPECT_EQ(log_.calls, (std::vector<Call>{{&first_, -1}, {&second_, +1}}));
    EXPECT_EQ(first_.refs, 0);
    EXPECT_EQ(second_.refs, 1);
}

TEST_F(ControllerHandler, TerminateGivesTheHeldHandlerBackOnce) {
    ASSERT_EQ(setHandler(&first_), kResultOk);
    ASSERT_EQ(ec()->terminate(controller_), kResultOk);
    EXPECT_EQ(first_.refs, 0);
    EXPECT_EQ(setHandler(nullptr), kResultOk);  // a host clearing it afterwards releases nothing more
    EXPECT_EQ(first_.refs, 0);
    ASSERT_EQ(ec()->initialize(controller_, context_.unknown()), kResultOk);
    EXPECT_EQ(setHandler(&first_), kResultOk);  // and it can be given again
    EXPECT_EQ(first_.refs, 1);
}

TEST_F(ControllerHandler, TheFinalReleaseGivesTheHeldHandlerBack) {
    IEditController* other = createController();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->vtbl->initialize(other, context_.unknown()), kResultOk);
    ASSERT_EQ(other->vtbl->setComponentHandler(other, second_.handler()), kResultOk);
    EXPECT_EQ(other->vtbl->addRef(other), 2u);
    EXPECT_EQ(release(other), 1u);
    EXPECT_EQ(second_.refs, 1);  // still held while the host holds the controller
    EXPECT_EQ(release(other), 0u);
    EXPECT_EQ(second_.refs, 0);
}

TEST_F(ControllerHandler, EditsAndStateNeverReachTheHandler) {
    ASSERT_EQ(setHandler(&first_), kResultOk);
    ASSERT_EQ(ec()->setParamNormalized(controller_, kAmountId, 0.75), kResultOk);
    MemoryStream state({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x7a, 0x44});
    ASSERT_EQ(ec()->setComponentState(controller_, state.stream()), kResultOk);
    EXPECT_EQ(first_.calls, 0);
    EXPECT_EQ(first_.refs, 1);
}

}  // namespace
