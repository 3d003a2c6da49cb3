// How far the phaser's output may rise above its input: the one bound that the stability
// sweep, the process fuzz target and the gain search of tests/dsp all check.
//
// With the coefficients frozen, each all-pass stage is (3 - g) / (1 + g) <= 3 in the sum of
// its impulse response's magnitudes (g the prewarped tangent), so the four stages and the
// dry path give at most 3^4 + 1 = 82 times the loudest input.
//
// A sweep breaks that premise: a stage keeps its memory u - y scaled by the cutoff, so a
// cutoff falling from fc' to fc hands it on with the pole (1 - t fc' / fc) / (1 + t) rather
// than (1 - t) / (1 + t). Near the tangent limit (t up to 318.35) a fast fall would take
// that pole below -1 and multiply the memory up, stage after stage: 134 times the input at
// 8 kHz from a fuzz input, and more with longer searches. The all-pass coefficients hold G
// where that would happen (cv_lp1_pole_limited_g), so no pole leaves the unit circle and
// nothing grows from sample to sample, whatever the automation. What remains is a memory
// that decays slowly while the cutoff falls through the tangent limit (a pole down to
// -0.998 at 44.1 kHz, held at -1 below 31.8 kHz, for the few hundred samples the 5 ms
// smoother takes), which lets the chain's response sum to several times its frozen value.
// Bounding each stage on its own and multiplying, the only proof at hand, gives thousands:
// it lets every stage's input be the worst one for that stage. So the bound rests on the
// directed search, which picks the cutoff target of every sample anywhere in 1.25 Hz to
// 320 kHz (more than automation reaches) and the input that makes the output loudest for
// it. With 100 times its rounds it finds 36 times the input at 22.05 kHz, 25 at 44.1 kHz,
// 24 at 48 kHz, 14 at 96 kHz and 6 at 8 kHz; without the held G its default rounds already
// find 142 at 8 kHz and 50 at 22.05 kHz. 128 keeps 11 dB above the worst found, and still
// catches NaN, infinity and growth without end.
#pragma once

inline constexpr float kPhaserOutputBound = 128.0f;  // times the loudest input so far
