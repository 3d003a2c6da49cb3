// The LV2 module through its descriptor, against the VST 3 module driven as the renderer
// drives it: the same input and settings must give the same output bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bad_samples.h"
#include "loaded_module.h"
#include "lv2_host.h"
#include "plugin_instance.h"
#include "processor_fixture.h"

namespace {

constexpr char kUri[] = "https://www.sarovent.example/lv2/mireline";
constexpr uint32_t kInputPort = 0, kOutputPort = 1, kRatePort = 2, kAmountPort = 3, kCenterPort = 4;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfD = std::numeric_limits<double>::infinity();

// The three control ports' values, in port order: rate, amount, center.
struct Controls {
    float rate = 1.0f, amount = 2.0f, center = 1000.0f;  // the ports' defaults
};

class Lv2ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        lv2_ = Lv2Module::open(MIRELINE_LV2_MODULE, &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use lv2_ and
        // descriptor_ without checking them.
        ASSERT_TRUE(lv2_) << error;
        descriptor_ = lv2_->descriptor(0);
        ASSERT_TRUE(descriptor_);
    }

    std::unique_ptr<Lv2Instance> lv2Instance(double sampleRate = 48000.0) {
        auto instance = Lv2Instance::create(descriptor_, sampleRate);
        // ASSERT_TRUE needs a function returning void, so a refused instance is recorded here and
        // still returned as null; renderLv2 tests for that.
        EXPECT_TRUE(instance);
        return instance;
    }

    // Runs in over an activated instance in blocks of block samples, the control ports
    // connected to controls throughout; in and out may be the same buffer.
    static void run(Lv2Instance& instance, Controls* controls, const float* in, float* out, size_t samples,
                    uint32_t block) {
        // The control ports are connected once, by address: the plug-in reads through these
        // pointers, so controls must stay alive during the run, and a caller can change the values
        // between two calls.
        instance.connect(kRatePort, &controls->rate);
        instance.connect(kAmountPort, &controls->amount);
        instance.connect(kCenterPort, &controls->center);
        for (size_t start = 0; start < samples; start += block) {
            // The last block takes what is left: 24000 samples in blocks of 4096 give five full
            // blocks and one of 3520.
            const auto n = static_cast<uint32_t>(std::min<size_t>(block, samples - start));
            instance.connect(kInputPort, const_cast<float*>(in + start));
            instance.connect(kOutputPort, out + start);
            instance.run(n);
        }
    }

    // Each call renders on a new instance, so no state carries over between renders. If the
    // instance is refused, the result is all zeros and the failure is already recorded.
    std::vector<float> renderLv2(Controls controls, const std::vector<float>& in, uint32_t block,
                                 double sampleRate = 48000.0) {
        std::vector<float> out(in.size());
        if (auto instance = lv2Instance(sampleRate)) run(*instance, &controls, in.data(), out.data(), in.size(), block);
        return out;
    }

    // The VST 3 module as the renderer drives it: each normalized value at offset 0 of
    // the first block, blocks of 512 samples.
    static std::vector<float> renderVst3Normalized(const std::vector<std::pair<ParamID, double>>& normalized,
                                                   const std::vector<float>& in, double sampleRate = 48000.0) {
        std::vector<float> out(in.size());
        std::string error;
        auto module = LoadedModule::open(builtBundle(), &error);
        if (!module || !module->enter()) {
            ADD_FAILURE() << "the VST 3 module does not load: " << error;
            return out;
        }
        {
            auto instance = PluginInstance::create(module->factory(), &error);
            if (!instance || !instance->activate(sampleRate, 512, &error)) {
                ADD_FAILURE() << error;
                return out;
            }
            std::vector<ParamQueue> queues;
            for (const auto& [id, value] : normalized)
                queues.emplace_back(id, std::vector<std::pair<int32_t, double>>{{0, value}});
            ParameterChangesList changes;
            for (ParamQueue& queue : queues) changes.queues.push_back(&queue);
            for (size_t start = 0; start < in.size(); start += 512) {
                const auto n = static_cast<int32_t>(std::min<size_t>(512, in.size() - start));
                instance->process(in.data() + start, out.data() + start, n, start == 0 ? changes.changes() : nullptr);
            }
        }
        module->exit();
        return out;
    }

    // The controls as the renderer's --rate, --amount and --center give them to the VST 3
    // module: through the controller's plain-to-normalized mapping.
    static std::vector<float> renderVst3(const Controls& controls, const std::vector<float>& in,
                                         double sampleRate = 48000.0) {
        return renderVst3Normalized({{kRateId, normalizedOf(kRateId, controls.rate)},
                                     {kAmountId, normalizedOf(kAmountId, controls.amount)},
                                     {kCenterId, normalizedOf(kCenterId, controls.center)}},
                                    in, sampleRate);
    }

