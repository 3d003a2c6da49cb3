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
// k - 6, k - 4, k - 2 and k, which SkewedCoeffs keeps as four neighbours (a row per
// parity).
//
// The sweep (SweepBlock). The stages' recurrence, about 15 cycles a sample, sets the
// pace; everything else runs in lanes across 4 (SSE2) or 8 (AVX2) samples, in groups
// of kGroup samples, in the recurrence's shadow. Iteration g does, between four
// stretches of stage steps:
//
//     group g      the stage steps, with its coefficients
//     group g + 1  the sines and cosines of the tangents, then K, A and G
//     group g + 2  the phases, the cutoff and prewarp targets, their smoothing
//
// so that two groups of each are kept, by the parity of g. The phase and the
// smoothers are serial recurrences: lanes take their usual course for granted (the
// same rounded step within a binade of the phase; a sticky step that lands on its
// target while the cutoff glides less than 0.1 % a sample) and check it, running
// the ticks for a vector where it fails.
//
// One text serves SSE2 (x86-64's baseline), AVX2 (inside functions that target it)
// and NEON (aarch64's baseline, 4 lanes as SSE2): 8-float vectors live only inside
// helpers inlined into the AVX2 functions, so the build turns off the warning that
// their passing convention differs without AVX.

#include "dsp/phaser_block.h"

#if defined(__x86_64__)
#  include <immintrin.h>
#elif defined(__aarch64__)
#  include <arm_neon.h>
#else
#  error "the block path knows x86-64 and aarch64 only"
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "dsp/fastmath_lanes.h"
#include "dsp/lfo.h"
#include "dsp/lp1.h"
#include "dsp/phaser_wavefront.h"
#include "dsp/smoother.h"

namespace {

// Samples per group: small, so that even a short block overlaps its iterations
// and each lane loop fits the reorder window beside the stage steps (32 and 64
// measured slower); whole 8-lane vectors, and quarters of an even number of steps.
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

// cv_fastmath_fraction of a phase plus its step, both in [0, 1): the sum lies
// in [0, 2), where the floor is 0 or 1.
[[gnu::always_inline]] inline float advance_phase(float phase, float increment) {
    const float t = phase + increment;
    return t >= 1.0f ? t - 1.0f : t;
}

// Fixed coefficients: only the phase and the stages move.
[[gnu::always_inline]] inline void run_fixed(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                             const float* in, float* out, int32_t n) {
    constexpr int32_t delay = Wavefront::kDelay;
    const CvF4 coef_a = cv_lanes_splat<CvF4>(c->lp1.coef_a);
    const CvF4 coef_g = cv_lanes_splat<CvF4>(c->lp1.coef_g);
    const CvF4 coef_k = cv_lanes_splat<CvF4>(c->lp1.coef_k);
    float phase = c->lfo_state.phase;
    const Wavefront start(s);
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
    wave.store(s);
    c->lfo_state.phase = phase;
    c->lfo.increment_smoothed = plan.increment_smoothed;
    c->lp1.cutoff = cv_phaser_limit_cutoff(c, c->center);
}

// first, then all lanes of v but the last.
[[gnu::always_inline]] inline CvF4 shifted_in(float first, CvF4 v) {
    CvF4 r = __builtin_shufflevector(v, v, 3, 0, 1, 2);
    r[0] = first;
    return r;
}
#if defined(__x86_64__)  // eight lanes: AVX2 only
[[gnu::always_inline]] inline CvF8 shifted_in(float first, CvF8 v) {
    CvF8 r = __builtin_shufflevector(v, v, 7, 0, 1, 2, 3, 4, 5, 6);
    r[0] = first;
    return r;
}
#endif

// Whether every lane of a comparison's result is set: on x86-64 from the lanes'
// sign bits, on aarch64 from their smallest; eight lanes as two halves and-ed,
// since the baseline has only the 4-lane instruction.
[[gnu::always_inline]] inline bool all_lanes(CvI4 m) {
#if defined(__x86_64__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) == 0xF;
#else
    return vminvq_u32(reinterpret_cast<uint32x4_t>(m)) != 0;
#endif
}
#if defined(__x86_64__)
[[gnu::always_inline]] inline bool all_lanes(CvI8 m) {
    return all_lanes(__builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7));
}
#endif

