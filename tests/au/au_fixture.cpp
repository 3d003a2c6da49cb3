/*
 * Loads the component on first use, shares it among the tests of the process, and hands out
 * instances that the fixture owns until the test ends. SetUp clears the CoreFoundation and
 * AudioToolbox accounts, and TearDown closes the instances before it reads them. Two free helpers
 * make repeatable input and compare results.
 */
#include "au_fixture.h"

#include <cmath>
#include <cstring>

#include "audiotoolbox_standin.h"

std::shared_ptr<AuComponent> AuTest::component() {
    // A failed load is kept too: later calls return the same null without a second try, so SetUp
    // stops each following test.
    static std::shared_ptr<AuComponent> loaded = [] {
        std::string error;
        auto opened = AuComponent::open(MIRELINE_MACOS_COMPONENT, &error);
        if (!opened) ADD_FAILURE() << error;
        return opened;
    }();
    return loaded;
}

void AuTest::SetUp() {
    ASSERT_TRUE(component());
    // Reset after the load, so that what loading records is not charged to this test.
    cf::reset();
    audiotoolbox::reset();
}

void AuTest::closeAll() {
    sessions_.clear();
    units_.clear();
}

void AuTest::TearDown() {
    closeAll();
    EXPECT_EQ(cf::liveObjects(), 0u) << ::testing::PrintToString(cf::liveDescriptions());
    EXPECT_TRUE(cf::faults().empty()) << ::testing::PrintToString(cf::faults());
    EXPECT_TRUE(audiotoolbox::faults().empty()) << ::testing::PrintToString(audiotoolbox::faults());
}

AuUnit& AuTest::open() {
    std::string error;
    auto unit = AuUnit::open(component(), &error);
    if (!unit) {
        ADD_FAILURE() << error;
        std::abort();  // every caller needs the instance
    }
    // The vector holds pointers, so references returned earlier survive its growth.
    units_.push_back(std::move(unit));
    return *units_.back();
}

AuSession& AuTest::session(double sampleRate, uint32_t maxFrames) {
    std::string error;
    auto made = AuSession::create(component(), sampleRate, maxFrames, &error);
    if (!made) {
        ADD_FAILURE() << error;
        std::abort();
    }
    sessions_.push_back(std::move(made));
    return *sessions_.back();
}

std::vector<float> testSignal(size_t frames, uint32_t seed) {
    std::vector<float> samples(frames);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly and give [-0.5, 0.5); with the sine the sample
        // stays within about 0.5 + 0.4 * 0.5 = 0.7.
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) + 0.4f * noise;
    }
    return samples;
}

::testing::AssertionResult sameBits(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << actual.size() << " samples, expected " << expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        // Unlike ==, the bits tell 0.0 from -0.0 and let identical NaNs match.
        uint32_t a, b;
        std::memcpy(&a, &expected[i], 4);
        std::memcpy(&b, &actual[i], 4);
        if (a != b)
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << actual[i] << ", expected " << expected[i];
    }
    return ::testing::AssertionSuccess();
}
