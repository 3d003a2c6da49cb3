/*
 * Opens the bundle chosen by the environment or the build, enters it and takes its factory before
 * each test, then leaves it afterwards.
 */
#include "loaded_module.h"

#include <cstdlib>

const char* builtBundle() { return MIRELINE_BUNDLE; }

std::unique_ptr<LoadedModule> openTestedModule(std::string* error) {
    if (const char* mac = std::getenv("MIRELINE_TEST_MACOS_BUNDLE"))
        return LoadedModule::open(mac, error, ModuleSystem::macos);
    return LoadedModule::open(builtBundle(), error);
}

void LoadedModuleTest::SetUp() {
    std::string error;
    module_ = openTestedModule(&error);
    ASSERT_TRUE(module_) << error;
    ASSERT_TRUE(module_->enter());
    factory_ = module_->factory();
    ASSERT_NE(factory_, nullptr);
}

void LoadedModuleTest::TearDown() {
    // TearDown runs even when SetUp stopped early, so module_ may be null.
    if (module_) module_->exit();
}
