// The component's output equals the VST 3 module's, byte for byte, for the same input,
// settings and block sizes, on this CPU's slice of both universal files: through the
// render callback and through a connection, in place and into the component's own
// buffer, with parameters set between slices and scheduled inside them.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "au/au_identity.h"
#include "au_fixture.h"
#include "data/params.h"
#include "host_objects.h"
#include "macho_image.h"
#include "macho_libraries.h"
#include "macho_libsystem.h"
#include "module_loader.h"
#include "plugin_instance.h"

namespace {

// A change at the start of one block: a normalized value, as the VST 3 host sends it.
struct Change {
    // Counted in blocks from zero, not in samples: block 3 starts at sample 192 when blocks have
    // 64 frames.
    size_t block;
    ParamID id;
    double normalized;
};

// The last change falls in block 7, so an input needs at least eight blocks for the whole table to
// be used.
const Change kChanges[] = {{0, kParamIdRate, 0.8}, {1, kParamIdAmount, 0.9}, {3, kParamIdCenter, 0.2},
                           {4, kParamIdRate, 0.1}, {6, kParamIdAmount, 0.0}, {7, kParamIdCenter, 0.95}};

// Gives the reference output: one instance renders the whole input block by block, so its state
// carries over from block to block. A failed load or activation returns an empty vector, which the
// caller's size check catches.
std::vector<float> renderVst3(const std::vector<float>& in, uint32_t block, double rate) {
    std::string error;
    auto module = LoadedModule::open(MIRELINE_MACOS_BUNDLE, &error, ModuleSystem::macos);
    EXPECT_TRUE(module) << error;
    if (!module) return {};
    EXPECT_TRUE(module->enter());
    std::vector<float> out(in.size());
    {
        // The instance lives in this inner scope so that it is destroyed before module->exit().
        auto instance = PluginInstance::create(module->factory(), &error);
        EXPECT_TRUE(instance) << error;
        if (!instance || !instance->activate(rate, static_cast<int32_t>(block), &error)) {
            ADD_FAILURE() << error;
            return {};
        }
        std::vector<float> input = in;
        for (size_t at = 0, k = 0; at < in.size(); at += block, ++k) {
            // The last block may be short: 6000 frames in blocks of 333 make 18 full blocks and
            // one of 6.
            const auto n = static_cast<int32_t>(std::min<size_t>(block, in.size() - at));
            std::vector<ParamQueue> queues;
            for (const Change& change : kChanges)
                if (change.block == k)
                    queues.emplace_back(change.id, std::vector<std::pair<int32_t, double>>{{0, change.normalized}});
            ParameterChangesList list;
            // Pointers are taken only once queues is complete, because emplace_back may move its
            // elements. Both lists live until process has returned.
            for (ParamQueue& queue : queues) list.queues.push_back(&queue);
            instance->process(input.data() + at, out.data() + at, n, list.changes());
        }
    }
    module->exit();
    return out;
}

// The plain value the VST 3 processor takes for a normalized one: the DSP's float.
float plainOf(const Change& change) {
    // Narrowed to float here because both the AU parameter call and the event carry floats;
    // another rounding would already show in a comparison of bits.
    return static_cast<float>(mapNormalizedToPlain(paramEntryAt(paramPositionById(change.id)), change.normalized));
}

// A source unit of the host: the input, from its own buffer, to a connected component.
class SignalSource : public AuSource {
public:
    // Keeps a reference to the samples, so the caller's vector must outlive the source.
    SignalSource(const std::vector<float>& samples, double rate) : samples_(samples), rate_(rate) {}
    OSStatus render(AudioUnitRenderActionFlags*, const AudioTimeStamp* time, uint32_t bus, uint32_t frames,
                    AudioBufferList* ioData) override {
        // Accepts a pull only with a null mData, so the component has to take the pointer it gets
        // back. If it passed memory of its own, the pull would fail with kAudio_ParamError.
        if (bus != 0 || ioData->mNumberBuffers != 1 || ioData->mBuffers[0].mData) return kAudio_ParamError;
        // The sample time is the index into the input: time 128 with 64 frames gives samples 128
        // to 191. The host therefore has to stamp each slice with its position and never ask past
        // the end.
        const auto at = static_cast<size_t>(time->mSampleTime);
        // Copied into a member because the caller reads the samples after this call returns; the
        // next pull overwrites them.
        own_.assign(samples_.begin() + at, samples_.begin() + at + frames);
        ioData->mBuffers[0] = {1, frames * 4, own_.data()};
        return noErr;
    }
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement, void* data,
                         uint32_t* size) override {
        // 40 bytes is the size of AudioStreamBasicDescription, a double and eight 32-bit fields,
        // so the copy below fits the caller's buffer.
        if (id != kAudioUnitProperty_StreamFormat || scope != kAudioUnitScope_Output || *size < 40)
            return kAudioUnitErr_InvalidProperty;
        const AudioStreamBasicDescription format = auMonoFormat(rate_);
        std::memcpy(data, &format, sizeof format);
        *size = sizeof format;
        return noErr;
    }
    // The object's own address serves as its handle. It has to be registered with
    // audiotoolbox::add before a component is connected to it.
    AudioUnit handle() { return reinterpret_cast<AudioUnit>(this); }

private:
    const std::vector<float>& samples_;
    double rate_;
    std::vector<float> own_;
};

