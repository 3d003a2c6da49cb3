// A fixture that loads the built bundle as a host does and creates objects through the
// factory; every boundary test goes through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "module_loader.h"
#include "vst3_abi.h"

class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates an object of class cid asked for interface iid; fails the test otherwise.
    template <class Interface>
    Interface* create(const TUID& cid, const TUID& iid) {
        void* obj = nullptr;
        EXPECT_EQ(factory_->vtbl->createInstance(factory_, reinterpret_cast<const char*>(cid.bytes),
                                                 reinterpret_cast<const char*>(iid.bytes), &obj),
                  kResultOk);
        return static_cast<Interface*>(obj);
    }
    template <class Interface>
    Interface* query(void* object, const TUID& iid) {
        void* obj = nullptr;
        auto* unknown = static_cast<FUnknown*>(object);
        EXPECT_EQ(unknown->vtbl->queryInterface(unknown, reinterpret_cast<const char*>(iid.bytes), &obj), kResultOk);
        return static_cast<Interface*>(obj);
    }
    static uint32_t release(void* object) {
        auto* unknown = static_cast<FUnknown*>(object);
        return unknown->vtbl->release(unknown);
    }

    std::unique_ptr<LoadedModule> module_;
    IPluginFactory3* factory_ = nullptr;
};

const char* builtBundle();  // the bundle this build produced
// The module under test: this build's, or with MIRELINE_TEST_MACOS_BUNDLE set, that Mac
// bundle's module through the Mach-O loader.
std::unique_ptr<LoadedModule> openTestedModule(std::string* error);

inline const char* iidBytes(const TUID& id) { return reinterpret_cast<const char*>(id.bytes); }
