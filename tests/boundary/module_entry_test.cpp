// Entering and leaving the module through its entry and exit exports, which a host calls
// on Linux and macOS (on Windows the system loader enters through DllMain).
#include <string>

#include "loaded_module.h"

namespace {

TEST(ModuleTest, EntriesAreCountedAndTheLastExitSaysSo) {
    std::string error;
    auto module = openTestedModule(&error);
    ASSERT_TRUE(module) << error;
    IPluginFactory3* beforeEntry = module->factory();
    ASSERT_NE(beforeEntry, nullptr);

    EXPECT_TRUE(module->enter());
    EXPECT_TRUE(module->enter());
    EXPECT_EQ(module->factory(), beforeEntry);
    EXPECT_TRUE(module->exit());   // one entry still open
    EXPECT_FALSE(module->exit());  // this one left the last
    EXPECT_TRUE(module->enter());  // a fresh first entry works again
    EXPECT_FALSE(module->exit());
    EXPECT_FALSE(module->exit());  // nothing left to leave
    EXPECT_TRUE(module->enter());
    EXPECT_FALSE(module->exit());
}

}  // namespace
