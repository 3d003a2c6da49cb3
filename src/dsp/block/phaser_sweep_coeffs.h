#pragma once
// The coefficients of a sweeping block (see phaser_block.cpp for the picture): the
// phases, the cutoff and prewarp targets, their smoothing, the sines and cosines of the
// tangents, then K, A and G laid out for the wavefront (phaser_wavefront.h), in lanes
// across 4 or 8 samples and with the ticks' bits. No sample passes through here.
// Included only by phaser_block.cpp, where 8-float vectors never cross a call.

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#else
#error "the block path knows x86-64 and aarch64 only"
#endif

#include "dsp/block/fastmath_lanes.h"
#include "dsp/lp1.h"
#include "dsp/phaser.h"
#include "dsp/block/phaser_wavefront.h"
#include "dsp/smoother.h"

// cv_fastmath_fraction of a phase plus its step, both in [0, 1): the sum lies
// in [0, 2), where the floor is 0 or 1.
[[gnu::always_inline]] inline float advance_phase(float phase, float increment) {
    const float sum = phase + increment;
    return sum >= 1.0f ? sum - 1.0f : sum;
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

// The coefficient pipeline, a group of kGroup samples at a time, in the order the
// samples come: for each group compute_targets (the phases with them), smooth,
// compute_tan_parts and compute_coeffs, whose lanes the stage steps read through
// of(group). Each keeps two groups, by the parity of the group's index, so that the
// driver can run one group's coefficients beside the next group's targets. A lane
// loop's chain of dependent operations must stay short to hide behind the stage
// steps: hence the smoothing apart from the targets and the tangent in two halves.
template <class F, int kGroup>
struct SweepCoeffs {
    using I = typename CvLanes<F>::I;
    using Coeffs = GroupCoeffs<kGroup>;
    static constexpr int kLanes = CvLanes<F>::count;
    static_assert(kGroup % kLanes == 0);

    // The targets and smoothed values of one group.
    struct Targets {
        float cutoff_target[kGroup];
        float warp_target[kGroup];
        float cutoff_smoothed[kGroup + 1];  // [0] the value before the group
        float warp_smoothed[kGroup + 1];
    };

    SweepCoeffs(PhaserCoeffs* c, float phase_increment) : record(c), increment(phase_increment) {
        phase = record->lfo_state.phase;
        warp_smoothed = record->lp1.warp_smoothed;
        cutoff_smoothed = record->lp1.cutoff_smoothed;
        may_hold = record->lp1.smoother.coeff < 0.995f;
        coef_k_before = record->lp1.coef_k;
        coef_g_before = record->lp1.coef_g;
        for (Coeffs& group_coeffs : coeffs) {
            group_coeffs.coef_a.template clear<F>();
            group_coeffs.coef_g.template clear<F>();
            group_coeffs.coef_k.template clear<F>();
        }
        // Lanes past the end of a short last group compute on these.
        for (Targets& group_targets : targets) {
            for (int j = 0; j <= kGroup; ++j) {
                group_targets.warp_smoothed[j] = warp_smoothed;
                group_targets.cutoff_smoothed[j] = cutoff_smoothed;
            }
        }
    }

    // K, A and G of the group, as compute_coeffs left them.
    [[gnu::always_inline]] const Coeffs& of(int group) const { return coeffs[group & 1]; }

    // The phases of the group's length samples, then its cutoff and prewarp
    // targets.
    [[gnu::always_inline]] void compute_targets(int group, int length) {
        advance(length);
        Targets& group_targets = targets[group & 1];
        for (int j = 0; j < length; j += kLanes) {
            const F lfo = cv_fastmath_sin_turns_unit(cv_lanes_load<F>(phases + j));
            const F cutoff_target =
                cv_phaser_limit_cutoff(record, record->center * cv_fastmath_exp2_in_range(lfo * record->amount));
            cv_lanes_store(group_targets.cutoff_target + j, cutoff_target);
            cv_lanes_store(group_targets.warp_target + j, cv_lp1_warp_of(&record->lp1, cutoff_target));
        }
    }

    // The smoothed values of the group, its samples first to end - 1 (first a
    // multiple of the lanes); lanes past its length compute on, but leave no state.
    [[gnu::always_inline]] void smooth(int group, int length, int first, int end) {
        Targets& group_targets = targets[group & 1];
        if (first >= length) {
            return;
        }
        if (first == 0) {
            group_targets.warp_smoothed[0] = warp_smoothed;
            group_targets.cutoff_smoothed[0] = cutoff_smoothed;
        }
        for (int j = first; j < length && j < end; j += kLanes) {
            const F warp_target = cv_lanes_load<F>(group_targets.warp_target + j);
            const F cutoff_target = cv_lanes_load<F>(group_targets.cutoff_target + j);
            if (all_lanes(snaps(warp_target, warp_smoothed) & snaps(cutoff_target, cutoff_smoothed))) [[likely]] {
                cv_lanes_store(group_targets.warp_smoothed + j + 1, warp_target);
                cv_lanes_store(group_targets.cutoff_smoothed + j + 1, cutoff_target);
                warp_smoothed = warp_target[kLanes - 1];
                cutoff_smoothed = cutoff_target[kLanes - 1];
            } else {
                tick_lanes(warp_target, &warp_smoothed, group_targets.warp_smoothed + j + 1);
                tick_lanes(cutoff_target, &cutoff_smoothed, group_targets.cutoff_smoothed + j + 1);
            }
        }
        if (end >= length) {
            warp_smoothed = group_targets.warp_smoothed[length];
            cutoff_smoothed = group_targets.cutoff_smoothed[length];
        }
    }

    // The sines and cosines of the group's tangent arguments.
    [[gnu::always_inline]] void compute_tan_parts(int group, int length) {
        const Targets& group_targets = targets[group & 1];
        for (int j = 0; j < length; j += kLanes) {
            F sine;
            F cosine;
            cv_lanes_tan_parts(cv_lp1_tan_arg(&record->lp1, cv_lanes_load<F>(group_targets.warp_smoothed + j + 1)),
                               &sine, &cosine);
            cv_lanes_store(tan_sines[group & 1] + j, sine);
            cv_lanes_store(tan_cosines[group & 1] + j, cosine);
        }
    }

    // K, A and G of the group, laid out for the wavefront.
    [[gnu::always_inline]] void compute_coeffs(int group, int length) {
        Coeffs& group_coeffs = coeffs[group & 1];
        const Coeffs& before = coeffs[(group + 1) & 1];
        group_coeffs.coef_a.follow(before.coef_a);
        group_coeffs.coef_g.follow(before.coef_g);
        group_coeffs.coef_k.follow(before.coef_k);
        if (may_hold) [[unlikely]] {
            coeff_lanes<true>(group, length, group_coeffs);
        } else {
            coeff_lanes<false>(group, length, group_coeffs);
        }
    }

    // The record as the ticks leave it after the block's last sample, last of
    // group last_group.
    void store(int last_group, int last) const {
        const Coeffs& group_coeffs = of(last_group);
        record->lfo_state.phase = phase;
        record->lp1.cutoff = targets[last_group & 1].cutoff_target[last];
        record->lp1.warp_smoothed = warp_smoothed;
        record->lp1.cutoff_smoothed = cutoff_smoothed;
        record->lp1.warp_tan = tans[last];
        record->lp1.coef_a = group_coeffs.coef_a.at(last);
        record->lp1.coef_g = group_coeffs.coef_g.at(last);
        record->lp1.coef_k = group_coeffs.coef_k.at(last);
    }

private:
    PhaserCoeffs* record;
    float increment;
    // Recurrence states.
    float phase;
    float warp_smoothed;
    float cutoff_smoothed;
    // The tangent keeps the record's bits until the prewarp first moves in
    // this block: they are another sample rate's after a new rate without
    // reset. K, A and G always follow from the record's own fc, w and tangent,
    // but for a G that the pole limit held: the ticks keep it while neither
    // smoothed value moves.
    bool warp_moved = false;
    // The limit holds G only where the smoother can fall by more than
    // 2 w / (tan fc') >= 0.62 % in a sample: never once primed with a
    // coefficient of 0.995 or more (from 39.8 kHz up). Below, the K and G of
    // the sample before the next coefficient lanes, and whether that G may
    // be held (the record's may).
    bool may_hold;
    float coef_k_before;
    float coef_g_before;
    bool coef_g_before_held = true;

    // On a 16-byte boundary, and so every array after it that follows whole
    // vectors: SSE2 folds a load into the operation that uses it only from an
    // address known to be aligned.
    alignas(16) float phases[kGroup] = {};
    Targets targets[2];
    Coeffs coeffs[2];
    float tan_sines[2][kGroup];  // of the tangent arguments
    float tan_cosines[2][kGroup];
    float tans[kGroup];  // of the group whose coefficients came last

    // The phases of the next length samples: lane i takes p + (i + 1) d, d the
    // rounded step, for granted and checks it against its step from the lane
    // before; a vector that crosses a binade, wraps or lands on a whole turn
    // steps serially.
    [[gnu::always_inline]] void advance(int length) {
        F lane;
        for (int i = 0; i < kLanes; ++i) {
            lane[i] = static_cast<float>(i + 1);
        }
        float p = phase;
        for (int j = 0; j < length; j += kLanes) {
            const float d = (p + increment) - p;
            const F guess = p + lane * d;
            const F stepped = shifted_in(p, guess) + increment;
            if (all_lanes((stepped == guess) & (stepped < 1.0f))) [[likely]] {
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

    // Whether the sticky step of each lane towards target lands on it,
    // given that the lane before did (lane 0: from state).
    [[gnu::always_inline]] I snaps(F target, float state) const {
        const SmootherCoeffs* smoother = &record->lp1.smoother;
        return cv_smoother_lands(smoother, cv_smoother_step(smoother, shifted_in(state, target), target), target);
    }

    // cv_smoother_tick_sticky for each lane of target in turn, from *state,
    // into smoothed: the same bits by a shorter chain. A step after one that
    // landed starts from the target before, a step the lanes take ahead; so
    // each step waits only for the step before it, not for its landing test.
    [[gnu::always_inline]] void tick_lanes(F target, float* state, float* smoothed) const {
        const SmootherCoeffs* smoother = &record->lp1.smoother;
        const F from_target_before = cv_smoother_step(smoother, shifted_in(*state, target), target);
        float step = *state;  // the state, where the step before did not land
        bool landed = false;
        for (int i = 0; i < kLanes; ++i) {
            const float next = cv_smoother_step(smoother, step, target[i]);
            step = landed ? from_target_before[i] : next;
            landed = cv_smoother_lands(smoother, step, target[i]);
            smoothed[i] = landed ? target[i] : step;
        }
        *state = smoothed[kLanes - 1];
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

    template <bool kHold>
    [[gnu::always_inline]] void coeff_lanes(int group, int length, Coeffs& group_coeffs) {
        const Targets& group_targets = targets[group & 1];
        for (int j = 0; j < length; j += kLanes) {
            const F w = cv_lanes_load<F>(group_targets.warp_smoothed + j + 1);
            const F fc = cv_lanes_load<F>(group_targets.cutoff_smoothed + j + 1);
            F tan = cv_lanes_tan_of_parts(cv_lanes_load<F>(tan_sines[group & 1] + j),
                                          cv_lanes_load<F>(tan_cosines[group & 1] + j));
            if (!warp_moved) {
                const F warp_before = cv_lanes_load<F>(group_targets.warp_smoothed + j);
                const F warp_target = cv_lanes_load<F>(group_targets.warp_target + j);
                const I moved = since_first(warp_before != warp_target, &warp_moved);
                tan = cv_lanes_select(moved, tan, cv_lanes_splat<F>(record->lp1.warp_tan));
            }
            cv_lanes_store(tans + j, tan);
            F coef_a;
            F coef_g;
            cv_lp1_coeffs_of(fc, w, tan, &coef_a, &coef_g);
            const F coef_k = cv_fastmath_reciprocal(fc);
            if constexpr (kHold) {
                hold(fc, w, group_targets.cutoff_smoothed + j, group_targets.warp_smoothed + j, coef_a, coef_k,
                     &coef_g);
            }
            group_coeffs.coef_k.put(j, coef_k);
            group_coeffs.coef_a.put(j, coef_a);
            group_coeffs.coef_g.put(j, coef_g);
        }
    }

    // cv_lp1_pole_limited_g on the lanes of G, with the K of each lane's
    // sample before; and where neither smoothed value moved, the ticks keep
    // the G before, which differs from q tan (cv_lp1_coeffs_of) only when held.
    [[gnu::always_inline]] void hold(F fc, F w, const float* fc_before, const float* w_before, F coef_a, F coef_k,
                                     F* coef_g) {
        const F limited = cv_lp1_pole_limited_g(*coef_g, coef_a, fc, shifted_in(coef_k_before, coef_k));
        coef_k_before = coef_k[kLanes - 1];
        const I held = limited != *coef_g;  // every lane a number (see plan_block)
        *coef_g = limited;
        if (!coef_g_before_held && all_lanes(~held)) {
            coef_g_before = (*coef_g)[kLanes - 1];
            return;
        }
        const I still = (fc == cv_lanes_load<F>(fc_before)) & (w == cv_lanes_load<F>(w_before));
        for (int i = 0; i < kLanes; ++i) {
            if (still[i] != 0) {
                (*coef_g)[i] = coef_g_before;
            } else {
                coef_g_before_held = held[i] != 0;
            }
            coef_g_before = (*coef_g)[i];
        }
    }
};
