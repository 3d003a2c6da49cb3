#pragma once
// cv_phaser_run: the phaser over a block, with the output bits and the record
// fields that cv_phaser_run_per_sample leaves, by another route (pictured in
// phaser_block.cpp), the same operations in the same order, never fused
// multiply-add. No allocation: scratch is a few fixed-size arrays on the stack,
// whatever the block length.

#include <cstdint>

#include "dsp/phaser.h"
#include "dsp/block/simd_level.h"

// Reads each input sample before writing its output, so in and out may be
// the same buffer. n <= 0 still refreshes.
void cv_phaser_run(PhaserCoeffs* c, PhaserState* state, const float* in, float* out, int32_t n);
