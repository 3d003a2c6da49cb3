// Where flushing under the guard of every process and run call (DenormalGuard) differs
// between the architectures: x86-64's flush-to-zero decides tininess after rounding,
// aarch64's FZ before. A product whose exact value lies just below the smallest normal
// but rounds up to it stays FLT_MIN on x86-64 and becomes 0 on aarch64; everything else
// at the edge flushes alike. Sums never round up to FLT_MIN: a sum of floats below it is
// exact. Under qemu-user the aarch64 case checks qemu's emulation of FZ.
#include <gtest/gtest.h>

#include "dsp_test_util.h"
#include "platform.h"

namespace {

enum class Op { product, sum };

struct EdgeCase {
    const char* name;
    Op op;
    uint32_t x;
    uint32_t y;
    double exact;        // the exact result, which double holds
    uint32_t on_x86_64;  // the result under the guard
    uint32_t on_aarch64;
};

constexpr uint32_t kFltMin = 0x00800000u;
const EdgeCase kEdges[] = {
    // (1 + 2^-23) 2^-63 * (2 - 2^-22) 2^-64 = FLT_MIN (1 - 2^-46): tiny before rounding,
    // FLT_MIN after.
    {"product rounding up to FLT_MIN", Op::product, 0x20000001u, 0x1FFFFFFEu, 0x1p-126 * (1.0 - 0x1p-46), kFltMin, 0u},
    // (2 - 2^-23) 2^-64 * 2^-63 = FLT_MIN (1 - 2^-24): tiny however rounded.
    {"product just below FLT_MIN", Op::product, 0x1FFFFFFFu, 0x20000000u, 0x1p-126 * (1.0 - 0x1p-24), 0u, 0u},
    {"product exactly FLT_MIN", Op::product, 0x20000000u, 0x20000000u, 0x1p-126, kFltMin, kFltMin},
    {"denormal input", Op::product, 0x00400000u, 0x4E800000u, 0x1p-97, 0u, 0u},
    {"sum of an exact denormal", Op::sum, 0x00C00000u, 0x80800000u, 0x1p-127, 0u, 0u},
    {"sum exactly FLT_MIN", Op::sum, 0x01000000u, 0x80800000u, 0x1p-126, kFltMin, kFltMin},
};

TEST(FlushEdge, ResultsJustBelowTheSmallestNormal) {
    for (const EdgeCase& c : kEdges) {
        SCOPED_TRACE(c.name);
        // Volatile: the compiler folds constants in the default mode, not the guard's.
        volatile float x = floatOf(c.x);
        volatile float y = floatOf(c.y);
        const double exact = c.op == Op::product ? static_cast<double>(x) * y : static_cast<double>(x) + y;
        ASSERT_EQ(exact, c.exact);
        float result;
        {
            const DenormalGuard guard;
            result = c.op == Op::product ? x * y : x + y;
        }
#if defined(__x86_64__)
        EXPECT_EQ(bitsOf(result), Bits{c.on_x86_64});
#else
        EXPECT_EQ(bitsOf(result), Bits{c.on_aarch64});
#endif
    }
}

}  // namespace
