// The three parameters: what hosts see (parameterInfo, by position), how values map and
// are limited (parameterInData, by data index), and the value rules every caller uses.
//
// Three index spaces, each for one reader: the position is the host's (getParameterInfo's
// index, the LV2 control ports' order), the data index the saved state's (the 12-byte
// blob's order, both value arrays), the DSP index the adapter's parameter number
// (ParameterInDataEntry::index). They coincide (asserted in params.cpp); the names stay
// apart so that each caller says which order it means: reordering the host's list would
// change one map, never the saved state.
#pragma once

#include <cstdint>

#include "vst3_abi.h"

inline constexpr int kParamCount = 3;

// Bits of ParameterInDataEntry::flags.
inline constexpr uint32_t kParamTwoStateMask = 0x3;
inline constexpr uint32_t kParamInteger = 0x4;
inline constexpr uint32_t kParamExponential = 0x8;

struct ParameterInDataEntry {
    uint64_t index;  // parameter number of the DSP adapter
    double min;
    double max;
    double def;
    uint32_t flags;
    double mapK;  // ln(max / min) for an exponential parameter, else 0
};

// Hosts keep automation and projects under these identifiers (and LV2 hosts under the
// port symbols of data/ids.h): they never change, whatever else does.
inline constexpr ParamID kParamIdRate = 0x6840F1E0;
inline constexpr ParamID kParamIdAmount = 0x38F50098;
inline constexpr ParamID kParamIdCenter = 0x16DCE895;

extern const ParameterInfo parameterInfo[kParamCount];
extern const ParameterInDataEntry parameterInData[kParamCount];
extern const uint64_t parameterInfoToDataIndex[kParamCount];

inline constexpr int kNoPosition = -1;

int paramPositionById(ParamID id);  // 0..2, or kNoPosition
// The entry of a position; a position that names no parameter answers for position 0.
const ParameterInDataEntry& paramEntryAt(int position);
uint64_t paramDataIndexAt(int position);

double mapNormalizedToPlain(const ParameterInDataEntry& entry, double normalized);
double mapPlainToNormalized(const ParameterInDataEntry& entry, double plain);
double adjustPlainValue(const ParameterInDataEntry& entry, double plain);
double clampPlainValue(const ParameterInDataEntry& entry, double plain);
// A plain value from a host, by the rules every intake applies: a NaN is refused (false,
// nothing written), any other value is adjusted and clamped into *accepted.
bool acceptPlainValue(const ParameterInDataEntry& entry, double plain, double* accepted);
