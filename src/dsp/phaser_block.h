#pragma once
// cv_phaser_run: the phaser over a block, with the output bits and the record
// fields that cv_phaser_run_per_sample leaves, computed by another route:
// the four all-pass stages as one vector of lanes, each stage two samples
// behind the one before, and everything that feeds their coefficients on 4
// (SSE2) or 8 (AVX2, where the CPU has it) samples at once, the same
// operations in the same order, never fused multiply-add; see
// phaser_block.cpp. Blocks whose settings or record lie outside the ranges
// that make this exact run tick by tick instead. No allocation: scratch is a
// few fixed-size arrays on the stack, whatever the block length.

#include <cstdint>

#include "dsp/phaser.h"
#include "dsp/simd_level.h"

// Reads each input sample before writing its output, so in and out may be
// the same buffer. n <= 0 still refreshes.
void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n);
