// The web build's software flush against the hardware: each operation once by SSE with
// MXCSR flush-to-zero and denormals-are-zero set, once by denormal_flush with MXCSR as
// the process has it (both clear), bit for bit.
#include "denormal_flush.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kFlushMode = 0x1F80 | 0x8000 | 0x40;  // exceptions masked, FTZ, DAZ

enum class Op { add, sub, mul, div };

// The instruction itself, with the mode set around it inside one asm statement, so that
// the compiler can neither fold it nor move it out of the mode.
float hardware(Op op, float a, float b) {
    uint32_t saved = 0;
    const uint32_t mode = kFlushMode;
    switch (op) {
        case Op::add:
            __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\taddss %3, %0\n\tldmxcsr %1"
                             : "+x"(a), "=m"(saved)
                             : "m"(mode), "x"(b));
            break;
        case Op::sub:
            __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\tsubss %3, %0\n\tldmxcsr %1"
                             : "+x"(a), "=m"(saved)
                             : "m"(mode), "x"(b));
            break;
        case Op::mul:
            __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\tmulss %3, %0\n\tldmxcsr %1"
                             : "+x"(a), "=m"(saved)
                             : "m"(mode), "x"(b));
            break;
        case Op::div:
            __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\tdivss %3, %0\n\tldmxcsr %1"
                             : "+x"(a), "=m"(saved)
                             : "m"(mode), "x"(b));
            break;
    }
    return a;
}

float software(Op op, float a, float b) {
    switch (op) {
        case Op::add: return mireline_flush_fadd_f32(a, b);
        case Op::sub: return mireline_flush_fsub_f32(a, b);
        case Op::mul: return mireline_flush_fmul_f32(a, b);
        case Op::div: return mireline_flush_fdiv_f32(a, b);
    }
    return 0.0f;
}

// ucomiss's flags under the mode: bit 0 "below", 1 "equal", 2 "unordered" (each as the
// IR's predicates read them), and cvttss2si's result.
uint32_t hardwareCompare(float a, float b) {
    uint32_t saved = 0;
    const uint32_t mode = kFlushMode;
    uint8_t below = 0, equal = 0, unordered = 0;
    __asm__ volatile("stmxcsr %3\n\tldmxcsr %4\n\tucomiss %6, %5\n\tsetb %0\n\tsete %1\n\tsetp %2\n\tldmxcsr %3"
                     : "=q"(below), "=q"(equal), "=q"(unordered), "=m"(saved)
                     : "m"(mode), "x"(a), "x"(b)
                     : "cc");
    return below | equal << 1 | unordered << 2;
}

uint32_t softwareCompare(float a, float b) {
    const float x = mireline_flush_operand_f32(a);
    const float y = mireline_flush_operand_f32(b);
    const bool unordered = x != x || y != y;
    // ucomiss sets every flag for unordered operands.
    return unordered ? 7u : static_cast<uint32_t>(x < y) | static_cast<uint32_t>(x == y) << 1;
}

int32_t hardwareTruncate(float x) {
    uint32_t saved = 0;
    const uint32_t mode = kFlushMode;
    int32_t r = 0;
    __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\tcvttss2si %3, %0\n\tldmxcsr %1"
                     : "=r"(r), "=m"(saved)
                     : "m"(mode), "x"(x));
    return r;
}

// The operand as the mode reads it: -0 + x is x itself for every x but a denormal, which
// reads as a zero of its sign.
uint64_t hardwareDoubleOperand(double x) {
    uint32_t saved = 0;
    const uint32_t mode = kFlushMode;
    double r = -0.0;
    __asm__ volatile("stmxcsr %1\n\tldmxcsr %2\n\taddsd %3, %0\n\tldmxcsr %1"
                     : "+x"(r), "=m"(saved)
                     : "m"(mode), "x"(x));
    return std::bit_cast<uint64_t>(r);
}

float f(uint32_t bits) { return std::bit_cast<float>(bits); }

// Operands where the mode acts: zeros, the smallest normals, denormals of each size,
// products and quotients whose exact value lies just below FLT_MIN, on either side of
// FLT_MIN - 2^-151, and the special values.
std::vector<float> edgeOperands() {
    std::vector<float> v = {0.0f,           -0.0f,         FLT_MIN,        -FLT_MIN,      f(0x00800001),
                            f(0x80800001),  f(0x00000001), f(0x80000001),  f(0x007FFFFF), f(0x807FFFFF),
                            f(0x00400000),  f(0x00000100), 1.0f,           -1.0f,         0.5f,
                            2.0f,           f(0x3F7FFFFF), f(0x3F800001),  f(0x3F7FFFFE), f(0x3F000001),
                            f(0x3EFFFFFF),  0.1f,          3.0f,           FLT_MAX,       -FLT_MAX,
                            f(0x7F800000),  f(0xFF800000), f(0x7FC00000),  f(0xFFC00001), f(0x7F800001),
                            f(0xFF812345),  0x1p-63f,      0x1p-64f,       0x1.8p-63f,    2147483648.0f,
                            -2147483648.0f, 2147483520.0f, -2147483904.0f, 1e10f,         0.99999994f * 0x1p-63f};
    // a * b with b = FLT_MIN * (1 + k 2^-23) and a just below 1: around FLT_MIN - 2^-150
    // and FLT_MIN - 2^-151.
    for (uint32_t k = 0; k < 4; ++k) v.push_back(f(0x00800000 + k));
    return v;
}

