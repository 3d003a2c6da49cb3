// One text for the multi-sample arithmetic, compiled for SSE2 (the baseline of
// every target) and inside a function targeting AVX2. 8-float vectors live
// only inside force-inlined helpers there, so the warning that their passing
// convention differs without AVX is moot in this file.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "dsp/phaser_block.h"

#include <atomic>
#include <bit>

#include "dsp/fastmath_lanes.h"
#include "dsp/lfo.h"
#include "dsp/lp1.h"
#include "dsp/smoother.h"

namespace {

// Samples per pipeline stage (below): small, so that even a short block
// overlaps its stages; a whole number of 8-lane vectors.
constexpr int kGroup = 16;

std::atomic<int32_t> forced_level{cv_simd_detect};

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
    at_center.cutoff = c->center;
    plan->increment = increment;
    plan->increment_smoothed = first;
    // An amount of 0 makes every cutoff target center * 2^(+-0), center itself.
    plan->coeffs_fixed = c->amount == 0.0f && lp1.cutoff_smoothed == c->center &&
                         lp1.warp_smoothed == cv_lp1_warp_target(&at_center);
    return true;
}

// cv_fastmath_fraction of a phase plus its step, both in [0, 1): the sum lies
// in [0, 2), where the floor is 0 or 1.
[[gnu::always_inline]] inline float advance_phase(float phase, float increment) {
    const float t = phase + increment;
    return t >= 1.0f ? t - 1.0f : t;
}

// One sample of the four stages with the coefficients a, g, k, through the
// ticks themselves.
[[gnu::always_inline]] inline float run_stages(Lp1State* stage, float a, float g, float k, float x) {
    Lp1Coeffs coeffs;
    coeffs.coef_a = a;
    coeffs.coef_g = g;
    coeffs.coef_k = k;
    float u = x;
    for (int i = 0; i < cv_phaser_stage_count; ++i) {
        u = cv_allpass1_tick(&coeffs, &stage[i], u);
    }
    return u + x;
}

// Fixed coefficients: only the phase and the stages move.
void run_fixed(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in, float* out,
               int32_t n) {
    const float a = c->lp1.coef_a;
    const float g = c->lp1.coef_g;
    const float k = c->lp1.coef_k;
    float phase = c->lfo_state.phase;
    Lp1State stage[cv_phaser_stage_count];
    for (int i = 0; i < cv_phaser_stage_count; ++i) {
        stage[i] = s->stage[i];
    }
    for (int32_t j = 0; j < n; ++j) {
        phase = advance_phase(phase, plan.increment);
        out[j] = run_stages(stage, a, g, k, in[j]);
    }
    for (int i = 0; i < cv_phaser_stage_count; ++i) {
        s->stage[i] = stage[i];
    }
    c->lfo_state.phase = phase;
    c->lfo.increment_smoothed = plan.increment_smoothed;
    c->lp1.cutoff = c->center;
}

// A sweeping block as a pipeline of groups of kGroup samples. Three serial
// recurrences - the phase, the two sticky smoothers, the four stages - run
// interleaved in one loop, each on its own group: the phase two groups ahead
// of the stages, the smoothers one. Between them, lanes across samples
// compute the cutoff targets from the phases, and the coefficients from the
// smoothed values, a group at a time. The recurrences' latencies then
// overlap instead of adding up.
template <class F>
struct SweepBlock {
    using I = typename CvLanes<F>::I;
    static constexpr int kLanes = CvLanes<F>::count;

    PhaserCoeffs* c;
    float increment;
    // Recurrence states between groups.
    float phase;
    float warp;
    float cutoff;
    Lp1State stage[cv_phaser_stage_count];
    // The tangent keeps the record's bits until the prewarp first moves in
    // this block: they are another sample rate's after a new rate without
    // reset. K, A and G always follow from the record's own fc, w and t.
    bool warp_moved = false;