enum class Path { callbackIntoHostBuffer, callbackInPlace, callbackIntoOwnBuffer, connectionScheduled };

const char* pathName(Path path) {
    switch (path) {
        case Path::callbackIntoHostBuffer: return "callback, host's output buffer, SetParameter";
        case Path::callbackInPlace: return "callback, in place";
        case Path::callbackIntoOwnBuffer: return "callback, null mData (the component's buffer)";
        case Path::connectionScheduled: return "connection, ScheduleParameters inside the slice";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

class AuSameBitsTest : public AuTest {
protected:
    // Renders the input through one new instance along the given path and returns the output. The
    // connection path drives a bare unit with its own source; the three callback paths share an
    // AuSession. The fixture keeps every instance open after the return, so instances of earlier
    // rows and paths are still alive during later ones.
    std::vector<float> renderAu(const std::vector<float>& in, uint32_t block, double rate, Path path) {
        std::vector<float> out(in.size());
        if (path == Path::connectionScheduled) {
            AuUnit& unit = open();
            SignalSource source(in, rate);
            audiotoolbox::add(source.handle(), &source);
            // The slice limit and the connection are both set before initialize, so the unit
            // starts with its final format and block size.
            EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, block), noErr);
            EXPECT_EQ(unit.set(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                               AudioUnitConnection{source.handle(), 0, 0}),
                      noErr);
            // The host sets no rate on this path, so the value read here can only match if the
            // component took it from the source's stream format.
            double adopted = 0.0;
            EXPECT_TRUE(unit.get(kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, &adopted));
            EXPECT_EQ(adopted, rate) << "the connection's format is the input's";
            EXPECT_EQ(unit.initialize(), noErr);
            for (size_t at = 0, k = 0; at < in.size(); at += block, ++k) {
                const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
                std::vector<AudioUnitParameterEvent> events;
                for (const Change& change : kChanges) {
                    if (change.block != k) continue;
                    AudioUnitParameterEvent event{};
                    event.parameter = change.id;
                    event.eventType = kParameterEvent_Immediate;
                    // The event lies in the middle of the slice, at frame 32 of 64, while the VST
                    // 3 host sends the same change at offset 0. The outputs match only if the
                    // position inside the slice makes no difference.
                    event.eventValues.immediate = {n / 2, plainOf(change)};
                    events.push_back(event);
                }
                // Also called for blocks without a change, with a count of zero, which has to
                // succeed as well.
                EXPECT_EQ(unit.scheduleParameters(events.data(), static_cast<uint32_t>(events.size())), noErr);
                AudioTimeStamp time{};
                // SignalSource finds its samples by this time, so it must advance with the output
                // position.
                time.mSampleTime = static_cast<double>(at);
                AudioBufferList list{1, {{1, n * 4, out.data() + at}}};
                EXPECT_EQ(unit.render(nullptr, &time, 0, n, &list), noErr);
            }
            // The source is a local and ends with this return, so its handle is withdrawn first.
            // The unit stays open in the fixture but is not rendered again.
            audiotoolbox::remove(source.handle());
            return out;
        }
        AuSession& s = session(rate, block);
        // The in-place path overwrites its input, and the caller still needs the original for the
        // other paths.
        std::vector<float> buffer = in;
        for (size_t at = 0, k = 0; at < in.size(); at += block, ++k) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
            for (const Change& change : kChanges)
                if (change.block == k) {
                    // Set before the slice is processed, so that it holds from the first frame,
                    // like the VST 3 change at offset 0.
                    EXPECT_EQ(s.unit().setParameter(change.id, plainOf(change)), noErr);
                }
            switch (path) {
                case Path::callbackIntoHostBuffer:
                    EXPECT_EQ(s.process(in.data() + at, out.data() + at, n), noErr);
                    break;
                case Path::callbackInPlace:
                    // Input and output are the same memory, so the component must not read a
                    // sample after writing over it.
                    EXPECT_EQ(s.process(buffer.data() + at, buffer.data() + at, n), noErr);
                    std::memcpy(out.data() + at, buffer.data() + at, n * 4);
                    break;
                case Path::callbackIntoOwnBuffer: {
                    // AuSession copies out of the list when the component points it elsewhere.
                    EXPECT_EQ(s.process(in.data() + at, nullptr, n), noErr);
                    std::memcpy(out.data() + at, s.lastOutput(), n * 4);
                    break;
                }
                // Handled by the early return above; listed so that the switch names every path.
                case Path::connectionScheduled: break;
            }
        }
        return out;
    }
};

