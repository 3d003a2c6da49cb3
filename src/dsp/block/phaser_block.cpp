// The block path: the bits of cv_phaser_run_per_sample, output and record, by
// another route. How it runs, top down:
//
// Which way. plan_block checks that the block lies where the route below is exact;
// if not, the block runs tick by tick. With amount 0 and the smoothed cutoff on center
// the coefficients stay fixed (run_fixed); otherwise they sweep (SweepBlock).
//
// The stages (Wavefront, phaser_wavefront.h). The four all-pass stages are the four
// lanes of one vector, stage s in lane 3 - s, and stage s works at step k on sample
// k - 2s:
//
//     step k            0   1   2   3   4   5   6   7   8  ...
//     stage 0, lane 3   x0  x1  x2  x3  x4  x5  x6  x7  x8
//     stage 1, lane 2   .   .   x0  x1  x2  x3  x4  x5  x6
//     stage 2, lane 1   .   .   .   .   x0  x1  x2  x3  x4
//     stage 3, lane 0   .   .   .   .   .   .   x0  x1  x2  -> output k - 6 (kDelay)
//
// Why two samples: stage s's input for sample k - 2s is what stage s - 1 made of it at
// step k - 2. The recurrence from one step to the next is then only each lane's own
// (out_prev, slope_prev), while the shuffle that moves the outputs one lane on and the
// all-pass output 2y - u have a whole step more, beside the next step (stage_out[0]
// and [1], by the parity of the step). With one sample's skew they would lie on the
// recurrence. A block's first and last kDelay steps have lanes outside it; they
// compute on numbers that reach no sample of the block, and their state is put back
// where a stage starts or ends.
//
// The coefficients. Each step needs A, G and K of each lane's own sample: samples
// k - 6, k - 4, k - 2 and k, which SkewedCoeffs (phaser_wavefront.h) keeps as four
// neighbours (a row per parity).
//
// The sweep (SweepBlock here, its coefficients from SweepCoeffs in
// phaser_sweep_coeffs.h). The stages' recurrence sets the pace; everything else
// runs in lanes across 4 (SSE2) or 8 (AVX2) samples, in groups of kGroup samples, in
// the recurrence's shadow. The iteration of a group does, between four stretches of
// stage steps:
//
//     the group           its stage steps, with its coefficients
//     the next group      the sines and cosines of its tangents, then K, A and G
//     the group after     its phases, its cutoff and prewarp targets, their smoothing
//
// so that two groups of each are kept, by the parity of the group's index. The phase
// and the smoothers are serial recurrences: lanes take their usual course for granted
// (the same rounded step within a binade of the phase; a sticky step that lands on its
// target while the cutoff glides less than 0.1 % a sample) and check it, running the
// ticks for a vector where it fails.
//
// One text serves SSE2 (x86-64's baseline), AVX2 (inside functions that target it)
// and NEON (aarch64's baseline, 4 lanes as SSE2): 8-float vectors live only inside
// helpers inlined into the AVX2 functions, so the build turns off the warning that
// their passing convention differs without AVX.

#include "dsp/block/phaser_block.h"

#include <algorithm>
#include <bit>

#include "dsp/block/fastmath_lanes.h"
#include "dsp/lfo.h"
#include "dsp/lp1.h"
#include "dsp/block/phaser_sweep_coeffs.h"
#include "dsp/block/phaser_wavefront.h"
#include "dsp/smoother.h"
#include "platform.h"

