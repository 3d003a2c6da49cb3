// Apple's validator's phases, in its order, run on the component's own code through the
// host of tools/auhost: open, the codes, the properties, the formats, bad max frames,
// render errors, parameters and their texts, ClassInfo and presets, Reset and
// initialization cycles, listeners and render notifications, two instances.
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "au/au_identity.h"
#include "au_fixture.h"
#include "data/params.h"
#include "data/presets.h"

namespace {

// The tests act as a host: they open units through the fixture, set properties and parameters,
// render slices, and compare statuses, values and samples with literals or with the plug-in's own
// tables. A unit from open() starts uninitialized and each test steps it through its states
// itself, while session() gives one that can process at once. Order matters throughout, because
// formats and maximum frames can change only before initialization, and reading the last render
// error clears it. Objects got from a unit or created in a test are reference counted, and the
// test releases those it owns.
constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
constexpr AudioUnitScope kInput = kAudioUnitScope_Input;
constexpr AudioUnitScope kOutput = kAudioUnitScope_Output;

// The result starts as NaN, which compares equal to nothing, so a get that fails or leaves the
// value untouched cannot pass a caller's EXPECT_EQ by luck.
float value(AuUnit& unit, AudioUnitParameterID id) {
    float v = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(unit.getParameter(id, &v), noErr);
    return v;
}

// Hands the caller an object it owns, so each use is paired with a cf::release. The check is
// EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void; on
// failure the test goes on with whatever was read, null if nothing was.
CFTypeRef getObject(AuUnit& unit, AudioUnitPropertyID id, AudioUnitScope scope = kGlobal) {
    CFTypeRef object = nullptr;
    EXPECT_TRUE(unit.get(id, scope, &object)) << "property " << id;
    return object;
}

// ---- TESTING OPEN TIMES

TEST_F(AuTest, EveryOpenIsANewInstanceWithEveryEffectSelector) {
    AuUnit& first = open();
    // Both instances have to stay open together, since the lookups below compare them.
    AuUnit& second = open();
    EXPECT_NE(first.lookup(kAudioUnitRenderSelect), nullptr);
    for (int16_t selector : {kAudioUnitInitializeSelect, kAudioUnitUninitializeSelect, kAudioUnitGetPropertyInfoSelect,
                             kAudioUnitGetPropertySelect, kAudioUnitSetPropertySelect, kAudioUnitGetParameterSelect,
                             kAudioUnitSetParameterSelect, kAudioUnitResetSelect, kAudioUnitAddPropertyListenerSelect,
                             kAudioUnitRemovePropertyListenerSelect, kAudioUnitRenderSelect,
                             kAudioUnitAddRenderNotifySelect, kAudioUnitRemoveRenderNotifySelect,
                             kAudioUnitScheduleParametersSelect, kAudioUnitRemovePropertyListenerWithUserDataSelect}) {
        SCOPED_TRACE(selector);
        EXPECT_NE(first.lookup(selector), nullptr);
        // The instances differ but share their code: the same selector must give the same function
        // address in both.
        EXPECT_EQ(first.lookup(selector), second.lookup(selector));
    }
    // ComplexRender, Process, ProcessMultiple, an output unit's Start, and no selector at all.
    for (int16_t selector : {int16_t{0}, int16_t{0x0013}, int16_t{0x0014}, int16_t{0x0015}, int16_t{0x0201},
                             int16_t{-1}, int16_t{0x7fff}}) {
        SCOPED_TRACE(selector);
        // A null lookup is how a component tells its host that it has no such method, so an
        // unsupported selector has to give null and not a stub that fails when called.
        EXPECT_EQ(first.lookup(selector), nullptr);
    }
    ASSERT_EQ(first.initialize(), noErr);
    EXPECT_EQ(first.initialize(), noErr) << "a second Initialize is no error";
}

// ---- The Info.plist and the codes: what the plist registers is what ClassInfo carries.

TEST_F(AuTest, ClassInfoCarriesTheCodesThePlistRegisters) {
    // If the bundle's file cannot be opened the text stays empty, and every entry below is then
    // reported as missing by its own text.
    std::ifstream file(std::string(MIRELINE_MACOS_COMPONENT) + "/Contents/Info.plist");
    // Braces keep this a variable; with parentheses the line could be parsed as the declaration of
    // a function.
    const std::string plist{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (const char* entry : {"<string>aufx</string>", "<string>Crvp</string>", "<string>Srvn</string>",
                              "<string>MirelineAUFactory</string>"})
        EXPECT_NE(plist.find(entry), std::string::npos) << entry;
    AuUnit& unit = open();
    CFTypeRef info = getObject(unit, kAudioUnitProperty_ClassInfo);
    // The casts below hold only for a dictionary, so any other object ends the test here.
    ASSERT_TRUE(cf::isDictionary(info));
    // A four-character code is one number, a byte per character with the first in the highest
    // byte: 'a' 0x61, 'u' 0x75, 'f' 0x66, 'x' 0x78 give 0x61756678. These numbers and the plist's
    // strings have to change together.
    EXPECT_EQ(cf::integer(cf::value(static_cast<CFDictionaryRef>(info), "type")), 0x61756678);          // 'aufx'
    EXPECT_EQ(cf::integer(cf::value(static_cast<CFDictionaryRef>(info), "subtype")), 0x43727670);       // 'Crvp'
    EXPECT_EQ(cf::integer(cf::value(static_cast<CFDictionaryRef>(info), "manufacturer")), 0x5372766E);  // 'Srvn'
    cf::release(info);
}

// ---- VERIFYING REQUIRED, RECOMMENDED AND OPTIONAL PROPERTIES

struct PropertyRow {
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char* name;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    // A bus number for the formats and connections, but a parameter's identifier in the
    // ParameterInfo rows.
    AudioUnitElement element;
    // Expected from GetPropertyInfo and, when it is an error, from GetProperty and SetProperty as
    // well.
    OSStatus status;
    // In bytes; 0 when the property is refused, and also for a list that is valid but empty, such
    // as ParameterList on the input scope.
    uint32_t size;
    bool writable;
};

// Asks for each row's size and writability, then checks that a row refused by GetPropertyInfo is
// refused with the same status by get and set.
TEST_F(AuTest, PropertiesHaveTheirSizesScopesAndWritability) {
    // Sizes are those of the 64-bit structures. ParameterList is three 4-byte identifiers, 12.
    // StreamFormat is an 8-byte rate and eight 4-byte fields, 40. SetRenderCallback is two
    // pointers, 16. PresentPreset is a 4-byte number, 4 bytes of padding and a pointer, 16.
    // Properties that carry an object, such as ClassInfo, are one pointer, 8. A fourth parameter
    // would make the first of these 16.
    const PropertyRow rows[] = {
        {"ClassInfo", kAudioUnitProperty_ClassInfo, kGlobal, 0, noErr, 8, true},
        {"ClassInfo on input", kAudioUnitProperty_ClassInfo, kInput, 0, kAudioUnitErr_InvalidScope, 0, false},
        {"MakeConnection", kAudioUnitProperty_MakeConnection, kInput, 0, noErr, 16, true},
        {"MakeConnection bus 1", kAudioUnitProperty_MakeConnection, kInput, 1, kAudioUnitErr_InvalidElement, 0, false},
        {"SampleRate input", kAudioUnitProperty_SampleRate, kInput, 0, noErr, 8, true},
        {"SampleRate output", kAudioUnitProperty_SampleRate, kOutput, 0, noErr, 8, true},
        {"SampleRate global", kAudioUnitProperty_SampleRate, kGlobal, 0, kAudioUnitErr_InvalidScope, 0, false},
        {"ParameterList", kAudioUnitProperty_ParameterList, kGlobal, 0, noErr, 12, false},
        {"ParameterList on input", kAudioUnitProperty_ParameterList, kInput, 0, noErr, 0, false},
        {"ParameterInfo rate", kAudioUnitProperty_ParameterInfo, kGlobal, kParamIdRate, noErr, 104, false},
        {"ParameterInfo unknown", kAudioUnitProperty_ParameterInfo, kGlobal, 7, kAudioUnitErr_InvalidParameter, 0,
         false},
        {"StreamFormat input", kAudioUnitProperty_StreamFormat, kInput, 0, noErr, 40, true},
        {"StreamFormat output", kAudioUnitProperty_StreamFormat, kOutput, 0, noErr, 40, true},
        {"StreamFormat bus 1", kAudioUnitProperty_StreamFormat, kOutput, 1, kAudioUnitErr_InvalidElement, 0, false},
        {"ElementCount", kAudioUnitProperty_ElementCount, kInput, 0, noErr, 4, false},
        {"Latency", kAudioUnitProperty_Latency, kGlobal, 0, noErr, 8, false},
        {"Latency on output", kAudioUnitProperty_Latency, kOutput, 0, kAudioUnitErr_InvalidScope, 0, false},
        {"SupportedNumChannels", kAudioUnitProperty_SupportedNumChannels, kGlobal, 0, noErr, 4, false},
        {"MaximumFramesPerSlice", kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, 0, noErr, 4, true},
        {"TailTime", kAudioUnitProperty_TailTime, kGlobal, 0, noErr, 8, false},
        {"BypassEffect", kAudioUnitProperty_BypassEffect, kGlobal, 0, noErr, 4, true},
        {"LastRenderError", kAudioUnitProperty_LastRenderError, kGlobal, 0, noErr, 4, false},
        {"SetRenderCallback", kAudioUnitProperty_SetRenderCallback, kInput, 0, noErr, 16, true},
        {"SetRenderCallback on output", kAudioUnitProperty_SetRenderCallback, kOutput, 0, kAudioUnitErr_InvalidScope, 0,
         false},
        {"FactoryPresets", kAudioUnitProperty_FactoryPresets, kGlobal, 0, noErr, 8, false},
        {"InPlaceProcessing", kAudioUnitProperty_InPlaceProcessing, kGlobal, 0, noErr, 4, true},
        {"ElementName", kAudioUnitProperty_ElementName, kInput, 0, noErr, 8, false},
        {"ParameterStringFromValue", kAudioUnitProperty_ParameterStringFromValue, kGlobal, 0, noErr, 24, false},
        {"PresentPreset", kAudioUnitProperty_PresentPreset, kGlobal, 0, noErr, 16, true},
        {"ParameterValueFromString", kAudioUnitProperty_ParameterValueFromString, kGlobal, 0, noErr, 24, false},
        {"FastDispatch", 5, kGlobal, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {"AudioChannelLayout", 19, kOutput, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {"HostCallbacks", 27, kGlobal, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {"CocoaUI", 31, kGlobal, 0, kAudioUnitErr_InvalidProperty, 0, false},
        {"a developer's own", 64000, kGlobal, 0, kAudioUnitErr_InvalidProperty, 0, false},
    };
    AuUnit& unit = open();
    for (const PropertyRow& row : rows) {
        SCOPED_TRACE(row.name);
        // 1234 and 7 match no row, so a call that leaves either output untouched fails. This holds
        // for refusals too, which have to write 0 to both.
        uint32_t size = 1234;
        uint8_t writable = 7;
        EXPECT_EQ(unit.getPropertyInfo(row.id, row.scope, row.element, &size, &writable), row.status);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(writable, row.writable ? 1 : 0);
        // Both outputs are optional: a host may ask just whether the property exists, and the
        // answer must be the same.
        EXPECT_EQ(unit.getPropertyInfo(row.id, row.scope, row.element, nullptr, nullptr), row.status);
        if (row.status != noErr) {
            // Larger than the biggest size in the table, 104, so that a refusal can come from the
            // property, scope or element but not from a short buffer.
            uint8_t buffer[128] = {};
            uint32_t got = sizeof buffer;
            EXPECT_EQ(unit.getProperty(row.id, row.scope, row.element, buffer, &got), row.status);
            EXPECT_EQ(got, 0u);
            // Eight bytes of zeros are the wrong size for some of these properties; the status
            // must still name the wrong property, scope, element or parameter.
            EXPECT_EQ(unit.setProperty(row.id, row.scope, row.element, buffer, 8), row.status);
        }
    }
}

TEST_F(AuTest, ReadOnlyValuesAreWhatAMonoEffectWithoutLatencyReports) {
    AuUnit& unit = open();
    // The expected answer is 0, so the variable starts at -1 to show that the call wrote it. It is
    // set back before the tail time is read for the same reason.
    double seconds = -1.0;
    ASSERT_TRUE(unit.get(kAudioUnitProperty_Latency, kGlobal, &seconds));
    EXPECT_EQ(seconds, 0.0);
    seconds = -1.0;
    ASSERT_TRUE(unit.get(kAudioUnitProperty_TailTime, kGlobal, &seconds));
    EXPECT_EQ(seconds, 0.0);
    // The value has the right type and size, which leaves the property being read-only as the
    // reason for the refusal.
    EXPECT_EQ(unit.set(kAudioUnitProperty_TailTime, kGlobal, 1.0), kAudioUnitErr_PropertyNotWritable);
    // One pair of 16-bit counts, the 4 bytes of the table above: one channel in, one out, and no
    // other combination offered.
    AUChannelInfo channels{};
    ASSERT_TRUE(unit.get(kAudioUnitProperty_SupportedNumChannels, kGlobal, &channels));
    EXPECT_EQ(channels.inChannels, 1);
    EXPECT_EQ(channels.outChannels, 1);
    // The global scope counts as one element as well, although it has no bus.
    for (AudioUnitScope scope : {kGlobal, kInput, kOutput}) {
        uint32_t count = 0;
        ASSERT_TRUE(unit.get(kAudioUnitProperty_ElementCount, scope, &count));
        EXPECT_EQ(count, 1u) << scope;
    }
    uint32_t frames = 0;
    ASSERT_TRUE(unit.get(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, &frames));
    // The default, read before anything sets it. The test of changes while initialized sets this
    // same number again and relies on it being the value in force.
    EXPECT_EQ(frames, 1156u);
    for (auto [scope, name] : {std::pair{kInput, "Input"}, std::pair{kOutput, "Output"}}) {
        CFTypeRef busName = getObject(unit, kAudioUnitProperty_ElementName, scope);
        EXPECT_EQ(cf::text(busName), name);
        // The name is handed out with a reference of its own, one for each read.
        cf::release(busName);
    }
    // MakeConnection and SetRenderCallback are only written.
    uint8_t buffer[16];
    uint32_t size = sizeof buffer;
    // GetPropertyInfo gives this property 16 bytes and calls it writable, so it exists for writing
    // while a read answers as if it did not.
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_SetRenderCallback, kInput, 0, buffer, &size),
              kAudioUnitErr_InvalidProperty);
}

TEST_F(AuTest, GetPropertyKeepsTheCallersBufferRules) {
    AuUnit& unit = open();
    double rate = 0.0;
    // The size is an in and out argument and cannot be left out, even when the buffer is good.
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_SampleRate, kOutput, 0, &rate, nullptr), kAudio_ParamError);
    uint32_t size = 0;
    // A size of 0 with a buffer is an error, unlike a short but non-zero size, which is served in
    // part below.
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_SampleRate, kOutput, 0, &rate, &size), kAudio_ParamError);
    // Neither 0 nor the right answer, so the 40 below must have been written by the call.
    size = 99;
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_StreamFormat, kOutput, 0, nullptr, &size), noErr);
    EXPECT_EQ(size, 40u) << "no buffer: the size alone";
    // A short buffer takes what fits.
    AudioStreamBasicDescription format{};
    // Eight bytes cover exactly the first field, the sample rate. The format identifier right
    // behind it must keep the 0 it was initialized with, which shows that nothing is written
    // beyond the size given.
    size = 8;
    ASSERT_EQ(unit.getProperty(kAudioUnitProperty_StreamFormat, kOutput, 0, &format, &size), noErr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(format.mSampleRate, 44100.0);
    EXPECT_EQ(format.mFormatID, 0u);
    // An object is handed out whole or not at all.
    CFTypeRef object = nullptr;
    // Half a pointer would be useless to the host, and the reference counted for it could not be
    // released by anyone. The object therefore has to stay null.
    size = 4;
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_ClassInfo, kGlobal, 0, &object, &size), kAudio_ParamError);
    EXPECT_EQ(object, nullptr);
    // Setting: null with size 0 would remove the value, which none has to fall back on.
    EXPECT_EQ(unit.setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, 0, nullptr, 0),
              kAudioUnitErr_InvalidPropertyValue);
    // The size is right but there is nothing to read, which makes this a bad argument and not a
    // bad value.
    EXPECT_EQ(unit.setProperty(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, 0, nullptr, 4), kAudio_ParamError);
    // 512 is an acceptable count, as later tests show; it is the two-byte type that is wrong where
    // four bytes are expected.
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint16_t{512}),
              kAudioUnitErr_InvalidPropertyValue);
}