// A sweeping block, as pictured at the top. A lane loop's chain of dependent
// operations must stay short to hide behind the stage steps: longer ones (a
// whole tangent, targets with smoothing) measured slower.
template <class F>
struct SweepBlock {
    using I = typename CvLanes<F>::I;
    using Coeffs = GroupCoeffs<kGroup>;
    static constexpr int kLanes = CvLanes<F>::count;

    // The targets and smoothed values of one group.
    struct Targets {
        float cutoff[kGroup];
        float warp[kGroup];
        float cutoffs[kGroup + 1];  // smoothed; [0] the value before the group
        float warps[kGroup + 1];
    };

    PhaserCoeffs* record;
    float increment;
    int32_t samples;  // of the block
    int groups;
    // Recurrence states.
    float phase;
    float warp;
    float cutoff;
    const Wavefront start;  // the stages as the block found them
    Wavefront wave;
    // The tangent keeps the record's bits until the prewarp first moves in
    // this block: they are another sample rate's after a new rate without
    // reset. K, A and G always follow from the record's own fc, w and t,
    // but for a G that the pole limit held: the ticks keep it while neither
    // smoothed value moves.
    bool warp_moved = false;
    // The limit holds G only where the smoother can fall by more than
    // 2 w / (t fc') >= 0.62 % in a sample: never once primed with a
    // coefficient of 0.995 or more (from 39.8 kHz up). Below, the K and G of
    // the sample before the next coefficient lanes, and whether that G may
    // be held (the record's may).
    bool may_hold;
    float k_before;
    float g_before;
    bool g_before_held = true;

    float phases[kGroup] = {};
    // Two groups each, by the parity of the group's index.
    Targets targets[2];
    Coeffs coeffs[2];
    float sines[2][kGroup];  // of the tangent arguments
    float cosines[2][kGroup];
    float tans[kGroup];  // of the group whose coefficients came last

    SweepBlock(PhaserCoeffs* c, const PhaserState* s, float step, int32_t block_samples)
        : record(c), increment(step), samples(block_samples), groups((block_samples + kGroup - 1) / kGroup),
          start(s), wave(s) {
        phase = record->lfo_state.phase;
        warp = record->lp1.warp_smoothed;
        cutoff = record->lp1.cutoff_smoothed;
        may_hold = record->lp1.smoother.coeff < 0.995f;
        k_before = record->lp1.coef_k;
        g_before = record->lp1.coef_g;
        for (Coeffs& gc : coeffs) {
            gc.coef_a.template clear<F>();
            gc.coef_g.template clear<F>();
            gc.coef_k.template clear<F>();
        }
        // Lanes past the end of a short last group compute on these.
        for (Targets& t : targets) {
            for (int j = 0; j <= kGroup; ++j) {
                t.warps[j] = warp;
                t.cutoffs[j] = cutoff;
            }
        }
    }

    // Samples of group g >= 0 in the block: kGroup, fewer in the last, 0 past it.
    int samples_in(int group) const {
        return static_cast<int>(std::clamp<int32_t>(samples - group * kGroup, 0, kGroup));
    }

    // Whether the sticky step of each lane towards target lands on it,
    // given that the lane before did (lane 0: from state).
    [[gnu::always_inline]] I snaps(F target, float state) const {
        const SmootherCoeffs* smoother = &record->lp1.smoother;
        return cv_smoother_lands(smoother, cv_smoother_step(smoother, shifted_in(state, target), target), target);
    }

