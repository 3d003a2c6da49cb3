/*
 * Holds the parameter tables and converts between a host's identifiers and normalized values and
 * the plain values the tables describe. A lookup goes from identifier to position, then through
 * the data index to an entry, and the mapping and limiting functions work on that entry. The
 * tables are constant and the functions keep no state, so calls need no order.
 */
#include "data/params.h"

#include <cmath>

// Each default is the normalized form of def in parameterInData, so the two change together: for
// the rate, ln(1 / 0.01) / 7.6009 = 0.60587.
constexpr ParameterInfo parameterInfo[kParamCount] = {
    {kParamIdRate, u"Modulation rate", u"Mod rate", u"Hz", 0, 0.6058715015092473, 0, kCanAutomate},
    {kParamIdAmount, u"Modulation amount", u"Mod amount", u"octaves", 0, 0.5, 0, kCanAutomate},
    {kParamIdCenter, u"Center frequency", u"Center freq", u"Hz", 0, 0.5663233347786729, 0, kCanAutomate},
};

constexpr ParameterInDataEntry parameterInData[kParamCount] = {
    {0, 0.01, 20.0, 1.0, kParamExponential, 7.600902459542082},        // Hz; ln 2000
    {1, 0.0, 4.0, 2.0, 0, 0.0},                                        // octaves
    {2, 20.0, 20000.0, 1000.0, kParamExponential, 6.907755278982137},  // Hz; ln 1000
};

constexpr uint64_t parameterInfoToDataIndex[kParamCount] = {0, 1, 2};

// The three index spaces are one order today; each caller still names the one it means.
constexpr bool indexSpacesCoincide() {
    for (int position = 0; position < kParamCount; ++position) {
        const uint64_t dataIndex = parameterInfoToDataIndex[position];
        if (dataIndex != static_cast<uint64_t>(position) || parameterInData[dataIndex].index != dataIndex) return false;
    }
    return true;
}
static_assert(indexSpacesCoincide(), "position, data index and DSP index are one order");

int paramPositionById(ParamID id) {
    for (int position = 0; position < kParamCount; ++position)
        if (parameterInfo[position].id == id) return position;
    return kNoPosition;
}

// kNoPosition also lands on position 0, the rate, so a caller with an unknown identifier must test
// for it first.
uint64_t paramDataIndexAt(int position) {
    return parameterInfoToDataIndex[position >= 0 && position < kParamCount ? position : 0];
}

const ParameterInDataEntry& paramEntryAt(int position) { return parameterInData[paramDataIndexAt(position)]; }

double mapNormalizedToPlain(const ParameterInDataEntry& entry, double normalized) {
    // Equal normalized steps give equal ratios: center at 0.5 is 20 * sqrt(1000), about 632 Hz.
    if (entry.flags & kParamExponential) return std::exp(normalized * entry.mapK) * entry.min;
    return normalized * (entry.max - entry.min) + entry.min;
}

double mapPlainToNormalized(const ParameterInDataEntry& entry, double plain) {
    // Needs a plain value above zero, since nothing is clamped here.
    if (entry.flags & kParamExponential) return std::log(plain / entry.min) / entry.mapK;
    return (plain - entry.min) / (entry.max - entry.min);
}

double adjustPlainValue(const ParameterInDataEntry& entry, double plain) {
    if (entry.flags & kParamTwoStateMask) return plain >= 0.5 ? 1.0 : 0.0;
    if (entry.flags & kParamInteger) {
        // Outside the 32-bit range the conversion would be undefined; such values saturate.
        const double rounded = plain >= 0.0 ? plain + 0.5 : plain - 0.5;
        // Written negated so that a NaN, failing every comparison, enters this branch and becomes
        // 0.
        if (!(rounded > -2147483649.0)) return rounded != rounded ? 0.0 : -2147483648.0;
        if (!(rounded < 2147483648.0)) return 2147483647.0;
        // The cast truncates toward zero, so halves round away from it: 2.5 gives 3, -2.5 gives
        // -3.
        return static_cast<double>(static_cast<int32_t>(rounded));
    }
    return plain;
}

double clampPlainValue(const ParameterInDataEntry& entry, double plain) {
    if (entry.min > plain) return entry.min;
    if (entry.max < plain) return entry.max;
    return plain;
}

// Clamping comes last, so rounding cannot leave the range; an infinite rate ends at 20 or 0.01.
bool acceptPlainValue(const ParameterInDataEntry& entry, double plain, double* accepted) {
    // A NaN would pass the rules unchanged and end in a state the readers refuse.
    if (plain != plain) return false;
    *accepted = clampPlainValue(entry, adjustPlainValue(entry, plain));
    return true;
}
