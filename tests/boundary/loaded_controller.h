// A fixture holding one controller created through the factory and initialized with a
// host context, with the parameter identifiers as hosts know them.
#pragma once

#include "host_objects.h"
#include "loaded_module.h"

inline constexpr ParamID kRateId = 0x6840F1E0;    // "Modulation rate", Hz
inline constexpr ParamID kAmountId = 0x38F50098;  // "Modulation amount", octaves
inline constexpr ParamID kCenterId = 0x16DCE895;  // "Center frequency", Hz
inline constexpr ParamID kParamIds[] = {kRateId, kAmountId, kCenterId};
inline constexpr ParamID kNoSuchId = 0;

class LoadedController : public LoadedModuleTest {
protected:
    void SetUp() override {
        LoadedModuleTest::SetUp();
        if (HasFatalFailure()) return;
        controller_ = createController();
        ASSERT_NE(controller_, nullptr);
        ASSERT_EQ(ec()->initialize(controller_, context_.unknown()), kResultOk);
    }
    void TearDown() override {
        if (controller_) {
            ec()->terminate(controller_);
            EXPECT_EQ(release(controller_), 0u);
        }
        EXPECT_EQ(context_.calls, 0);  // borrowed and never called
        LoadedModuleTest::TearDown();
    }

    IEditController* createController() {
        return create<IEditController>(makeTuid(0x5767693B, 0xFB5240CE, 0xB7CD1699, 0x6791B725),
                                       Steinberg_Vst_IEditController_iid);
    }
    const IEditControllerVtbl* ec() const { return controller_->vtbl; }
    double normalized(ParamID id) { return ec()->getParamNormalized(controller_, id); }
    // What getParamNormalized answers when id's stored plain value is plain.
    double normalizedOfPlain(ParamID id, double plain) { return ec()->plainParamToNormalized(controller_, id, plain); }

    HostContext context_;
    IEditController* controller_ = nullptr;
};
