// How far the phaser's output may rise above its input: the one bound that the stability
// sweep, the process fuzz target and the gain search (tests/dsp/gain_search_test.cpp) check.
//
// With the coefficients frozen, each all-pass stage is (3 - g) / (1 + g) <= 3 in the sum of
// its impulse response's magnitudes (g the prewarped tangent), so the four stages and the
// dry path give at most 3^4 + 1 = 82 times the loudest input.
//
// A sweep breaks that premise: a stage keeps its memory u - y scaled by the cutoff, so a
// cutoff falling from fc' to fc hands it on with the pole (1 - t fc' / fc) / (1 + t) rather
// than (1 - t) / (1 + t). Near the tangent limit (t up to 318.35) a fast fall would take
// that pole below -1 and multiply the memory up, stage after stage: 134 times the input at
// 8 kHz, from a fuzz input, and more with longer searches. The all-pass coefficients hold
// G where that would happen (cv_lp1_pole_limited_g), so no pole leaves the unit circle:
// nothing grows from sample to sample any more, for any automation. What remains is a
// memory that decays slowly while the cutoff falls through the tangent limit (a pole
// down to -0.998 at 44.1 kHz, held at -1 below 31.8 kHz, for the few hundred samples the 5 ms
// smoother takes): the sum of the chain's response magnitudes then reaches past the frozen
// case's. Bounding each stage by itself and multiplying, the only proof at hand, gives
// thousands, since it lets every stage's input be the worst for that stage. The bound
// rests on the directed search instead, which picks the cutoff target of every sample
// anywhere in 1.25 Hz to 320 kHz (more than automation reaches) and the input that makes
// the output loudest for it: the worst it finds is 32 times the input (22.05 kHz), 24
// (44.1 kHz), 22 (48 kHz), 12 (96 kHz) and 6 (8 kHz), the same with 100 times the
// search's rounds; without the held G it found 92 at 8 kHz. 128 keeps 12 dB above the
// worst found, and still catches NaN, infinity and growth without end.
#pragma once

inline constexpr float kPhaserOutputBound = 128.0f;  // times the loudest input so far
