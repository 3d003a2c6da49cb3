#include "denormal_flush.h"

#include <bit>
#include <cfloat>

namespace {

uint32_t bits_of(float x) { return std::bit_cast<uint32_t>(x); }
float float_of(uint32_t u) { return std::bit_cast<float>(u); }

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kExponent = 0x7F800000u;
constexpr uint32_t kQuiet = 0x00400000u;
constexpr uint32_t kDefaultNan = 0xFFC00000u;

bool is_nan(float x) { return (bits_of(x) & ~kSign) > kExponent; }

float signed_zero(float x) { return float_of(bits_of(x) & kSign); }

// WebAssembly leaves a NaN result's bits open; SSE's are fixed.
float nan_result(float a, float b) {
    if (is_nan(a)) return float_of(bits_of(a) | kQuiet);
    if (is_nan(b)) return float_of(bits_of(b) | kQuiet);
    return float_of(kDefaultNan);
}

// A sum or difference of normal numbers that lies below FLT_MIN is exact, so every
// denormal result is a tiny one and goes as a denormal operand does.
float flush_exact(float r) { return mireline_flush_operand_f32(r); }

// A product or quotient is rounded once here, at the denormals' coarser step, where
// everything from FLT_MIN - 2^-150 up comes out as FLT_MIN. At 24 bits only what lies
// from FLT_MIN - 2^-151 up does (half a step of the binade below FLT_MIN; the tie goes to
// FLT_MIN's even mantissa); the rest is tiny. So a result of FLT_MIN or below is decided
// by exact, the result in double: a float product exactly, a float quotient near enough
// (none lies within 2^-49 of the threshold, relatively: that would take a 25-bit odd
// numerator).
float flush_rounded(float r, double exact) {
    if ((bits_of(r) & ~kSign) > bits_of(FLT_MIN)) return r;
    constexpr double threshold = static_cast<double>(FLT_MIN) - 0x1p-151;
    const bool kept = exact >= threshold || exact <= -threshold;
    return float_of((bits_of(r) & kSign) | (kept ? bits_of(FLT_MIN) : 0u));
}

}  // namespace

float mireline_flush_operand_f32(float x) { return (bits_of(x) & kExponent) == 0 ? signed_zero(x) : x; }

double mireline_flush_operand_f64(double x) {
    const auto u = std::bit_cast<uint64_t>(x);
    return (u & 0x7FF0000000000000u) == 0 ? std::bit_cast<double>(u & 0x8000000000000000u) : x;
}

float mireline_flush_fadd_f32(float a, float b) {
    a = mireline_flush_operand_f32(a);
    b = mireline_flush_operand_f32(b);
    const float r = a + b;
    return is_nan(r) ? nan_result(a, b) : flush_exact(r);
}

float mireline_flush_fsub_f32(float a, float b) {
    a = mireline_flush_operand_f32(a);
    b = mireline_flush_operand_f32(b);
    const float r = a - b;
    return is_nan(r) ? nan_result(a, b) : flush_exact(r);
}

float mireline_flush_fmul_f32(float a, float b) {
    a = mireline_flush_operand_f32(a);
    b = mireline_flush_operand_f32(b);
    const float r = a * b;
    return is_nan(r) ? nan_result(a, b) : flush_rounded(r, static_cast<double>(a) * static_cast<double>(b));
}

float mireline_flush_fdiv_f32(float a, float b) {
    a = mireline_flush_operand_f32(a);
    b = mireline_flush_operand_f32(b);
    const float r = a / b;
    return is_nan(r) ? nan_result(a, b) : flush_rounded(r, static_cast<double>(a) / static_cast<double>(b));
}

int32_t mireline_flush_fptosi_f32_i32(float x) {
    x = mireline_flush_operand_f32(x);
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(x);
}
