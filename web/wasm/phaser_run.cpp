// cv_phaser_run for WebAssembly: the block path works in x86-64's and aarch64's vectors,
// which this build has none of; its bits are those of the per-sample path, which runs
// here unchanged.
#include "dsp/block/phaser_block.h"

void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n) {
    cv_phaser_run_per_sample(c, s, in, out, n);
}