// ---- VERIFYING DEFAULT SCOPE FORMATS and FORMAT TESTS

TEST_F(AuTest, BothBusesDefaultToMonoFloatAt44100) {
    AuUnit& unit = open();
    // The global scope answers for the format too, with the same one.
    for (AudioUnitScope scope : {kInput, kOutput, kGlobal}) {
        SCOPED_TRACE(scope);
        AudioStreamBasicDescription format{};
        ASSERT_TRUE(unit.get(kAudioUnitProperty_StreamFormat, scope, &format));
        const AudioStreamBasicDescription expected = auMonoFormat(44100.0);
        // All 40 bytes are compared, the reserved field included. The structure has no padding, so
        // no stray bytes can make equal formats differ.
        EXPECT_EQ(std::memcmp(&format, &expected, sizeof format), 0);
        // Float 0x1, packed 0x8 and non-interleaved 0x20 add up to 0x29.
        EXPECT_EQ(format.mFormatFlags, 0x29u);
        EXPECT_EQ(format.mChannelsPerFrame, 1u);
    }
    EXPECT_EQ(unit.initialize(), noErr) << "the default format is one the unit supports";
}

// Breaks a good format in one way per row, offers it to both buses, and reads the format back
// after each refusal to see that the default is still in force.
TEST_F(AuTest, FormatsOtherThanMonoFloatAreRefusedAndChangeNothing) {
    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(AudioStreamBasicDescription*);
    };
    // Rows that change the sample type also change the sizes that go with it. The format is then
    // consistent in itself, and is refused for its type and not for sums that do not add up.
    const Row rows[] = {
        {"stereo", [](AudioStreamBasicDescription* f) { f->mChannelsPerFrame = 2; }},
        {"no channel", [](AudioStreamBasicDescription* f) { f->mChannelsPerFrame = 0; }},
        {"16-bit integer",
         [](AudioStreamBasicDescription* f) {
             // Signed integer 0x4 and packed 0x8, without the float flag.
             f->mFormatFlags = 0x4 | 0x8;
             f->mBitsPerChannel = 16;
             // 16 bits are 2 bytes, and a mono packet of one frame is as long as the frame.
             f->mBytesPerFrame = f->mBytesPerPacket = 2;
         }},
        {"64-bit float",
         [](AudioStreamBasicDescription* f) {
             f->mBitsPerChannel = 64;
             f->mBytesPerFrame = f->mBytesPerPacket = 8;
         }},
        {"big-endian", [](AudioStreamBasicDescription* f) { f->mFormatFlags |= kAudioFormatFlagIsBigEndian; }},
        {"not linear PCM", [](AudioStreamBasicDescription* f) { f->mFormatID = 0x61616320; }},
        {"two frames a packet", [](AudioStreamBasicDescription* f) { f->mFramesPerPacket = 2; }},
        {"a rate of 0", [](AudioStreamBasicDescription* f) { f->mSampleRate = 0.0; }},
        {"a negative rate", [](AudioStreamBasicDescription* f) { f->mSampleRate = -48000.0; }},
        {"a NaN rate", [](AudioStreamBasicDescription* f) { f->mSampleRate = std::nan(""); }},
        {"an infinite rate",
         [](AudioStreamBasicDescription* f) { f->mSampleRate = std::numeric_limits<double>::infinity(); }},
    };
    AuUnit& unit = open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (AudioUnitScope scope : {kInput, kOutput}) {
            // A new copy for each scope, so edits do not pile up. The rate differs from the
            // default on purpose: if a refused format were taken in part, 48000 would show up in
            // the check below.
            AudioStreamBasicDescription format = auMonoFormat(48000.0);
            row.edit(&format);
            EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, scope, format), kAudioUnitErr_FormatNotSupported);
            AudioStreamBasicDescription now{};
            ASSERT_TRUE(unit.get(kAudioUnitProperty_StreamFormat, scope, &now));
            EXPECT_EQ(now.mSampleRate, 44100.0);
        }
    }
    // Mono is the same layout interleaved or not; 36 bytes are all the SDK reads.
    AudioStreamBasicDescription interleaved = auMonoFormat(48000.0);
    // These flags come to 0x9, the default's 0x29 without the non-interleaved bit.
    interleaved.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kInput, interleaved), noErr);
    const AudioStreamBasicDescription format = auMonoFormat(96000.0);
    // 36 bytes are the 8-byte rate and seven 4-byte fields, all but the reserved one at the end.
    // One byte less, as in the next call, would cut into the bits per channel.
    EXPECT_EQ(unit.setProperty(kAudioUnitProperty_StreamFormat, kOutput, 0, &format, 36), noErr);
    EXPECT_EQ(unit.setProperty(kAudioUnitProperty_StreamFormat, kOutput, 0, &format, 35),
              kAudioUnitErr_InvalidPropertyValue);
    double rate = 0.0;
    // Set on the output and read on the input, whose own last setting was 48000.
    ASSERT_TRUE(unit.get(kAudioUnitProperty_SampleRate, kInput, &rate));
    EXPECT_EQ(rate, 96000.0) << "both buses carry the one format";
}

