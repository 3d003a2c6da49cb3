// Calls into a module through a function slot that takes arguments narrower than 32 bits
// (a TBool, an int16). Apple's arm64 code, and clang's code on x86-64, read such an
// argument as a 32-bit register that its caller extended from the declared type; AAPCS64
// does not ask for that and GCC for aarch64 leaves the upper bits as they happen to be.
// On aarch64 extendedCall passes each narrow argument converted to its declared type and
// then extended to 32 bits, which every convention accepts. On x86-64 the callers of both
// conventions extend already, and it calls the slot as declared: a call through another
// function type is undefined there with nothing to gain (clang's sanitizer reports it).
#pragma once

#include <cstdint>
#include <type_traits>

template <class T>
using ExtendedArgument = std::conditional_t<std::is_integral_v<T> && sizeof(T) < 4,
                                            std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>, T>;

template <class Result, class... Parameters, class... Arguments>
Result extendedCall(Result (*slot)(Parameters...), Arguments... arguments) {
    static_assert(sizeof...(Parameters) == sizeof...(Arguments));
#if defined(__aarch64__)
    using Extended = Result (*)(ExtendedArgument<Parameters>...);
    using AnyFunction = void (*)();  // the cast through which compilers accept another signature
    return reinterpret_cast<Extended>(reinterpret_cast<AnyFunction>(slot))(
        static_cast<ExtendedArgument<Parameters>>(static_cast<Parameters>(arguments))...);
#else
    return slot(static_cast<Parameters>(arguments)...);
#endif
}
