// The probe module (module_probe.cpp) copied into a bundle of its own in a fresh directory,
// so that the paths it finds on entry are known; it reveals them through two exports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "module_loader.h"

struct Probe {
    using PathProc = const char* (*)();

    std::unique_ptr<LoadedModule> module;

    const char* binDirPointer() const { return path("probeBinDir"); }
    std::string binDir() const { return text(binDirPointer()); }
    std::string dataDir() const { return text(path("probeDataDir")); }
    bool hasPaths() const { return binDirPointer() != nullptr; }

private:
    const char* path(const char* name) const { return reinterpret_cast<PathProc>(module->symbol(name))(); }
    static std::string text(const char* path) { return path ? path : "<null>"; }
};

class ProbeBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("mireline-paths-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        const std::filesystem::path bundle = root_ / "mireline.vst3";
        std::filesystem::create_directories(bundle);
        moduleFile_ = std::filesystem::path(bundleModulePath(bundle.string())).make_preferred();
        platformDir_ = moduleFile_.parent_path();
        std::filesystem::create_directories(platformDir_);
        std::filesystem::copy_file(MIRELINE_PROBE, moduleFile_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static Probe load(const std::filesystem::path& file) {
        std::string error;
        Probe probe{LoadedModule::open(file.string(), &error)};
        EXPECT_TRUE(probe.module) << error;
        return probe;
    }

    std::filesystem::path root_;
    std::filesystem::path platformDir_;  // Contents/<system folder>
    std::filesystem::path moduleFile_;   // the probe, where a host looks for the module
};