const char* name(Op op) {
    switch (op) {
        case Op::add: return "add";
        case Op::sub: return "sub";
        case Op::mul: return "mul";
        case Op::div: return "div";
    }
    return "";
}

void expectSameArithmetic(float a, float b) {
    for (Op op : {Op::add, Op::sub, Op::mul, Op::div}) {
        const uint32_t want = std::bit_cast<uint32_t>(hardware(op, a, b));
        const uint32_t got = std::bit_cast<uint32_t>(software(op, a, b));
        ASSERT_EQ(got, want) << name(op) << std::hex << " of 0x" << std::bit_cast<uint32_t>(a) << " and 0x"
                             << std::bit_cast<uint32_t>(b);
    }
    ASSERT_EQ(softwareCompare(a, b), hardwareCompare(a, b))
        << std::hex << "comparison of 0x" << std::bit_cast<uint32_t>(a) << " and 0x" << std::bit_cast<uint32_t>(b);
}

TEST(DenormalFlush, EdgeOperandsGiveTheHardwareBits) {
    const std::vector<float> operands = edgeOperands();
    for (float a : operands)
        for (float b : operands) expectSameArithmetic(a, b);
}

// Exact products from FLT_MIN - 2^-149 to FLT_MIN: mantissas m * n near 2^46 scaled to
// the binade below FLT_MIN, every rounding case of the step between the two thresholds.
TEST(DenormalFlush, ProductsJustBelowFlushThresholdGiveTheHardwareBits) {
    int roundedUp = 0;
    for (uint32_t m = 0x7FFFF0; m <= 0x800010; ++m) {
        for (uint32_t n = 0xFFFFF0; n <= 0xFFFFFF; ++n) {
            const float a = std::ldexp(static_cast<float>(m), -23 - 126);  // FLT_MIN-ish, may be denormal
            const float b = std::ldexp(static_cast<float>(n), -24);        // just below 1
            expectSameArithmetic(a, b);
            expectSameArithmetic(-a, b);
            if (std::bit_cast<uint32_t>(hardware(Op::mul, a, b)) == std::bit_cast<uint32_t>(FLT_MIN) &&
                static_cast<double>(a) * b < FLT_MIN)
                ++roundedUp;
        }
    }
    EXPECT_GT(roundedUp, 0);  // the cases that keep FLT_MIN are among them
}

TEST(DenormalFlush, RandomBitPatternsGiveTheHardwareBits) {
    std::mt19937 random(24);
    for (int i = 0; i < 2000000; ++i) {
        uint32_t x = random();
        uint32_t y = random();
        // Half of them with small exponents, where flushing happens.
        if (i & 1) {
            x &= 0x83FFFFFFu;
            y = (y & 0x87FFFFFFu) | 0x30000000u;
        }
        expectSameArithmetic(f(x), f(y));
        ASSERT_EQ(mireline_flush_fptosi_f32_i32(f(x)), hardwareTruncate(f(x))) << std::hex << x;
    }
}

TEST(DenormalFlush, ConversionsAndDoubleOperandsGiveTheHardwareResults) {
    for (float x : edgeOperands()) {
        EXPECT_EQ(mireline_flush_fptosi_f32_i32(x), hardwareTruncate(x)) << x;
        EXPECT_EQ(mireline_flush_fptosi_f32_i32(-x), hardwareTruncate(-x)) << -x;
    }
    for (uint64_t bits : {uint64_t{1}, uint64_t{0x000FFFFFFFFFFFFF}, uint64_t{0x8000000000000001},
                          uint64_t{0x0010000000000000}, uint64_t{0x3FF0000000000000}}) {
        const double x = std::bit_cast<double>(bits);
        EXPECT_EQ(std::bit_cast<uint64_t>(mireline_flush_operand_f64(x)), hardwareDoubleOperand(x)) << std::hex << bits;
        EXPECT_EQ(std::bit_cast<uint64_t>(mireline_flush_operand_f64(-x)), hardwareDoubleOperand(-x))
            << std::hex << bits;
    }
}

}  // namespace
