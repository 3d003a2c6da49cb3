// The plug-in API's binary interface on the 64-bit targets, x86-64 and aarch64 (arm64 on
// macOS and Windows) alike, written from its published layouts: basic types, result
// codes, identifiers, the records exchanged with hosts and the function tables of every
// interface either side calls. Pointers are 8 bytes and records naturally aligned on all
// of them, so one set of layouts serves; only identifiers and result codes differ by
// system (platform.h).
//
// Slot tags, on each slot here and nowhere else; an implementation adds only what is its own:
//   [main]    the host's main thread
//   [audio]   the audio thread: no allocation, no waiting
//   [any]     any host thread, possibly while [audio] runs
//   active    between setActive(true) and setActive(false); !active outside
// Pointer arguments are borrowed: valid for the call only, never addRef'd or released,
// unless the slot says otherwise.
//
// Null pointers, one rule for every slot of the plug-in's tables: a host may pass null for
// any pointer. A null where the slot needs a pointer is answered kInvalidArgument and
// touches nothing: no object changes, no count, and no record passed beside it is
// written (queryInterface and createInstance leave obj as it was). The few
// that may be null say so on their slot ("null: ..."), with what it means. A slot that
// follows none of its pointers (one answering kNotImplemented, getMidiControllerAssignment)
// answers as always. Inside process's ProcessData every pointer may be null: no buses, no
// channel array, no channel or no parameter changes each give the block a defined output
// (pluginProcess in vst3/plugin.cpp says which). The self pointer is the one the module gave
// out, never checked. Tested row by row: tests/boundary/null_pointer_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform.h"

using tresult = int32_t;
using TBool = uint8_t;  // any non-zero byte is true
using TChar = char16_t;
using ParamID = uint32_t;
using ParamValue = double;
using SpeakerArrangement = uint64_t;

inline constexpr int kString128Units = 128;
using String128 = TChar[kString128Units];

// ---- Result codes: HRESULT values on Windows, small integers elsewhere.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = kComLayout ? static_cast<tresult>(0x80070057) : 2;
inline constexpr tresult kNotImplemented = kComLayout ? static_cast<tresult>(0x80004001) : 3;
inline constexpr tresult kNoInterface = kComLayout ? static_cast<tresult>(0x80004002) : -1;
inline constexpr tresult kOutOfMemory = kComLayout ? static_cast<tresult>(0x8007000E) : 6;

// ---- Identifiers: published as four 32-bit words, stored in the platform's byte order
// and compared as stored, all 16 bytes.
struct TUID {
    uint8_t bytes[16];
};