namespace {

// Samples per group: small, so that even a short block overlaps its iterations
// and each lane loop fits the reorder window beside the stage steps; whole 8-lane
// vectors, and quarters of an even number of steps.
constexpr int kGroup = 16;
static_assert(kGroup % 8 == 0 && (kGroup / 4) % 2 == 0);

// What every sample of a block shares, found before its first sample.
struct BlockPlan {
    float increment;           // the phase step of every sample, [0, 1)
    float increment_smoothed;  // the increment smoother's state after every sample
    bool coeffs_fixed;         // amount 0 and both smoothed values on their targets
};

// The ranges in which the block path gives the ticks' bits; NaN fails every
// test. The increment smoother must sit on its fixed point after one step,
// so every sample takes the same step, in [0, 1): the phase then stays in
// [0, 1) and wraps by one subtraction. Center, amount and the smoothed values
// must keep every cutoff and prewarp target, smoothed value, tangent argument
// and coefficient positive and finite (targets 0.0155 Hz to 2.7e8 Hz), where
// a sticky step towards a target equal to its state gives exactly that
// state: the smoothers may then step every sample, and whether a value moved
// follows from the values themselves.
bool plan_block(const PhaserCoeffs* c, BlockPlan* plan) {
    const LfoCoeffs& lfo = c->lfo;
    float first = lfo.increment_smoothed;
    cv_smoother_tick(&lfo.smoother, lfo.increment_target, &first);
    float second = first;
    cv_smoother_tick(&lfo.smoother, lfo.increment_target, &second);
    if (std::bit_cast<uint32_t>(second) != std::bit_cast<uint32_t>(first)) {
        return false;
    }
    const float increment = cv_lfo_limit_increment(&lfo, first);
    if (!(increment >= 0.0f && increment < 1.0f) ||
        !(std::bit_cast<uint32_t>(c->lfo_state.phase) < std::bit_cast<uint32_t>(1.0f))) {
        return false;
    }
    const Lp1Coeffs& lp1 = c->lp1;
    const auto positive = [](float x) { return x >= 1e-3f && x <= 1e9f; };
    if (!(c->center >= 4.0f && c->center <= 1048576.0f && cv_fastmath_abs(c->amount) <= 8.0f &&
          lp1.warp_follow == 1.0f && lp1.warp_freq >= 1.0f && lp1.warp_freq <= 65536.0f &&
          positive(lp1.cutoff_smoothed) && positive(lp1.warp_smoothed) && lp1.pi_div_fs > 0.0f &&
          lp1.pi_div_fs <= 1.0f && lp1.smoother.coeff >= 0.0f && lp1.smoother.coeff < 1.0f)) {
        return false;
    }
    Lp1Coeffs at_center = lp1;
    at_center.cutoff = cv_phaser_limit_cutoff(c, c->center);
    plan->increment = increment;
    plan->increment_smoothed = first;
    // An amount of 0 makes every cutoff target center * 2^(+-0), center itself
    // (or the limit).
    plan->coeffs_fixed = c->amount == 0.0f && lp1.cutoff_smoothed == at_center.cutoff &&
                         lp1.warp_smoothed == cv_lp1_warp_target(&at_center);
    return true;
}

// Fixed coefficients: only the phase and the stages move.
[[gnu::always_inline]] inline void run_fixed(PhaserCoeffs* c, PhaserState* state, const BlockPlan& plan,
                                             const float* in, float* out, int32_t n) {
    constexpr int32_t delay = Wavefront::kDelay;
    const CvF4 coef_a = cv_lanes_splat<CvF4>(c->lp1.coef_a);
    const CvF4 coef_g = cv_lanes_splat<CvF4>(c->lp1.coef_g);
    const CvF4 coef_k = cv_lanes_splat<CvF4>(c->lp1.coef_k);
    float phase = c->lfo_state.phase;
    const Wavefront start(state);
    Wavefront wave = start;
    int32_t j = 0;
    for (; j < delay && j < n; ++j) {
        phase = advance_phase(phase, plan.increment);
        wave.step(j, in[j], coef_a, coef_g, coef_k);
        wave.hold_unstarted(j, start);
    }
    for (; j + 1 < n; j += 2) {
        phase = advance_phase(advance_phase(phase, plan.increment), plan.increment);
        out[j - delay] = wave.step<0>(in[j], coef_a, coef_g, coef_k) + in[j - delay];
        out[j + 1 - delay] = wave.step<1>(in[j + 1], coef_a, coef_g, coef_k) + in[j + 1 - delay];
    }
    if (j < n) {
        phase = advance_phase(phase, plan.increment);
        out[j - delay] = wave.step(j, in[j], coef_a, coef_g, coef_k) + in[j - delay];
    }
    wave.drain(
        n, start,
        [&](int32_t, int, CvF4* step_a, CvF4* step_g, CvF4* step_k) {
            *step_a = coef_a;
            *step_g = coef_g;
            *step_k = coef_k;
        },
        in, out);
    wave.store(state);
    c->lfo_state.phase = phase;
    c->lfo.increment_smoothed = plan.increment_smoothed;
    c->lp1.cutoff = cv_phaser_limit_cutoff(c, c->center);
}

// A sweeping block, as pictured at the top: the stage steps, group by group, with
// the coefficient pipeline's lane loops between their stretches.
template <class F>
struct SweepBlock {
    using Coeffs = GroupCoeffs<kGroup>;