    // One group each. warps and cutoffs hold the value before the group at 0.
    float phases[kGroup] = {};
    float cutoff_targets[kGroup];
    float warp_targets[kGroup];
    float warps[kGroup + 1];
    float cutoffs[kGroup + 1];
    float tans[kGroup];
    float coef_a[kGroup];
    float coef_g[kGroup];
    float coef_k[kGroup];

    SweepBlock(PhaserCoeffs* coeffs, const PhaserState* s, float step) : c(coeffs), increment(step) {
        phase = c->lfo_state.phase;
        warp = c->lp1.warp_smoothed;
        cutoff = c->lp1.cutoff_smoothed;
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            stage[i] = s->stage[i];
        }
        // Lanes past the end of a short last group compute on these.
        for (int j = 0; j <= kGroup; ++j) {
            warps[j] = warp;
            cutoffs[j] = cutoff;
        }
    }

    // Targets of the group whose phases are in phases.
    [[gnu::always_inline]] void compute_targets() {
        const float amount = c->amount;
        const float center = c->center;
        const float warp_freq = c->lp1.warp_freq;
        const float warp_follow = c->lp1.warp_follow;
        for (int j = 0; j < kGroup; j += kLanes) {
            const F lfo = cv_lanes_sin_turns_unit(cv_lanes_load<F>(phases + j));
            const F target = center * cv_lanes_exp2(lfo * amount);
            cv_lanes_store(cutoff_targets + j, target);
            cv_lanes_store(warp_targets + j, (target - warp_freq) * warp_follow + warp_freq);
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

    // Coefficients of the group whose smoothed values are in warps and cutoffs.
    [[gnu::always_inline]] void compute_coeffs() {
        const float pi_div_fs = c->lp1.pi_div_fs;
        for (int j = 0; j < kGroup; j += kLanes) {
            const F w = cv_lanes_load<F>(warps + j + 1);
            const F fc = cv_lanes_load<F>(cutoffs + j + 1);
            F x = pi_div_fs * w;
            x = cv_lanes_select(x < cv_lp1_tan_arg_max, x, cv_lanes_splat<F>(cv_lp1_tan_arg_max));
            F t = cv_lanes_tan(x);
            if (!warp_moved) {
                const I moved = since_first(
                    cv_lanes_load<F>(warps + j) != cv_lanes_load<F>(warp_targets + j), &warp_moved);
                t = cv_lanes_select(moved, t, cv_lanes_splat<F>(c->lp1.warp_tan));
            }
            const F d = fc * t + w;
            const F q = cv_lanes_reciprocal(d) * fc;
            cv_lanes_store(tans + j, t);
            cv_lanes_store(coef_k + j, cv_lanes_reciprocal(fc));
            cv_lanes_store(coef_a + j, q * w);
            cv_lanes_store(coef_g + j, q * t);
        }
    }

    // Samples from to to of each selected recurrence's group; in and out
    // belong to the stages' group.
    template <bool kPhase, bool kSmooth, bool kStages>
    [[gnu::always_inline]] void recurrences(int from, int to, const float* in, float* out) {
        const SmootherCoeffs* smoother = &c->lp1.smoother;
        float p = phase;
        float w = warp;
        float fc = cutoff;
        Lp1State st[cv_phaser_stage_count];
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            st[i] = stage[i];
        }
        if (kSmooth && from == 0) {
            warps[0] = w;
            cutoffs[0] = fc;
        }
        for (int j = from; j < to; ++j) {
            if constexpr (kPhase) {
                p = advance_phase(p, increment);
                phases[j] = p;
            }
            if constexpr (kSmooth) {
                warps[j + 1] = cv_smoother_tick_sticky(smoother, warp_targets[j], &w);
                cutoffs[j + 1] = cv_smoother_tick_sticky(smoother, cutoff_targets[j], &fc);
            }
            if constexpr (kStages) {
                out[j] = run_stages(st, coef_a[j], coef_g[j], coef_k[j], in[j]);
            }
        }
        phase = p;
        warp = w;
        cutoff = fc;
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            stage[i] = st[i];
        }
    }

    void run(PhaserState* s, const float* in, float* out, int32_t n) {
        const int groups = (n + kGroup - 1) / kGroup;
        const auto length = [&](int group) { return group == groups - 1 ? n - group * kGroup : kGroup; };
        for (int g = -2; g < groups; ++g) {
            // Group g passes the stages, g + 1 the smoothers, g + 2 the phase.
            // Only the last group can be short, and it is the leading one.
            const bool stages = g >= 0;
            const bool smooth = g + 1 >= 0 && g + 1 < groups;
            const bool advance = g + 2 < groups;
            const float* group_in = stages ? in + g * kGroup : in;
            float* group_out = stages ? out + g * kGroup : out;
            if (stages) {
                compute_coeffs();
            }
            if (smooth) {
                compute_targets();
            }
            if (advance && smooth && stages) {
                const int lead = length(g + 2);
                recurrences<true, true, true>(0, lead, group_in, group_out);
                recurrences<false, true, true>(lead, kGroup, group_in, group_out);
            } else if (advance && smooth) {
                const int lead = length(g + 2);
                recurrences<true, true, false>(0, lead, group_in, group_out);
                recurrences<false, true, false>(lead, kGroup, group_in, group_out);
            } else if (advance) {
                recurrences<true, false, false>(0, length(g + 2), group_in, group_out);
            } else if (smooth && stages) {
                const int lead = length(g + 1);
                recurrences<false, true, true>(0, lead, group_in, group_out);
                recurrences<false, false, true>(lead, kGroup, group_in, group_out);
            } else if (smooth) {
                recurrences<false, true, false>(0, length(g + 1), group_in, group_out);
            } else {
                recurrences<false, false, true>(0, length(g), group_in, group_out);
            }
        }
        const int last = length(groups - 1) - 1;
        c->lfo_state.phase = phase;
        c->lp1.cutoff = cutoff_targets[last];
        c->lp1.warp_smoothed = warp;
        c->lp1.cutoff_smoothed = cutoff;
        c->lp1.warp_tan = tans[last];
        c->lp1.coef_a = coef_a[last];
        c->lp1.coef_g = coef_g[last];
        c->lp1.coef_k = coef_k[last];
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            s->stage[i] = stage[i];
        }
    }
};