// Tries changes in both states: refused while initialized unless they change nothing, then
// accepted once the unit is uninitialized, within the limits of each value.
TEST_F(AuTest, FormatRateAndMaxFramesChangeOnlyWhileUninitialized) {
    AuUnit& unit = open();
    ASSERT_EQ(unit.initialize(), noErr);
    // Each of these three values is valid and differs from the one in force, so the status can
    // come only from the unit being initialized.
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kInput, auMonoFormat(48000.0)), kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_SampleRate, kOutput, 48000.0), kAudioUnitErr_Initialized);
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{512}), kAudioUnitErr_Initialized);
    // The values in force are accepted again.
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kInput, auMonoFormat(44100.0)), noErr);
    // 1156 is the default and still in force, because the 512 above was refused.
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{1156}), noErr);
    ASSERT_EQ(unit.uninitialize(), noErr);
    EXPECT_EQ(unit.set(kAudioUnitProperty_SampleRate, kOutput, 48000.0), noErr);
    EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{512}), noErr);
    // None, or more than a slice's byte count can say.
    for (uint32_t frames : {0u, (1u << 24) + 1, 0x40000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(frames);
        // A slice takes 4 bytes a frame, and in 32 bits the largest counts wrap: 0x40000001 times
        // 4 is 0x100000004, which would be kept as 4. A check made on the product would let such a
        // count through, so the count itself has to be limited.
        EXPECT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, frames),
                  kAudioUnitErr_InvalidPropertyValue);
    }
    uint32_t frames = 0;
    ASSERT_TRUE(unit.get(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, &frames));
    // The 512 accepted before the loop is still there after four refusals.
    EXPECT_EQ(frames, 512u);
}