    // The phases of the next length samples: lanes take p + k d, d the
    // rounded step, for granted and check each against its step from the
    // lane before; a vector that crosses a binade, wraps or lands on a whole
    // turn steps serially.
    [[gnu::always_inline]] void advance(int length) {
        F lane;
        for (int i = 0; i < kLanes; ++i) {
            lane[i] = static_cast<float>(i + 1);
        }
        float p = phase;
        for (int j = 0; j < length; j += kLanes) {
            const float d = (p + increment) - p;
            const F guess = p + lane * d;
            const F step = shifted_in(p, guess) + increment;
            if (all_lanes((step == guess) & (step < 1.0f))) [[likely]] {
                cv_lanes_store(phases + j, guess);
                p = guess[kLanes - 1];
            } else {
                for (int i = 0; i < kLanes; ++i) {
                    p = advance_phase(p, increment);
                    phases[j + i] = p;
                }
            }
        }
        phase = phases[length - 1];
    }

    // The cutoff and prewarp targets of group g, from its phases.
    [[gnu::always_inline]] void compute_targets(int g, int length) {
        Targets& t = targets[g & 1];
        const float* p = phases;
        for (int j = 0; j < length; j += kLanes) {
            const F lfo = cv_fastmath_sin_turns_unit(cv_lanes_load<F>(p + j));
            const F target =
                cv_phaser_limit_cutoff(record, record->center * cv_fastmath_exp2_in_range(lfo * record->amount));
            cv_lanes_store(t.cutoff + j, target);
            cv_lanes_store(t.warp + j, cv_lp1_warp_of(&record->lp1, target));
        }
    }

    // cv_smoother_tick_sticky for each lane of target in turn, from *state,
    // into out: the same bits by a shorter chain. A step after one that
    // landed starts from the target before, a step the lanes take ahead; so
    // each step waits only for the step before it, not for its landing test.
    [[gnu::always_inline]] void tick_lanes(F target, float* state, float* out) const {
        const SmootherCoeffs* smoother = &record->lp1.smoother;
        const F from_target_before = cv_smoother_step(smoother, shifted_in(*state, target), target);
        float step = *state;  // the state, where the step before did not land
        bool landed = false;
        for (int i = 0; i < kLanes; ++i) {
            const float next = cv_smoother_step(smoother, step, target[i]);
            step = landed ? from_target_before[i] : next;
            landed = cv_smoother_lands(smoother, step, target[i]);
            out[i] = landed ? target[i] : step;
        }
        *state = out[kLanes - 1];
    }

    // The smoothed values of group g, its samples first to end - 1 (first a
    // multiple of the lanes); lanes past its length compute on, but leave no state.
    [[gnu::always_inline]] void smooth(int g, int length, int first, int end) {
        Targets& t = targets[g & 1];
        if (first >= length) {
            return;
        }
        if (first == 0) {
            t.warps[0] = warp;
            t.cutoffs[0] = cutoff;
        }
        for (int j = first; j < length && j < end; j += kLanes) {
            const F warp_target = cv_lanes_load<F>(t.warp + j);
            const F target = cv_lanes_load<F>(t.cutoff + j);
            if (all_lanes(snaps(warp_target, warp) & snaps(target, cutoff))) [[likely]] {
                cv_lanes_store(t.warps + j + 1, warp_target);
                cv_lanes_store(t.cutoffs + j + 1, target);
                warp = warp_target[kLanes - 1];
                cutoff = target[kLanes - 1];
            } else {
                tick_lanes(warp_target, &warp, t.warps + j + 1);
                tick_lanes(target, &cutoff, t.cutoffs + j + 1);
            }
        }
        if (end >= length) {
            warp = t.warps[length];
            cutoff = t.cutoffs[length];
        }
    }

    // Lanes from the first whose flag is set on.
    [[gnu::always_inline]] static I since_first(I flags, bool* any) {
        I lane;
        int first = kLanes;
        for (int i = 0; i < kLanes; ++i) {
            lane[i] = i;
            if (first == kLanes && flags[i] != 0) {
                first = i;
            }
        }
        *any = first < kLanes;
        return lane >= first;
    }