    SweepCoeffs<F, kGroup> coeffs;
    int32_t samples;  // of the block
    int groups;
    const Wavefront start;  // the stages as the block found them
    Wavefront wave;

    SweepBlock(PhaserCoeffs* c, const PhaserState* state, float increment, int32_t block_samples)
        : coeffs(c, increment),
          samples(block_samples),
          groups((block_samples + kGroup - 1) / kGroup),
          start(state),
          wave(state) {}

    // Samples of group >= 0 in the block: kGroup, fewer in the last, 0 past it.
    int samples_in(int group) const {
        return static_cast<int>(std::clamp<int32_t>(samples - group * kGroup, 0, kGroup));
    }

    // Stage steps first to end - 1 of the group starting at block sample base,
    // those of its stage_samples samples; kFull: the group is whole and past the
    // block's first steps, so the count is fixed and even.
    template <bool kFull>
    [[gnu::always_inline]] void steps(Wavefront& front, int first, int end, int stage_samples,
                                      const Coeffs& group_coeffs, int32_t base, const float* in, float* out) const {
        constexpr int32_t delay = Wavefront::kDelay;
        int j = first;
        if constexpr (!kFull) {
            // The first steps of a block have lanes before its start.
            for (; j < end && j < stage_samples && base + j < delay; ++j) {
                front.step(base + j, in[base + j], group_coeffs.coef_a.lanes(j), group_coeffs.coef_g.lanes(j),
                           group_coeffs.coef_k.lanes(j));
                front.hold_unstarted(base + j, start);
            }
        }
        // Pairs of steps, even then odd (a stretch starts even).
        for (; j + 1 < end && (kFull || j + 1 < stage_samples); j += 2) {
            const int32_t step_index = base + j;
            const int h = j >> 1;
            out[step_index - delay] =
                front.step<0>(in[step_index], group_coeffs.coef_a.even_lanes(h), group_coeffs.coef_g.even_lanes(h),
                              group_coeffs.coef_k.even_lanes(h)) +
                in[step_index - delay];
            out[step_index + 1 - delay] =
                front.step<1>(in[step_index + 1], group_coeffs.coef_a.odd_lanes(h), group_coeffs.coef_g.odd_lanes(h),
                              group_coeffs.coef_k.odd_lanes(h)) +
                in[step_index + 1 - delay];
        }
        if constexpr (!kFull) {
            for (; j < end && j < stage_samples; ++j) {
                const int32_t step_index = base + j;
                out[step_index - delay] = front.step(step_index, in[step_index], group_coeffs.coef_a.lanes(j),
                                                     group_coeffs.coef_g.lanes(j), group_coeffs.coef_k.lanes(j)) +
                                          in[step_index - delay];
            }
        }
    }

