#include "loaded_module.h"

const char* builtBundle() { return MIRELINE_BUNDLE; }

void LoadedModuleTest::SetUp() {
    std::string error;
    module_ = LoadedModule::open(builtBundle(), &error);
    ASSERT_TRUE(module_) << error;
    ASSERT_TRUE(module_->enter());
    factory_ = module_->factory();
    ASSERT_NE(factory_, nullptr);
}

void LoadedModuleTest::TearDown() {
    if (module_) module_->exit();
}
