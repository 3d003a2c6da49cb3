// Where the module finds itself: the directory of its resolved file and the bundle's
// Resources beside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "module_loader.h"

namespace fs = std::filesystem;

namespace {

using PathProc = const char* (*)();

struct Probe {
    std::unique_ptr<LoadedModule> module;
    std::string binDir() const { return call("probeBinDir"); }
    std::string dataDir() const { return call("probeDataDir"); }
    bool hasPaths() const { return reinterpret_cast<PathProc>(module->symbol("probeBinDir"))() != nullptr; }

private:
    std::string call(const char* name) const {
        const char* path = reinterpret_cast<PathProc>(module->symbol(name))();
        return path ? path : "<null>";
    }
};

Probe loadProbe(const fs::path& file) {
    std::string error;
    Probe probe{LoadedModule::open(file.string(), &error)};
    EXPECT_TRUE(probe.module) << error;
    return probe;
}

class ModulePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("mireline-paths-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        platformDir_ = root_ / "mireline.vst3" / "Contents" / "x86_64-linux";
        fs::create_directories(platformDir_);
        fs::copy_file(MIRELINE_PROBE, platformDir_ / "probe.so");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path platformDir_;
};

TEST_F(ModulePathsTest, FirstEntryFindsTheModuleDirectoryAndTheBundleResources) {
    Probe probe = loadProbe(platformDir_ / "probe.so");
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
    fs::create_symlink(platformDir_ / "probe.so", elsewhere / "linked.so");
    Probe probe = loadProbe(elsewhere / "linked.so");
    ASSERT_TRUE(probe.module);
    ASSERT_TRUE(probe.module->enter());
    EXPECT_EQ(probe.binDir(), fs::canonical(platformDir_).string());
    EXPECT_FALSE(probe.module->exit());
}

TEST_F(ModulePathsTest, AModuleInTheRootDirectoryFailsItsEntryCleanly) {
    const fs::path atRoot = "/mireline-probe-" + std::to_string(::getpid()) + ".so";
    std::error_code error;
    fs::copy_file(platformDir_ / "probe.so", atRoot, error);
    if (error) GTEST_SKIP() << "the root directory is not writable here: " << error.message();
    {
        Probe probe = loadProbe(atRoot);
        ASSERT_TRUE(probe.module);
        EXPECT_FALSE(probe.module->enter());
        EXPECT_FALSE(probe.hasPaths());
        EXPECT_FALSE(probe.module->exit());  // the failed entry left nothing to leave
    }
    fs::remove(atRoot);
}

}  // namespace
