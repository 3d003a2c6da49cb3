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

// Instruction sets of the block path's multi-sample arithmetic.
enum CvSimdLevel : int32_t {
    cv_simd_detect = 0,  // only to cv_phaser_force_simd_level: the best the CPU has
    cv_simd_sse2 = 1,
    cv_simd_avx2 = 2,
};

// Reads each input sample before writing its output, so in and out may be
// the same buffer. n <= 0 still refreshes.
void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n);

// The level cv_phaser_run uses now.
CvSimdLevel cv_phaser_simd_level();
bool cv_phaser_simd_supported(CvSimdLevel level);
// For tests and benchmarks: every later run in the process uses level, which
// must be supported (false, and nothing changes, when it is not).
bool cv_phaser_force_simd_level(CvSimdLevel level);
