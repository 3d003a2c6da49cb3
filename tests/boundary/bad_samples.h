// One bad input sample (NaN, an infinity, a value that overflows the stages) in a stream of
// blocks, as the VST 3 and the LV2 module both get it: the block that holds it may come
// out non-finite; every later block must be finite and equal what a fresh instance gives
// for silence up to the end of that block and the same input after it. Silence leaves a
// fresh instance's stages at zero while its LFO and smoothed cutoff move on as the damaged
// one's do, which is exactly the state the damaged instance starts its next block from.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

inline constexpr size_t kBadSampleBlock = 512;
inline constexpr size_t kBadSampleStream = 8 * kBadSampleBlock;

// A fresh instance's output for input, run in blocks of kBadSampleBlock samples.
using RenderFresh = std::function<std::vector<float>(const std::vector<float>& input)>;

// Every case of the table through render, one SCOPED_TRACE each.
void expectRecoveryFromEveryBadSample(const RenderFresh& render);
