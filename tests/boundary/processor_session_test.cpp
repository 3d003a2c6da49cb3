// A whole host session against the DSP adapter driven directly: set-up, activation, blocks
// of changing size with parameter changes at offset 0 and inside the block, a loaded state
// and a re-activation at a new sample rate. The audio must be equal bit for bit.
#include "processor_fixture.h"

namespace {

using ProcessorSessionTest = ProcessorTest;

// The points of one block: for each parameter, now and then a first point at 0 or inside,
// sometimes more after it.
std::vector<Point> randomPoints(Dice& dice, int32_t samples) {
    std::vector<Point> points;
    for (int k = 0; k < 3; ++k) {
        if (dice.below(3) != 0) continue;
        int32_t offset = dice.below(2) == 0 || samples == 0 ? 0 : static_cast<int32_t>(dice.below(samples));
        points.push_back({k, offset, dice.unit()});
        for (uint32_t more = dice.below(3); more > 0 && samples > 0; --more) {
            offset += 1 + static_cast<int32_t>(dice.below(static_cast<uint32_t>(samples)));
            if (offset >= samples) break;
            points.push_back({k, offset, dice.unit()});
        }
    }
    return points;
}

TEST_F(ProcessorSessionTest, SoundsLikeTheDspDrivenDirectly) {
    constexpr float kFirstRate = 48000.0f, kSecondRate = 96000.0f;
    startSession(kFirstRate);
    ReferenceDsp reference;
    reference.activate(kFirstRate);

    Dice dice(20240611);
    const std::vector<uint8_t> loaded = blobOf(0.5f, 3.0f, 2000.0f);
    bool loadPending = false;
    const int32_t kSizes[] = {0, 1, 37, 64, 128, 256, 333, 512};
    for (int blockIndex = 0; blockIndex < 240; ++blockIndex) {
        SCOPED_TRACE(blockIndex);
        if (blockIndex == 80 || blockIndex == 150) {
            // The loaded values wait for the next block, also over a re-activation.
            ASSERT_EQ(loadState(loaded), kResultOk);
            loadPending = true;
        }
        if (blockIndex == 150) {
            ASSERT_EQ(setActive(false), kResultOk);
            ASSERT_EQ(setupProcessing(kSecondRate), kResultOk);
            ASSERT_EQ(setActive(true), kResultOk);
            reference.activate(kSecondRate);
        }
        const int32_t samples = kSizes[dice.below(8)];
        const std::vector<Point> points = randomPoints(dice, samples);
        BlockChanges changes(points);
        const std::vector<float> signal = testSignal(static_cast<size_t>(samples), static_cast<uint32_t>(blockIndex));

        const std::vector<float> out = process(signal, changes.changes());

        if (loadPending) {
            const std::vector<float> values = valuesOf(loaded);
            for (int k = 0; k < 3; ++k) reference.set(k, values[static_cast<size_t>(k)]);
            loadPending = false;
        }
        changes.applyTo(reference, true);
        const std::vector<float> expected = reference.run(signal);
        changes.applyTo(reference, false);
        ASSERT_EQ(out, expected);
    }
}

}  // namespace