TEST_F(AuSameBitsTest, EveryBlockSizeAndInputPathEqualsTheVst3Module) {
    // Each row has at least eight blocks, so every entry of kChanges takes effect; 9248 frames in
    // blocks of 1156 make exactly eight. Blocks of 37 and 333 do not divide their inputs and end
    // with short slices of 26 and 6 frames.
    const struct {
        uint32_t block;
        size_t frames;
        double rate;
    } rows[] = {{1, 2048, 44100.0},     {64, 8192, 44100.0}, {512, 8192, 48000.0}, {1156, 9248, 44100.0},
                {4096, 32768, 96000.0}, {37, 4096, 22050.0}, {333, 6000, 44100.0}, {1000, 9000, 8000.0}};
    for (const auto& row : rows) {
        // The block size is the seed, so each row gets its own noise.
        const std::vector<float> in = testSignal(row.frames, row.block);
        const std::vector<float> expected = renderVst3(in, row.block, row.rate);
        // An empty reference from a failed VST 3 load ends the test here, before any path is
        // compared.
        ASSERT_EQ(expected.size(), in.size());
        for (Path path : {Path::callbackIntoHostBuffer, Path::callbackInPlace, Path::callbackIntoOwnBuffer,
                          Path::connectionScheduled}) {
            SCOPED_TRACE(std::to_string(row.block) + " frames a block at " + std::to_string(row.rate) + " Hz, " +
                         pathName(path));
            EXPECT_TRUE(sameBits(expected, renderAu(in, row.block, row.rate, path)));
        }
    }
}

