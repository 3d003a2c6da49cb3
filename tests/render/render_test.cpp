// The renderer as a user runs it: a separate process, its files, its output and its exit
// status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_file.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mireline-render-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the renderer in the test's directory. With onTerminal, its standard error is a
    // pseudo-terminal, as in an interactive shell.
    Outcome render(std::vector<std::string> args, bool onTerminal = false) {
        args.insert(args.begin(), MIRELINE_RENDER);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path outFile = dir_ / ".stdout", errFile = dir_ / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int master = -1, slave = -1;
        if (onTerminal) {
            EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            posix_spawn_file_actions_adddup2(&actions, slave, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const std::string cwd = dir_.string();
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid;
        Outcome run;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (onTerminal) {
            close(slave);
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<size_t>(n));
            close(master);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = slurp(outFile);
        if (!onTerminal) run.err = slurp(errFile);
        return run;
    }

    Audio read(const std::string& name) {
        Audio audio;
        std::string error;
        EXPECT_TRUE(readAudio((dir_ / name).string(), &audio, &error)) << error;
        return audio;
    }

    void writeInput(const std::string& name, int channels, double seconds, int rate = 44100) {
        Audio audio;
        audio.sampleRate = rate;
        audio.channels = channels;
        const auto frames = static_cast<size_t>(seconds * rate);
        audio.interleaved.resize(frames * static_cast<size_t>(channels));
        uint32_t seed = 1;
        for (size_t i = 0; i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            for (int c = 0; c < channels; ++c) audio.interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = noise;
        }
        std::string error;
        ASSERT_TRUE(writeAudio((dir_ / name).string(), audio, &error)) << error;
    }

    // Every file the test's directory holds, apart from the captured streams.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

double rms(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST_F(RenderTest, WithoutInputRendersTheDemoAndReportsTheRealtimeFactor) {
    const Outcome run = render({});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("realtime factor"), std::string::npos) << run.out;
    const Audio demo = read("mireline-demo.wav");
    EXPECT_EQ(demo.channels, 1);
    EXPECT_EQ(demo.sampleRate, 48000);
    EXPECT_GE(demo.frames(), 3 * 48000);
    float peak = 0;
    for (float s : demo.interleaved) {
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
}

TEST_F(RenderTest, ReportsTheVersionTheFactoryReports) {
    const Outcome run = render({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "mireline-render 1.3.0.1\n");
}

TEST_F(RenderTest, ListsTheParametersAsTheControllerShowsThem) {
    const Outcome run = render({"--list", "--center", "800"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* expected : {"Modulation rate", "0.01 to 20.00 Hz", "Modulation amount", "0.00 to 4.00 octaves",
                                 "Center frequency", "20.00 to 20000.00 Hz", "0x16dce895", "800.00 Hz", "1.00 Hz"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    EXPECT_EQ(files(), std::vector<std::string>{});  // listing renders nothing
}

TEST_F(RenderTest, ParametersByNameShortcutAndIdentifierAgree) {
    writeInput("in.wav", 1, 1.0);
    ASSERT_EQ(render({"in.wav", "-o", "default.wav"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "shortcut.wav", "--center", "800", "--amount", "1.5"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "named.wav", "--set", "center freq=800 Hz", "--set", "Modulation amount=1.5"}).status, 0);
    // 1.5 octaves is normalized 0.375; 800 Hz through the parameter's logarithm.
    const std::string center = std::to_string(std::log(800.0 / 20.0) / std::log(1000.0));
    const Outcome byId = render({"in.wav", "-o", "byid.wav", "--param", "0x16dce895=" + center, "--param", "955580568=0.375"});
    ASSERT_EQ(byId.status, 0) << byId.err;
    EXPECT_EQ(read("shortcut.wav").interleaved, read("named.wav").interleaved);
    EXPECT_LT(rms(read("shortcut.wav").interleaved, read("byid.wav").interleaved), 1e-4);
    EXPECT_GT(rms(read("shortcut.wav").interleaved, read("default.wav").interleaved), 1e-3);
}

TEST_F(RenderTest, TheBlockSizeDoesNotChangeAFixedSettingsRender) {
    writeInput("in.wav", 1, 0.5);
    ASSERT_EQ(render({"in.wav", "-o", "a.wav", "--block", "64"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "b.wav", "--block", "1000"}).status, 0);
    EXPECT_EQ(read("a.wav").interleaved, read("b.wav").interleaved);
}

TEST_F(RenderTest, AGlideMovesFromOneValueToTheOther) {
    writeInput("in.wav", 1, 1.0);
    ASSERT_EQ(render({"in.wav", "-o", "low.wav", "--amount", "0", "--center", "200"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "high.wav", "--amount", "0", "--center", "5000"}).status, 0);
    const Outcome run = render({"in.wav", "-o", "glide.wav", "--amount", "0", "--glide", "Center frequency=200:5000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> low = read("low.wav").interleaved, high = read("high.wav").interleaved,
                             glide = read("glide.wav").interleaved;
    const size_t block = 512, n = glide.size();
    // The first block runs at the starting value; near the end the sweep is close to the end value.
    EXPECT_EQ(std::vector<float>(glide.begin(), glide.begin() + block), std::vector<float>(low.begin(), low.begin() + block));
    const auto tail = [n](const std::vector<float>& v) { return std::vector<float>(v.end() - 2000, v.end()); };
    EXPECT_LT(rms(tail(glide), tail(high)), rms(tail(glide), tail(low)));
    EXPECT_GT(rms(glide, low), 1e-3);
    (void)n;
}

TEST_F(RenderTest, AStereoFileRunsOneInstancePerChannel) {
    writeInput("stereo.wav", 2, 0.5);
    writeInput("mono.wav", 1, 0.5);
    const Outcome run = render({"stereo.wav", "-o", "stereo.flac"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dual mono"), std::string::npos) << run.out;
    ASSERT_EQ(render({"mono.wav", "-o", "mono.flac"}).status, 0);
    const Audio stereo = read("stereo.flac"), mono = read("mono.flac");
    ASSERT_EQ(stereo.channels, 2);
    for (int64_t i = 0; i < mono.frames(); ++i) {
        ASSERT_EQ(stereo.interleaved[static_cast<size_t>(2 * i)], mono.interleaved[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(stereo.interleaved[static_cast<size_t>(2 * i + 1)], mono.interleaved[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(RenderTest, AStateSavedIsTheStateLoaded) {
    writeInput("in.aiff", 1, 0.5);
    ASSERT_EQ(render({"in.aiff", "-o", "set.aiff", "--center", "800", "--rate", "3", "--save-state", "s.state"}).status, 0);
    const std::string blob = slurp(dir_ / "s.state");
    ASSERT_EQ(blob.size(), 12u);
    float values[3];
    std::memcpy(values, blob.data(), sizeof values);
    EXPECT_NEAR(values[0], 3.0f, 1e-4f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_NEAR(values[2], 800.0f, 1e-2f);
    const Outcome loaded = render({"in.aiff", "-o", "loaded.aiff", "--load-state", "s.state"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(read("set.aiff").interleaved, read("loaded.aiff").interleaved);
    const Outcome listed = render({"--list", "--load-state", "s.state"});
    EXPECT_NE(listed.out.find("800.00 Hz"), std::string::npos) << listed.out;
}

struct ErrorCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the one line on standard error
};

TEST_F(RenderTest, EveryErrorIsOneClearLineAndLeavesNoOutput) {
    writeInput("in.wav", 1, 0.2);
    std::ofstream(dir_ / "bad.state", std::ios::binary) << "12345";
    std::ofstream(dir_ / "noise.wav", std::ios::binary) << "this is not audio";
    const ErrorCase cases[] = {
        {"missing input", {"missing.wav", "-o", "out.wav"}, 2, "missing.wav"},
        {"unreadable input", {"noise.wav", "-o", "out.wav"}, 2, "noise.wav"},
        {"bundle does not load", {"in.wav", "-o", "out.wav", "--bundle", "/nonexistent.vst3"}, 4, "does not load"},
        {"bundle without a macOS module", {"in.wav", "-o", "out.wav", "--macos"}, 4, "Contents/MacOS/mireline: No such"},
        {"unknown parameter", {"in.wav", "-o", "out.wav", "--set", "Feedback=3"}, 5, "no such parameter"},
        {"unknown identifier", {"in.wav", "-o", "out.wav", "--param", "7=0.5"}, 5, "no such parameter"},
        {"value above range", {"in.wav", "-o", "out.wav", "--rate", "50"}, 5, "outside"},
        {"value below range", {"in.wav", "-o", "out.wav", "--center", "10"}, 5, "outside"},
        {"glide end out of range", {"in.wav", "-o", "out.wav", "--glide", "Center frequency=100:30000"}, 5, "outside"},
        {"not a number", {"in.wav", "-o", "out.wav", "--amount", "lots"}, 5, "not a number"},
        {"normalized out of range", {"in.wav", "-o", "out.wav", "--param", "0x38f50098=1.5"}, 5, "from 0 to 1"},
        {"refused state", {"in.wav", "-o", "out.wav", "--load-state", "bad.state"}, 6, "refused this state"},
        {"missing state", {"in.wav", "-o", "out.wav", "--load-state", "none.state"}, 6, "none.state"},
        {"unsupported format", {"in.wav", "-o", "out.mp3"}, 1, "unsupported output format"},
        {"output overwrites input", {"in.wav", "-o", "in.wav"}, 1, "overwrite"},
        {"unknown option", {"in.wav", "--wet", "0.5"}, 1, "unknown option"},
        {"bad block size", {"in.wav", "--block", "0"}, 1, "--block"},
        {"missing value", {"in.wav", "--rate"}, 1, "needs a value"},
        {"output directory missing", {"in.wav", "-o", "no/such/dir/out.wav"}, 3, "out.wav"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome run = render(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"bad.state", "in.wav", "noise.wav"}));
    }
}

TEST_F(RenderTest, ShowsProgressOnATerminalForLongFilesUnlessQuiet) {
    writeInput("long.wav", 1, 8.0, 8000);
    const Outcome shown = render({"long.wav", "-o", "a.wav"}, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    const Outcome quiet = render({"long.wav", "-o", "b.wav", "--quiet"}, true);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find('%'), std::string::npos) << quiet.err;
    writeInput("short.wav", 1, 1.0, 8000);
    EXPECT_EQ(render({"short.wav", "-o", "c.wav"}, true).err.find('%'), std::string::npos);
}

}  // namespace
