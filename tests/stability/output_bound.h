// How far the phaser's output may rise above its input: the one bound that the stability
// sweep and the process fuzz target both check.
//
// With the coefficients frozen, each all-pass stage is (3 - g) / (1 + g) <= 3 in the sum of
// its impulse response's magnitudes (g the prewarped tangent), so the four stages and the
// dry path give at most 3^4 + 1 = 82 times the loudest input. The sweep breaks that bound's
// premise: a stage keeps its slope scaled by the cutoff, and a new cutoff rescales that
// memory by old / new each sample. Above 0.499 fs the tangent is held at 318.35, so the
// memory decays by only 1 - 2 / 319.35 a sample, and a downward sweep through that region
// pumps it by up to the ratio of the cutoffs swept (320 kHz / 0.499 fs: 80 at 8 kHz). The
// worst found, over the settings grid of tests/stability and a search over rates, signals
// and settings, is 74.5 times the input: 8 kHz, a full-scale square at half the sample
// rate, 4 octaves around 20 kHz swept at 2.7 Hz. The bound keeps 4.7 dB above that, and
// far below it the output is still a phaser's: garbage would be NaN, infinity or growth
// without end, which this bound does catch.
#pragma once

inline constexpr float kPhaserOutputBound = 128.0f;  // times the loudest input so far