// A ramp comes in at the start of each slice with the value it reaches at the slice's end.
TEST_F(AuSameBitsTest, ARampIsTakenAtTheValueItReachesInTheSlice) {
    AuSession& s = session(44100.0, 64);
    const std::vector<float> in = testSignal(64);
    std::vector<float> out(64);
    AudioUnitParameterEvent ramp{};
    ramp.parameter = kParamIdAmount;
    ramp.eventType = kParameterEvent_Ramped;
    // Start offset, length in frames, first value, last value: 0 to 4 over 128 frames, or two
    // slices.
    ramp.eventValues.ramp = {0, 128, 0.0f, 4.0f};
    // The value reached is 4 * (64 - start) / 128, held within 0 and 4. A start of 32 gives 4 * 32
    // / 128 = 1; a start of -256 lies past the ramp's end and gives 4; a start of 64 has not begun
    // and gives 0.
    const struct {
        int32_t start;
        float reached;
    } rows[] = {{0, 2.0f}, {-64, 4.0f}, {-256, 4.0f}, {32, 1.0f}, {64, 0.0f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        ramp.eventValues.ramp.startBufferOffset = row.start;
        ASSERT_EQ(s.unit().scheduleParameters(&ramp, 1), noErr);
        ASSERT_EQ(s.process(in.data(), out.data(), 64), noErr);
        // Outside the ramp's range, so a value that was never written cannot pass for an expected
        // one.
        float v = -1.0f;
        ASSERT_EQ(s.unit().getParameter(kParamIdAmount, &v), noErr);
        EXPECT_EQ(v, row.reached);
    }
    // Events last one render only.
    ASSERT_EQ(s.unit().setParameter(kParamIdAmount, 3.0f), noErr);
    // Nothing is scheduled for this slice. Were the last ramp, the one starting at 64, applied
    // again, the parameter would read 0 instead of 3.
    ASSERT_EQ(s.process(in.data(), out.data(), 64), noErr);
    float v = -1.0f;
    ASSERT_EQ(s.unit().getParameter(kParamIdAmount, &v), noErr);
    EXPECT_EQ(v, 3.0f);
}

// A chain of two instances, the second pulling from the first through AudioToolbox,
// sounds as the two renders one after the other.
TEST_F(AuSameBitsTest, AConnectionToAnotherInstancePullsItsRender) {
    const std::vector<float> in = testSignal(4096);
    std::vector<float> once(in.size()), twice(in.size());
    {
        // The reference: the first output is handed to the second instance by hand, slice by
        // slice, with the same slice size as the chain below.
        AuSession& first = session();
        AuSession& second = session();
        ASSERT_EQ(second.unit().setParameter(kParamIdCenter, 3000.0f), noErr);
        for (uint32_t at = 0; at < 4096; at += 256) {
            ASSERT_EQ(first.process(in.data() + at, once.data() + at, 256), noErr);
            ASSERT_EQ(second.process(once.data() + at, twice.data() + at, 256), noErr);
        }
    }
    // New instances, because the pair above already carries the state of 4096 rendered samples.
    AuSession& upstream = session();
    AuUnit& downstream = open();
    // Only the second stage gets this value, as in the reference, so swapped or skipped stages
    // would show in the output.
    ASSERT_EQ(downstream.setParameter(kParamIdCenter, 3000.0f), noErr);
    ASSERT_EQ(downstream.set(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input,
                             AudioUnitConnection{upstream.unit().handle(), 0, 0}),
              noErr);
    ASSERT_EQ(downstream.initialize(), noErr);
    std::vector<float> chained(in.size());
    for (uint32_t at = 0; at < 4096; at += 256) {
        // Only lays out the input for the upstream callback; the upstream render itself happens
        // when downstream pulls during its own render.
        upstream.feed(in.data() + at);
        AudioTimeStamp time{};
        time.mSampleTime = at;
        AudioBufferList list{1, {{1, 256 * 4, chained.data() + at}}};
        ASSERT_EQ(downstream.render(nullptr, &time, 0, 256, &list), noErr);
    }
    EXPECT_TRUE(sameBits(twice, chained));
    // A null source disconnects.
    ASSERT_EQ(downstream.set(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, AudioUnitConnection{}), noErr);
    // The chained samples have been compared by now, so their buffer can serve as the output of
    // the render that must fail.
    AudioTimeStamp time{};
    AudioBufferList list{1, {{1, 256 * 4, chained.data()}}};
    EXPECT_EQ(downstream.render(nullptr, &time, 0, 256, &list), kAudioUnitErr_NoConnection);
}

// An import that no stand-in provides fails the load and names the symbol.
TEST_F(AuTest, AnImportWithoutAStandInFailsTheLoadByName) {
    namespace fs = std::filesystem;
    // A copy: the file already loaded would be given again as it is.
    const fs::path copy = fs::temp_directory_path() / ("mireline-au-" + std::to_string(getpid()));
    fs::copy_file(component()->modulePath(), copy, fs::copy_options::overwrite_existing);
    standInRegister(kCoreFoundationLibrary,
                    [](const std::string& name) -> void* { return name == "_CFRetain" ? nullptr : cf::symbol(name); });
    std::string error;
    EXPECT_FALSE(MachOImage::open(copy.string(), &error));
    EXPECT_NE(error.find("_CFRetain is not an import this loader provides"), std::string::npos) << error;
    EXPECT_NE(error.find(kCoreFoundationLibrary), std::string::npos) << error;
    // Put back for any load that follows in this process. The checks above are EXPECT, not ASSERT,
    // so a failing one still gets here.
    standInRegister(kCoreFoundationLibrary, &cf::symbol);
    fs::remove(copy);
}

// Render allocates nothing: the component's malloc, bound at load to a counting one, is not
// called from the first render to the last, whatever the slices bring.
std::atomic<int> mallocCalls{0};
// The memory still comes from std::malloc, so it can be freed in the ordinary way.
void* countingMalloc(size_t bytes) {
    mallocCalls.fetch_add(1);
    return std::malloc(bytes);
}

TEST_F(AuTest, RenderAllocatesNothing) {
    namespace fs = std::filesystem;
    // The shared component has its malloc bound already; a copy under another path is loaded and
    // bound anew.
    const fs::path copy = fs::temp_directory_path() / ("mireline-au-malloc-" + std::to_string(getpid()));
    fs::copy_file(component()->modulePath(), copy, fs::copy_options::overwrite_existing);
    standInRegister(kSystemLibrary, [](const std::string& name) -> void* {
        return name == "_malloc" ? reinterpret_cast<void*>(&countingMalloc) : libSystemSymbol(name);
    });
    std::string error;
    auto counted = AuComponent::open(copy.string(), &error);
    // The imports are bound once open returns, so the usual resolver can come back at once, before
    // an ASSERT could leave the test.
    standInRegister(kSystemLibrary, &libSystemSymbol);
    fs::remove(copy);
    ASSERT_TRUE(counted) << error;
    {
        mallocCalls.store(0);
        // Held by this block and not by the fixture, so the session closes here, before TearDown
        // checks the accounts.
        auto s = AuSession::create(counted, 48000.0, 512, &error);
        ASSERT_TRUE(s) << error;
        // Proves that the counter is really wired in; without it, the zero at the end could also
        // mean that nothing was counted.
        EXPECT_GT(mallocCalls.load(), 0) << "Initialize allocates the buffer through the counted malloc";
        // Cleared again so that only the calls made while rendering count.
        mallocCalls.store(0);
        const std::vector<float> in = testSignal(512);
        std::vector<float> out(512);
        for (int slice = 0; slice < 64; ++slice) {
            EXPECT_EQ(s->unit().setParameter(kParamIdCenter, 200.0f + 50.0f * static_cast<float>(slice)), noErr);
            AudioUnitParameterEvent ramp{};
            ramp.parameter = kParamIdAmount;
            ramp.eventType = kParameterEvent_Ramped;
            // The ramp began 256 frames before the slice and lasts 1024, so it is still under way
            // at the end of each slice it meets.
            ramp.eventValues.ramp = {-256, 1024, 0.5f, 3.5f};
            EXPECT_EQ(s->unit().scheduleParameters(&ramp, 1), noErr);
            // Lengths run from 1 to 1 + 63 * 7 = 442 frames, within the 512 the session was
            // created for. The second render uses the full 512 and the component's own buffer.
            EXPECT_EQ(s->process(in.data(), out.data(), static_cast<uint32_t>(1 + slice * 7)), noErr);
            EXPECT_EQ(s->process(in.data(), nullptr, 512), noErr);
        }
        // Read while the session is still open, so closing it cannot add to the count.
        EXPECT_EQ(mallocCalls.load(), 0);
    }
}

}  // namespace