// ---- RENDER TESTS: bad max frames, and errors back to the caller.

struct InputCounter {
    // How often the unit has pulled its input; 0 proves that a render was refused before it got
    // that far.
    int calls = 0;
    // The status returned to the unit, given even though the buffer has been filled.
    OSStatus answer = noErr;
    // Makes the input take the buffer away while it may still report success.
    bool nullData = false;
    // A render callback in the form the unit calls. It counts the pull, then writes silence, 4
    // bytes for each mono frame, into the buffer the unit supplies. That buffer must hold the
    // given number of frames, unless nullData is set.
    static OSStatus supply(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t frames,
                           AudioBufferList* ioData) {
        auto* self = static_cast<InputCounter*>(refCon);
        ++self->calls;
        if (self->nullData) ioData->mBuffers[0].mData = nullptr;
        else std::memset(ioData->mBuffers[0].mData, 0, frames * 4);
        return self->answer;
    }
};

// Tries a count far over the limit, one frame over it and exactly at it, counting the input's
// pulls on the way.
TEST_F(AuTest, MoreFramesThanTheMaximumAreRefusedBeforeAnyInputIsPulled) {
    AuUnit& unit = open();
    InputCounter input;
    // This has to come before initialize, which locks the maximum.
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{512}), noErr);
    ASSERT_EQ(
        unit.set(kAudioUnitProperty_SetRenderCallback, kInput, AURenderCallbackStruct{&InputCounter::supply, &input}),
        noErr);
    ASSERT_EQ(unit.initialize(), noErr);
    // Room for the largest request, 8192 floats or 32768 bytes, so a short output cannot be what
    // stops the render.
    std::vector<float> out(8192);
    AudioBufferList list{1, {{1, 8192 * 4, out.data()}}};
    AudioTimeStamp time{};
    EXPECT_EQ(unit.render(nullptr, &time, 0, 8192, &list), kAudioUnitErr_TooManyFramesToProcess);
    // One frame over the limit is refused just as 8192 is.
    EXPECT_EQ(unit.render(nullptr, &time, 0, 513, &list), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(input.calls, 0);
    // The list is larger than 512 frames need, which is no error; too short a one would be.
    EXPECT_EQ(unit.render(nullptr, &time, 0, 512, &list), noErr);
    EXPECT_EQ(input.calls, 1);
}

// Goes through the render errors in the order a host can meet them: not initialized, no input, bad
// arguments, then an input that fails. In between it reads LastRenderError to see which of them
// are kept.
TEST_F(AuTest, RenderRefusesBadArgumentsAndReturnsTheInputsError) {
    AuUnit& unit = open();
    std::vector<float> out(64);
    AudioBufferList list{1, {{1, 64 * 4, out.data()}}};
    AudioTimeStamp time{};
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &list), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(unit.initialize(), noErr);
    // Initialized, but with neither a connection nor a callback to pull from.
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &list), kAudioUnitErr_NoConnection);
    OSStatus last = 0;
    ASSERT_TRUE(unit.get(kAudioUnitProperty_LastRenderError, kGlobal, &last));
    // The earlier render on the uninitialized unit is not the error reported here. This read also
    // clears the property, so what is kept next is counted from this point.
    EXPECT_EQ(last, kAudioUnitErr_NoConnection);
    InputCounter input;
    ASSERT_EQ(
        unit.set(kAudioUnitProperty_SetRenderCallback, kInput, AURenderCallbackStruct{&InputCounter::supply, &input}),
        noErr);
    EXPECT_EQ(unit.render(nullptr, nullptr, 0, 64, &list), kAudio_ParamError);
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, nullptr), kAudio_ParamError);
    EXPECT_EQ(unit.render(nullptr, &time, 1, 64, &list), kAudioUnitErr_InvalidElement);
    // 63 floats are 252 bytes, where 64 frames need 256.
    AudioBufferList shortList{1, {{1, 63 * 4, out.data()}}};
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &shortList), kAudio_ParamError);
    // The first buffer is filled in properly but the count says there are none, and the count
    // decides.
    AudioBufferList noBuffers{0, {{1, 64 * 4, out.data()}}};
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &noBuffers), kAudio_ParamError);
    // All of the bad arguments above were caught before the input was pulled.
    EXPECT_EQ(input.calls, 0);

    // A number of the test's own: the unit must pass the input's status on as it is and not
    // replace it with one of its own.
    input.answer = -1234;
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &list), -1234);
    input.answer = -5678;
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &list), -5678);
    ASSERT_TRUE(unit.get(kAudioUnitProperty_LastRenderError, kGlobal, &last));
    // The refused arguments came before -1234 and after the last read, so they are not kept as
    // render errors. The later -5678 does not replace the first error either.
    EXPECT_EQ(last, -1234) << "the first error since the last read";
    ASSERT_TRUE(unit.get(kAudioUnitProperty_LastRenderError, kGlobal, &last));
    EXPECT_EQ(last, 0) << "reading clears it";
    input.answer = noErr;
    // An input that reports success without any data is caught as an error of its own; otherwise
    // the unit would read through a null pointer.
    input.nullData = true;
    EXPECT_EQ(unit.render(nullptr, &time, 0, 64, &list), kAudioUnitErr_InvalidPropertyValue);
}

// ---- PUBLISHED PARAMETER INFO, and parameter setting

TEST_F(AuTest, ParametersArePublishedUnderTheVst3IdentifiersWithTheirRanges) {
    AuUnit& unit = open();
    // Three identifiers, the 12 bytes ParameterList reports. Their order is checked as well as
    // their values.
    AudioUnitParameterID ids[3] = {};
    ASSERT_TRUE(unit.get(kAudioUnitProperty_ParameterList, kGlobal, &ids));
    const struct {
        AudioUnitParameterID id;
        const char* name;
        uint32_t unit;
        // The parameter's row in parameterInData, which holds the range and default the published
        // numbers are compared with.
        int dataIndex;
        // Whether the flag for a logarithmic display is expected: for both frequencies, but not
        // for the amount in octaves.
        bool logarithmic;
    } expected[] = {{kParamIdRate, "Modulation rate", kAudioUnitParameterUnit_Hertz, 0, true},
                    {kParamIdAmount, "Modulation amount", kAudioUnitParameterUnit_Octaves, 1, false},
                    {kParamIdCenter, "Center frequency", kAudioUnitParameterUnit_Hertz, 2, true}};
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(expected[p].name);
        EXPECT_EQ(ids[p], expected[p].id);
        AudioUnitParameterInfo info{};
        ASSERT_TRUE(unit.get(kAudioUnitProperty_ParameterInfo, kGlobal, &info, expected[p].id));
        EXPECT_STREQ(info.name, expected[p].name);
        EXPECT_EQ(cf::text(info.cfNameString), expected[p].name);
        EXPECT_EQ(cf::referenceCount(info.cfNameString), -1) << "a constant string, which the host need not release";
        const ParameterInDataEntry& entry = parameterInData[expected[p].dataIndex];
        EXPECT_EQ(info.unit, expected[p].unit);
        // The table's numbers are narrowed to float because the published fields are floats.
        // Compared at a higher precision, a value such as 0.01 would differ.
        EXPECT_EQ(info.minValue, static_cast<float>(entry.min));
        EXPECT_EQ(info.maxValue, static_cast<float>(entry.max));
        EXPECT_EQ(info.defaultValue, static_cast<float>(entry.def));
        // The whole word is compared, so an extra flag fails as surely as a missing one.
        const uint32_t flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                               kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_ValuesHaveStrings |
                               kAudioUnitParameterFlag_CanRamp |
                               (expected[p].logarithmic ? kAudioUnitParameterFlag_DisplayLogarithmic : 0);
        EXPECT_EQ(info.flags, flags);
        // Checked before the loop below sets anything, so this is the value a new unit starts
        // with.
        EXPECT_EQ(value(unit, expected[p].id), info.defaultValue);
        // Minimum, maximum and default each read back exactly as set.
        for (float v : {info.minValue, info.maxValue, info.defaultValue}) {
            EXPECT_EQ(unit.setParameter(expected[p].id, v), noErr);
            // Exact equality: if the unit kept a scaled value and lost a bit on the way back, it
            // would fail here. The default is set last, so the parameter ends where it began.
            EXPECT_EQ(value(unit, expected[p].id), v);
        }
    }
}

