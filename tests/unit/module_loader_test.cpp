// Which file a module path names: a bare name is the file in the current folder, never one
// the system's loader would find on its library or DLL search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "probe_bundle.h"

namespace fs = std::filesystem;

namespace {

// A library every process of this system can load by name alone, and what the loader says
// of a file that is not there. Found, it would be refused for its missing exports instead.
#if defined(_WIN32)
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kNotThere = "error 126";  // ERROR_MOD_NOT_FOUND
#else
constexpr const char* kSystemLibrary = "libm.so.6";
constexpr const char* kNotThere = "No such file or directory";
#endif

using ModuleLoaderTest = ProbeBundleTest;

TEST_F(ModuleLoaderTest, ABareNameIsTheFileInTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(platformDir_);
    struct Case {
        const char* label;
        std::string name;
        bool loads;
    };
    const Case cases[] = {
        {"the system's library, not here", kSystemLibrary, false},
        {"the module, here", moduleFile_.filename().string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        const auto module = LoadedModule::open(c.name, &error);
        EXPECT_EQ(module != nullptr, c.loads) << error;
        if (!c.loads) {
            EXPECT_NE(error.find(c.name), std::string::npos) << error;
            EXPECT_NE(error.find(kNotThere), std::string::npos) << error;
        }
    }
    fs::current_path(before);
}

}  // namespace
