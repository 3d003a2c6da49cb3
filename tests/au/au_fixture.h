// The fixture of the Audio Unit tests: the component loaded once through the Mach-O
// loader, instances opened per test, and after each test the stand-ins' accounts
// checked: every CoreFoundation object the component handed out or kept is released,
// nothing twice, and every AudioToolbox call named a unit of this host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "au_session.h"
#include "au_unit.h"
#include "cf_standin.h"

class AuTest : public ::testing::Test {
protected:
    static std::shared_ptr<AuComponent> component();

    void SetUp() override;
    void TearDown() override;

    // A new instance, kept until the test ends; fails the test when it does not open.
    AuUnit& open();
    // A new instance set up to render mono at rate with the callback input (au_session.h).
    AuSession& session(double sampleRate = 44100.0, uint32_t maxFrames = 4096);
    // Closes every instance now, so that the accounts can be checked inside the test.
    void closeAll();

private:
    std::vector<std::unique_ptr<AuUnit>> units_;
    std::vector<std::unique_ptr<AuSession>> sessions_;
};

// Deterministic test input: a sine under noise, within [-1, 1].
std::vector<float> testSignal(size_t frames, uint32_t seed = 1);
// Samples compared as bits, the first difference named.
::testing::AssertionResult sameBits(const std::vector<float>& expected, const std::vector<float>& actual);
