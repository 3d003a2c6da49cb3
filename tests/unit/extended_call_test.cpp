#include "extended_call.h"

#include <gtest/gtest.h>

#if defined(__aarch64__)
namespace {

// What a callee that reads whole 32-bit registers (Apple's arm64 code) receives.
struct Seen {
    uint32_t flag;
    int32_t number;
};
Seen seen;

int32_t wholeRegisters(uint32_t flag, int32_t number) {
    seen = {flag, number};
    return 7;
}

}  // namespace

// Each narrow argument arrives as its declared type would hold it, extended to 32 bits:
// zero-extended when unsigned, sign-extended when signed; wider ones as they are. (On
// x86-64 the slot is called as declared, and what arrives is the compiler's own doing.)
TEST(ExtendedCall, ExtendsArgumentsNarrowerThan32BitsFromTheirDeclaredType) {
    using NarrowSlot = int32_t (*)(uint8_t, int16_t);
    using AnyFunction = void (*)();
    const auto slot = reinterpret_cast<NarrowSlot>(reinterpret_cast<AnyFunction>(&wholeRegisters));
    const struct {
        int flag, number;
        uint32_t flagSeen;
        int32_t numberSeen;
    } cases[] = {{1, 1, 1, 1}, {0x1ff, -1, 0xff, -1}, {0x100, 0x8000, 0, -32768}, {0x80, 0x7fff, 0x80, 32767}};
    for (const auto& c : cases) {
        EXPECT_EQ(extendedCall(slot, c.flag, c.number), 7);
        EXPECT_EQ(seen.flag, c.flagSeen) << c.flag;
        EXPECT_EQ(seen.number, c.numberSeen) << c.number;
    }
}
#endif

TEST(ExtendedCall, PassesWiderArgumentsUnchanged) {
    static_assert(std::is_same_v<ExtendedArgument<int64_t>, int64_t>);
    static_assert(std::is_same_v<ExtendedArgument<uint32_t>, uint32_t>);
    static_assert(std::is_same_v<ExtendedArgument<float>, float>);
    static_assert(std::is_same_v<ExtendedArgument<bool>, uint32_t>);
    static_assert(std::is_same_v<ExtendedArgument<char16_t>, uint32_t>);
    SUCCEED();
}
