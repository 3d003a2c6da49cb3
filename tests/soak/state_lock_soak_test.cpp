// The state lock under load: host threads calling getState, setState with valid and
// invalid blobs, and a controller of their own, against an audio thread that processes
// blocks with changing parameters. Nothing may deadlock (a watchdog aborts with the name
// of the thread that stopped), every state getState wrote must reopen, and the audio
// thread must never wait for the lock.
//
// Whether the audio thread waits cannot be seen through the function tables: every lock
// holder lets go within microseconds. So these tests link the module's objects and take
// the processor's state hand-over, as a unit test does. There the test is a getState
// stalled inside the lock, holding it far longer than any real holder: the blocks the
// audio thread finishes meanwhile are all unlocked passes, which must leave the saved
// values alone, and the first locked pass after the release must hand over what they
// kept. Counting through the hand-over needs no counter in the module and no build of it
// for tests alone.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "data/ids.h"
#include "host_objects.h"
#include "vst3/plugin.h"
#include "processor_fixture.h"  // Dice, valuesOf
#include "setup_driver.h"

extern "C" IPluginFactory3* GetPluginFactory();

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kSampleRate = 48000.0;
constexpr int32_t kBlock = 64;
constexpr auto kSoakTime = 3s;
constexpr auto kStallLimit = 10s;  // a thread without progress this long is stuck

// A processor from the module's factory, initialized and processing at kSampleRate.
class Processor {
public:
    Processor() : driver_(GetPluginFactory(), dataPluginCID) {
        EXPECT_TRUE(driver_.start(kSampleRate, kBlock)) << driver_.failure();
    }

    StateHandover* handover() { return &pluginFromComponent(driver_.component())->handover; }

    // [audio] One block, in place, with the given changes; false when a sample is not finite.
    bool process(std::vector<float>& samples, IParameterChanges* changes) {
        MonoBlock block(samples.data(), samples.data(), static_cast<int32_t>(samples.size()), changes);
        driver_.processor()->vtbl->process(driver_.processor(), &block.data);
        for (float x : samples)
            if (!std::isfinite(x)) return false;
        return true;
    }

    tresult getState(std::vector<uint8_t>* blob) {
        MemoryStream stream;
        const tresult result = driver_.component()->vtbl->getState(driver_.component(), stream.stream());
        *blob = stream.bytes;
        return result;
    }
    tresult setState(const std::vector<uint8_t>& blob) {
        MemoryStream stream(blob);
        return driver_.component()->vtbl->setState(driver_.component(), stream.stream());
    }

private:
    ProcessorDriver driver_;
};

bool withinRanges(const std::vector<uint8_t>& blob) {
    const std::vector<float> v = valuesOf(blob);
    for (size_t k = 0; k < v.size(); ++k)
        if (!(v[k] >= static_cast<float>(parameterInData[k].min) && v[k] <= static_cast<float>(parameterInData[k].max)))
            return false;
    return v.size() == 3;
}

// Aborts the whole process, with the name of the stuck thread, when any watched thread
// stops making progress: a deadlock must fail the run, not hang it.
class Watchdog {
public:
    struct Watched {
        const char* name;
        std::atomic<int64_t> progress{0};
    };

    explicit Watchdog(std::vector<Watched*> watched) : watched_(std::move(watched)), thread_([this] { watch(); }) {}
    ~Watchdog() {
        done_.store(true);
        thread_.join();
    }

private:
    void watch() {
        std::vector<int64_t> last(watched_.size(), -1);
        std::vector<Clock::time_point> since(watched_.size(), Clock::now());
        while (!done_.load()) {
            std::this_thread::sleep_for(20ms);
            for (size_t i = 0; i < watched_.size(); ++i) {
                const int64_t now = watched_[i]->progress.load();
                if (now != last[i]) {
                    last[i] = now;
                    since[i] = Clock::now();
                } else if (Clock::now() - since[i] > kStallLimit) {
                    std::fprintf(
                        stderr, "soak: the %s thread made no progress for %lld s: a deadlock\n", watched_[i]->name,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStallLimit).count()));
                    std::abort();
                }
            }
        }
    }

    std::vector<Watched*> watched_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// One block's changes: each parameter, at random, set at the block's start or inside it.
