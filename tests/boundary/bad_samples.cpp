/*
 * Renders a test signal twice for each bad value, once with a single sample damaged and once with
 * silence up to the end of that sample's block, then compares the two outputs from the next block
 * on. Both go through the caller's render function, which must return as many samples as it gets.
 */
#include "bad_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "processor_fixture.h"

namespace {

struct BadSample {
    const char* what;
    float value;
    size_t at;  // its place in the stream: inside, first or last of a block
};

const BadSample kBadSamples[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 700},
    {"+infinity", std::numeric_limits<float>::infinity(), 2 * kBadSampleBlock - 1},
    {"-infinity", -std::numeric_limits<float>::infinity(), 3 * kBadSampleBlock},
    {"1e38", 1e38f, 1500},
};

}  // namespace

void expectRecoveryFromEveryBadSample(const RenderFresh& render) {
    const std::vector<float> signal = testSignal(kBadSampleStream);
    for (const BadSample& bad : kBadSamples) {
        SCOPED_TRACE(bad.what);
        std::vector<float> damaged = signal;
        damaged[bad.at] = bad.value;
        // Samples 700 and 1023 both give 1024; 1536, the first of its block, gives 2048.
        const size_t next = (bad.at / kBadSampleBlock + 1) * kBadSampleBlock;  // the block after
        std::vector<float> silentUntilThen = signal;
        std::fill(silentUntilThen.begin(), silentUntilThen.begin() + static_cast<long>(next), 0.0f);

        const std::vector<float> out = render(damaged);
        const std::vector<float> expected = render(silentUntilThen);
        ASSERT_EQ(out.size(), signal.size());
        ASSERT_EQ(expected.size(), signal.size());
        // 1e38 is itself finite, so that case passes only if the processing overflowed.
        EXPECT_FALSE(std::isfinite(out[bad.at])) << "the bad sample did not reach the output";
        size_t differences = 0, first = 0;
        for (size_t i = next; i < out.size(); ++i) {
            // Comparing bits tells 0.0 from -0.0, and the finite check keeps identical NaNs in
            // both outputs from counting as a match.
            if (std::isfinite(out[i]) && std::bit_cast<uint32_t>(out[i]) == std::bit_cast<uint32_t>(expected[i]))
                continue;
            if (differences++ == 0) first = i;
        }
        EXPECT_EQ(differences, 0u) << "from sample " << first << ": " << bitsOf(out[first]) << ", expected "
                                   << bitsOf(expected[first]);
    }
}