// A finite value out of range is pulled to the nearest limit and reported as success, while NaN
// and the infinities are errors that leave the old value. Scheduled events answer with the same
// statuses.
TEST_F(AuTest, ParameterValuesAreClampedAndNonFiniteOnesRefused) {
    AuUnit& unit = open();
    EXPECT_EQ(unit.setParameter(kParamIdCenter, 50000.0f), noErr);
    // 50000 is clamped to the top of the range, and the -3 below to its bottom, 0.01.
    EXPECT_EQ(value(unit, kParamIdCenter), 20000.0f);
    EXPECT_EQ(unit.setParameter(kParamIdRate, -3.0f), noErr);
    EXPECT_EQ(value(unit, kParamIdRate), 0.01f);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(unit.setParameter(kParamIdAmount, bad), kAudioUnitErr_InvalidParameterValue);
        // Still the default of 2; an infinity is not clamped to a limit as a large finite number
        // is.
        EXPECT_EQ(value(unit, kParamIdAmount), 2.0f);
    }
    float v = 0.0f;
    EXPECT_EQ(unit.setParameter(0x1234, 1.0f), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.getParameter(0x1234, &v), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.getParameter(kParamIdRate, nullptr), kAudio_ParamError);
    AudioUnitParameterEvent events[2] = {};
    events[0].parameter = kParamIdAmount;
    events[0].eventType = kParameterEvent_Immediate;
    events[0].eventValues.immediate.value = 1.0f;
    // Starts as a copy of a good event, so that each call below has one thing wrong, and in the
    // second event. A check that stopped at the first would miss it.
    events[1] = events[0];
    events[1].eventValues.immediate.value = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(unit.scheduleParameters(events, 2), kAudioUnitErr_InvalidParameterValue);
    // Now the value is good again and the identifier is the unknown one.
    events[1].parameter = 0x1234;
    events[1].eventValues.immediate.value = 1.0f;
    EXPECT_EQ(unit.scheduleParameters(events, 2), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(unit.scheduleParameters(nullptr, 1), kAudio_ParamError);
}

TEST_F(AuTest, ValueTextsAreThePluginsOwnFormatterAndParser) {
    AuUnit& unit = open();
    // Two decimals, rounded: 19999.996 becomes 20000.00 and not 19999.99. The rate 0.004 lies
    // below the minimum of 0.01 and still reads 0.00, so the text is not that of a clamped value.
    // The amount -0.004 must not come out as "-0.00".
    const struct {
        AudioUnitParameterID id;
        float value;
        const char* text;
    } formatted[] = {{kParamIdRate, 1.0f, "1.00"},     {kParamIdCenter, 1000.0f, "1000.00"},
                     {kParamIdAmount, 2.345f, "2.35"}, {kParamIdCenter, 19999.996f, "20000.00"},
                     {kParamIdRate, 0.004f, "0.00"},   {kParamIdAmount, -0.004f, "0.00"}};
    for (const auto& row : formatted) {
        SCOPED_TRACE(row.text);
        // The request is read and written: identifier and value go in, and the unit fills in the
        // string.
        AudioUnitParameterStringFromValue request{row.id, &row.value, nullptr};
        ASSERT_TRUE(unit.get(kAudioUnitProperty_ParameterStringFromValue, kGlobal, &request));
        EXPECT_EQ(cf::text(request.outString), row.text);
        // A string made for this request, with one reference that the host must release, unlike
        // the constant parameter names.
        EXPECT_EQ(cf::referenceCount(request.outString), 1);
        cf::release(request.outString);
    }
    // No value given: the current one.
    ASSERT_EQ(unit.setParameter(kParamIdCenter, 440.5f), noErr);
    // The null is the pointer to the value; 440.5 has just been set, so the text must be 440.50.
    AudioUnitParameterStringFromValue current{kParamIdCenter, nullptr, nullptr};
    ASSERT_TRUE(unit.get(kAudioUnitProperty_ParameterStringFromValue, kGlobal, &current));
    EXPECT_EQ(cf::text(current.outString), "440.50");
    cf::release(current.outString);

    // Parsing stops at the first character that does not fit, then clamps: "2.5 Hz" is 2.5 and
    // "99999" is 20000. "abc" holds no number and gives the rate's minimum of 0.01. In "1e3" the
    // exponent is not read, leaving 1; a parser that did read it would get 1000, far out of range.
    const struct {
        AudioUnitParameterID id;
        const char* text;
        float value;
    } parsed[] = {{kParamIdCenter, "440.5", 440.5f}, {kParamIdCenter, "99999", 20000.0f},
                  {kParamIdRate, "2.5 Hz", 2.5f},    {kParamIdRate, "abc", 0.01f},
                  {kParamIdAmount, "-1", 0.0f},      {kParamIdAmount, "1e3", 1.0f}};
    for (const auto& row : parsed) {
        SCOPED_TRACE(row.text);
        // No row expects -1, so a result the unit failed to write is noticed.
        AudioUnitParameterValueFromString request{row.id, cf::createString(row.text), -1.0f};
        ASSERT_TRUE(unit.get(kAudioUnitProperty_ParameterValueFromString, kGlobal, &request));
        EXPECT_EQ(request.outValue, row.value);
        // The unit reads the string without taking it over, so the reference created above is
        // still the test's to release.
        cf::release(request.inString);
    }
    // 200 digits are refused outright. Clamped to the maximum instead, the text would look like a
    // valid entry.
    AudioUnitParameterValueFromString tooLong{kParamIdCenter, cf::createString(std::string(200, '1')), -1.0f};
    uint32_t size = sizeof tooLong;
    // Called directly because the status matters here, and not just whether the read worked.
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_ParameterValueFromString, kGlobal, 0, &tooLong, &size),
              kAudioUnitErr_InvalidPropertyValue);
    cf::release(tooLong.inString);
    // The string is null as well, but the unknown identifier is what has to be reported.
    AudioUnitParameterValueFromString unknown{0x1234, nullptr, 0.0f};
    size = sizeof unknown;
    EXPECT_EQ(unit.getProperty(kAudioUnitProperty_ParameterValueFromString, kGlobal, 0, &unknown, &size),
              kAudioUnitErr_InvalidParameter);
}

// ---- VERIFYING SPECIAL PROPERTIES: ClassInfo and the presets

std::vector<uint8_t> blobOf(const float (&values)[3]) {
    // Three 4-byte floats. The parameter is a reference to an array of exactly three, so a list
    // with too many values does not compile.
    std::vector<uint8_t> blob(12);
    std::memcpy(blob.data(), values, 12);  // little-endian floats by data index, on both Mac CPUs
    return blob;
}