    // The sines and cosines of group g's tangent arguments.
    [[gnu::always_inline]] void compute_tan_parts(int g, int length) {
        const Targets& t = targets[g & 1];
        for (int j = 0; j < length; j += kLanes) {
            F sine;
            F cosine;
            cv_lanes_tan_parts(cv_lp1_tan_arg(&record->lp1, cv_lanes_load<F>(t.warps + j + 1)), &sine, &cosine);
            cv_lanes_store(sines[g & 1] + j, sine);
            cv_lanes_store(cosines[g & 1] + j, cosine);
        }
    }

    // cv_lp1_pole_limited_g on the lanes of G, with the K of each lane's
    // sample before; and where neither smoothed value moved, the ticks keep
    // the G before, which differs from q t only when held.
    [[gnu::always_inline]] void hold(F fc, F w, const float* fc_before, const float* w_before, F a, F k, F* g) {
        const F limited = cv_lp1_pole_limited_g(*g, a, fc, shifted_in(k_before, k));
        k_before = k[kLanes - 1];
        const I held = limited != *g;  // every lane a number (see plan_block)
        *g = limited;
        if (!g_before_held && all_lanes(~held)) {
            g_before = (*g)[kLanes - 1];
            return;
        }
        const I still = (fc == cv_lanes_load<F>(fc_before)) & (w == cv_lanes_load<F>(w_before));
        for (int i = 0; i < kLanes; ++i) {
            if (still[i] != 0) {
                (*g)[i] = g_before;
            } else {
                g_before_held = held[i] != 0;
            }
            g_before = (*g)[i];
        }
    }

    // K, A and G of group g, laid out for the wavefront.
    [[gnu::always_inline]] void compute_coeffs(int g, int length) {
        Coeffs& out = coeffs[g & 1];
        const Coeffs& before = coeffs[(g + 1) & 1];
        out.coef_a.follow(before.coef_a);
        out.coef_g.follow(before.coef_g);
        out.coef_k.follow(before.coef_k);
        if (may_hold) [[unlikely]] {
            coeff_lanes<true>(g, length, out);
        } else {
            coeff_lanes<false>(g, length, out);
        }
    }
    template <bool kHold>
    [[gnu::always_inline]] void coeff_lanes(int g, int length, Coeffs& out) {
        const Targets& t = targets[g & 1];
        for (int j = 0; j < length; j += kLanes) {
            const F w = cv_lanes_load<F>(t.warps + j + 1);
            const F fc = cv_lanes_load<F>(t.cutoffs + j + 1);
            F tan = cv_lanes_tan_of_parts(cv_lanes_load<F>(sines[g & 1] + j), cv_lanes_load<F>(cosines[g & 1] + j));
            if (!warp_moved) {
                const I moved =
                    since_first(cv_lanes_load<F>(t.warps + j) != cv_lanes_load<F>(t.warp + j), &warp_moved);
                tan = cv_lanes_select(moved, tan, cv_lanes_splat<F>(record->lp1.warp_tan));
            }
            cv_lanes_store(tans + j, tan);
            F a;
            F g_lanes;
            cv_lp1_coeffs_of(fc, w, tan, &a, &g_lanes);
            const F k = cv_fastmath_reciprocal(fc);
            if constexpr (kHold) {
                hold(fc, w, t.cutoffs + j, t.warps + j, a, k, &g_lanes);
            }
            out.coef_k.put(j, k);
            out.coef_a.put(j, a);
            out.coef_g.put(j, g_lanes);
        }
    }

