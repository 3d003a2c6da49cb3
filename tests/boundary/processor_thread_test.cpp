// The state calls on one thread while the audio thread processes blocks with changing
// parameters, for a bounded time: no race, no deadlock, every saved state readable, and
// once both stop, the values and the DSP in step again. Meant to run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "processor_fixture.h"

namespace {

using ProcessorThreadTest = ProcessorTest;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr auto kRunTime = std::chrono::milliseconds(1500);

bool withinRanges(const std::vector<float>& values) {
    return values.size() == 3 && values[0] >= 0.01f && values[0] <= 20.0f && values[1] >= 0.0f && values[1] <= 4.0f &&
           values[2] >= 20.0f && values[2] <= 20000.0f;
}

// The state thread's loop: saves, checks and loads states, valid and refused ones.
struct StateLoop {
    IComponent* component;
    std::atomic<bool>* stop;
    int saves = 0, loads = 0, unreadable = 0, wrongResults = 0;

    void operator()() {
        Dice dice(7);
        while (!stop->load()) {
            MemoryStream saved;
            if (component->vtbl->getState(component, saved.stream()) != kResultOk) ++wrongResults;
            ++saves;
            if (!withinRanges(valuesOf(saved.bytes))) ++unreadable;
            switch (dice.below(3)) {
                case 0: {  // the state just saved, back again
                    MemoryStream again(saved.bytes);
                    if (component->vtbl->setState(component, again.stream()) != kResultOk) ++unreadable;
                    break;
                }
                case 1: {
                    MemoryStream fresh(blobOf(static_cast<float>(0.01 + 19.99 * dice.unit()),
                                              static_cast<float>(4.0 * dice.unit()),
                                              static_cast<float>(20.0 + 19980.0 * dice.unit())));
                    if (component->vtbl->setState(component, fresh.stream()) != kResultOk) ++wrongResults;
                    break;
                }
                default: {  // refused without taking the lock
                    MemoryStream bad(blobOfBits(0x7fc00000, 0, 0));
                    if (component->vtbl->setState(component, bad.stream()) != kResultFalse) ++wrongResults;
                    break;
                }
            }
            ++loads;
        }
    }
};

TEST_F(ProcessorThreadTest, StateCallsRunBesideTheAudioThreadAndMeetItInStep) {
    startSession(kRate);
    std::atomic<bool> stop{false};
    StateLoop stateLoop{component_, &stop};
    std::thread stateThread(std::ref(stateLoop));

    Dice dice(99);
    int blocks = 0, nonFinite = 0;
    const std::vector<float> signal = testSignal(32);
    const Clock::time_point end = Clock::now() + kRunTime;
    while (Clock::now() < end) {
        std::vector<Point> points;
        for (int k = 0; k < 3; ++k)
            if (dice.below(2) == 0) points.push_back({k, dice.below(2) == 0 ? 0 : 16, dice.unit()});
        BlockChanges changes(points);
        for (float s : process(signal, changes.changes())) nonFinite += std::isfinite(s) ? 0 : 1;
        ++blocks;
    }
    stop.store(true);
    stateThread.join();

    EXPECT_GT(blocks, 0);
    EXPECT_GT(stateLoop.saves, 0);
    EXPECT_EQ(stateLoop.unreadable, 0);
    EXPECT_EQ(stateLoop.wrongResults, 0);
    EXPECT_EQ(nonFinite, 0);

    // The last setState wins: one block later the values and the DSP hold it.
    const std::vector<uint8_t> last = blobOf(2.5f, 1.5f, 700.0f);
    ASSERT_EQ(loadState(last), kResultOk);
    process(signal);
    EXPECT_EQ(hex(savedState()), hex(last));
    ASSERT_EQ(setActive(false), kResultOk);
    ASSERT_EQ(setActive(true), kResultOk);
    ReferenceDsp fresh;
    fresh.set(0, 2.5f);
    fresh.set(1, 1.5f);
    fresh.set(2, 700.0f);
    fresh.activate(kRate);
    const std::vector<float> longer = testSignal(1024);
    EXPECT_EQ(process(longer), fresh.run(longer)) << "the DSP does not hold the last state";

    // The host's values are in step too: its earlier value, sent again, is a change.
    BlockChanges amountOne({{1, 0, 0.25}});
    process(longer, amountOne.changes());
    fresh.set(1, 1.0f);
    fresh.run(longer);
    ASSERT_EQ(loadState(last), kResultOk);
    process(longer);
    fresh.set(1, 1.5f);
    fresh.run(longer);
    BlockChanges amountOneAgain({{1, 0, 0.25}});
    const std::vector<float> out = process(longer, amountOneAgain.changes());
    fresh.set(1, 1.0f);
    EXPECT_EQ(out, fresh.run(longer));
    EXPECT_EQ(hex(savedState()), hex(blobOf(2.5f, 1.0f, 700.0f)));

    // A host change in the block after a setState comes later, and wins.
    ASSERT_EQ(loadState(last), kResultOk);
    BlockChanges center({{2, 0, 0.5}});
    fresh.set(1, 1.5f);
    fresh.set(2, plainFromNormalized(2, 0.5));
    EXPECT_EQ(process(longer, center.changes()), fresh.run(longer));
    EXPECT_EQ(hex(savedState()), hex(blobOf(2.5f, 1.5f, plainFromNormalized(2, 0.5))));
}

}  // namespace
