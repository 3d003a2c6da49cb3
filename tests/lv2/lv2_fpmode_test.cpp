// The LV2 module's run under the flush bits (flush-to-zero and denormals-are-zero in
// MXCSR, FZ in FPCR), whatever the host's mode, and the host's mode given back. Memcheck's
// CPU keeps neither x86-64 bit, so this runs apart from the other LV2 tests, under the
// label valgrind-skip.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "host_fp_modes.h"
#include "lv2_host.h"

namespace {

constexpr uint32_t kInputPort = 0, kOutputPort = 1, kRatePort = 2, kAmountPort = 3, kCenterPort = 4;

class Lv2FpModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        lv2_ = Lv2Module::open(MIRELINE_LV2_MODULE, &error);
        ASSERT_TRUE(lv2_) << error;
        descriptor = lv2_->descriptor(0);
        ASSERT_TRUE(descriptor);
    }
    std::unique_ptr<Lv2Module> lv2_;
    const LV2_Descriptor* descriptor = nullptr;
};

// Denormal input is taken as zero and a decaying tail is flushed. Without the guard
// these samples would come out as denormals.
TEST_F(Lv2FpModeTest, RunsUnderFlushToZeroAndGivesTheHostsModeBack) {
    const FpMode base = hostBaseMode();
    std::vector<float> tiny(256, 1e-39f);
    ASSERT_EQ(std::fpclassify(tiny[0]), FP_SUBNORMAL);
    for (FpMode hostBits : kHostFlushModes) {
        SCOPED_TRACE(testing::Message() << "host mode " << std::hex << hostBits);
        const auto instance = Lv2Instance::create(descriptor, 48000.0);
        ASSERT_TRUE(instance);
        float rate = 1.0f, amount = 2.0f, center = 1000.0f;  // the ports' defaults
        std::vector<float> out(tiny.size(), -7.0f);
        instance->connect(kRatePort, &rate);
        instance->connect(kAmountPort, &amount);
        instance->connect(kCenterPort, &center);
        instance->connect(kInputPort, tiny.data());
        instance->connect(kOutputPort, out.data());
        const FpMode after = runUnderMode(base | hostBits, [&] { instance->run(static_cast<uint32_t>(tiny.size())); });
        EXPECT_EQ(after & ~kFpStatusBits, base | hostBits);
        for (float x : out) ASSERT_EQ(std::bit_cast<uint32_t>(x), 0u) << x;
    }
}

// Instantiated, activated and run under each rounding mode a host may leave on its
// thread: the same bits as to nearest.
TEST_F(Lv2FpModeTest, GivesTheSameBitsWhateverTheHostRoundsTo) {
    std::vector<float> in(4096);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(0.5 * std::sin(0.0313 * static_cast<double>(i)));
    const auto session = [&](FpMode rounding) {
        std::vector<float> out(in.size(), -7.0f);
        runUnderMode(hostBaseMode() | rounding, [&] {
            const auto instance = Lv2Instance::create(descriptor, 44100.3);  // no float: it rounds
            ASSERT_TRUE(instance);
            float rate = 3.7f, amount = 3.1f, center = 440.0f;
            instance->connect(kRatePort, &rate);
            instance->connect(kAmountPort, &amount);
            instance->connect(kCenterPort, &center);
            instance->connect(kInputPort, in.data());
            instance->connect(kOutputPort, out.data());
            instance->run(static_cast<uint32_t>(in.size()));
        });
        return out;
    };
    const std::vector<float> nearest = session(kHostRoundingModes[0].bits);
    for (const HostRounding& rounding : kHostRoundingModes) {
        SCOPED_TRACE(rounding.name);
        const std::vector<float> out = session(rounding.bits);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(nearest[i])) << "sample " << i;
    }
}

}  // namespace