constexpr TUID makeTuid(uint32_t l1, uint32_t l2, uint32_t l3, uint32_t l4) {
    TUID id{};
    auto bigEndian = [&id](int at, uint32_t word) {
        for (int i = 0; i < 4; ++i) id.bytes[at + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
    };
    if constexpr (kComLayout) {
        for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(l1 >> (8 * i));
        id.bytes[4] = static_cast<uint8_t>(l2 >> 16);
        id.bytes[5] = static_cast<uint8_t>(l2 >> 24);
        id.bytes[6] = static_cast<uint8_t>(l2);
        id.bytes[7] = static_cast<uint8_t>(l2 >> 8);
    } else {
        bigEndian(0, l1);
        bigEndian(4, l2);
    }
    bigEndian(8, l3);
    bigEndian(12, l4);
    return id;
}

inline bool tuidEquals(const void* stored, const TUID& id) {
    return std::memcmp(stored, id.bytes, sizeof id.bytes) == 0;
}

inline constexpr TUID Steinberg_FUnknown_iid = makeTuid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr TUID Steinberg_IPluginBase_iid = makeTuid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr TUID Steinberg_IPluginFactory_iid = makeTuid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr TUID Steinberg_IPluginFactory2_iid = makeTuid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr TUID Steinberg_IPluginFactory3_iid = makeTuid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr TUID Steinberg_Vst_IComponent_iid = makeTuid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr TUID Steinberg_Vst_IAudioProcessor_iid = makeTuid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr TUID Steinberg_Vst_IProcessContextRequirements_iid =
    makeTuid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr TUID Steinberg_Vst_IEditController_iid = makeTuid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr TUID Steinberg_Vst_IMidiMapping_iid = makeTuid(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
inline constexpr TUID Steinberg_IBStream_iid = makeTuid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr TUID Steinberg_Vst_IParameterChanges_iid = makeTuid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr TUID Steinberg_Vst_IParamValueQueue_iid = makeTuid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr TUID Steinberg_Vst_IComponentHandler_iid = makeTuid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

// ---- Constants of the records.
inline constexpr int32_t kManyInstances = 0x7FFFFFFF;
inline constexpr int32_t kFactoryFlagClassesDiscardable = 1;
inline constexpr int32_t kFactoryFlagComponentNonDiscardable = 8;
inline constexpr int32_t kFactoryFlagUnicode = 16;
inline constexpr uint32_t kClassFlagDistributable = 1;
enum : int32_t { kAudio = 0, kEvent = 1 };        // MediaType
enum : int32_t { kInput = 0, kOutput = 1 };       // BusDirection
enum : int32_t { kMain = 0, kAux = 1 };           // BusType
inline constexpr uint32_t kDefaultActive = 1;     // BusFlags
enum : int32_t { kSample32 = 0, kSample64 = 1 };  // SymbolicSampleSize
enum : int32_t { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
inline constexpr SpeakerArrangement kSpeakerM = 0x80000;
inline constexpr int32_t kCanAutomate = 1;  // ParameterFlags

// ---- Records. Factory records have no packing directive; the rest are naturally aligned.
struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    TUID cid;
    int32_t cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    TUID cid;
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

struct PClassInfoW {
    TUID cid;
    int32_t cardinality;
    char category[32];
    TChar name[64];
    uint32_t classFlags;
    char subCategories[128];
    TChar vendor[64];
    TChar version[64];
    TChar sdkVersion[64];
};

struct BusInfo {
    int32_t mediaType;
    int32_t direction;
    int32_t channelCount;
    String128 name;
    int32_t busType;
    uint32_t flags;
};

struct RoutingInfo {
    int32_t mediaType;
    int32_t busIndex;
    int32_t channel;
};

struct ProcessSetup {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32_t numChannels;
    uint64_t silenceFlags;
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct IParameterChanges;
struct IEventList;
struct ProcessContext;

struct ProcessData {
    int32_t processMode;
    int32_t symbolicSampleSize;
    int32_t numSamples;
    int32_t numInputs;
    int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32_t stepCount;
    ParamValue defaultNormalizedValue;
    int32_t unitId;
    int32_t flags;
};

static_assert(sizeof(TUID) == 16);
static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 &&
              offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ProcessSetup) == 24 && offsetof(ProcessSetup, sampleRate) == 16);
// The two records that hold pointers, at the module targets' 64-bit pointers: the wasm32
// build of the web page uses the parameter table and value texts, no boundary.
#if !defined(__wasm32__)
static_assert(sizeof(AudioBusBuffers) == 24 && offsetof(AudioBusBuffers, silenceFlags) == 8 &&
              offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(sizeof(ProcessData) == 80 && offsetof(ProcessData, numSamples) == 8 &&
              offsetof(ProcessData, inputs) == 24 && offsetof(ProcessData, inputParameterChanges) == 40 &&
              offsetof(ProcessData, processContext) == 72);
#endif
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, title) == 4 &&
              offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516 &&
              offsetof(ParameterInfo, stepCount) == 772 && offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
              offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

// ---- Function tables. An interface pointer is the address of a pointer to its table;
// every slot takes that interface pointer first.
// The three slots that start every table; Self is the interface the table belongs to.
template <class Self>
struct FUnknownSlots {
    // [any] obj receives the interface, counted, or null
    tresult (*queryInterface)(Self* self, const char* iid, void** obj);
    uint32_t (*addRef)(Self* self);   // [any] returns the new count
    uint32_t (*release)(Self* self);  // [any] returns the new count; frees at 0
};

struct FUnknownVtbl;
struct FUnknown {
    const FUnknownVtbl* vtbl;
};
struct FUnknownVtbl : FUnknownSlots<FUnknown> {};

struct IPluginFactory3Vtbl;
struct IPluginFactory3 {
    const IPluginFactory3Vtbl* vtbl;
};
// Serves IPluginFactory, IPluginFactory2 and IPluginFactory3.
struct IPluginFactory3Vtbl : FUnknownSlots<IPluginFactory3> {
    tresult (*getFactoryInfo)(IPluginFactory3* self, PFactoryInfo* info);             // [main]
    int32_t (*countClasses)(IPluginFactory3* self);                                   // [main]
    tresult (*getClassInfo)(IPluginFactory3* self, int32_t index, PClassInfo* info);  // [main]
    // [main] the new object's one reference belongs to the caller
    tresult (*createInstance)(IPluginFactory3* self, const char* cid, const char* iid, void** obj);
    tresult (*getClassInfo2)(IPluginFactory3* self, int32_t index, PClassInfo2* info);        // [main]
    tresult (*getClassInfoUnicode)(IPluginFactory3* self, int32_t index, PClassInfoW* info);  // [main]
    tresult (*setHostContext)(IPluginFactory3* self, FUnknown* context);                      // [main] null: none
};

struct IBStream;

struct IComponentVtbl;
struct IComponent {
    const IComponentVtbl* vtbl;
};
struct IComponentVtbl : FUnknownSlots<IComponent> {
    // [main & !active] context kept, borrowed; null: no context, the object stays uninitialized
    tresult (*initialize)(IComponent* self, FUnknown* context);
    tresult (*terminate)(IComponent* self);                               // [main & !active]
    tresult (*getControllerClassId)(IComponent* self, char* classId);     // [main] writes 16 bytes
    tresult (*setIoMode)(IComponent* self, int32_t mode);                 // [main & !active]
    int32_t (*getBusCount)(IComponent* self, int32_t type, int32_t dir);  // [main]
    tresult (*getBusInfo)(IComponent* self, int32_t type, int32_t dir, int32_t index, BusInfo* bus);  // [main]
    tresult (*getRoutingInfo)(IComponent* self, RoutingInfo* inInfo, RoutingInfo* outInfo);           // [main]
    tresult (*activateBus)(IComponent* self, int32_t type, int32_t dir, int32_t index,
                           TBool state);                     // [main & !active]
    tresult (*setActive)(IComponent* self, TBool state);     // [main]
    tresult (*setState)(IComponent* self, IBStream* state);  // [any]
    tresult (*getState)(IComponent* self, IBStream* state);  // [any]
};

struct IAudioProcessorVtbl;
struct IAudioProcessor {
    const IAudioProcessorVtbl* vtbl;
};
struct IAudioProcessorVtbl : FUnknownSlots<IAudioProcessor> {
    // [main & !active] null: an array of no arrangement, when its count is 0
    tresult (*setBusArrangements)(IAudioProcessor* self, SpeakerArrangement* inputs, int32_t numIns,
                                  SpeakerArrangement* outputs, int32_t numOuts);
    tresult (*getBusArrangement)(IAudioProcessor* self, int32_t dir, int32_t index, SpeakerArrangement* arr);  // [main]
    tresult (*canProcessSampleSize)(IAudioProcessor* self, int32_t symbolicSampleSize);                        // [main]
    uint32_t (*getLatencySamples)(IAudioProcessor* self);                                                      // [main]
    tresult (*setupProcessing)(IAudioProcessor* self, ProcessSetup* setup);  // [main & !active]
    tresult (*setProcessing)(IAudioProcessor* self, TBool state);            // [any & active]
    // [audio & active] borrows data and every buffer and queue in it
    tresult (*process)(IAudioProcessor* self, ProcessData* data);
    uint32_t (*getTailSamples)(IAudioProcessor* self);  // [main]
};

struct IProcessContextRequirementsVtbl;
struct IProcessContextRequirements {
    const IProcessContextRequirementsVtbl* vtbl;
};
struct IProcessContextRequirementsVtbl : FUnknownSlots<IProcessContextRequirements> {
    uint32_t (*getProcessContextRequirements)(IProcessContextRequirements* self);  // [main & !active]
};

struct IComponentHandler;

struct IEditControllerVtbl;
struct IEditController {
    const IEditControllerVtbl* vtbl;
};
// Hosts call an edit controller from one thread at a time, its [main].
struct IEditControllerVtbl : FUnknownSlots<IEditController> {
    // [main] context kept, borrowed; null: no context, the object stays uninitialized
    tresult (*initialize)(IEditController* self, FUnknown* context);
    tresult (*terminate)(IEditController* self);                                                  // [main]
    tresult (*setComponentState)(IEditController* self, IBStream* state);                         // [main]
    tresult (*setState)(IEditController* self, IBStream* state);                                  // [main]
    tresult (*getState)(IEditController* self, IBStream* state);                                  // [main]
    int32_t (*getParameterCount)(IEditController* self);                                          // [main]
    tresult (*getParameterInfo)(IEditController* self, int32_t paramIndex, ParameterInfo* info);  // [main]
    // [main] string: a String128 to fill, terminator included
    tresult (*getParamStringByValue)(IEditController* self, ParamID id, ParamValue valueNormalized, TChar* string);
    // [main] string: the typed text, a String128, read no further than its 128 units,
    // terminated or not
    tresult (*getParamValueByString)(IEditController* self, ParamID id, TChar* string, ParamValue* valueNormalized);
    ParamValue (*normalizedParamToPlain)(IEditController* self, ParamID id, ParamValue valueNormalized);  // [main]
    ParamValue (*plainParamToNormalized)(IEditController* self, ParamID id, ParamValue plainValue);       // [main]
    ParamValue (*getParamNormalized)(IEditController* self, ParamID id);                                  // [main]
    tresult (*setParamNormalized)(IEditController* self, ParamID id, ParamValue value);                   // [main]
    // [main] holds one reference on handler until it is replaced; null: none held
    tresult (*setComponentHandler)(IEditController* self, IComponentHandler* handler);
    // [main] IPlugView*, null = none; name null: the default view
    void* (*createView)(IEditController* self, const char* name);
};

struct IMidiMappingVtbl;
struct IMidiMapping {
    const IMidiMappingVtbl* vtbl;
};
struct IMidiMappingVtbl : FUnknownSlots<IMidiMapping> {
    tresult (*getMidiControllerAssignment)(IMidiMapping* self, int32_t busIndex, int16_t channel,
                                           int16_t midiControllerNumber, ParamID* id);  // [main]
};

// ---- Host objects the plug-in calls, each on the thread of the call that hands it over.
struct IBStreamVtbl;
struct IBStream {
    const IBStreamVtbl* vtbl;
};
// [any] from getState and setState, [main] from the controller's setComponentState.
struct IBStreamVtbl : FUnknownSlots<IBStream> {
    tresult (*read)(IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesRead);
    tresult (*write)(IBStream* self, void* buffer, int32_t numBytes, int32_t* numBytesWritten);
    tresult (*seek)(IBStream* self, int64_t pos, int32_t mode, int64_t* result);
    tresult (*tell)(IBStream* self, int64_t* pos);
};

struct IParamValueQueueVtbl;
struct IParamValueQueue {
    const IParamValueQueueVtbl* vtbl;
};
// [audio] inside process; valid for that block only.
struct IParamValueQueueVtbl : FUnknownSlots<IParamValueQueue> {
    ParamID (*getParameterId)(IParamValueQueue* self);
    int32_t (*getPointCount)(IParamValueQueue* self);
    tresult (*getPoint)(IParamValueQueue* self, int32_t index, int32_t* sampleOffset, ParamValue* value);
    tresult (*addPoint)(IParamValueQueue* self, int32_t sampleOffset, ParamValue value, int32_t* index);
};

struct IParameterChangesVtbl;
struct IParameterChanges {
    const IParameterChangesVtbl* vtbl;
};
// [audio] inside process; valid for that block only.
struct IParameterChangesVtbl : FUnknownSlots<IParameterChanges> {
    int32_t (*getParameterCount)(IParameterChanges* self);
    IParamValueQueue* (*getParameterData)(IParameterChanges* self, int32_t index);
    IParamValueQueue* (*addParameterData)(IParameterChanges* self, const ParamID* id, int32_t* index);
};

struct IComponentHandlerVtbl;
struct IComponentHandler {
    const IComponentHandlerVtbl* vtbl;
};
// [main] the controller's thread; this plug-in holds one but never calls these four.
struct IComponentHandlerVtbl : FUnknownSlots<IComponentHandler> {
    tresult (*beginEdit)(IComponentHandler* self, ParamID id);
    tresult (*performEdit)(IComponentHandler* self, ParamID id, ParamValue valueNormalized);
    tresult (*endEdit)(IComponentHandler* self, ParamID id);
    tresult (*restartComponent)(IComponentHandler* self, int32_t flags);
};

// ---- Module exports.
using GetPluginFactoryProc = IPluginFactory3* (*)();
using ModuleEntryProc = bool (*)(void* sharedLibraryHandle);
using ModuleExitProc = bool (*)();
using TCharToDProc = void (*)(const TChar* text, double* value);