    // The four stretches of stage steps of an iteration, with the lane loops
    // between them. The phase's steps and the targets come first: they depend
    // on nothing the stages do, and the smoothing needs them. The smoothing
    // goes in two halves: in a glide it steps sample by sample, a chain of
    // dependent operations that the stage steps beside it hide only in
    // pieces short enough for the reorder window.
    template <bool kFull>
    [[gnu::always_inline]] void stretches(int group, Wavefront& front, int stage_samples, int coeff_samples,
                                          int target_samples, const Coeffs& group_coeffs, int32_t base, const float* in,
                                          float* out) {
        constexpr int kQuarter = kGroup / 4;
        if (target_samples > 0) {
            coeffs.compute_targets(group + 2, target_samples);
        }
        if (coeff_samples > 0) {
            coeffs.compute_tan_parts(group + 1, coeff_samples);
        }
        steps<kFull>(front, 0, kQuarter, stage_samples, group_coeffs, base, in, out);
        if (coeff_samples > 0) {
            coeffs.compute_coeffs(group + 1, coeff_samples);
        }
        steps<kFull>(front, kQuarter, 2 * kQuarter, stage_samples, group_coeffs, base, in, out);
        if (target_samples > 0) {
            coeffs.smooth(group + 2, target_samples, 0, kGroup / 2);
        }
        steps<kFull>(front, 2 * kQuarter, 3 * kQuarter, stage_samples, group_coeffs, base, in, out);
        if (target_samples > 0) {
            coeffs.smooth(group + 2, target_samples, kGroup / 2, kGroup);
        }
        steps<kFull>(front, 3 * kQuarter, kGroup, stage_samples, group_coeffs, base, in, out);
    }

    // The iteration whose stage steps are those of group, of whichever of its
    // three groups exist.
    void iteration(int group, int stage_samples, int coeff_samples, int target_samples, const float* in, float* out) {
        const Coeffs& group_coeffs = coeffs.of(group);
        const int32_t base = group * kGroup;
        // A local, which no store through out can touch, so it stays in
        // registers.
        Wavefront front = wave;
        if (stage_samples == kGroup && base >= Wavefront::kDelay) {
            stretches<true>(group, front, stage_samples, coeff_samples, target_samples, group_coeffs, base, in, out);
        } else if (stage_samples == kGroup && group == 0) {
            // A whole first group, with constants for where its first steps end.
            stretches<false>(0, front, kGroup, coeff_samples, target_samples, group_coeffs, 0, in, out);
        } else {
            stretches<false>(group, front, stage_samples, coeff_samples, target_samples, group_coeffs, base, in, out);
        }
        wave = front;
    }

    // The pipeline fills, before any stage steps: the targets of group 0,
    // then its coefficients and the targets of group 1. Whole groups get
    // their lengths as constants, so that the lane loops unroll.
    void fill(const float* in, float* out) {
        if (samples >= 2 * kGroup) {
            stretches<false>(-2, wave, 0, 0, kGroup, coeffs.of(-2), -2 * kGroup, in, out);
            stretches<false>(-1, wave, 0, kGroup, kGroup, coeffs.of(-1), -kGroup, in, out);
        } else {
            for (int group = -2; group < 0; ++group) {
                stretches<false>(group, wave, 0, group < -1 ? 0 : samples_in(0), samples_in(group + 2),
                                 coeffs.of(group), group * kGroup, in, out);
            }
        }
    }

    // The steps after the last input sample; they continue the last group's
    // steps.
    void drain(const float* in, float* out) {
        const int32_t base = (groups - 1) * kGroup;
        const Coeffs& group_coeffs = coeffs.of(groups - 1);
        wave.drain(
            samples, start,
            [&](int32_t step_index, int parity, CvF4* step_a, CvF4* step_g, CvF4* step_k) {
                const int half = static_cast<int>(step_index - base) >> 1;  // base is even
                *step_a = group_coeffs.coef_a.lanes(parity, half);
                *step_g = group_coeffs.coef_g.lanes(parity, half);
                *step_k = group_coeffs.coef_k.lanes(parity, half);
            },
            in, out);
    }

