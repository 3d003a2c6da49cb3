// The host on modules with one call broken (faulty_module.cpp): each is refused at the
// step that broke, with that step's reason, and everything it created is given back.
#include <gtest/gtest.h>

#include <string>

#include "module_loader.h"
#include "plugin_instance.h"

namespace {

struct FaultCase {
    const char* fault;
    bool created;  // the instance is made and only its activation is refused
    const char* reason;
};

const FaultCase kFaults[] = {
    {"nullFactory", false, "the module's GetPluginFactory gave no factory"},
    {"createRefused", false, "the processor could not be created"},
    {"createGivesNull", false, "the processor could not be created"},
    {"queryRefused", false, "the processor has no IAudioProcessor interface"},
    {"queryGivesNull", false, "the processor has no IAudioProcessor interface"},
    {"initializeRefused", false, "the processor refused to initialize"},
    {"controllerClassIdRefused", false, "the processor named no edit controller class"},
    {"controllerCreateGivesNull", false, "the edit controller could not be created"},
    {"controllerInitializeRefused", false, "the edit controller refused to initialize"},
    {"activateRefused", true, "the processor refused to activate"},
};

TEST(FaultyModule, EachBrokenCallIsRefusedWithItsReason) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.fault);
        std::string error;
        auto module =
            LoadedModule::open(std::string(MIRELINE_FAULTY_MODULES) + "/mireline_faulty_" + c.fault + ".so", &error);
        ASSERT_TRUE(module) << error;
        ASSERT_TRUE(module->enter());
        {
            auto instance = PluginInstance::create(module->factory(), &error);
            EXPECT_EQ(instance != nullptr, c.created) << error;
            if (instance) {
                EXPECT_FALSE(instance->activate(48000.0, 512, &error));
            }
            EXPECT_EQ(error, c.reason);
        }
        module->exit();
    }
}

}  // namespace
