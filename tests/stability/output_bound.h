// How far the phaser's output may rise above its input: the one bound that the stability
// sweep, the process fuzz target and the gain search of tests/dsp all check.
//
// With the coefficients frozen, each all-pass stage is (3 - g) / (1 + g) <= 3 in the sum of
// its impulse response's magnitudes (g the prewarped tangent), so the four stages and the
// dry path give at most 3^4 + 1 = 82 times the loudest input.
//
// A sweep breaks that premise: a stage keeps its memory u - y scaled by the cutoff, so a
// cutoff falling from fc' to fc hands it on with the pole (1 - t fc' / fc) / (1 + t) rather
// than (1 - t) / (1 + t). Near the tangent limit (t up to 318.35) this works two ways:
// - A fall by more than 2 / t of fc in a sample takes the pole below -1, and the memory
//   grows from sample to sample: 134 times the input at 8 kHz from a fuzz input, 142 from
//   the gain search. The all-pass coefficients hold G there (cv_lp1_pole_limited_g), so
//   no pole leaves the unit circle, whatever the automation.
// - A fall just slower than that keeps the pole just inside the circle all the way down
//   the octaves above 0.499 fs, and the memory builds up over them. This is the defined
//   behaviour of plain sweeps: 4 octaves around 20 kHz at 2.7 Hz and 8 kHz reach 92 times
//   a full-scale input of the right signs (74.5 for a square at fs / 2), no automation
//   needed. It grows with the octaves passed: below 8 kHz, where 320 kHz lies more of
//   them above the limit, it reached 11 400 times at 1 Hz, 2 500 at 100 Hz and 620 at
//   1 kHz, until the cutoff target was limited to 40 fs (cv_phaser_limit_cutoff), the 6.3
//   octaves of 8 kHz at any rate.
// Bounding each stage on its own and multiplying, the only proof at hand, gives thousands:
// it lets every stage's input be the worst one for that stage. Composing the stages'
// kernels by their magnitudes and taking the worst over every cutoff path, cell by cell of
// log cutoff, was checked by computer at 19 156 times from 1 Hz to 384 kHz, 76 times the
// worst found, and holds only while cutoff and prewarp glide within 0.1 % of each other,
// which their separate sticky snaps do not keep to (27 % apart at 48 kHz after a split and
// a slow ramp): no use as a bound. So the bound rests on the
// gain search, which picks the cutoff target of every sample anywhere in 1.25 Hz to
// 320 kHz (more than automation reaches) and the input that makes the output loudest for
// it, at sample rates from 1 Hz to 96 kHz. From four seeds of 300 times its rounds it
// finds 251 times the input at 10 Hz, where the smoother hardly holds the cutoff back, 227
// at 100 Hz, 142 at 1 kHz; with 30 times, 126 at 4 kHz, 123 at 8 kHz, 55 at 22.05 kHz,
// 30 at 44.1 kHz, 27 at 48 kHz, 15 at 96 kHz. 512 keeps 6 dB above the worst found, and
// still catches NaN, infinity and growth without end.
#pragma once

inline constexpr float kPhaserOutputBound = 512.0f;  // times the loudest input so far