// Saves the state of one unit and restores it in another, checking the stored bytes as well as the
// values that come back.
TEST_F(AuTest, ClassInfoRoundTripsTheVst3Blob) {
    AuUnit& first = open();
    // All three differ from the values a new unit starts with, so a parameter the restore skipped
    // would show.
    ASSERT_EQ(first.setParameter(kParamIdRate, 3.25f), noErr);
    ASSERT_EQ(first.setParameter(kParamIdAmount, 0.5f), noErr);
    ASSERT_EQ(first.setParameter(kParamIdCenter, 2500.0f), noErr);
    CFTypeRef info = getObject(first, kAudioUnitProperty_ClassInfo);
    ASSERT_TRUE(cf::isDictionary(info));
    EXPECT_EQ(cf::referenceCount(info), 1);
    const auto dictionary = static_cast<CFDictionaryRef>(info);
    EXPECT_EQ(cf::integer(cf::value(dictionary, "version")), 0);
    // The order is rate, amount, center; saved states depend on it, and a change in the order
    // would load old ones into the wrong parameters.
    EXPECT_EQ(cf::bytes(cf::value(dictionary, "data")), blobOf({3.25f, 0.5f, 2500.0f}));
    // This unit has had no preset set, and its state then carries this name.
    EXPECT_EQ(cf::text(cf::value(dictionary, "name")), "Untitled");

    AuUnit& second = open();
    ASSERT_EQ(second.set(kAudioUnitProperty_ClassInfo, kGlobal, info), noErr);
    EXPECT_EQ(cf::referenceCount(info), 1) << "the dictionary stays the caller's";
    EXPECT_EQ(value(second, kParamIdRate), 3.25f);
    EXPECT_EQ(value(second, kParamIdAmount), 0.5f);
    EXPECT_EQ(value(second, kParamIdCenter), 2500.0f);
    cf::release(info);
}

// Takes a good state, changes or removes one entry per row, and checks that each result is refused
// whole. The untouched state is restored last, to prove that the entry changed was the reason for
// the refusals.
TEST_F(AuTest, WrongClassInfoIsRefusedWithTheStateUnchanged) {
    struct Row {
        const char* name;
        const char* key;      // the entry changed, or null to leave them all
        CFTypeRef (*make)();  // its new value, or null to remove it
    };
    // Several rows sit just beside the right value: version 0.5 would pass if it were cut to an
    // integer 0, the lower-case subtype differs in one bit of its first character, and 11 and 13
    // bytes lie on either side of the 12 of the blob. The NaN is the second value, so a check of
    // the first alone would miss it. The part row adds an entry where the others change or remove
    // one.
    const Row rows[] = {
        {"no version", "version", nullptr},
        {"version 1", "version", [] { return CFTypeRef(cf::createNumber(1)); }},
        {"version 0.5", "version", [] { return CFTypeRef(cf::createFloatNumber(0.5)); }},
        {"version as text", "version", [] { return CFTypeRef(cf::createString("0")); }},
        {"another type", "type", [] { return CFTypeRef(cf::createNumber(0x61756d75)); }},  // 'aumu'
        {"no type", "type", nullptr},
        {"another subtype", "subtype", [] { return CFTypeRef(cf::createNumber(0x43727671)); }},
        {"subtype in lower case", "subtype", [] { return CFTypeRef(cf::createNumber(0x63727670)); }},
        {"another manufacturer", "manufacturer", [] { return CFTypeRef(cf::createNumber(0x4170706c)); }},
        {"no data", "data", nullptr},
        {"data as text", "data", [] { return CFTypeRef(cf::createString("data")); }},
        {"eleven bytes", "data", [] { return CFTypeRef(cf::createData(std::vector<uint8_t>(11))); }},
        {"thirteen bytes", "data", [] { return CFTypeRef(cf::createData(std::vector<uint8_t>(13))); }},
        {"a NaN value", "data",
         [] {
             return CFTypeRef(cf::createData(blobOf({1.0f, std::numeric_limits<float>::quiet_NaN(), 1000.0f})));
         }},
        {"a part preset", "part", [] { return CFTypeRef(cf::createNumber(1)); }},
    };
    AuUnit& source = open();
    // Not the default of 1, so a refused state that was still applied would change the rate read
    // below.
    ASSERT_EQ(source.setParameter(kParamIdRate, 7.0f), noErr);
    CFTypeRef good = getObject(source, kAudioUnitProperty_ClassInfo);
    AuUnit& unit = open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CFMutableDictionaryRef wrong = cf::createDictionary();
        // Copies the good state except for the entry under test, comparing the keys as text.
        for (const std::string& key : cf::keys(good))
            if (key != row.key)
                cf::setValue(wrong, key.c_str(), cf::value(static_cast<CFDictionaryRef>(good), key.c_str()));
        if (row.make) {
            CFTypeRef changed = row.make();
            cf::setValue(wrong, row.key, changed);
            // The dictionary holds its own reference by now, so the one from make() can go.
            cf::release(changed);
        }
        EXPECT_EQ(unit.set(kAudioUnitProperty_ClassInfo, kGlobal, CFTypeRef(wrong)),
                  kAudioUnitErr_InvalidPropertyValue);
        // Checked after every row: the data in most of them is good, and a unit that loaded it
        // before checking the other entries would read 7 here.
        EXPECT_EQ(value(unit, kParamIdRate), 1.0f);
        cf::release(wrong);
    }
    CFStringRef notADictionary = cf::createString("classinfo");
    EXPECT_EQ(unit.set(kAudioUnitProperty_ClassInfo, kGlobal, CFTypeRef(notADictionary)),
              kAudioUnitErr_InvalidPropertyValue);
    cf::release(notADictionary);
    // The state is good but four bytes are half of its pointer.
    EXPECT_EQ(unit.setProperty(kAudioUnitProperty_ClassInfo, kGlobal, 0, &good, 4), kAudioUnitErr_InvalidPropertyValue);
    // Right object and size, wrong scope, and the status has to say which.
    EXPECT_EQ(unit.set(kAudioUnitProperty_ClassInfo, kInput, good), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(value(unit, kParamIdRate), 1.0f);
    EXPECT_EQ(unit.set(kAudioUnitProperty_ClassInfo, kGlobal, good), noErr) << "the good one, last, is taken";
    EXPECT_EQ(value(unit, kParamIdRate), 7.0f);
    cf::release(good);
}

// Compares the published list with kFactoryPresets, loads some presets by number, and then sets a
// user preset, which changes the name but not the sound.
TEST_F(AuTest, FactoryPresetsAreTheTableAndPresentPresetLoadsThem) {
    AuUnit& unit = open();
    CFTypeRef list = getObject(unit, kAudioUnitProperty_FactoryPresets);
    const std::vector<const void*> presets = cf::arrayValues(list);
    // Stops here on a wrong count, since the loop indexes the list by the table's size.
    ASSERT_EQ(presets.size(), kFactoryPresetCount);
    for (size_t i = 0; i < kFactoryPresetCount; ++i) {
        // The array holds pointers to AUPreset structures and not objects, so the presets
        // themselves are not released one by one.
        const auto* preset = static_cast<const AUPreset*>(presets[i]);
        EXPECT_EQ(preset->presetNumber, static_cast<int32_t>(i));
        EXPECT_EQ(cf::text(preset->presetName), kFactoryPresets[i].name);
    }
    // Released only after the last preset has been read through it.
    cf::release(list);

    // One from the middle, the last and the first. Ending on 0 matters: the last line of the test
    // expects preset 0 to be still loaded.
    for (int32_t number : {3, 7, 0}) {
        SCOPED_TRACE(number);
        // The number alone selects a factory preset; the name may be null, and the unit fills it
        // in when the preset is read back.
        ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset, kGlobal, AUPreset{number, nullptr}), noErr);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(value(unit, parameterInfo[k].id), kFactoryPresets[number].values[k]);
        AUPreset present{};
        ASSERT_TRUE(unit.get(kAudioUnitProperty_PresentPreset, kGlobal, &present));
        EXPECT_EQ(present.presetNumber, number);
        EXPECT_EQ(cf::text(present.presetName), kFactoryPresets[number].name);
        cf::release(present.presetName);
    }
    // 8 is one past the last preset. The -1 that follows comes without a name, whereas the -5
    // below has one and is accepted.
    EXPECT_EQ(unit.set(kAudioUnitProperty_PresentPreset, kGlobal, AUPreset{8, nullptr}),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(unit.set(kAudioUnitProperty_PresentPreset, kGlobal, AUPreset{-1, nullptr}),
              kAudioUnitErr_InvalidPropertyValue);
    // A user preset only names what the host restores; the name is retained while in force.
    CFStringRef mine = cf::createString("My sweep");
    ASSERT_EQ(unit.set(kAudioUnitProperty_PresentPreset, kGlobal, AUPreset{-5, mine}), noErr);
    // One reference is the test's and one the unit's.
    EXPECT_EQ(cf::referenceCount(mine), 2);
    // From here on the unit's reference keeps the name alive, so the read below would fail if the
    // unit had only stored the pointer.
    cf::release(mine);
    AUPreset present{};
    ASSERT_TRUE(unit.get(kAudioUnitProperty_PresentPreset, kGlobal, &present));
    EXPECT_EQ(present.presetNumber, -5);
    EXPECT_EQ(cf::text(present.presetName), "My sweep");
    cf::release(present.presetName);
    EXPECT_EQ(value(unit, kParamIdRate), kFactoryPresets[0].values[0]);
}

