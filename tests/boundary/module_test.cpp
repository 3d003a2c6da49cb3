// What the module exports on every system.
#include <string>

#include "loaded_module.h"

namespace {

TEST(ModuleTest, ExportsTheParserOnlyWhereTheSystemExpectsIt) {
    std::string error;
    auto module = openTestedModule(&error);
    ASSERT_TRUE(module) << error;
    EXPECT_EQ(module->symbol("TCharToD") != nullptr, !kComLayout);
}

}  // namespace
