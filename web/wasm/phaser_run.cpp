// cv_phaser_run for WebAssembly: the block path is written for x86 vectors, and its
// bits are those of the per-sample path, which runs here unchanged.
#include "dsp/phaser_block.h"

void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n) {
    cv_phaser_run_per_sample(c, s, in, out, n);
}