// A project loaded during playback: every restore lands between two slices, and the last
// one holds once the renders go on.
TEST_F(AuTest, ClassInfoMaySetWhileAnotherThreadRenders) {
    AuUnit& a = open();
    AuUnit& b = open();
    // The two states differ in all three values, so the final check can tell which one is in
    // force.
    const float valuesA[3] = {2.0f, 1.0f, 500.0f}, valuesB[3] = {8.0f, 3.0f, 4000.0f};
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(a.setParameter(parameterInfo[k].id, valuesA[k]), noErr);
        ASSERT_EQ(b.setParameter(parameterInfo[k].id, valuesB[k]), noErr);
    }
    CFTypeRef infoA = getObject(a, kAudioUnitProperty_ClassInfo);
    CFTypeRef infoB = getObject(b, kAudioUnitProperty_ClassInfo);
    AuSession& s = session(44100.0, 64);
    const std::vector<float> in = testSignal(64);
    // Both variables are shared between the threads, hence atomic. The audio thread just counts
    // its failures, and the main thread checks the count after the join.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread audio([&] {
        std::vector<float> out(64);
        while (!stop.load())
            if (s.process(in.data(), out.data(), 64) != noErr) failures.fetch_add(1);
    });
    // Even rounds restore A and odd ones B. The last round is 399, so B is the state that has to
    // remain.
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(s.unit().set(kAudioUnitProperty_ClassInfo, kGlobal, i % 2 ? infoB : infoA), noErr);
    stop.store(true);
    // After this the main thread can use the session for rendering itself, with no second thread
    // in it.
    audio.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<float> out(64);
    // One more slice, so that a restore still waiting for the next render is taken before the
    // values are read.
    ASSERT_EQ(s.process(in.data(), out.data(), 64), noErr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(value(s.unit(), parameterInfo[k].id), valuesB[k]);
    cf::release(infoA);
    cf::release(infoB);
}

// ---- Reset, and initialization cycles

TEST_F(AuTest, ParametersKeepTheirValuesAcrossResetAndInitializationCycles) {
    AuUnit& unit = open();
    ASSERT_EQ(unit.setParameter(kParamIdAmount, 3.5f), noErr);
    // The sizes go down as well as up and end at a single frame, so each initialization has to fit
    // a new size.
    for (uint32_t frames : {512u, 64u, 4096u, 1156u, 1u}) {
        SCOPED_TRACE(frames);
        ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, frames), noErr);
        ASSERT_EQ(unit.initialize(), noErr);
        EXPECT_EQ(unit.reset(), noErr);
        EXPECT_EQ(value(unit, kParamIdAmount), 3.5f);
        // The next round sets another maximum, which is accepted only while uninitialized.
        ASSERT_EQ(unit.uninitialize(), noErr);
        EXPECT_EQ(value(unit, kParamIdAmount), 3.5f);
    }
    EXPECT_EQ(unit.uninitialize(), noErr) << "a second Uninitialize is no error";
    EXPECT_EQ(unit.reset(), noErr) << "Reset while uninitialized changes nothing";
}

// Renders a signal on a new session, then on one that has played something else and been reset.
// The two must agree bit for bit, so anything left from the earlier sound would show.
TEST_F(AuTest, ResetStartsTheSoundAfreshAsANewInstance) {
    const std::vector<float> in = testSignal(2048);
    AuSession& fresh = session();
    std::vector<float> expected(in.size());
    ASSERT_EQ(fresh.process(in.data(), expected.data(), 2048), noErr);
    AuSession& used = session();
    std::vector<float> out(in.size());
    // A different signal with a length that is no round number, to leave the used session in a
    // state unlike a new one.
    const std::vector<float> other = testSignal(777, 9);
    std::vector<float> scratch(other.size());
    ASSERT_EQ(used.process(other.data(), scratch.data(), 777), noErr);
    ASSERT_EQ(used.unit().reset(), noErr);
    ASSERT_EQ(used.process(in.data(), out.data(), 2048), noErr);
    EXPECT_TRUE(sameBits(expected, out));
}

// Compares three renders of one session: the first moves its state on, the second is bypassed and
// must equal the input, and the third must equal the first render of a new session. If the sound
// went on from where bypass stopped it, the last comparison would fail.
TEST_F(AuTest, BypassPassesTheInputAndLeavingItStartsTheSoundAfresh) {
    const std::vector<float> in = testSignal(512);
    AuSession& fresh = session();
    std::vector<float> expected(in.size());
    ASSERT_EQ(fresh.process(in.data(), expected.data(), 512), noErr);
    AuSession& s = session();
    std::vector<float> out(in.size());
    ASSERT_EQ(s.process(in.data(), out.data(), 512), noErr);
    ASSERT_EQ(s.unit().set(kAudioUnitProperty_BypassEffect, kGlobal, uint32_t{1}), noErr);
    uint32_t bypassed = 0;
    ASSERT_TRUE(s.unit().get(kAudioUnitProperty_BypassEffect, kGlobal, &bypassed));
    EXPECT_EQ(bypassed, 1u);
    ASSERT_EQ(s.process(in.data(), out.data(), 512), noErr);
    // The comparison is of bits, so bypass may not scale or filter the samples at all.
    EXPECT_TRUE(sameBits(in, out));
    ASSERT_EQ(s.unit().set(kAudioUnitProperty_BypassEffect, kGlobal, uint32_t{0}), noErr);
    ASSERT_EQ(s.process(in.data(), out.data(), 512), noErr);
    EXPECT_TRUE(sameBits(expected, out));
}

// ---- Property listeners and render notifications

struct ListenerLog {
    struct Call {
        AudioUnit unit;
        AudioUnitPropertyID id;
        AudioUnitScope scope;
    };
    // In the order of the calls, which the format check depends on.
    std::vector<Call> calls;
    // The refCon given at registration is the log itself, so several logs can share this one
    // function and still be told apart.
    static void listen(void* refCon, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement) {
        static_cast<ListenerLog*>(refCon)->calls.push_back({unit, id, scope});
    }
};