    // Stage steps first to end - 1 of the group starting at block sample base,
    // those of its stage_samples samples; kFull: the group is whole and past the
    // block's first steps, so the count is fixed and even.
    template <bool kFull>
    [[gnu::always_inline]] void steps(Wavefront& front, int first, int end, int stage_samples, const Coeffs& gc,
                                      int32_t base, const float* in, float* out) const {
        constexpr int32_t delay = Wavefront::kDelay;
        int i = first;
        if constexpr (!kFull) {
            // The first steps of a block have lanes before its start.
            for (; i < end && i < stage_samples && base + i < delay; ++i) {
                front.step(base + i, in[base + i], gc.coef_a.lanes(i), gc.coef_g.lanes(i), gc.coef_k.lanes(i));
                front.hold_unstarted(base + i, start);
            }
        }
        // Pairs of steps, even then odd (a stretch starts even).
        for (; i + 1 < end && (kFull || i + 1 < stage_samples); i += 2) {
            const int32_t step_index = base + i;
            const int h = i >> 1;
            out[step_index - delay] = front.step<0>(in[step_index], gc.coef_a.even_lanes(h), gc.coef_g.even_lanes(h),
                                                    gc.coef_k.even_lanes(h)) +
                                      in[step_index - delay];
            out[step_index + 1 - delay] = front.step<1>(in[step_index + 1], gc.coef_a.odd_lanes(h),
                                                        gc.coef_g.odd_lanes(h), gc.coef_k.odd_lanes(h)) +
                                          in[step_index + 1 - delay];
        }
        if constexpr (!kFull) {
            for (; i < end && i < stage_samples; ++i) {
                const int32_t step_index = base + i;
                out[step_index - delay] = front.step(step_index, in[step_index], gc.coef_a.lanes(i),
                                                     gc.coef_g.lanes(i), gc.coef_k.lanes(i)) +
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
    [[gnu::always_inline]] void stretches(int g, Wavefront& front, int stage_samples, int coeff_samples,
                                          int target_samples, const Coeffs& gc, int32_t base, const float* in,
                                          float* out) {
        constexpr int kQuarter = kGroup / 4;
        if (target_samples > 0) {
            advance(target_samples);
            compute_targets(g + 2, target_samples);
        }
        if (coeff_samples > 0) {
            compute_tan_parts(g + 1, coeff_samples);
        }
        steps<kFull>(front, 0, kQuarter, stage_samples, gc, base, in, out);
        if (coeff_samples > 0) {
            compute_coeffs(g + 1, coeff_samples);
        }
        steps<kFull>(front, kQuarter, 2 * kQuarter, stage_samples, gc, base, in, out);
        if (target_samples > 0) {
            smooth(g + 2, target_samples, 0, kGroup / 2);
        }
        steps<kFull>(front, 2 * kQuarter, 3 * kQuarter, stage_samples, gc, base, in, out);
        if (target_samples > 0) {
            smooth(g + 2, target_samples, kGroup / 2, kGroup);
        }
        steps<kFull>(front, 3 * kQuarter, kGroup, stage_samples, gc, base, in, out);
    }

    // Iteration g, of whichever of its three groups exist.
    void iteration(int g, int stage_samples, int coeff_samples, int target_samples, const float* in, float* out) {
        const Coeffs& gc = coeffs[g & 1];
        const int32_t base = g * kGroup;
        // A local, which no store through out can touch, so it stays in
        // registers.
        Wavefront front = wave;
        if (stage_samples == kGroup && base >= Wavefront::kDelay) {
            stretches<true>(g, front, stage_samples, coeff_samples, target_samples, gc, base, in, out);
        } else if (stage_samples == kGroup && g == 0) {
            // A whole first group, with constants for where its first steps end.
            stretches<false>(0, front, kGroup, coeff_samples, target_samples, gc, 0, in, out);
        } else {
            stretches<false>(g, front, stage_samples, coeff_samples, target_samples, gc, base, in, out);
        }
        wave = front;
    }

    // The pipeline fills, before any stage steps: the targets of group 0,
    // then its coefficients and the targets of group 1. Whole groups get
    // their lengths as constants, so that the lane loops unroll.
    void fill(const float* in, float* out) {
        if (samples >= 2 * kGroup) {
            stretches<false>(-2, wave, 0, 0, kGroup, coeffs[0], -2 * kGroup, in, out);
            stretches<false>(-1, wave, 0, kGroup, kGroup, coeffs[1], -kGroup, in, out);
        } else {
            for (int g = -2; g < 0; ++g) {
                stretches<false>(g, wave, 0, g < -1 ? 0 : samples_in(0), samples_in(g + 2), coeffs[g & 1], g * kGroup, in,
                                 out);
            }
        }
    }

    // The steps after the last input sample; they continue the last group's
    // steps.
    void drain(const float* in, float* out) {
        const int32_t base = (groups - 1) * kGroup;
        const Coeffs& gc = coeffs[(groups - 1) & 1];
        wave.drain(
            samples, start,
            [&](int32_t k, int parity, CvF4* step_a, CvF4* step_g, CvF4* step_k) {
                const int half = static_cast<int>(k - base) >> 1;  // base is even
                *step_a = gc.coef_a.lanes(parity, half);
                *step_g = gc.coef_g.lanes(parity, half);
                *step_k = gc.coef_k.lanes(parity, half);
            },
            in, out);
    }

    void run(PhaserState* s, const float* in, float* out) {
        fill(in, out);
        int g = 0;
        iteration(g, samples_in(g), samples_in(g + 1), samples_in(g + 2), in, out);
        ++g;
        // The steady state: the stages past the block's first steps and every
        // group whole up to g + 2. The lengths are constants, so the lane
        // loops unroll, and the wavefront stays in registers throughout.
        const int steady_end = static_cast<int>(samples / kGroup) - 2;
        if (g < steady_end) {
            Wavefront front = wave;
            for (; g < steady_end; ++g) {
                stretches<true>(g, front, kGroup, kGroup, kGroup, coeffs[g & 1], g * kGroup, in, out);
            }
            wave = front;
        }
        for (; g < groups; ++g) {
            iteration(g, samples_in(g), samples_in(g + 1), samples_in(g + 2), in, out);
        }
        drain(in, out);
        const int last = samples_in(groups - 1) - 1;
        const Coeffs& gc = coeffs[(groups - 1) & 1];
        record->lfo_state.phase = phase;
        record->lp1.cutoff = targets[(groups - 1) & 1].cutoff[last];
        record->lp1.warp_smoothed = warp;
        record->lp1.cutoff_smoothed = cutoff;
        record->lp1.warp_tan = tans[last];
        record->lp1.coef_a = gc.coef_a.at(last);
        record->lp1.coef_g = gc.coef_g.at(last);
        record->lp1.coef_k = gc.coef_k.at(last);
        wave.store(s);
    }
};

// Flattened: every helper compiles inside, for the kernel's instruction set.
// The fixed path has no lanes of samples, but AVX's three-operand forms spare
// it the register copies that SSE2's two-operand ones need.
void run_fixed_baseline(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in, float* out,
                        int32_t n) {
    run_fixed(c, s, plan, in, out, n);
}

[[gnu::flatten]] void run_sweep_baseline(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in,
                                         float* out, int32_t n) {
    SweepBlock<CvF4> block(c, s, plan.increment, n);
    block.run(s, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::flatten]] void run_fixed_avx2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                                          const float* in, float* out, int32_t n) {
    run_fixed(c, s, plan, in, out, n);
}

[[gnu::target("avx2"), gnu::flatten]] void run_sweep_avx2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                                          const float* in, float* out, int32_t n) {
    SweepBlock<CvF8> block(c, s, plan.increment, n);
    block.run(s, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}
#endif

}  // namespace

void cv_phaser_run(PhaserCoeffs* c, PhaserState* s, const float* in, float* out, int32_t n) {
    cv_phaser_refresh(c);
    if (n <= 0) {
        return;
    }
    BlockPlan plan;
    if (!plan_block(c, &plan)) {
        for (int32_t i = 0; i < n; ++i) {
            out[i] = cv_phaser_tick(c, s, in[i]);
        }
        return;
    }
#if defined(__x86_64__)
    if (cv_phaser_simd_level() == cv_simd_avx2) {
        (plan.coeffs_fixed ? run_fixed_avx2 : run_sweep_avx2)(c, s, plan, in, out, n);
        return;
    }
#endif
    // SSE2 or NEON: 4-float vectors.
    (plan.coeffs_fixed ? run_fixed_baseline : run_sweep_baseline)(c, s, plan, in, out, n);
}
