#pragma once
// cv_phaser_run: the phaser over a block, with the output bits and the record
// fields that cv_phaser_run_per_sample leaves, by another route (pictured in
// phaser_block.cpp), the same operations in the same order, never fused
// multiply-add. No allocation: scratch is a few fixed-size arrays on the stack,
// whatever the block length.

#include <cstdint>

#include "dsp/phaser.h"
#include "dsp/simd_level.h"

// What a sweeping block computes at its end for the block after it, in the
// shadow of its last stage steps: the first group's coefficients and the
// second's targets, which would otherwise be a chain at the next block's start
// that nothing overlaps. Outside the defined record: it is used only where the
// record is bit for bit the one it was computed from (after), so that a
// change between the blocks, by whatever route, makes the next block compute
// them itself. The words are the block path's own layout.
struct PhaserLookahead {
    PhaserCoeffs after;  // the record as the block that computed it left it
    uint32_t valid;      // 0: nothing computed ahead
    float words[176];
};

// Reads each input sample before writing its output, so in and out may be
// the same buffer. n <= 0 still refreshes. ahead, when not null, is used if it
// fits this block and refilled for the next (cleared where there is nothing
// to compute ahead).
void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n,
                   PhaserLookahead* ahead);
