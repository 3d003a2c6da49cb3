// The renderer as a user runs it: a separate process, its files, its output and its exit
// status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio_file.h"
#include "data/version.h"

namespace fs = std::filesystem;

namespace {

// What render() hands back once the renderer has ended. An exit fills status and leaves signal at
// 0; a death by signal gives status -1 and the signal's number, so the two cases cannot be
// mistaken for one another.
struct Outcome {
    int status = -1;  // the exit status, or -1 when a signal ended the program
    int signal = 0;
    // Peak resident memory, which Linux reports in kilobytes. It comes from wait4() on this child,
    // so earlier runs in the same test do not raise it and two Outcomes can be compared.
    long maxRssKb = 0;
    // out stays empty when the run sent its standard output to a file of the caller's choosing.
    // err comes from a file or, in a terminal run, from the pseudo-terminal.
    std::string out, err;
};

// Reads to the end of the stream, which on a FIFO means until the writer closes. A file that
// cannot be opened gives an empty string and no error, so check that a render succeeded before
// comparing what it wrote.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a run meets the system around it.
struct Surroundings {
    bool onTerminal = false;                  // standard error a pseudo-terminal, as in an interactive shell
    std::string stdinFile;                    // standard input from this file of the test's directory
    // Opened by the child after it has changed directory, so a relative name lands in the test's
    // directory while an absolute one such as /dev/full is taken as it is.
    std::string stdoutFile;                   // standard output into this file (default: captured)
    // Gets the pipe's write end and runs in the test process, with the renderer already started.
    // It must leave the descriptor open, because render() closes it after whileRunning has had its
    // turn.
    std::function<void(int)> feed;            // writes standard input through a pipe, then it closes
    // A size in bytes that holds for a file on its own, the captured standard error included. A
    // limit too small for the error line would lose the message a test looks for.
    rlim_t fileSizeLimit = RLIM_INFINITY;     // writes beyond fail as on a full disk
    // Gets the renderer's process id. The child has not been waited for at this point, so the
    // number still belongs to it even if it has already ended, and a signal cannot reach some
    // other process.
    std::function<void(pid_t)> whileRunning;  // after feed, before standard input closes
};

Surroundings onTerminal() {
    Surroundings how;
    how.onTerminal = true;
    return how;
}

// Gives each test an empty directory and runs the renderer with it as the working directory. Tests
// can therefore name files relatively on the command line, then look at the same files through
// dir_, read(), files() and contents().
class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep tests that run side by side in separate
        // processes out of each other's files.
        dir_ = fs::temp_directory_path() / ("mireline-render-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that ended before TearDown may have left a
        // directory of this very name; its files would upset the exact listings tests make.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Read-only files made by a test go as well, since deleting asks for write permission on the
    // directory and not on the file.
    void TearDown() override { fs::remove_all(dir_); }
    // A renderer that stops reading its standard input must not end the test.
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

    // Runs the renderer in the test's directory.
    Outcome render(std::vector<std::string> args, const Surroundings& how = {}) {
        // The program's own path becomes argv[0]. It has to go in before the pointers below are
        // taken, because inserting moves the strings; args is a copy, so the caller's list is
        // untouched.
        args.insert(args.begin(), MIRELINE_RENDER);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The captured streams go to files rather than pipes, so the renderer cannot block on
        // output that is read only after it ends. The leading dot keeps them out of files() and
        // contents().
        const fs::path outFile = how.stdoutFile.empty() ? dir_ / ".stdout" : fs::path(how.stdoutFile);
        const fs::path errFile = dir_ / ".stderr";
        int master = -1, slave = -1, feed[2] = {-1, -1};
        if (how.onTerminal) {
            EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        }
        if (how.feed) {
            EXPECT_EQ(pipe(feed), 0);
        }
        // argv and both capture paths are built before the fork, which leaves the child little
        // more than system calls before execv. One test forks while a second thread is running,
        // and that thread does not exist in the child.
        const pid_t pid = fork();
        if (pid == 0) {
            // Puts a file in the place of descriptor fd. Failure ends the child with 125, and a
            // failed execv gives 126; no test expects either, so a broken setup shows as a wrong
            // status. _exit skips the test process's exit handlers and its buffered output, which
            // the child has copies of.
            const auto into = [](const fs::path& path, int fd, int flags) {
                const int opened = open(path.c_str(), flags, 0644);
                if (opened < 0 || dup2(opened, fd) < 0) _exit(125);
                close(opened);
            };
            // Must come before the opens below, since stdinFile and a relative stdoutFile are
            // meant to be found in the test's directory.
            if (chdir(dir_.c_str()) != 0) _exit(125);
            into(outFile, 1, O_WRONLY | O_CREAT | O_TRUNC);
            if (how.onTerminal) {
                dup2(slave, 2);
            } else {
                into(errFile, 2, O_WRONLY | O_CREAT | O_TRUNC);
            }
            if (!how.stdinFile.empty()) into(how.stdinFile, 0, O_RDONLY);
            if (how.feed) {
                // The child has to drop its copy of the write end too. While it held one, its
                // standard input would not reach an end even after the test had closed its own.
                dup2(feed[0], 0);
                close(feed[1]);
            }
            // Soft and hard limit are the same. It is set after the redirections but still governs
            // them, as the limit belongs to the process and not to the open file.
            const struct rlimit limit { how.fileSizeLimit, how.fileSizeLimit };
            setrlimit(RLIMIT_FSIZE, &limit);
            // The write fails with EFBIG, as a full disk's with ENOSPC.
            if (how.fileSizeLimit != RLIM_INFINITY) signal(SIGXFSZ, SIG_IGN);
            // An ignored signal stays ignored across execv, and SetUpTestSuite ignores this one.
            // Without the reset the renderer would start with SIGPIPE ignored instead of the
            // default a shell gives it.
            signal(SIGPIPE, SIG_DFL);
            execv(argv[0], argv.data());
            _exit(126);
        }
        Outcome run;
        if (how.feed) {
            // With the read end closed here, the renderer holds the last one. If it exits without
            // reading everything, the feed's write fails instead of blocking for good on a full
            // pipe.
            close(feed[0]);
            how.feed(feed[1]);
        }
        // Runs while the write end is still open, so a renderer that is waiting for more input
        // cannot see the end of it and finish first.
        if (how.whileRunning) how.whileRunning(pid);
        if (how.feed) close(feed[1]);
        if (how.onTerminal) {
            // The test's own copy has to go, or the read below would not end when the renderer
            // exits. On Linux, reading the master fails once the last slave descriptor is closed,
            // and that ends the loop.
            close(slave);
            char buffer[4096];
            // Drained before the wait: a renderer blocked on a full terminal buffer would not
            // exit, and wait4() would then not return.
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                run.err.append(buffer, static_cast<size_t>(n));
            close(master);
        }
        int status = 0;
        struct rusage usage {};
        // wait4() rather than waitpid(), because it also reports the resources of this one child.
        // The running total for children would keep the highest peak of the earlier runs.
        wait4(pid, &status, 0, &usage);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        run.maxRssKb = usage.ru_maxrss;
        // The child is gone by now, so both capture files are complete.
        if (how.stdoutFile.empty()) run.out = slurp(outFile);
        if (!how.onTerminal) run.err = slurp(errFile);
        return run;
    }

    // Decodes a file of the test's directory. A failed read marks the test as failed but still
    // returns, so the caller goes on with whatever the Audio holds.
    Audio read(const std::string& name) {
        Audio audio;
        std::string error;
        EXPECT_TRUE(readAudio((dir_ / name).string(), &audio, &error)) << error;
        return audio;
    }

    // Writes the same pseudo-random noise on each call, as the seed starts at 1, and puts the same
    // sample into each channel of a frame. Repeated renders can thus be compared exactly, and a
    // stereo input is the mono one twice. Samples lie in [-0.5, 0.5) times gain.
    void writeInput(const std::string& name, int channels, double seconds, int rate = 44100, float gain = 1.0f) {
        Audio audio;
        audio.sampleRate = rate;
        audio.channels = channels;
        // The fraction is cut off: 0.5 s at 44100 Hz gives 22050 frames, and 0.0 s gives a valid
        // request for a file with none.
        const auto frames = static_cast<size_t>(seconds * rate);
        audio.interleaved.resize(frames * static_cast<size_t>(channels));
        uint32_t seed = 1;
        for (size_t i = 0; i < frames; ++i) {
            // Unsigned arithmetic wraps at 2^32, which the sequence counts on. The first step
            // gives 1015568748; its upper 24 bits are 3967065, and 3967065 / 16777216 - 0.5 is
            // about -0.2635. Twenty-four bits fit a float exactly.
            seed = seed * 1664525u + 1013904223u;
            const float noise = gain * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
            for (int c = 0; c < channels; ++c)
                audio.interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = noise;
        }
        std::string error;
        ASSERT_TRUE(writeAudio((dir_ / name).string(), audio, &error)) << error;
    }

    // Every file of the test's directory with its bytes, apart from the captured streams.
    std::map<std::string, std::string> contents() {
        // Keyed by name, so comparing two of these maps finds a file added, removed or changed.
        // Links are followed, and a folder counts as one fixed word whatever it holds, so changes
        // inside it do not show.
        std::map<std::string, std::string> all;
        for (const std::string& name : files())
            all[name] = fs::is_directory(dir_ / name) ? "(folder)" : slurp(dir_ / name);
        return all;
    }

    void patch(const std::string& name, long offset, const std::string& bytes) {
        std::fstream file(dir_ / name, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(offset);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good());
    }

    // A float WAV header announcing the given data size; the data (a hole of zeros, so it
    // takes no room on the disk) follows when sparseBytes is given.
    std::string floatWavHeader(int rate, uint32_t dataBytes) {
        std::string h = "RIFF";
        // Appends the low n bytes of v, least significant first, as RIFF wants its numbers.
        const auto le = [&h](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) h += static_cast<char>(v >> (8 * i) & 0xFF);
        };
        // The RIFF size counts what follows its own field: the data plus 36 of the 44 header
        // bytes. One second at 8000 Hz has 32000 data bytes and announces 32036. The value for an
        // unknown length is passed through, since adding 36 would wrap it round to 35.
        le(dataBytes == 0xFFFFFFFFu ? dataBytes : 36 + dataBytes, 4);
        h += "WAVEfmt ";
        // The format chunk: 16 bytes, IEEE float samples, one channel, the rate, bytes per second,
        // 4 bytes per frame, 32 bits per sample. Mono is built in here, so the two products with 4
        // would have to change with the channel count.
        le(16, 4), le(3, 2), le(1, 2), le(static_cast<uint32_t>(rate), 4), le(static_cast<uint32_t>(rate) * 4, 4),
            le(4, 2), le(32, 2);
        h += "data";
        le(dataBytes, 4);
        return h;
    }
    void writeSilentWav(const std::string& name, int rate, uint32_t frames) {
        // The stream is a temporary, so the header is flushed and the file closed before the
        // resize. frames * 4 is computed in 32 bits and has to fit; an hour at 8000 Hz takes
        // 115200000.
        std::ofstream(dir_ / name, std::ios::binary) << floatWavHeader(rate, frames * 4);
        // Growing a file fills it with zeros, which are silent float samples. 44 is the length of
        // the header just written.
        fs::resize_file(dir_ / name, 44 + uint64_t{frames} * 4);
    }

