// Where the module finds itself on ModuleEntry: the directory of its resolved file and the
// bundle's Resources beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "probe_bundle.h"

namespace fs = std::filesystem;

namespace {

using ModulePathsTest = ProbeBundleTest;

TEST_F(ModulePathsTest, FirstEntryFindsTheModuleDirectoryAndTheBundleResources) {
    Probe probe = load(moduleFile_);
    ASSERT_TRUE(probe.module);
    EXPECT_FALSE(probe.hasPaths());
    ASSERT_TRUE(probe.module->enter());
    const std::string real = fs::canonical(platformDir_).string();
    EXPECT_EQ(probe.binDir(), real);
    EXPECT_EQ(probe.dataDir(), fs::canonical(platformDir_.parent_path()).string() + "/Resources");

    ASSERT_TRUE(probe.module->enter());  // further entries only count
    EXPECT_EQ(probe.binDir(), real);
    EXPECT_TRUE(probe.module->exit());
    EXPECT_TRUE(probe.hasPaths());
    EXPECT_FALSE(probe.module->exit());
    EXPECT_FALSE(probe.hasPaths());  // the last exit gave both back

    ASSERT_TRUE(probe.module->enter());  // and a new first entry computes them afresh
    EXPECT_EQ(probe.binDir(), real);
    EXPECT_FALSE(probe.module->exit());
}

TEST_F(ModulePathsTest, AModuleLoadedThroughALinkNamesTheResolvedFile) {
    const fs::path elsewhere = root_ / "links" / "deeper";
    fs::create_directories(elsewhere);
    fs::create_symlink(moduleFile_, elsewhere / "linked.so");
    Probe probe = load(elsewhere / "linked.so");
    ASSERT_TRUE(probe.module);
    ASSERT_TRUE(probe.module->enter());
    EXPECT_EQ(probe.binDir(), fs::canonical(platformDir_).string());
    EXPECT_FALSE(probe.module->exit());
}

TEST_F(ModulePathsTest, AModuleInTheRootDirectoryFailsItsEntryCleanly) {
    const fs::path atRoot = "/mireline-probe-" + std::to_string(::getpid()) + ".so";
    std::error_code error;
    fs::copy_file(moduleFile_, atRoot, error);
    if (error) GTEST_SKIP() << "the root directory is not writable here: " << error.message();
    {
        Probe probe = load(atRoot);
        ASSERT_TRUE(probe.module);
        EXPECT_FALSE(probe.module->enter());
        EXPECT_FALSE(probe.hasPaths());
        EXPECT_FALSE(probe.module->exit());  // the failed entry left nothing to leave
    }
    fs::remove(atRoot);
}

}  // namespace