// Registers four logs, makes changes, and counts the calls each log gets; then it removes the
// listeners in both ways, by function with user data and by function alone.
TEST_F(AuTest, PropertyListenersHearEachChangeUntilRemoved) {
    AuUnit& unit = open();
    ListenerLog frames, format, preset, other;
    ASSERT_EQ(unit.addPropertyListener(kAudioUnitProperty_MaximumFramesPerSlice, &ListenerLog::listen, &frames), noErr);
    ASSERT_EQ(unit.addPropertyListener(kAudioUnitProperty_StreamFormat, &ListenerLog::listen, &format), noErr);
    ASSERT_EQ(unit.addPropertyListener(kAudioUnitProperty_PresentPreset, &ListenerLog::listen, &preset), noErr);
    // The same property and function as the first registration; only the user data differs, and
    // that is enough to make it a second listener.
    ASSERT_EQ(unit.addPropertyListener(kAudioUnitProperty_MaximumFramesPerSlice, &ListenerLog::listen, &other), noErr);
    EXPECT_EQ(unit.addPropertyListener(kAudioUnitProperty_StreamFormat, nullptr, &other), kAudio_ParamError);

    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{256}), noErr);
    // Must hold before the first call is looked at.
    ASSERT_EQ(frames.calls.size(), 1u);
    EXPECT_EQ(frames.calls[0].unit, unit.handle()) << "listeners get the instance's handle";
    EXPECT_EQ(frames.calls[0].id, kAudioUnitProperty_MaximumFramesPerSlice);
    EXPECT_EQ(other.calls.size(), 1u);
    ASSERT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kInput, auMonoFormat(48000.0)), noErr);
    ASSERT_EQ(format.calls.size(), 2u) << "both buses carry the format";
    EXPECT_EQ(format.calls[0].scope, kInput);
    EXPECT_EQ(format.calls[1].scope, kOutput);
    EXPECT_EQ(unit.set(kAudioUnitProperty_StreamFormat, kInput, auMonoFormat(0.0)), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(format.calls.size(), 2u) << "a refused change is no change";
    CFTypeRef info = getObject(unit, kAudioUnitProperty_ClassInfo);
    // Restores the unit's own state, so no value changes, and still the preset listener is called.
    ASSERT_EQ(unit.set(kAudioUnitProperty_ClassInfo, kGlobal, info), noErr);
    cf::release(info);
    EXPECT_EQ(preset.calls.size(), 1u) << "a restored state names its preset";

    // Takes away just the entry with this user data: the next change reaches frames, which goes to
    // 2, while other stays at 1.
    ASSERT_EQ(
        unit.removePropertyListenerWithUserData(kAudioUnitProperty_MaximumFramesPerSlice, &ListenerLog::listen, &other),
        noErr);
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{128}), noErr);
    EXPECT_EQ(frames.calls.size(), 2u);
    EXPECT_EQ(other.calls.size(), 1u);
    // Without user data the function alone names the listener. After this no log hears of the
    // change to 64.
    ASSERT_EQ(unit.removePropertyListener(kAudioUnitProperty_MaximumFramesPerSlice, &ListenerLog::listen), noErr);
    ASSERT_EQ(unit.set(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, uint32_t{64}), noErr);
    EXPECT_EQ(frames.calls.size(), 2u);
}

struct NotifyLog {
    // Needed only when an event is to be scheduled.
    AuUnit* unit = nullptr;
    std::vector<AudioUnitRenderActionFlags> flags;
    std::vector<uint32_t> frames;
    AudioBufferList* ioData = nullptr;
    bool ioDataSame = true;
    // Negative means no event, because 0 is itself a valid amount.
    float scheduleAmount = -1.0f;  // scheduled from the pre-render notification when set
    // Runs inside the render call, once before and once after, and logs the flags and frames it
    // was given. With an amount set, it also schedules a parameter event from the pre-render call,
    // so scheduling has to work while a render is under way.
    static OSStatus notify(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, uint32_t,
                           uint32_t frames, AudioBufferList* ioData) {
        auto* log = static_cast<NotifyLog*>(refCon);
        log->flags.push_back(*flags);
        log->frames.push_back(frames);
        if (log->ioData && ioData != log->ioData) log->ioDataSame = false;
        // Both conditions are needed: an event scheduled from the post-render call would be too
        // late for the slice.
        if (log->scheduleAmount >= 0.0f && (*flags & kAudioUnitRenderAction_PreRender)) {
            AudioUnitParameterEvent event{};
            event.parameter = kParamIdAmount;
            event.eventType = kParameterEvent_Immediate;
            // The first number is the event's offset in frames, 17 into a slice of 100.
            event.eventValues.immediate = {17, log->scheduleAmount};
            log->unit->scheduleParameters(&event, 1);
        }
        return noErr;
    }
};

// Follows one render from notification to notification, with an event scheduled in the first, and
// then shows that a removed listener is no longer called.
TEST_F(AuTest, RenderNotificationsComeBeforeAndAfterEachRender) {
    AuSession& s = session();
    NotifyLog log;
    log.unit = &s.unit();
    log.scheduleAmount = 0.25f;
    EXPECT_EQ(s.unit().addRenderNotify(nullptr, &log), kAudio_ParamError);
    ASSERT_EQ(s.unit().addRenderNotify(&NotifyLog::notify, &log), noErr);
    ASSERT_EQ(s.unit().addRenderNotify(&NotifyLog::notify, &log), noErr) << "an existing pair is not added twice";
    const std::vector<float> in = testSignal(100);
    std::vector<float> out(100);
    ASSERT_EQ(s.process(in.data(), out.data(), 100), noErr);
    // Two calls for one render; had the second registration been added, there would be four.
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_EQ(log.flags[0], kAudioUnitRenderAction_PreRender);
    EXPECT_EQ(log.flags[1], kAudioUnitRenderAction_PostRender);
    EXPECT_EQ(log.frames, (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(value(s.unit(), kParamIdAmount), 0.25f) << "an event scheduled before the render is taken in it";
    ASSERT_EQ(s.unit().removeRenderNotify(&NotifyLog::notify, &log), noErr);
    ASSERT_EQ(s.process(in.data(), out.data(), 100), noErr);
    // Unchanged from the first render, although a second one has run since the removal.
    EXPECT_EQ(log.flags.size(), 2u);
    // An error from the input reaches the post-render notification too.
    ASSERT_EQ(s.unit().addRenderNotify(&NotifyLog::notify, &log), noErr);
    AudioBufferList list{1, {{1, 400, out.data()}}};
    AudioTimeStamp time{};
    EXPECT_EQ(s.unit().render(nullptr, &time, 0, 8000, &list), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(log.flags.size(), 2u) << "a refused render notifies nobody";
}

// ---- Two independent instances

TEST_F(AuTest, TwoInstancesRenderIndependently) {
    const std::vector<float> in = testSignal(4096);
    // The references: each instance renders the whole signal by itself before the two are mixed.
    std::vector<float> aloneA(in.size()), aloneB(in.size());
    {
        AuSession& a = session();
        ASSERT_EQ(a.unit().setParameter(kParamIdRate, 5.0f), noErr);
        ASSERT_EQ(a.process(in.data(), aloneA.data(), 4096), noErr);
        // A different sample rate and a different parameter than the first, so a value shared
        // between the instances would change the sound of one of them.
        AuSession& b = session(48000.0);
        ASSERT_EQ(b.unit().setParameter(kParamIdCenter, 300.0f), noErr);
        ASSERT_EQ(b.process(in.data(), aloneB.data(), 4096), noErr);
    }
    AuSession& a = session();
    AuSession& b = session(48000.0);
    ASSERT_EQ(a.unit().setParameter(kParamIdRate, 5.0f), noErr);
    ASSERT_EQ(b.unit().setParameter(kParamIdCenter, 300.0f), noErr);
    std::vector<float> outA(in.size()), outB(in.size());
    // Eight pieces of 512, the two instances taking turns. The references were asked for in one
    // call of 4096, so equal bits also show that the result does not depend on how the calls
    // divide the signal.
    for (uint32_t at = 0; at < 4096; at += 512) {
        ASSERT_EQ(a.process(in.data() + at, outA.data() + at, 512), noErr);
        ASSERT_EQ(b.process(in.data() + at, outB.data() + at, 512), noErr);
    }
    EXPECT_TRUE(sameBits(aloneA, outA));
    EXPECT_TRUE(sameBits(aloneB, outB));
}

// The accounts themselves: a release too many is caught, by name.
TEST(AuStandInTest, ASecondReleaseIsAFault) {
    // Starts from empty accounts, so that what other tests left behind is not counted here.
    cf::reset();
    CFStringRef text = cf::createString("once");
    cf::release(text);
    EXPECT_TRUE(cf::faults().empty());
    // A fault is recorded and the test goes on, which is what lets the lines below look at it.
    cf::release(text);
    ASSERT_EQ(cf::faults().size(), 1u);
    EXPECT_NE(cf::faults()[0].find("was released already"), std::string::npos) << cf::faults()[0];
    // Clears the fault made on purpose, so it is not charged to a later test.
    cf::reset();
}

}  // namespace