    // Every file the test's directory holds, apart from the captured streams.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
        // Directory order is unspecified, and tests compare this list with lists written out in
        // alphabetical order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Root mean square of the difference, a measure of how far apart two renders are. b must be at
// least as long as a. Two empty vectors give NaN, which fails less-than and greater-than checks
// alike.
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
        // Has to stand before the peak is updated: std::max keeps its first argument when the
        // second is NaN, so a NaN sample would otherwise slip past the peak test.
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
}

TEST_F(RenderTest, ReportsTheVersionTheFactoryReports) {
    const Outcome run = render({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("mireline-render ") + dataProductVersion + "\n");
}

TEST_F(RenderTest, ListsTheParametersAsTheControllerShowsThem) {
    const Outcome run = render({"--list", "--center", "800"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Each text is looked for anywhere in the output, which leaves the layout free. 800.00 Hz
    // answers the --center 800 on the command line, so the listing must show values as set.
    for (const char* expected :
         {"Modulation rate", "0.01 to 20.00 Hz", "Modulation amount", "0.00 to 4.00 octaves", "Center frequency",
          "20.00 to 20000.00 Hz", "0x16dce895", "800.00 Hz", "1.00 Hz", "Mod rate", "Mod amount", "Center freq"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    EXPECT_EQ(files(), std::vector<std::string>{});  // listing renders nothing
}

TEST_F(RenderTest, ParametersByNameShortcutAndIdentifierAgree) {
    writeInput("in.wav", 1, 1.0);
    ASSERT_EQ(render({"in.wav", "-o", "default.wav"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "shortcut.wav", "--center", "800", "--amount", "1.5"}).status, 0);
    ASSERT_EQ(
        render({"in.wav", "-o", "named.wav", "--set", "center freq=800 Hz", "--set", "Modulation amount=1.5"}).status,
        0);
    // 1.5 octaves is normalized 0.375; 800 Hz through the parameter's logarithm.
    const std::string center = std::to_string(std::log(800.0 / 20.0) / std::log(1000.0));
    // The range from 20 to 20000 Hz is a factor of 1000, so 800 Hz is ln(40) / ln(1000), about
    // 0.534020, and 1.5 of 4 octaves is 0.375. One identifier is given in hexadecimal and one in
    // decimal, so both notations are tried; 955580568 is 0x38f50098.
    const Outcome byId =
        render({"in.wav", "-o", "byid.wav", "--param", "0x16dce895=" + center, "--param", "955580568=0.375"});
    ASSERT_EQ(byId.status, 0) << byId.err;
    EXPECT_EQ(read("shortcut.wav").interleaved, read("named.wav").interleaved);
    // Not an exact comparison, unlike the one above: std::to_string keeps six decimals, so the
    // normalized centre is slightly off 800 Hz.
    EXPECT_LT(rms(read("shortcut.wav").interleaved, read("byid.wav").interleaved), 1e-4);
    // Guards the two checks before it, which would also hold if the renderer ignored the settings
    // altogether.
    EXPECT_GT(rms(read("shortcut.wav").interleaved, read("default.wav").interleaved), 1e-3);
}

// The later of two settings of one parameter is the one rendered, and the warning says so.
TEST_F(RenderTest, ASettingThatReplacesAnEarlierOneIsSaid) {
    writeInput("in.wav", 1, 0.2);
    ASSERT_EQ(render({"in.wav", "-o", "900.wav", "--center", "900"}).status, 0);
    const Outcome run = render({"in.wav", "-o", "both.wav", "--center", "800", "--set", "Center freq=900"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole of standard error is compared, so the warning must quote both settings as they
    // were typed and nothing else may be said.
    EXPECT_EQ(run.err,
              "mireline-render: warning: --set Center freq=900 replaces --center 800 (one value per parameter)\n");
    EXPECT_EQ(read("both.wav").interleaved, read("900.wav").interleaved);
}

TEST_F(RenderTest, TheBlockSizeDoesNotChangeAFixedSettingsRender) {
    // 22050 frames divide by neither size: blocks of 64 leave 34 over and blocks of 1000 leave 50.
    // Both renders therefore end on a short block, and that has to come out the same too.
    writeInput("in.wav", 1, 0.5);
    ASSERT_EQ(render({"in.wav", "-o", "a.wav", "--block", "64"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "b.wav", "--block", "1000"}).status, 0);
    EXPECT_EQ(read("a.wav").interleaved, read("b.wav").interleaved);
}

TEST_F(RenderTest, AGlideMovesFromOneValueToTheOther) {
    writeInput("in.wav", 1, 1.0);
    // An amount of 0 octaves takes the modulation out, so the centre frequency is what tells the
    // three renders apart. These two hold the ends of the glide as references.
    ASSERT_EQ(render({"in.wav", "-o", "low.wav", "--amount", "0", "--center", "200"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "high.wav", "--amount", "0", "--center", "5000"}).status, 0);
    const Outcome run = render({"in.wav", "-o", "glide.wav", "--amount", "0", "--glide", "Center frequency=200:5000"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<float> low = read("low.wav").interleaved, high = read("high.wav").interleaved,
                             glide = read("glide.wav").interleaved;
    // The run uses the renderer's own block size, so the comparison that follows needs the first
    // block to be no shorter than these 512 samples.
    const size_t block = 512, n = glide.size();
    // The first block runs at the starting value; near the end the sweep is close to the end value.
    EXPECT_EQ(std::vector<float>(glide.begin(), glide.begin() + block),
              std::vector<float>(low.begin(), low.begin() + block));
    // The last 2000 samples, about 45 ms at 44100 Hz. The vector must hold at least that many.
    const auto tail = [n](const std::vector<float>& v) { return std::vector<float>(v.end() - 2000, v.end()); };
    // Asks which end the tail is nearer to, not whether it equals the high render: the sweep is
    // still approaching its end value there, and earlier settings linger in the filters.
    EXPECT_LT(rms(tail(glide), tail(high)), rms(tail(glide), tail(low)));
    EXPECT_GT(rms(glide, low), 1e-3);
    (void)n;
}

// The smallest block that carries a glide moves it; its module, named bare, is the file here.
TEST_F(RenderTest, AGlideInBlocksOfTwoMovesAndABareModuleNameIsTheFileHere) {
    writeInput("in.wav", 1, 0.2);
    // The module is copied into the directory the renderer runs in, so the bare name given to
    // --bundle below can be found there.
    fs::copy_file(MIRELINE_MODULE_FILE, dir_ / "mireline.so");
    // The reference stays at the rate the glide starts from. A glide that did not move in blocks
    // of two would render the same samples and fail the last check.
    ASSERT_EQ(render({"in.wav", "-o", "fixed.wav", "--block", "2", "--rate", "1"}).status, 0);
    const Outcome glide =
        render({"in.wav", "-o", "glide.wav", "--block", "2", "--glide", "Mod rate=1:20", "--bundle", "mireline.so"});
    ASSERT_EQ(glide.status, 0) << glide.err;
    EXPECT_GT(rms(read("glide.wav").interleaved, read("fixed.wav").interleaved), 1e-3);
}

TEST_F(RenderTest, AStereoFileRunsOneInstancePerChannel) {
    writeInput("stereo.wav", 2, 0.5);
    writeInput("mono.wav", 1, 0.5);
    // writeInput() gives both channels the mono file's noise, so with an independent instance for
    // each channel both must match the mono render. State shared between the channels would make
    // them differ.
    const Outcome run = render({"stereo.wav", "-o", "stereo.flac"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("dual mono"), std::string::npos) << run.out;
    ASSERT_EQ(render({"mono.wav", "-o", "mono.flac"}).status, 0);
    const Audio stereo = read("stereo.flac"), mono = read("mono.flac");
    ASSERT_EQ(stereo.channels, 2);
    for (int64_t i = 0; i < mono.frames(); ++i) {
        // Frame i holds its left sample at 2 * i and its right one at 2 * i + 1. Exact equality is
        // possible because both outputs go through the same FLAC encoding.
        ASSERT_EQ(stereo.interleaved[static_cast<size_t>(2 * i)], mono.interleaved[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(stereo.interleaved[static_cast<size_t>(2 * i + 1)], mono.interleaved[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(RenderTest, AStateSavedIsTheStateLoaded) {
    writeInput("in.aiff", 1, 0.5);
    ASSERT_EQ(render({"in.aiff", "-o", "set.aiff", "--center", "800", "--rate", "3", "--save-state", "s.state"}).status,
              0);
    const std::string blob = slurp(dir_ / "s.state");
    ASSERT_EQ(blob.size(), 12u);
    float values[3];
    // The state is three 32-bit floats in the order rate, amount, centre, read here in the
    // machine's own byte order. Copying avoids reading floats through a char pointer that need not
    // be aligned for them.
    std::memcpy(values, blob.data(), sizeof values);
    EXPECT_NEAR(values[0], 3.0f, 1e-4f);
    // The amount was not given on the command line, so this is the plug-in's default, and it has
    // to come back exactly. The two values that were set are allowed a small error.
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_NEAR(values[2], 800.0f, 1e-2f);
    const Outcome loaded = render({"in.aiff", "-o", "loaded.aiff", "--load-state", "s.state"});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(read("set.aiff").interleaved, read("loaded.aiff").interleaved);
    // Listing runs no audio, so this shows that the loaded state reaches the parameters themselves
    // and not just the render.
    const Outcome listed = render({"--list", "--load-state", "s.state"});
    EXPECT_NE(listed.out.find("800.00 Hz"), std::string::npos) << listed.out;
}

// The dry demo is what the renderer runs through the plug-in when given no input.
TEST_F(RenderTest, TheDryDemoRenderedIsTheDemoRender) {
    const Outcome dry = render({"--dry"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("mireline-demo-dry.wav"), std::string::npos) << dry.out;
    ASSERT_EQ(render({"mireline-demo-dry.wav", "-o", "phased.wav"}).status, 0);
    ASSERT_EQ(render({}).status, 0);
    EXPECT_EQ(slurp(dir_ / "phased.wav"), slurp(dir_ / "mireline-demo.wav"));
    // Without this check the byte comparison above would also hold for a renderer that passed
    // audio through unchanged.
    EXPECT_NE(read("mireline-demo-dry.wav").interleaved, read("mireline-demo.wav").interleaved);
}

// Each factory preset by name, and its VST 3 file, give one render; every preset its own.
TEST_F(RenderTest, APresetByNameRendersAsItsFileAndEachSoundsItsOwn) {
    writeInput("in.wav", 1, 0.5);
    const Outcome listed = render({"--list"});
    std::set<std::string> renders;
    for (const char* name : {"Default", "Slow and deep", "Classic", "Vibrato", "Subtle shimmer", "Static notch",
                             "Fast wobble", "Low growl"}) {
        SCOPED_TRACE(name);
        // The line break and the two spaces tie the name to the start of a list entry, so the same
        // word inside another line does not count.
        EXPECT_NE(listed.out.find(std::string("\n  ") + name + " "), std::string::npos) << listed.out;
        const Outcome byName = render({"in.wav", "-o", "name.wav", "--preset", name});
        ASSERT_EQ(byName.status, 0) << byName.err;
        const std::string file =
            std::string(MIRELINE_VST3_PRESETS) + "/Sarovent/Corvantine phaser example/" + name + ".vstpreset";
        const Outcome byFile = render({"in.wav", "-o", "file.wav", "--preset-file", file});
        ASSERT_EQ(byFile.status, 0) << byFile.err;
        EXPECT_EQ(slurp(dir_ / "name.wav"), slurp(dir_ / "file.wav"));
        // A set of whole files: presets that rendered alike would collapse into one entry, and the
        // size checked after the loop would fall below 8.
        renders.insert(slurp(dir_ / "name.wav"));
    }
    EXPECT_EQ(renders.size(), 8u);
    // The default preset is the plug-in's defaults; a setting after a preset overrides it.
    ASSERT_EQ(render({"in.wav", "-o", "plain.wav"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "default.wav", "--preset", "Default"}).status, 0);
    EXPECT_EQ(slurp(dir_ / "plain.wav"), slurp(dir_ / "default.wav"));
    // Rate, amount and centre are the parameters a state holds. With all three given after a
    // preset nothing of the preset is left, so the render must match one without it, byte for
    // byte.
    ASSERT_EQ(render({"in.wav", "-o", "set.wav", "--center", "800", "--amount", "3.5", "--rate", "0.1"}).status, 0);
    ASSERT_EQ(render({"in.wav", "-o", "over.wav", "--preset", "Classic", "--center", "800", "--amount", "3.5", "--rate",
                      "0.1"})
                  .status,
              0);
    EXPECT_EQ(slurp(dir_ / "set.wav"), slurp(dir_ / "over.wav"));
}

// One command line that must fail. args is complete apart from the program's name, so a case may
// leave out the input or -o on purpose.
struct ErrorCase {
    const char* label;
    std::vector<std::string> args;
    int status;
    const char* message;  // part of the one line on standard error
};

TEST_F(RenderTest, EveryErrorIsOneClearLineAndLeavesNoOutput) {
    // 0.2 s at 44100 Hz is 8820 frames. The case with --block 8820 depends on this: the whole
    // input then fits one block, and a glide has nowhere to move.
    writeInput("in.wav", 1, 0.2);
    // Five bytes, where a state has twelve, so the plug-in has something to refuse.
    std::ofstream(dir_ / "bad.state", std::ios::binary) << "12345";
    std::ofstream(dir_ / "noise.wav", std::ios::binary) << "this is not audio";
    // The statuses group the causes: 1 for the command line, 2 for the input, 3 for the output, 4
    // for loading the plug-in, 5 for a parameter or its value, 6 for a state or preset file. A new
    // case should follow that grouping, since scripts can tell failures apart by it.
    const ErrorCase cases[] = {
        {"missing input", {"missing.wav", "-o", "out.wav"}, 2, "missing.wav"},
        {"unreadable input", {"noise.wav", "-o", "out.wav"}, 2, "noise.wav"},
        {"bundle does not load", {"in.wav", "-o", "out.wav", "--bundle", "/nonexistent.vst3"}, 4, "does not load"},
        {"bundle without a macOS module",
         {"in.wav", "-o", "out.wav", "--macos"},
         4,
         "Contents/MacOS/mireline: No such"},
        {"component does not load",
         {"in.wav", "-o", "out.wav", "--audio-unit", "/nonexistent.component"},
         4,
         "--audio-unit /nonexistent.component: /nonexistent.component"},
        {"component not named", {"in.wav", "--audio-unit"}, 1, "--audio-unit needs a directory"},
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
        {"standard input without -o", {"-"}, 1, "needs -o"},
        {"unknown option", {"in.wav", "--wet", "0.5"}, 1, "unknown option"},
        {"bad block size", {"in.wav", "--block", "0"}, 1, "--block"},
        {"missing value", {"in.wav", "--rate"}, 1, "needs a value"},
        {"output directory missing", {"in.wav", "-o", "no/such/dir/out.wav"}, 3, "out.wav"},
        {"a bare module name is not looked up",
         {"in.wav", "-o", "out.wav", "--bundle", "libm.so.6"},
         4,
         "./libm.so.6: cannot open shared object file"},
        {"a glide with no end value",
         {"in.wav", "-o", "out.wav", "--glide", "Center frequency=200:"},
         1,
         "NAME=FROM:TO"},
        {"a glide with no start value",
         {"in.wav", "-o", "out.wav", "--glide", "Center frequency=:400"},
         1,
         "NAME=FROM:TO"},
        {"a glide in blocks of one sample",
         {"in.wav", "-o", "out.wav", "--block", "1", "--glide", "Mod rate=1:5"},
         1,
         "blocks of one sample"},
        {"a glide over a single block",
         {"in.wav", "-o", "out.wav", "--block", "8820", "--glide", "Mod rate=1:5"},
         1,
         "a single block of 8820"},
        {"an empty output name", {"in.wav", "-o", ""}, 1, "-o needs a file name"},
        {"an empty input name", {"", "-o", "out.wav"}, 1, "input file name is empty"},
        {"an empty state to load",
         {"in.wav", "-o", "out.wav", "--load-state", ""},
         1,
         "--load-state needs a file name"},
        {"an empty state to save",
         {"in.wav", "-o", "out.wav", "--save-state", ""},
         1,
         "--save-state needs a file name"},
        {"an empty bundle", {"in.wav", "-o", "out.wav", "--bundle", ""}, 1, "--bundle needs a directory"},
        {"--list with an input", {"in.wav", "--list"}, 1, "--list renders nothing"},
        {"--list with an output", {"--list", "-o", "out.wav"}, 1, "--list renders nothing"},
        {"a state name that is the next option",
         {"in.wav", "-o", "out.wav", "--save-state", "--quiet"},
         1,
         "--save-state --quiet: the name looks like an option"},
        {"an output name that looks like an option", {"in.wav", "-o", "-x.wav"}, 1, "write ./-x.wav"},
        {"a negative identifier", {"in.wav", "-o", "out.wav", "--param", "-4294967295=0.5"}, 1, "is not a number"},
        {"an identifier after a space", {"in.wav", "-o", "out.wav", "--param", " 7=0.5"}, 1, "is not a number"},
        {"unknown preset", {"in.wav", "-o", "out.wav", "--preset", "Jet"}, 1, "no factory preset"},
        {"a preset and a state",
         {"in.wav", "-o", "out.wav", "--preset", "Classic", "--load-state", "bad.state"},
         1,
         "give one"},
        {"missing preset file", {"in.wav", "-o", "out.wav", "--preset-file", "none.vstpreset"}, 6, "none.vstpreset"},
        {"a preset file that is no preset",
         {"in.wav", "-o", "out.wav", "--preset-file", "noise.wav"},
         6,
         "too short for a VST 3 preset"},
        {"the dry demo given an input", {"in.wav", "--dry", "-o", "out.wav"}, 1, "takes no INPUT"},
        {"the dry demo given a setting", {"--dry", "--rate", "2", "-o", "out.wav"}, 1, "runs no plug-in"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome run = render(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One line break means one finished line: a second message fails the test, and so does a
        // line without its end.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The three inputs and nothing more, in the order files() sorts them. This also keeps one
        // case from leaving something behind that would change the next.
        EXPECT_EQ(files(), (std::vector<std::string>{"bad.state", "in.wav", "noise.wav"}));
    }
}

TEST_F(RenderTest, ShowsProgressOnATerminalForLongFilesUnlessQuiet) {
    // Eight seconds against one second further down, with the same low rate keeping both files
    // small. The length from which progress is shown has to lie between the two.
    writeInput("long.wav", 1, 8.0, 8000);
    const Outcome shown = render({"long.wav", "-o", "a.wav"}, onTerminal());
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    const Outcome quiet = render({"long.wav", "-o", "b.wav", "--quiet"}, onTerminal());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find('%'), std::string::npos) << quiet.err;
    writeInput("short.wav", 1, 1.0, 8000);
    EXPECT_EQ(render({"short.wav", "-o", "c.wav"}, onTerminal()).err.find('%'), std::string::npos);
}

// A command line whose output would land on a file already in use. stdinFile names what is opened
// as standard input, and is empty when the case does not read it.
struct SameFileCase {
    const char* label;
    std::vector<std::string> args;
    std::string stdinFile;
};

// However a path reaches an input, no output is written over it; nor over the other output.
TEST_F(RenderTest, AnOutputThatIsAnInputOrTheOtherOutputIsRefused) {
    writeInput("in.wav", 1, 0.2);
    // Run for the sake of s.state, which the last case loads and tries to overwrite. The audio is
    // removed again, as the cases need no file of that name.
    ASSERT_EQ(render({"in.wav", "-o", "set.wav", "--save-state", "s.state"}).status, 0);
    fs::remove(dir_ / "set.wav");
    fs::create_symlink("in.wav", dir_ / "link.wav");
    fs::create_hard_link(dir_ / "in.wav", dir_ / "hard.wav");
    fs::create_directory(dir_ / "sub");
    // The link leads back to the test's directory, so here/in.wav and in.wav are one file under
    // two names.
    fs::create_directory_symlink(".", dir_ / "here");
    const std::string absolute = (dir_ / "in.wav").string();
    // In the case with new.wav neither output exists yet, so there is no file whose identity could
    // be compared; the clash must be found from the folder and the name.
    const SameFileCase cases[] = {
        {"through ./", {"in.wav", "-o", "./in.wav"}, ""},
        {"by an absolute path", {"in.wav", "-o", absolute}, ""},
        {"through a folder and ..", {"in.wav", "-o", "sub/../in.wav"}, ""},
        {"through a linked folder", {"in.wav", "-o", "here/in.wav"}, ""},
        {"a symbolic link to the input", {"in.wav", "-o", "link.wav"}, ""},
        {"the input through a symbolic link", {"link.wav", "-o", "in.wav"}, ""},
        {"a hard link to the input", {"in.wav", "-o", "hard.wav"}, ""},
        {"the input on standard input", {"-", "-o", "in.wav"}, "in.wav"},
        {"the state saved onto the input", {"in.wav", "-o", "out.wav", "--save-state", "./in.wav"}, ""},
        {"the state saved onto the output", {"in.wav", "-o", "new.wav", "--save-state", "here/new.wav"}, ""},
        {"the state saved onto the state loaded",
         {"in.wav", "-o", "out.wav", "--load-state", "s.state", "--save-state", "here/s.state"},
         ""},
    };
    // Taken after all the links are in place. The refusals must leave this picture unchanged, so
    // one snapshot serves the whole table.
    const auto before = contents();
    for (const SameFileCase& c : cases) {
        SCOPED_TRACE(c.label);
        Surroundings how;
        how.stdinFile = c.stdinFile;
        const Outcome run = render(c.args, how);
        EXPECT_EQ(run.status, 8);
        EXPECT_NE(run.err.find("refusing to write"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(contents(), before);
        // contents() reads through links, so a link replaced by a regular file with the same bytes
        // would look unchanged there. This check tells the two apart.
        EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
    }
}

// The FLAC header's length field: the low 36 bits of the 8 bytes at 18.
void setFlacTotal(std::string* file, uint64_t total) {
    uint64_t word = 0;
    // The field is big-endian. The cast to uint8_t matters because char may be signed, and a byte
    // from 0x80 up would then set all the bits above it. Offset 18 is 4 bytes of signature, 4 of
    // block header and 10 of block and frame sizes.
    for (int i = 0; i < 8; ++i) word = word << 8 | static_cast<uint8_t>((*file)[18 + static_cast<size_t>(i)]);
    // Clears the low 36 bits and keeps the upper 28, which hold the rate, channels and sample
    // size. total must be below 2^36, or it would spill into them.
    word = (word & ~((uint64_t{1} << 36) - 1)) | total;
    for (int i = 7; i >= 0; --i, word >>= 8) (*file)[18 + static_cast<size_t>(i)] = static_cast<char>(word & 0xFF);
}

struct DamagedCase {
    const char* label;
    std::string input;  // a file of the test's directory, or "-" fed from it through a pipe
    std::vector<std::string> options;
    int status;
    const char* message;  // on standard error; "" for none at all
    int64_t frames;       // in the output, when the render succeeds
};

// Files that end early, lie about their length or leave it open: a clear line for each,
// the frames they hold, and memory that their claims do not move.
TEST_F(RenderTest, DamagedAndLyingInputsAreReportedAndReadWithinFixedMemory) {
    constexpr int kRate = 44100, kFrames = 22050;
    writeInput("in.wav", 1, 0.5);
    writeInput("in.aiff", 1, 0.5);
    writeInput("in.flac", 1, 0.5);
    writeInput("empty.wav", 1, 0.0);
    // 441 frames of 64 channels. The file is small, but --block 1048576 would ask for 64 * 2^20
    // samples, or 256 MiB as floats, for one block.
    writeInput("wide.wav", 64, 0.01);
    const std::string flac = slurp(dir_ / "in.flac");
    // A total of 0 is FLAC's way of saying that the length is unknown. The other two claim far
    // more than the 22050 frames that follow.
    for (const auto& [name, total] : std::map<std::string, uint64_t>{{"open.flac", 0},
                                                                     {"claims-2^30.flac", uint64_t{1} << 30},
                                                                     {"claims-2^36.flac", (uint64_t{1} << 36) - 1}}) {
        std::string copy = flac;
        setFlacTotal(&copy, total);
        std::ofstream(dir_ / name, std::ios::binary) << copy;
    }
    for (const char* name : {"in.wav", "in.aiff", "in.flac"}) {
        fs::copy_file(dir_ / name, dir_ / ("cut-" + std::string(name)));
        fs::resize_file(dir_ / ("cut-" + std::string(name)), fs::file_size(dir_ / name) / 2);
    }
    // What the halves hold: the samples after the header's chunks, 4 bytes each.
    const auto heldFrames = [&](const std::string& name, const char* chunk, size_t header) {
        const std::string whole = slurp(dir_ / name);
        // Half the size, rounded down as for the cut files, less everything before the first
        // sample, in whole frames of 4 bytes. Were "data" at byte 36 of an 88244-byte file, this
        // would be (44122 - 44) / 4 = 11019, with the half frame dropped. The header is 8 bytes in
        // WAV and 16 in AIFF, whose SSND chunk has two more fields.
        return static_cast<int64_t>((whole.size() / 2 - (whole.find(chunk) + header)) / 4);
    };
    const int64_t wavHalf = heldFrames("in.wav", "data", 8), aiffHalf = heldFrames("in.aiff", "SSND", 16);
    // A named string, because the table keeps just the pointer from c_str() and the text has to
    // live as long as the table.
    const std::string wavHalfText = "cut-in.wav ends after " + std::to_string(wavHalf) + " of the 22050 frames";
    // A stream's header: written before its length is known, it announces 4 GiB.
    const std::string wav = slurp(dir_ / "in.wav");
    // The samples of in.wav behind a header of unknown length; the 8 skips the word "data" and the
    // size after it.
    std::ofstream(dir_ / "stream.wav", std::ios::binary)
        << floatWavHeader(kRate, 0xFFFFFFFFu) << wav.substr(wav.find("data") + 8);
    const DamagedCase cases[] = {
        {"a WAV cut in half", "cut-in.wav", {}, 0, wavHalfText.c_str(), wavHalf},
        {"an AIFF cut in half", "cut-in.aiff", {}, 0, "ends after", aiffHalf},
        {"a FLAC cut in half", "cut-in.flac", {}, 2, "cut-in.flac", 0},
        {"a FLAC of open length", "open.flac", {}, 0, "", kFrames},
        {"a FLAC claiming 2^30 frames", "claims-2^30.flac", {}, 0, "of the 1073741824 frames", kFrames},
        {"a FLAC claiming 2^36 frames", "claims-2^36.flac", {}, 0, "of the 68719476735 frames", kFrames},
        {"a stream claiming 4 GiB", "-", {}, 0, "", kFrames},
        {"a stream cannot glide", "-", {"--glide", "Center frequency=200:400"}, 2, "does not announce its length", 0},
        {"a WAV claiming 4 GiB", "stream.wav", {}, 0, "", kFrames},
        {"no samples into FLAC", "empty.wav", {"-o", "out.flac"}, 3, "cannot hold a render of no samples", 0},
        {"no samples into WAV", "empty.wav", {}, 0, "", 0},
        {"64 channels in blocks of 2^20", "wide.wav", {"--block", "1048576"}, 1, "use a smaller --block", 0},
    };
    // The yardstick for memory: an ordinary render of half a second. Its output is removed at once
    // so that the first case starts without one.
    const Outcome small = render({"in.wav", "-o", "out.wav"});
    ASSERT_EQ(small.status, 0) << small.err;
    fs::remove(dir_ / "out.wav");
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{c.input, "-o", "out.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string stream = c.input == "-" ? slurp(dir_ / "stream.wav") : "";
        Surroundings how;
        // The result of the write is dropped on purpose, since a renderer that refuses the input
        // may exit before it has read everything. stream outlives the call to render(), so
        // capturing it by reference holds.
        if (c.input == "-") how.feed = [&](int fd) { (void)!::write(fd, stream.data(), stream.size()); };
        const Outcome run = render(args, how);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.message) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        // The allowance is 16 MiB. A buffer sized by a claim of 2^30 frames would need 4 GiB, so
        // trusting the header shows at once.
        EXPECT_LT(run.maxRssKb, small.maxRssKb + 16 * 1024);
        // The options come after the first -o, so the FLAC case gives -o twice and its later name
        // is the one to look for.
        const std::string out = std::find(args.begin(), args.end(), "out.flac") != args.end() ? "out.flac" : "out.wav";
        if (c.status == 0) {
            EXPECT_EQ(read(out).frames(), c.frames);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / out));
        }
        fs::remove(dir_ / out);
        for (const std::string& name : files()) EXPECT_EQ(name.find("partial"), std::string::npos) << name;
    }
}

std::string littleBytes(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
}

// A stream is read as its file is, whatever the format: FLAC too, whose decoder goes back
// to the start that telling the format has already read.
TEST_F(RenderTest, EachFormatRendersTheSameFromAPipeAsFromItsFile) {
    ASSERT_EQ(render({"-o", "demo.wav"}).status, 0);
    // 300 kB of metadata (a picture, say) before the audio, which a stream reader must read through.
    const std::string demo = slurp(dir_ / "demo.wav");
    const size_t data = demo.find("data");
    // Puts a chunk of 300000 zero bytes between the format and the audio. The RIFF size is the old
    // one, the file less 8, plus 300008 for the new chunk with its name and length. The chunk's
    // size is even, so it needs no padding byte.
    std::ofstream(dir_ / "tagged.wav", std::ios::binary)
        << demo.substr(0, 4) << littleBytes(static_cast<uint32_t>(demo.size() - 8 + 300008)) << demo.substr(8, data - 8)
        << "junk" << littleBytes(300000) << std::string(300000, '\0') << demo.substr(data);
    for (const char* input : {"demo.wav", "demo.aiff", "demo.flac", "tagged.wav"}) {
        SCOPED_TRACE(input);
        const std::string own = input;
        // demo.wav and tagged.wav were made above. The other two come from the renderer, which
        // given just -o writes its demo in the format of the name.
        if (!fs::exists(dir_ / own)) {
            ASSERT_EQ(render({"-o", own}).status, 0);  // the renderer's own output, fed back
        }
        ASSERT_EQ(render({own, "-o", "from-file.wav"}).status, 0);
        const std::string bytes = slurp(dir_ / own);
        Surroundings how;
        how.feed = [&](int fd) { (void)!::write(fd, bytes.data(), bytes.size()); };
        const Outcome piped = render({"-", "-o", "from-pipe.wav"}, how);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(read("from-pipe.wav").interleaved, read("from-file.wav").interleaved);
        // The demo is 6 s at 48000 Hz, or 288000 frames. Comparing the two renders alone would
        // miss a reader that stopped early on both.
        EXPECT_EQ(read("from-pipe.wav").frames(), 6 * 48000);
    }
}

// The 80-bit extended number AIFF writes its rate in, big-endian.
std::string extendedBytes(long double value) {
    // Ten zero bytes are already the number 0, so that value needs no branch below.
    std::string b(10, '\0');
    if (std::isnan(value)) {
        // NaN and infinity share an exponent of all ones. Infinity has just the leading bit of the
        // mantissa set; a further bit makes it a NaN.
        b[0] = '\x7f', b[1] = '\xff', b[2] = '\xc0';
    } else if (std::isinf(value)) {
        b[0] = '\x7f', b[1] = '\xff', b[2] = '\x80';
    } else if (value != 0) {
        int exponent = 0;
        const long double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
        // frexp gives a fraction from 0.5 up to 1, while the format counts from 1 up to 2, hence
        // the exponent less one before the bias is added. 96000 is 0.732421875 * 2^17, so the
        // biased exponent is 17 - 1 + 16383 = 16399, or 0x400F.
        const auto biased = static_cast<uint16_t>((value < 0 ? 0x8000 : 0) | (exponent - 1 + 16383));
        // Scaled by 2^64, the fraction fills the 64 bits with the leading one written out, as this
        // format wants it. For 96000 the top bytes are 0xBB80 and the rest are zero.
        const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
        b[0] = static_cast<char>(biased >> 8), b[1] = static_cast<char>(biased & 0xFF);
        for (int i = 0; i < 8; ++i) b[2 + static_cast<size_t>(i)] = static_cast<char>(mantissa >> (56 - 8 * i) & 0xFF);
    }
    return b;
}

// A header with its rate overwritten. rate must be as long as the field it replaces: 10 bytes for
// AIFF and 4 for WAV.
struct RateCase {
    const char* label;
    const char* format;  // the input's
    std::string rate;    // the bytes of its header's rate field
    bool piped;
    int status;
    const char* message;  // for a refusal
};

// libsndfile reads every rate as a whole number of hertz; one that is not, or is out of
// its range, would label the output with another rate. Refused, on a file and on a pipe.
TEST_F(RenderTest, ASampleRateTheOutputCannotCarryIsRefusedNotRelabelled) {
    writeInput("in.aiff", 1, 0.1, 8000);
    writeInput("in.wav", 1, 0.1, 8000);
    const RateCase cases[] = {
        {"AIFF at 0.5 Hz", "aiff", extendedBytes(0.5L), false, 2, "sample rate, 0.5 Hz, is not a whole number"},
        {"AIFF at 0.5 Hz on a pipe", "aiff", extendedBytes(0.5L), true, 2, "standard input: its sample rate, 0.5 Hz"},
        {"AIFF at 3e9 Hz", "aiff", extendedBytes(3e9L), false, 2, "3000000000 Hz"},
        {"AIFF at NaN", "aiff", extendedBytes(NAN), false, 2, "nan Hz"},
        {"AIFF at infinity", "aiff", extendedBytes(INFINITY), false, 2, "inf Hz"},
        {"AIFF at 0 Hz", "aiff", extendedBytes(0.0L), false, 2, "0 Hz"},
        {"AIFF at 44100.5 Hz", "aiff", extendedBytes(44100.5L), true, 2, "44100.5 Hz"},
        {"AIFF at -8000 Hz", "aiff", extendedBytes(-8000.0L), false, 2, "-8000 Hz"},
        {"WAV at 0 Hz", "wav", littleBytes(0), false, 2, "0 Hz"},
        {"WAV at 3e9 Hz", "wav", littleBytes(3000000000u), true, 2, "3000000000 Hz"},
        {"AIFF at 96000 Hz", "aiff", extendedBytes(96000.0L), true, 0, ""},
        {"WAV at 96000 Hz", "wav", littleBytes(96000), false, 0, ""},
    };
    const std::string aiff = slurp(dir_ / "in.aiff"), wav = slurp(dir_ / "in.wav");
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.label);
        const bool isAiff = std::string(c.format) == "aiff";
        std::string input = isAiff ? aiff : wav;
        // AIFF: COMM's body holds channels, frames and sample size, then the rate; WAV: fmt's
        // body holds format and channels, then the rate.
        const size_t at = isAiff ? input.find("COMM") + 16 : input.find("fmt ") + 12;
        // The replacement is as long as what it covers, so nothing after it shifts and the chunk
        // sizes stay right. The AIFF offset is 4 + 4 for the chunk's name and size, then 2 + 4 +
        // 2; the WAV offset is 4 + 4, then 2 + 2.
        input.replace(at, c.rate.size(), c.rate);
        const std::string name = std::string("rate.") + c.format;
        std::ofstream(dir_ / name, std::ios::binary) << input;
        Surroundings how;
        if (c.piped) how.feed = [&](int fd) { (void)!::write(fd, input.data(), input.size()); };
        const Outcome run = render({c.piped ? "-" : name, "-o", "out.aiff"}, how);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(read("out.aiff").sampleRate, 96000);
            // 0.1 s at 8000 Hz, written as 800 frames. The new rate changes how long they last and
            // not how many there are.
            EXPECT_EQ(read("out.aiff").frames(), 800);
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(fs::exists(dir_ / "out.aiff"));
        }
        fs::remove(dir_ / "out.aiff");
    }
}

// An hour, from a file and from a stream of unknown length, in the memory a second takes:
// nothing of the file is held beyond a block.
TEST_F(RenderTest, AnHourLongRenderTakesTheMemoryOfAShortOne) {
    constexpr int kRate = 8000;
    constexpr uint32_t kHour = 3600 * kRate;
    writeSilentWav("second.wav", kRate, kRate);
    writeSilentWav("hour.wav", kRate, kHour);  // a hole: 115 MB that take no room
    // The three renders use the same block size, so their buffers are equal and a difference in
    // memory must come from the length.
    const Outcome second = render({"second.wav", "-o", "second.flac", "--block", "4096"});
    ASSERT_EQ(second.status, 0) << second.err;
    const Outcome hour = render({"hour.wav", "-o", "hour.flac", "--block", "4096"});
    ASSERT_EQ(hour.status, 0) << hour.err;
    EXPECT_NE(hour.out.find("3600.00 s of audio"), std::string::npos) << hour.out;
    Surroundings stream;
    stream.feed = [&](int fd) {
        const std::string header = floatWavHeader(kRate, 0xFFFFFFFFu);
        // An ASSERT returns from this lambda and not from the test. render() then closes the pipe
        // and waits for the renderer as usual, and the failure stays recorded.
        ASSERT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
        const std::vector<char> zeros(1 << 16);
        for (uint64_t left = uint64_t{kHour} * 4; left > 0;) {
            // A write to a pipe may take less than it is offered, so the loop counts what was
            // accepted. An hour is 115200000 bytes, sent in pieces of at most 65536.
            const ssize_t n = ::write(fd, zeros.data(), std::min<uint64_t>(left, zeros.size()));
            ASSERT_GT(n, 0);
            left -= static_cast<uint64_t>(n);
        }
    };
    const Outcome piped = render({"-", "-o", "piped.flac", "--block", "4096"}, stream);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("3600.00 s of audio"), std::string::npos) << piped.out;
    std::printf("max resident memory: %ld KB for a second, %ld KB for an hour, %ld KB for an hour on a pipe\n",
                second.maxRssKb, hour.maxRssKb, piped.maxRssKb);
    // An allowance of 8 MiB, far below the 115 MB of the input, so holding even a tenth of the
    // file would show.
    EXPECT_LT(hour.maxRssKb, second.maxRssKb + 8 * 1024);
    EXPECT_LT(piped.maxRssKb, second.maxRssKb + 8 * 1024);
}

// AddressSanitizer reports a fault signal itself and exits with status 1, after the
// renderer's handler has run before it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFaultStatus = 1;
#else
// The value Outcome::status has when a signal ended the program. The checks below expect a signal
// number with it, and 0 with an ordinary exit status.
constexpr int kFaultStatus = -1;
#endif

// A write that fails, or a signal that ends the program mid-write: the file that was
// under the output's name keeps its bytes, and no temporary is left.
TEST_F(RenderTest, AFailedOrInterruptedWriteLeavesTheOldOutputAsItWas) {
    writeInput("in.wav", 1, 0.5);
    // Not audio on purpose: the old bytes cannot be mistaken for a new render.
    std::ofstream(dir_ / "out.wav", std::ios::binary) << "the previous render";
    const auto before = contents();
    // True once a temporary has grown past 4096 bytes, that is, beyond its header and into
    // samples. The state's temporary holds 12 bytes, so it cannot satisfy this.
    const auto partialWritten = [&]() {
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().find("partial-") != std::string::npos &&
                fs::file_size(entry.path()) > 4096)
                return true;
        return false;
    };
    struct Case {
        const char* label;
        rlim_t fileSizeLimit;
        int signal;  // sent once the temporary holds some samples; the renderer waits on its input meanwhile
        int status;
    };
    const Case cases[] = {
        {"the disk fills in the header", 64, 0, 3},  // room for the error line, not the header
        {"the disk fills mid-file", 64 * 1024, 0, 3},      {"SIGINT", RLIM_INFINITY, SIGINT, -1},
        {"SIGTERM", RLIM_INFINITY, SIGTERM, -1},           {"SIGHUP", RLIM_INFINITY, SIGHUP, -1},
        {"SIGQUIT", RLIM_INFINITY, SIGQUIT, -1},           {"SIGPIPE", RLIM_INFINITY, SIGPIPE, -1},
        {"SIGXFSZ", RLIM_INFINITY, SIGXFSZ, -1},           {"SIGXCPU", RLIM_INFINITY, SIGXCPU, -1},
        {"SIGALRM", RLIM_INFINITY, SIGALRM, -1},           {"SIGUSR1", RLIM_INFINITY, SIGUSR1, -1},
        {"SIGUSR2", RLIM_INFINITY, SIGUSR2, -1},           {"SIGABRT", RLIM_INFINITY, SIGABRT, -1},
        {"SIGSEGV", RLIM_INFINITY, SIGSEGV, kFaultStatus}, {"SIGBUS", RLIM_INFINITY, SIGBUS, kFaultStatus},
        {"SIGFPE", RLIM_INFINITY, SIGFPE, kFaultStatus},   {"SIGVTALRM", RLIM_INFINITY, SIGVTALRM, -1},
        {"SIGRTMIN", RLIM_INFINITY, SIGRTMIN, -1},
    };
    const std::string wav = slurp(dir_ / "in.wav");
    const std::string stream = floatWavHeader(44100, 0xFFFFFFFFu) + wav.substr(wav.find("data") + 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Surroundings how;
        how.fileSizeLimit = c.fileSizeLimit;
        // Sends the samples, then for a signal case waits until they have begun to reach the disk,
        // so that the signal arrives in the middle of a write. The deadline of 60 s turns a
        // renderer that hangs into a failed test.
        how.feed = [&](int fd) {
            (void)!::write(fd, stream.data(), stream.size());
            if (!c.signal) return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!partialWritten() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(partialWritten());
        };
        // Sent from here because the pipe is still open: the renderer is waiting for input and
        // cannot have finished and renamed its temporary.
        how.whileRunning = [&](pid_t pid) {
            if (c.signal) kill(pid, c.signal);
        };
        // The stream's header announces 4 GiB, so the renderer waits for more until the pipe
        // closes. The state's temporary is there all along.
        const Outcome run = render({"-", "-o", "out.wav", "--save-state", "s.state"}, how);
        EXPECT_EQ(run.status, c.status) << run.err;
        // A signal number is expected just when the status is -1. A build that turns a fault into
        // exit status 1 must report no signal.
        EXPECT_EQ(run.signal, c.status == -1 ? c.signal : 0);
        if (!c.signal) {
            EXPECT_NE(run.err.find("out.wav: File too large"), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // Covers three things at once: out.wav has its old text, no s.state has appeared, and
        // neither temporary is left.
        EXPECT_EQ(contents(), before);
    }
}

// No time of writing or anything else of the moment in the file: the same input and
// options give the same bytes, whenever they are rendered.
TEST_F(RenderTest, TwoRendersOfOneInputAreTheSameBytes) {
    writeInput("in.wav", 2, 0.5);
    const std::vector<std::string> formats{"wav", "aiff", "flac"};
    for (const char* run : {"a", "b"}) {
        for (const std::string& format : formats)
            ASSERT_EQ(render({"in.wav", "-o", run + ("." + format), "--glide", "Center frequency=300:3000"}).status, 0);
        // Two renders within one second could carry the same time stamp and agree by luck. 1.1 s
        // puts them into different whole seconds.
        if (run[0] == 'a') std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // into another second
    }
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        EXPECT_EQ(slurp(dir_ / ("a." + format)), slurp(dir_ / ("b." + format)));
    }
}

// FLAC's 24 bits hold full scale; what goes beyond is clipped, and the count said.
TEST_F(RenderTest, AFlacOutputThatClipsSaysHowManySamples) {
    // Gains of 0.5 and 3.0 give noise within 0.25 and 1.5 of zero, one well inside full scale and
    // the other far beyond it.
    writeInput("quiet.wav", 1, 0.5, 44100, 0.5f);
    writeInput("loud.wav", 1, 0.5, 44100, 3.0f);
    const Outcome quiet = render({"quiet.wav", "-o", "quiet.flac"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // The WAV render keeps values beyond full scale, so it shows what the FLAC writer is given
    // before clipping.
    ASSERT_EQ(render({"loud.wav", "-o", "loud.wav.wav"}).status, 0);
    const std::vector<float> full = read("loud.wav.wav").interleaved;
    // The limits are not symmetrical: 24 bits reach -1 exactly, but upwards they stop one step
    // short of 1, at 8388607 / 8388608. The negated form counts a NaN as beyond too.
    const auto beyond =
        std::count_if(full.begin(), full.end(), [](float v) { return !(v >= -1.0f && v <= 8388607.0f / 8388608.0f); });
    // Without a sample to clip, the message expected below would have nothing to report.
    ASSERT_GT(beyond, 0);
    const Outcome loud = render({"loud.wav", "-o", "loud.flac"});
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.err.find("loud.flac: " + std::to_string(beyond) + " samples beyond full scale were clipped"),
              std::string::npos)
        << loud.err;
    EXPECT_EQ(std::count(loud.err.begin(), loud.err.end(), '\n'), 1) << loud.err;
}

// Standard output is part of the result: a listing or report that cannot be written is
// a failure, whatever else went well.
TEST_F(RenderTest, AStandardOutputThatCannotBeWrittenIsAFailure) {
    writeInput("in.wav", 1, 0.2);
    const std::vector<std::string> cases[] = {{"--list"}, {"--help"}, {"--version"}, {"in.wav", "-o", "out.wav"}};
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0]);
        Surroundings full;
        // Linux's /dev/full accepts being opened and refuses writes with "no space left", so the
        // failure shows up at the first flush or at the close and not at the start.
        full.stdoutFile = "/dev/full";
        const Outcome run = render(args, full);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "mireline-render: cannot write standard output: No space left on device\n");
    }
}

// Something given to --load-state that is no state. path may be relative to the test's directory
// or absolute, as for the device.
struct StateInputCase {
    const char* label;
    std::string path;
    const char* message;
};

// Whatever is given as a state is read no further than a state could reach: one clear line,
// exit status 6, memory that the file's length does not move, nothing written.
TEST_F(RenderTest, AStateFileIsReadNoFurtherThanAStateReaches) {
    writeInput("in.wav", 1, 0.2);
    writeSilentWav("recording.wav", 8000, 8000 * 3600);  // a hole: 115 MB that take no room
    fs::create_directory(dir_ / "folder");
    std::ofstream(dir_ / "empty.state");
    const StateInputCase cases[] = {
        {"a folder", "folder", "folder: is a folder, not a state file"},
        {"a device that never ends", "/dev/zero", "/dev/zero: longer than any state"},
        {"an hour's recording", "recording.wav", "recording.wav: longer than any state"},
        {"an empty file", "empty.state", "refused this state (0 bytes)"},
        {"a missing file", "none.state", "none.state: No such file or directory"},
    };
    const Outcome small = render({"in.wav", "-o", "out.wav"});
    ASSERT_EQ(small.status, 0) << small.err;
    fs::remove(dir_ / "out.wav");
    // Names are enough here, and contents() would read the 115 MB recording into memory for each
    // comparison.
    const auto before = files();
    for (const StateInputCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome run = render({"in.wav", "-o", "out.wav", "--load-state", c.path});
        EXPECT_EQ(run.status, 6);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.maxRssKb, small.maxRssKb + 8 * 1024);
        EXPECT_EQ(files(), before);
    }
}

// One refused output. The audio and the state have different statuses, 3 and 6, so a case also
// shows which of the two was blamed.
struct OutputCase {
    const char* label;
    std::vector<std::string> args;  // after the input
    int status;
    const char* message;  // on a refusal, part of the one line
};

// An output that cannot be written is found before any work: the audio output is not
// written either, and nothing is left behind.
TEST_F(RenderTest, BothOutputsAreCheckedBeforeRendering) {
    writeInput("in.wav", 1, 0.2);
    std::ofstream(dir_ / "locked.state") << "kept";
    fs::permissions(dir_ / "locked.state", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(dir_ / "folder.wav");
    std::ofstream(dir_ / "locked.wav") << "kept";
    // The owner may still read the file, which contents() needs in order to compare its bytes.
    fs::permissions(dir_ / "locked.wav", fs::perms::owner_read);
    const OutputCase cases[] = {
        {"the state into a missing folder", {"-o", "out.wav", "--save-state", "no/such/s.state"}, 6, "no/such/s.state"},
        {"the state onto a folder", {"-o", "out.wav", "--save-state", "folder.wav"}, 6, "folder.wav: is a folder"},
        {"the state onto a read-only file",
         {"-o", "out.wav", "--save-state", "locked.state"},
         6,
         "refusing to replace locked.state: it is read-only"},
        {"the output onto a folder", {"-o", "folder.wav"}, 3, "folder.wav: is a folder"},
        {"the output onto a read-only file",
         {"-o", "locked.wav"},
         3,
         "refusing to replace locked.wav: it is read-only"},
        {"a name one byte too long", {"-o", std::string(252, 'a') + ".wav"}, 3, "File name too long"},
    };
    const auto before = contents();
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{"in.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = render(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // For the state cases this is the real point: out.wav could have been written, yet it must
        // not be there.
        EXPECT_EQ(contents(), before);
    }
}

// lstat() does not follow links, so a link is reported as a link. The type bits are included;
// callers mask them off or test them with the S_IS macros.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// What is under the output's name beforehand and what must be there afterwards. output and written
// differ when the name is a link. An empty prepare means the case adds nothing before the render.
struct ReplaceCase {
    const char* label;
    std::function<void(const fs::path&)> prepare;  // makes what is under the name first
    std::string output;                            // the name given to -o
    std::string written;                           // where the render must land
    mode_t bits;                                   // its permission bits afterwards
};

// A file replaced keeps its permission bits, a link is written through to its target, and
// a name near the file system's limit works although the temporary's would not fit beside.
TEST_F(RenderTest, AnOutputReplacesWhatTheNameMeansAndKeepsItsBits) {
    writeInput("in.wav", 1, 0.2);
    ASSERT_EQ(render({"in.wav", "-o", "expected.wav"}).status, 0);
    const std::string expected = slurp(dir_ / "expected.wav");
    // The mask can be read just by setting it, so it is set to 0 and put straight back. A new file
    // is expected to have 0666 less the mask, which is 0644 for a mask of 022.
    const mode_t mask = umask(0);
    umask(mask);
    const auto file = [](mode_t bits) {
        // Captures bits by value, because the function is called long after file() has returned.
        // The bits are set with chmod because the umask would trim those given at creation.
        return [bits](const fs::path& path) {
            std::ofstream(path) << "the previous render";
            ASSERT_EQ(chmod(path.c_str(), bits), 0);
        };
    };
    const auto link = [](const std::string& to, std::function<void(const fs::path&)> target) {
        // Makes the target first, beside the link, and then a link with a relative target. Without
        // a target function the link points at whatever an earlier case left there, or at nothing
        // yet.
        return [to, target](const fs::path& path) {
            if (target) target(path.parent_path() / to);
            fs::create_symlink(to, path);
        };
    };
    // 251 bytes and ".wav" make 255, the longest name common Linux file systems take. A temporary
    // named by adding to it would be too long.
    std::string longName(251, 'n'), wideName;
    // 125 characters of two bytes are 250, and "a.wav" brings the name to 255. Shortening such a
    // name at an odd byte would split a character.
    for (int i = 0; i < 125; ++i) wideName += "\xc3\xa9";  // 125 two-byte characters
    // The order matters, as the cases share one directory: the link to a link goes through
    // link.wav, and the last case puts an older file under the long name that a case before it has
    // rendered to.
    const ReplaceCase cases[] = {
        {"a new file", nullptr, "new.wav", "new.wav", 0666 & ~mask},
        {"a private file", file(0600), "private.wav", "private.wav", 0600},
        {"a group's file", file(0660), "group.wav", "group.wav", 0660},
        {"an executable one", file(0755), "odd.wav", "odd.wav", 0755},
        {"a link to a private file", link("target.wav", file(0600)), "link.wav", "target.wav", 0600},
        {"a link to a file not there yet", link("sub/later.wav", nullptr), "dangling.wav", "sub/later.wav",
         0666 & ~mask},
        {"a link to a link", link("link.wav", nullptr), "twice.wav", "target.wav", 0600},
        {"a name of 255 bytes", nullptr, longName + ".wav", longName + ".wav", 0666 & ~mask},
        {"255 bytes of two-byte characters", nullptr, wideName + "a.wav", wideName + "a.wav", 0666 & ~mask},
        {"255 bytes replacing a file", file(0640), longName + ".wav", longName + ".wav", 0640},
    };
    fs::create_directory(dir_ / "sub");
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.prepare) c.prepare(dir_ / c.output);
        const Outcome run = render({"in.wav", "-o", c.output});
        EXPECT_EQ(run.status, 0) << run.err;
        // Read under the name where the file must land, so a render that replaced the link and
        // left the target alone fails here.
        EXPECT_EQ(slurp(dir_ / c.written), expected);
        // Keeps the permission bits with set-user, set-group and sticky, and drops the file type.
        EXPECT_EQ(modeOf(dir_ / c.written) & 07777, c.bits);
        if (c.output != c.written) {
            EXPECT_TRUE(fs::is_symlink(dir_ / c.output));
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
    }
}

// A FIFO or a device is written to, never replaced by a regular file: what reads the FIFO
// gets the whole file, in every format.
TEST_F(RenderTest, AFifoOrADeviceIsStreamedToNotReplaced) {
    writeInput("in.wav", 1, 0.2);
    for (const char* format : {"wav", "aiff", "flac"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("fifo.") + format, expected = std::string("file.") + format;
        ASSERT_EQ(render({"in.wav", "-o", expected}).status, 0);
        ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
        std::string got;
        // Opening a FIFO blocks until the other end is opened too, and render() returns only after
        // the renderer has ended. The reader therefore needs a thread of its own, started first.
        std::thread reader([&] { got = slurp(dir_ / name); });
        const Outcome run = render({"in.wav", "-o", name});
        // got belongs to the reader until this returns. The reader ends when the renderer closes
        // the FIFO.
        reader.join();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(S_ISFIFO(modeOf(dir_ / name)));
        // Stored as an ordinary file so that read() can decode it.
        std::ofstream(dir_ / ("got." + std::string(format)), std::ios::binary) << got;
        // Samples are compared and not bytes: a FIFO cannot be wound back to fill in a length
        // afterwards, so the headers may differ.
        EXPECT_EQ(read("got." + std::string(format)).interleaved, read(expected).interleaved);
    }
    fs::create_symlink("/dev/null", dir_ / "null.wav");
    const Outcome run = render({"in.wav", "-o", "null.wav", "--save-state", "null.wav.state"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "null.wav"));
    // The link surviving is not enough; the device behind it must not have been replaced by a
    // regular file either.
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
    fs::create_symlink("/dev/full", dir_ / "full.wav");
    const Outcome full = render({"in.wav", "-o", "full.wav"});
    EXPECT_EQ(full.status, 3);
    EXPECT_NE(full.err.find("full.wav: No space left on device"), std::string::npos) << full.err;
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/full")));
}

// The folder under the output moves, or goes, while the render runs: the file goes with
// the folder, or the render fails; no temporary stays in either place.
TEST_F(RenderTest, TheOutputFolderMovedMidRenderKeepsNoTemporary) {
    writeInput("in.wav", 1, 0.5);
    const std::string wav = slurp(dir_ / "in.wav");
    const std::string stream = floatWavHeader(44100, 0xFFFFFFFFu) + wav.substr(wav.find("data") + 8);
    struct Case {
        const char* label;
        // Runs in the test process once samples are in the temporary and before the pipe closes,
        // so the renderer still has to finish its output afterwards.
        std::function<void()> meanwhile;
        int status;
        const char* landed;  // where the output is afterwards, or "" for nowhere
    };
    const Case cases[] = {
        {"moved", [&] { fs::rename(dir_ / "out", dir_ / "moved"); }, 0, "moved/out.wav"},
        {"removed", [&] { fs::remove_all(dir_ / "out"); }, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Made anew for each case, since the one before has moved or removed it.
        fs::create_directory(dir_ / "out");
        Surroundings how;
        how.feed = [&](int fd) {
            (void)!::write(fd, stream.data(), stream.size());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Any file past 4096 bytes will do, whatever its name, as the folder is empty when the
            // render starts.
            const auto started = [&] {
                for (const auto& entry : fs::directory_iterator(dir_ / "out"))
                    if (fs::file_size(entry.path()) > 4096) return true;
                return false;
            };
            while (!started() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            c.meanwhile();
        };
        const Outcome run = render({"-", "-o", "out/out.wav"}, how);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (*c.landed) {
            // All 22050 frames must be there, so the move must not cut the file short.
            EXPECT_EQ(read(c.landed).frames(), 22050);
        }
        for (const auto& entry : fs::recursive_directory_iterator(dir_))
            EXPECT_EQ(entry.path().string().find("partial"), std::string::npos) << entry.path();
        // Removing what does not exist is no error, so the same clean-up serves both cases.
        fs::remove_all(dir_ / "moved");
        fs::remove_all(dir_ / "out");
    }
}

}  // namespace
