// Where the DLL finds itself when the loader attaches it: the directory of its file and
// the bundle's Resources beside it, with Windows separators. DllMain is called here the
// way the loader calls it: BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "probe_bundle.h"

namespace fs = std::filesystem;

namespace {

using DllMainProc = int (*)(void* instance, uint32_t reason, void* reserved);
enum : uint32_t { kProcessDetach = 0, kProcessAttach = 1, kThreadAttach = 2, kThreadDetach = 3 };
constexpr int kDllInitFailed = 1114;  // ERROR_DLL_INIT_FAILED: DllMain refused the attach

using ModulePathsTest = ProbeBundleTest;

TEST_F(ModulePathsTest, AttachFindsTheModuleDirectoryAndTheBundleResources) {
    Probe probe = load(moduleFile_);
    ASSERT_TRUE(probe.module);
    EXPECT_EQ(probe.binDir(), platformDir_.string());
    EXPECT_EQ(probe.dataDir(), platformDir_.parent_path().string() + "\\Resources");
}

TEST_F(ModulePathsTest, ThreadReasonsChangeNothing) {
    Probe probe = load(moduleFile_);
    ASSERT_TRUE(probe.module);
    auto dllMain = reinterpret_cast<DllMainProc>(probe.module->symbol("DllMain"));
    ASSERT_NE(dllMain, nullptr);
    const char* paths = probe.binDirPointer();
    ASSERT_NE(paths, nullptr);

    for (uint32_t reason : {kThreadAttach, kThreadDetach, kThreadAttach}) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(dllMain(nullptr, reason, nullptr), 1);
        EXPECT_EQ(probe.binDirPointer(), paths);  // neither recomputed nor freed
        EXPECT_EQ(probe.binDir(), platformDir_.string());
    }
    // Still one attach to match: a single detach gives both paths back...
    EXPECT_EQ(dllMain(nullptr, kProcessDetach, nullptr), 1);
    EXPECT_FALSE(probe.hasPaths());
    // ...and a new attach finds them again, for the loader's own detach at unload.
    EXPECT_EQ(dllMain(nullptr, kProcessAttach, nullptr), 1);
    EXPECT_EQ(probe.binDir(), platformDir_.string());
}

TEST_F(ModulePathsTest, AModuleInTheDriveRootIsRefusedByItsAttach) {
    const fs::path atRoot = fs::path(root_.root_path()) / ("mireline-probe-" + std::to_string(::getpid()) + ".vst3");
    std::error_code error;
    fs::copy_file(moduleFile_, atRoot, error);
    if (error) GTEST_SKIP() << "the drive root is not writable here: " << error.message();
    // The file loads, but its attach finds no parent directory for Resources and refuses.
    std::string reason;
    EXPECT_EQ(LoadedModule::open(atRoot.string(), &reason), nullptr);
    EXPECT_NE(reason.find("error " + std::to_string(kDllInitFailed)), std::string::npos) << reason;
    fs::remove(atRoot);
}

}  // namespace