    void run(PhaserState* state, const float* in, float* out) {
        fill(in, out);
        int group = 0;
        iteration(group, samples_in(group), samples_in(group + 1), samples_in(group + 2), in, out);
        ++group;
        // The steady state: the stages past the block's first steps and every
        // group whole up to group + 2. The lengths are constants, so the lane
        // loops unroll, and the wavefront stays in registers throughout.
        const int steady_end = static_cast<int>(samples / kGroup) - 2;
        if (group < steady_end) {
            Wavefront front = wave;
            for (; group < steady_end; ++group) {
                stretches<true>(group, front, kGroup, kGroup, kGroup, coeffs.of(group), group * kGroup, in, out);
            }
            wave = front;
        }
        for (; group < groups; ++group) {
            iteration(group, samples_in(group), samples_in(group + 1), samples_in(group + 2), in, out);
        }
        drain(in, out);
        coeffs.store(groups - 1, samples_in(groups - 1) - 1);
        wave.store(state);
    }
};

// The kernels. Flattened: every helper compiles inside, for the kernel's
// instruction set. The fixed path has no lanes of samples, but AVX's
// three-operand forms spare it the register copies that SSE2's two-operand ones
// need. Each stays a function of its own, which bench/mca-block-loops finds by
// name.
//
// A sweep's block starts a page of the stack, wherever the host's stack stands, so
// that no page boundary falls inside its lane arrays, whose unaligned accesses would
// straddle two pages (bench's mireline_process_layout sweeps the stack's page offset).
// The price is up to a page of padding in the frame. The block is declared in the
// flattened kernel itself: built elsewhere and placed, it keeps GCC from inlining the
// fill. Where the compiler cannot realign a frame that large (platform.h), the block
// keeps the alignment the frame has, and only its speed may differ.
constexpr size_t kSweepBlockPage = 4096;
constexpr size_t kSweepBlockAlign = kLargeFrameAlignMax < kSweepBlockPage ? kLargeFrameAlignMax : kSweepBlockPage;
static_assert(sizeof(SweepBlock<CvF4>) <= kSweepBlockPage);
[[gnu::noinline]] void run_fixed_baseline(PhaserCoeffs* c, PhaserState* state, const BlockPlan& plan, const float* in,
                                          float* out, int32_t n) {
    run_fixed(c, state, plan, in, out, n);
}

[[gnu::noinline, gnu::flatten]] void run_sweep_baseline(PhaserCoeffs* c, PhaserState* state, const BlockPlan& plan,
                                                        const float* in, float* out, int32_t n) {
    alignas(kSweepBlockAlign) SweepBlock<CvF4> block(c, state, plan.increment, n);
    block.run(state, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

#if defined(__x86_64__)
static_assert(sizeof(SweepBlock<CvF8>) <= kSweepBlockPage);

[[gnu::noinline, gnu::target("avx2"), gnu::flatten]] void run_fixed_avx2(PhaserCoeffs* c, PhaserState* state,
                                                                         const BlockPlan& plan, const float* in,
                                                                         float* out, int32_t n) {
    run_fixed(c, state, plan, in, out, n);
}

[[gnu::noinline, gnu::target("avx2"), gnu::flatten]] void run_sweep_avx2(PhaserCoeffs* c, PhaserState* state,
                                                                         const BlockPlan& plan, const float* in,
                                                                         float* out, int32_t n) {
    alignas(kSweepBlockAlign) SweepBlock<CvF8> block(c, state, plan.increment, n);
    block.run(state, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}
#endif

}  // namespace

void cv_phaser_run(PhaserCoeffs* c, PhaserState* state, const float* in, float* out, int32_t n) {
    cv_phaser_refresh(c);
    if (n <= 0) {
        return;
    }
    BlockPlan plan;
    if (!plan_block(c, &plan)) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = cv_phaser_tick(c, state, in[i]);
        }
        return;
    }
#if defined(__x86_64__)
    if (cv_phaser_simd_level() == cv_simd_avx2) {
        if (plan.coeffs_fixed) {
            run_fixed_avx2(c, state, plan, in, out, n);
        } else {
            run_sweep_avx2(c, state, plan, in, out, n);
        }
        return;
    }
#endif
    // SSE2 or NEON: 4-float vectors.
    if (plan.coeffs_fixed) {
        run_fixed_baseline(c, state, plan, in, out, n);
    } else {
        run_sweep_baseline(c, state, plan, in, out, n);
    }
}
