// The processor as a host drives it, beside the DSP adapter driven directly as the
// reference its audio must equal bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/plugin_dsp.h"
#include "host_objects.h"
#include "loaded_module.h"
#include "setup_driver.h"
#include "vst3_abi.h"

inline const TUID kProcessorCid = makeTuid(0x6386C323, 0x649C496A, 0xA53ADA2D, 0x0230B83E);
inline const TUID kControllerCid = makeTuid(0x5767693B, 0xFB5240CE, 0xB7CD1699, 0x6791B725);

inline constexpr ParamID kRateId = 0x6840F1E0;    // data index 0, Hz
inline constexpr ParamID kAmountId = 0x38F50098;  // data index 1, octaves
inline constexpr ParamID kCenterId = 0x16DCE895;  // data index 2, Hz
inline constexpr ParamID kUnknownId = 0x12345678;

// The plain value the processor derives from a normalized one for a data index: the
// mapping and the range limit written out again here, in the same 64-bit steps.
float plainFromNormalized(int dataIndex, double normalized);

// The state blob: three little-endian floats.
std::vector<uint8_t> blobOf(float rate, float amount, float center);
std::vector<uint8_t> blobOfBits(uint32_t rate, uint32_t amount, uint32_t center);
std::vector<float> valuesOf(const std::vector<uint8_t>& blob);  // empty unless 12 bytes
std::string hex(const std::vector<uint8_t>& bytes);             // "00 00 80 3f ..."
std::string bitsOf(float value);                                // "0x3f800000 (1)"

// A deterministic test signal: a sine with a little noise, the same for every call.
std::vector<float> testSignal(size_t samples, uint32_t seed = 1);

// The DSP adapter as the processor drives it, at the same boundaries.
class ReferenceDsp {
public:
    ReferenceDsp();                   // init and the three defaults, as initialize does
    void activate(float sampleRate);  // as setActive(true): sample rate, then reset
    void set(int dataIndex, float plain);
    std::vector<float> run(const std::vector<float>& input);  // under FTZ and DAZ, as process
private:
    PluginDsp dsp_;
};

// One parameter change as a host queues it: which data index, where, what.
struct Point {
    int dataIndex;
    int32_t offset;
    double normalized;
};

// A block's parameter changes, one queue per data index in the order first named, its
// points in the order given. Not copyable: the list holds the queues' addresses.
class BlockChanges {
public:
    explicit BlockChanges(const std::vector<Point>& points);
    BlockChanges(const BlockChanges&) = delete;
    BlockChanges& operator=(const BlockChanges&) = delete;
    IParameterChanges* changes() { return list_.changes(); }
    // Applies to the reference what the intake takes at the start or the end of the block.
    void applyTo(ReferenceDsp& reference, bool atStart) const;

private:
    std::vector<int> dataIndices_;  // of each queue
    std::vector<ParamQueue> queues_;
    ParameterChangesList list_;
};

ParamID idOf(int dataIndex);

class ProcessorTest : public LoadedModuleTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The processor class created afresh, its set-up sequence not yet begun.
    void newProcessor();

    tresult initialize() { return driver_->initialize(); }
    tresult setupProcessing(double sampleRate) { return driver_->setupProcessing(sampleRate, kMaxBlock); }
    tresult activateBus(int32_t dir, bool state) { return driver_->activateBus(dir, state); }
    tresult setActive(bool state) { return driver_->setActive(state); }
    // The host's whole sequence, up to setActive(true), at the sample rate.
    void startSession(double sampleRate);

    // One block through one mono input and one mono output bus; the output.
    std::vector<float> process(const std::vector<float>& input, IParameterChanges* changes = nullptr);
    tresult processData(ProcessData& data) { return processor_->vtbl->process(processor_, &data); }

    std::vector<uint8_t> savedState();  // getState into a fresh stream; fails the test otherwise
    tresult getState(MemoryStream& stream) { return component_->vtbl->getState(component_, stream.stream()); }
    tresult setState(MemoryStream& stream) { return component_->vtbl->setState(component_, stream.stream()); }
    tresult loadState(const std::vector<uint8_t>& blob);

    static constexpr int32_t kMaxBlock = 1024;
    std::unique_ptr<ProcessorDriver> driver_;
    IComponent* component_ = nullptr;  // the driver's, for the slots the tests call themselves
    IAudioProcessor* processor_ = nullptr;
};

// The processor after the host's whole set-up at kSampleRate Hz, beside the reference DSP
// activated alike.
template <int kSampleRate>
class StartedProcessorTest : public ProcessorTest {
protected:
    static constexpr float kRate = kSampleRate;
    void SetUp() override {
        ProcessorTest::SetUp();
        if (HasFatalFailure()) return;
        startSession(kRate);
        reference_.activate(kRate);
    }
    ReferenceDsp reference_;
};

// A fixed-seed generator, so that every run plays the same session.
class Dice {
public:
    explicit Dice(uint32_t seed) : state_(seed) {}
    uint32_t below(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint32_t>((static_cast<uint64_t>(state_ >> 8) * n) >> 24);
    }
    double unit() { return below(1u << 20) / static_cast<double>(1u << 20); }

private:
    uint32_t state_;
};