void run_sweep_sse2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in, float* out,
                    int32_t n) {
    SweepBlock<CvF4> block(c, s, plan.increment);
    block.run(s, in, out, n);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

[[gnu::target("avx2")]] void run_sweep_avx2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                            const float* in, float* out, int32_t n) {
    SweepBlock<CvF8> block(c, s, plan.increment);
    block.run(s, in, out, n);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

}  // namespace

bool cv_phaser_simd_supported(CvSimdLevel level) {
    switch (level) {
    case cv_simd_detect:
    case cv_simd_sse2:
        return true;
    case cv_simd_avx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

CvSimdLevel cv_phaser_simd_level() {
    const auto forced = static_cast<CvSimdLevel>(forced_level.load(std::memory_order_relaxed));
    if (forced != cv_simd_detect) {
        return forced;
    }
    return cv_phaser_simd_supported(cv_simd_avx2) ? cv_simd_avx2 : cv_simd_sse2;
}

bool cv_phaser_force_simd_level(CvSimdLevel level) {
    if (!cv_phaser_simd_supported(level)) {
        return false;
    }
    forced_level.store(level, std::memory_order_relaxed);
    return true;
}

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
    } else if (plan.coeffs_fixed) {
        run_fixed(c, s, plan, in, out, n);
    } else if (cv_phaser_simd_level() == cv_simd_avx2) {
        run_sweep_avx2(c, s, plan, in, out, n);
    } else {
        run_sweep_sse2(c, s, plan, in, out, n);
    }
}