    // The value stays a float up to here, so 0.01f enters the mapping with the same rounding the
    // LV2 port holds. The module is loaded and closed again for each value, and NaN is returned
    // when it does not load or gives no instance.
    static double normalizedOf(ParamID id, float plain) {
        std::string error;
        auto module = LoadedModule::open(builtBundle(), &error);
        if (!module || !module->enter()) return kNaN;
        double normalized = kNaN;
        if (auto instance = PluginInstance::create(module->factory(), &error))
            normalized = instance->normalizedFromPlain(id, plain);
        module->exit();
        return normalized;
    }

    std::unique_ptr<Lv2Module> lv2_;
    const LV2_Descriptor* descriptor_ = nullptr;
};

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, while NaNs
// with the same bits count as equal.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST_F(Lv2ModuleTest, ExportsOneDescriptorUnderTheVendorsAddress) {
    EXPECT_STREQ(descriptor_->URI, kUri);
    EXPECT_EQ(lv2_->descriptor(1), nullptr);
    // An LV2 host counts indices up until it gets null, so index 1 must end the list; the largest
    // index would be -1 if it were treated as signed.
    EXPECT_EQ(lv2_->descriptor(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(descriptor_->extension_data, nullptr);  // no extension data at all: no state interface either
}

TEST_F(Lv2ModuleTest, GivesTheVst3ModulesBitsAtTheDefaults) {
    const std::vector<float> in = testSignal(24000);
    const std::vector<float> vst3 = renderVst3Normalized({}, in);  // no parameter change at all
    // If both modules merely passed the input through, the comparisons below would succeed without
    // showing anything.
    ASSERT_FALSE(sameBits(vst3, in));
    // The VST 3 side is fixed at blocks of 512, so equality at these sizes also shows that the
    // result does not depend on how the signal is divided.
    for (uint32_t block : {1u, 64u, 512u, 4096u, 24000u}) {
        SCOPED_TRACE(testing::Message() << "LV2 block " << block);
        EXPECT_TRUE(sameBits(renderLv2(Controls{}, in, block), vst3));
    }
}

TEST_F(Lv2ModuleTest, GivesTheVst3ModulesBitsAtStaticSettings) {
    struct Case {
        const char* label;
        Controls controls;
        double sampleRate;
    };
    // The last two cases take each control to its largest and smallest value in the table, with
    // center opposed to the other two: 20 Hz goes with the highest rate and amount, 20000 Hz with
    // the lowest.
    const Case cases[] = {
        {"slow, wide, low", {0.5f, 3.0f, 800.0f}, 48000.0},
        {"frozen sweep", {1.0f, 0.0f, 2000.0f}, 48000.0},
        {"every end", {20.0f, 4.0f, 20.0f}, 44100.0},
        {"lowest ends", {0.01f, 0.0f, 20000.0f}, 96000.0},
    };
    const std::vector<float> in = testSignal(24000, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<float> vst3 = renderVst3(c.controls, in, c.sampleRate);
        ASSERT_FALSE(sameBits(vst3, renderVst3Normalized({}, in, c.sampleRate)));  // the settings take effect
        // 333 does not divide 24000, so that run ends with a short block of 24 samples.
        for (uint32_t block : {1u, 333u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "LV2 block " << block);
            EXPECT_TRUE(sameBits(renderLv2(c.controls, in, block, c.sampleRate), vst3));
        }
    }
}

// Out-of-range values end at the same range limits through both fronts, whether a host
// sends them as plain port values or as normalized values outside [0, 1].
TEST_F(Lv2ModuleTest, LimitsPortValuesAsTheVst3IntakeLimitsItsValues) {
    struct Case {
        const char* label;
        Controls controls;
        std::vector<std::pair<ParamID, double>> normalized;
    };
    // The two columns are not conversions of each other: 25.0 is not the plain value of 1.5. They
    // need only lie beyond the same end of the range, where both fronts must arrive at the same
    // limit.
    const Case cases[] = {
        {"above the ends", {25.0f, 9.0f, 1e9f}, {{kRateId, 1.5}, {kAmountId, 2.0}, {kCenterId, 3.0}}},
        {"below the ends", {0.0f, -1.0f, -5.0f}, {{kRateId, -1.0}, {kAmountId, -0.5}, {kCenterId, -2.0}}},
        {"infinities", {kInf, -kInf, -kInf}, {{kRateId, kInfD}, {kAmountId, -kInfD}, {kCenterId, -kInfD}}},
    };
    const std::vector<float> in = testSignal(12000, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(sameBits(renderLv2(c.controls, in, 256), renderVst3Normalized(c.normalized, in)));
    }
}

TEST_F(Lv2ModuleTest, KeepsTheValueItHadWhenAPortTurnsNaN) {
    const std::vector<float> in = testSignal(8192, 5);
    // The reference keeps the first settings throughout, so a match means that the switch to NaN
    // halfway leaves no trace in the output.
    const std::vector<float> expected = renderLv2(Controls{0.5f, 3.0f, 800.0f}, in, 512);

    auto instance = lv2Instance();
    std::vector<float> out(in.size());
    Controls controls{0.5f, 3.0f, 800.0f};
    run(*instance, &controls, in.data(), out.data(), 4096, 512);
    // The ports still point at this object, so the assignment alone changes what the plug-in
    // reads. The second half continues on the same instance, with the state the first 4096 samples
    // left. -kNaN adds a NaN with the other sign bit.
    controls = Controls{kNaN, kNaN, -kNaN};
    run(*instance, &controls, in.data() + 4096, out.data() + 4096, in.size() - 4096, 512);
    EXPECT_TRUE(sameBits(out, expected));

    // NaN from the first run on: the defaults.
    EXPECT_TRUE(sameBits(renderLv2(Controls{kNaN, kNaN, kNaN}, in, 512), renderLv2(Controls{}, in, 512)));
}

TEST_F(Lv2ModuleTest, RecoversFromABadInputSampleByTheNextBlock) {
    // Each call of the lambda builds its own instance, so what a bad sample does in one render
    // cannot reach another.
    expectRecoveryFromEveryBadSample(
        [&](const std::vector<float>& in) { return renderLv2(Controls{}, in, kBadSampleBlock); });
}

TEST_F(Lv2ModuleTest, ProcessesInPlace) {
    const std::vector<float> in = testSignal(9000, 11);
    for (uint32_t block : {1u, 100u, 9000u}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        std::vector<float> buffer = in;
        Controls controls{2.0f, 1.5f, 500.0f};
        // The temporary instance lives until the end of this statement, which covers the whole
        // run. Input and output are the same pointer, so a plug-in that wrote a sample before
        // reading it would give other bits than the render with separate buffers below.
        run(*lv2Instance(), &controls, buffer.data(), buffer.data(), buffer.size(), block);
        EXPECT_TRUE(sameBits(buffer, renderLv2(Controls{2.0f, 1.5f, 500.0f}, in, block)));
    }
}

TEST_F(Lv2ModuleTest, RefusesSampleRatesOutsideOneHertzToTheLargestFloat) {
    for (double rate :
         {0.0, -0.0, -48000.0, 1e-30, 0.999, 3.5e38, std::numeric_limits<double>::quiet_NaN(), kInfD, -kInfD}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(Lv2Instance::create(descriptor_, rate), nullptr);
    }
    for (double rate : {1.0, 1234.5678, 1.23e6, 1e9}) {
        SCOPED_TRACE(rate);
        const std::vector<float> out = renderLv2(Controls{}, testSignal(4096), 512, rate);
        for (float sample : out) ASSERT_TRUE(std::isfinite(sample));
    }
}

// A host that connects less than every port: unconnected controls keep their defaults,
// a missing input gives silence, a port index beyond the last is ignored.
TEST_F(Lv2ModuleTest, CopesWithPortsLeftUnconnected) {
    const std::vector<float> in = testSignal(2048, 13);
    auto instance = lv2Instance();
    std::vector<float> out(in.size());
    float stray = 5.0f;
    // Index 5 is the first one past the last port. stray must still hold 5.0 after the run, so
    // nothing was written through either pointer.
    instance->connect(kCenterPort + 1, &stray);
    instance->connect(0xFFFFFFFFu, &stray);
    instance->connect(kInputPort, const_cast<float*>(in.data()));
    instance->connect(kOutputPort, out.data());
    instance->run(static_cast<uint32_t>(in.size()));
    EXPECT_TRUE(sameBits(out, renderLv2(Controls{}, in, 2048)));
    EXPECT_EQ(stray, 5.0f);

    // The prefill of -7 shows that the output really is written. The same instance has just
    // processed a signal, yet the result must be exactly positive zero, with no tail left, since
    // the comparison is by bits.
    std::vector<float> silence(512, -7.0f);
    instance->connect(kInputPort, nullptr);
    instance->connect(kOutputPort, silence.data());
    instance->run(512);
    EXPECT_TRUE(sameBits(silence, std::vector<float>(512, 0.0f)));
}

// The pointers an LV2 host may pass as null, each meaning nothing: no bundle path and no
// feature array at instantiation (the plug-in needs neither), a control port disconnected
// (its last value stays), the output disconnected (the run does nothing, the DSP does not
// advance).
TEST_F(Lv2ModuleTest, TakesTheNullsAHostMayPass) {
    LV2_Handle bare = descriptor_->instantiate(descriptor_, 48000.0, nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    descriptor_->cleanup(bare);

    const std::vector<float> in = testSignal(3 * 512, 17);
    const auto played = [&](bool withNulls) {
        auto instance = lv2Instance();
        std::vector<float> out(in.size(), -7.0f);
        Controls controls{3.0f, 3.5f, 700.0f};
        run(*instance, &controls, in.data(), out.data(), 1024, 512);
        if (withNulls) {
            instance->connect(kAmountPort, nullptr);
            std::vector<float> skipped(512, -7.0f);
            instance->connect(kInputPort, skipped.data());
            instance->connect(kOutputPort, nullptr);
            instance->run(512);
            EXPECT_EQ(skipped, std::vector<float>(512, -7.0f));
        }
        instance->connect(kInputPort, const_cast<float*>(in.data() + 1024));
        instance->connect(kOutputPort, out.data() + 1024);
        instance->run(512);
        return out;
    };
    EXPECT_TRUE(sameBits(played(true), played(false)));
}

}  // namespace