class RandomChanges {
public:
    explicit RandomChanges(Dice& dice) {
        for (int k = 0; k < kParamCount; ++k) {
            if (dice.below(2)) continue;
            queues_.emplace_back(parameterInfo[k].id, std::vector<std::pair<int32_t, double>>{
                                                          {dice.below(2) ? 0 : kBlock / 2, dice.unit()}});
        }
        for (ParamQueue& q : queues_) list_.queues.push_back(&q);
    }
    IParameterChanges* changes() { return list_.changes(); }

private:
    std::vector<ParamQueue> queues_;
    ParameterChangesList list_;
};

std::vector<float> testBlock(Dice& dice) {
    std::vector<float> block(kBlock);
    for (float& x : block) x = static_cast<float>(dice.unit() * 2.0 - 1.0);
    return block;
}

TEST(StateLockSoak, AudioThreadKeepsProcessingWhileAStateCallHoldsTheLock) {
    Processor p;
    std::atomic<bool> stop{false}, quiet{false};
    std::atomic<int64_t> blocks{0}, quietBlocks{0};
    std::atomic<double> lastSent{0.0};  // normalized center of the latest change

    // A new center every block until quiet, then blocks without changes.
    std::thread audio([&] {
        Dice dice(3);
        while (!stop.load()) {
            std::vector<float> samples = testBlock(dice);
            if (quiet.load()) {
                p.process(samples, nullptr);
                quietBlocks.fetch_add(1);
                continue;
            }
            const double center = dice.unit();
            ParamQueue queue(kParamIdCenter, {{0, center}});
            ParameterChangesList list;
            list.queues.push_back(&queue);
            p.process(samples, list.changes());
            lastSent.store(center);
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() < 100) std::this_thread::yield();

    float held[kParamCount], heldAtRelease[kParamCount];
    int64_t during = 0;
    double keptByUnlockedPasses = 0.0;
    {
        HandoverStateSide stalledGetState(p.handover());
        stalledGetState.save(held);
        // Blocks must go on while the lock is held: an audio thread that waited for it makes
        // none. Waiting for them, not for a fixed time, keeps a busy machine's scheduling
        // out of the verdict.
        const int64_t before = blocks.load();
        const auto deadline = Clock::now() + kStallLimit;
        while (blocks.load() < before + 10 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        quiet.store(true);
        while (quietBlocks.load() == 0) std::this_thread::yield();
        during = blocks.load() - before;
        keptByUnlockedPasses = lastSent.load();
        stalledGetState.save(heldAtRelease);
    }
    const bool untouched = std::memcmp(held, heldAtRelease, sizeof held) == 0;

    const int64_t released = quietBlocks.load();
    while (quietBlocks.load() < released + 2) std::this_thread::yield();
    stop.store(true);
    audio.join();

    EXPECT_GT(during, 0) << "the audio thread waited for the lock";
    EXPECT_TRUE(untouched) << "a pass without the lock wrote the saved values";
    // No change came after the hold, so only the first locked pass can have handed over
    // the center that the unlocked passes kept.
    std::vector<uint8_t> blob;
    ASSERT_EQ(p.getState(&blob), kResultOk);
    const ParameterInDataEntry& center = parameterInData[2];
    EXPECT_EQ(valuesOf(blob).at(2),
              static_cast<float>(clampPlainValue(center, mapNormalizedToPlain(center, keptByUnlockedPasses))));
}

// A controller from the module's factory, initialized; the host's edit-controller thread
// uses it alone.
class Controller {
public:
    Controller() : driver_(GetPluginFactory(), dataControllerCID) {
        EXPECT_FALSE(driver_.failure()) << driver_.failure();
    }

    // What a host's parameter panel does with a state the processor saved: mirror it,
    // show each value, take a typed one back and set it. False when an answer is wrong.
    bool mirror(const std::vector<uint8_t>& blob) {
        IEditController* controller = driver_.controller();
        MemoryStream stream(blob);
        bool right = controller->vtbl->setComponentState(controller, stream.stream()) == kResultOk;
        for (const ParameterInfo& info : parameterInfo) {
            String128 text{};
            const double normalized = controller->vtbl->getParamNormalized(controller, info.id);
            right = right && normalized >= 0.0 && normalized <= 1.0;
            right =
                right && controller->vtbl->getParamStringByValue(controller, info.id, normalized, text) == kResultOk;
            double typed = -1.0;
            right = right && controller->vtbl->getParamValueByString(controller, info.id, text, &typed) == kResultOk;
            right = right && controller->vtbl->setParamNormalized(controller, info.id, typed) == kResultOk;
        }
        return right;
    }

private:
    ControllerDriver driver_;
};

// Invalid blobs that setState must refuse without touching the lock or the values.
std::vector<uint8_t> invalidBlob(Dice& dice) {
    std::vector<uint8_t> blob(12, 0);
    switch (dice.below(3)) {
        case 0: {
            const float nan = NAN;
            std::memcpy(blob.data() + 4 * dice.below(3), &nan, sizeof nan);
            break;
        }
        case 1: blob.resize(11); break;
        default: blob.resize(13); break;
    }
    return blob;
}

TEST(StateLockSoak, HostThreadsNeverBlockTheAudioThreadOrLoseAState) {
    Processor p;
    std::atomic<bool> stop{false};
    Watchdog::Watched audioProgress{"audio"}, getProgress{"getState"}, setProgress{"setState"},
        controllerProgress{"controller"};
    std::atomic<int> wrong{0};
    std::mutex savedLock;
    std::set<std::array<uint8_t, 12>> saved;
    std::vector<uint8_t> latest;
    int64_t reopened = 0, refused = 0;
    {
        Watchdog watchdog({&audioProgress, &getProgress, &setProgress, &controllerProgress});
        std::thread audio([&] {
            Dice dice(11);
            while (!stop.load()) {
                RandomChanges changes(dice);
                std::vector<float> samples = testBlock(dice);
                if (!p.process(samples, changes.changes())) wrong.fetch_add(1);
                audioProgress.progress.fetch_add(1);
            }
        });
        std::thread getter([&] {
            while (!stop.load()) {
                std::vector<uint8_t> blob;
                if (p.getState(&blob) != kResultOk || !withinRanges(blob)) {
                    wrong.fetch_add(1);
                } else {
                    std::lock_guard<std::mutex> guard(savedLock);
                    std::array<uint8_t, 12> copy;
                    std::memcpy(copy.data(), blob.data(), copy.size());
                    saved.insert(copy);
                    latest = blob;
                }
                getProgress.progress.fetch_add(1);
            }
        });
        std::thread setter([&] {
            Dice dice(5);
            while (!stop.load()) {
                std::vector<uint8_t> blob;
                {
                    std::lock_guard<std::mutex> guard(savedLock);
                    blob = latest;
                }
                if (!blob.empty()) {
                    if (p.setState(blob) == kResultOk) ++reopened;
                    else wrong.fetch_add(1);
                }
                if (p.setState(invalidBlob(dice)) == kResultFalse) ++refused;
                else wrong.fetch_add(1);
                setProgress.progress.fetch_add(1);
            }
        });
        std::thread editor([&] {
            Controller controller;
            while (!stop.load()) {
                std::vector<uint8_t> blob;
                {
                    std::lock_guard<std::mutex> guard(savedLock);
                    blob = latest;
                }
                if (!blob.empty() && !controller.mirror(blob)) wrong.fetch_add(1);
                controllerProgress.progress.fetch_add(1);
            }
        });
        std::this_thread::sleep_for(kSoakTime);
        stop.store(true);
        audio.join();
        getter.join();
        setter.join();
        editor.join();
    }

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(audioProgress.progress.load(), 0);
    EXPECT_GT(reopened, 0);
    EXPECT_GT(refused, 0);
    // Every state written during the soak opens again, alone, and reads back the same.
    Processor fresh;
    int unreadable = 0;
    for (const std::array<uint8_t, 12>& bytes : saved) {
        const std::vector<uint8_t> blob(bytes.begin(), bytes.end());
        std::vector<uint8_t> back;
        if (fresh.setState(blob) != kResultOk || fresh.getState(&back) != kResultOk || back != blob) ++unreadable;
    }
    EXPECT_EQ(unreadable, 0) << "of " << saved.size() << " saved states";
}

}  // namespace
