// One text for the multi-sample arithmetic, compiled for SSE2 (the baseline of
// every target) and inside a function targeting AVX2. 8-float vectors live
// only inside helpers inlined there, so the warning that their passing
// convention differs without AVX is moot: the build turns it off for this
// file.

#include "dsp/phaser_block.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "dsp/fastmath_lanes.h"
#include "dsp/lfo.h"
#include "dsp/lp1.h"
#include "dsp/smoother.h"

namespace {

// Samples per pipeline stage (below): small, so that even a short block
// overlaps its stages and each lane loop fits the reorder window beside the
// stage steps (32 and 64 measured slower); whole 8-lane vectors, and
// quarters of an even number of steps.
constexpr int kGroup = 16;
static_assert(kGroup % 8 == 0 && (kGroup / 4) % 2 == 0);

// AVX2 in the CPU, and YMM state saved by the OS (OSXSAVE, and XCR0 with XMM
// and YMM enabled). By CPUID itself rather than the compiler's run-time
// library, which not every target links.
bool cpu_has_avx2() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    unsigned xcr0_low = 0;
    unsigned xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6u) != 0x6u) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0;
}

// Asked once, as the module loads: under a hypervisor CPUID traps, which the
// audio thread should not wait for.
const bool avx2_available = cpu_has_avx2();

std::atomic<int32_t> forced_level{cv_simd_detect};

// cv_phaser_simd_level, inlined into every run.
CvSimdLevel simd_level() {
    const auto forced = static_cast<CvSimdLevel>(forced_level.load(std::memory_order_relaxed));
    if (forced != cv_simd_detect) {
        return forced;
    }
    return avx2_available ? cv_simd_avx2 : cv_simd_sse2;
}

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

// The four stages as the lanes of one vector, stage i in lane 3 - i and two
// samples behind stage i - 1: at step k stage i works on sample k - 2i, so
// its input, the output of stage i - 1, is two steps old, and the four
// recurrences run side by side. Each lane does cv_allpass1_tick's arithmetic.
// At a block's first and last kDelay steps some lanes have no sample of the
// block: they compute all the same, on numbers that reach no other lane's
// sample, and the state they had or reached is put back in whole vectors at
// the few steps where a stage starts or ends, rather than chosen lane by lane
// at every step, which would lengthen the recurrence.
struct Wavefront {
    static constexpr int kDelay = 2 * (cv_phaser_stage_count - 1);  // steps from input to output

    CvF4 out_prev;
    CvF4 slope_prev;
    CvF4 stage_out[2];  // of the last even and the last odd step

    explicit Wavefront(const PhaserState* s) {
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            out_prev[3 - i] = s->stage[i].out_prev;
            slope_prev[3 - i] = s->stage[i].slope_prev;
        }
        stage_out[0] = CvF4{};
        stage_out[1] = CvF4{};
    }

    void store(PhaserState* s) const {
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            s->stage[i].out_prev = out_prev[3 - i];
            s->stage[i].slope_prev = slope_prev[3 - i];
        }
    }

    // Step k, of parity kParity, with x, input sample k; a, g and k hold the
    // coefficients of each lane's sample. Returns the chain's output for
    // sample k - kDelay. A step's inputs are the outputs of the step before
    // the last, which has its parity.
    template <int kParity>
    [[gnu::always_inline]] float step(float x, CvF4 a, CvF4 g, CvF4 k) {
        CvF4& older = stage_out[kParity];
        CvF4 u = __builtin_shufflevector(older, older, 1, 2, 3, 3);
        u[3] = x;
        const CvF4 v = (u - out_prev) * a - slope_prev * g;
        const CvF4 y = u - v * k;
        older = (y + y) - u;
        out_prev = y;
        slope_prev = v;
        return older[0];
    }
    [[gnu::always_inline]] float step(int32_t k, float x, CvF4 a, CvF4 g, CvF4 c) {
        return (k & 1) != 0 ? step<1>(x, a, g, c) : step<0>(x, a, g, c);
    }

    // The state of stages kFirst to 3 (lanes 0 to 3 - kFirst) from other.
    template <int kFirst>
    [[gnu::always_inline]] void take(const Wavefront& other) {
        static_assert(kFirst >= 1 && kFirst <= 3);
        constexpr int l1 = kFirst <= 2 ? 1 : 5;
        constexpr int l2 = kFirst <= 1 ? 2 : 6;
        out_prev = __builtin_shufflevector(other.out_prev, out_prev, 0, l1, l2, 7);
        slope_prev = __builtin_shufflevector(other.slope_prev, slope_prev, 0, l1, l2, 7);
    }

    // After step k of a block that started in the state start: stage i starts
    // at step 2 i, so after step 2 i - 1 it and the stages after it get back
    // their state from before the block.
    [[gnu::always_inline]] void hold_unstarted(int32_t k, const Wavefront& start) {
        if (k == 1) {
            take<1>(start);
        } else if (k == 3) {
            take<2>(start);
        } else if (k == 5) {
            take<3>(start);
        }
    }

    // Steps n to n + kDelay - 1 of a block of n samples, which bring its last
    // samples through the later stages; coeffs_at(k, parity, &a, &g, &c)
    // gives step k's lanes, parity that of k. Stage i passes its last sample
    // at step n - 1 + 2 i, where its state is taken.
    template <class CoeffsAt>
    [[gnu::always_inline]] void drain(int32_t n, const Wavefront& start, CoeffsAt coeffs_at, const float* in,
                                      float* out) {
        if ((n & 1) == 0) {
            drain_from<0>(n, start, coeffs_at, in, out);
        } else {
            drain_from<1>(n, start, coeffs_at, in, out);
        }
    }
    // Unrolled, with n's parity a constant: each step knows its parity and
    // which stage it finishes.
    template <int kFirstParity, class CoeffsAt>
    [[gnu::always_inline]] void drain_from(int32_t n, const Wavefront& start, CoeffsAt coeffs_at, const float* in,
                                           float* out) {
        Wavefront done = *this;  // stage 0 is past its last sample
#pragma GCC unroll 6
        for (int since = 0; since < kDelay; ++since) {
            const int32_t k = n + since;
            const int parity = (kFirstParity + since) & 1;
            CvF4 a;
            CvF4 g;
            CvF4 c;
            coeffs_at(k, parity, &a, &g, &c);
            const float y = step(parity, 0.0f, a, g, c);
            if (n < kDelay) {
                hold_unstarted(k, start);
            }
            if (since == 1) {
                done.take<1>(*this);
            } else if (since == 3) {
                done.take<2>(*this);
            } else if (since == 5) {
                done.take<3>(*this);
            }
            if (k >= kDelay) {
                out[k - kDelay] = y + in[k - kDelay];
            }
        }
        out_prev = done.out_prev;
        slope_prev = done.slope_prev;
    }
};

// Fixed coefficients: only the phase and the stages move.
[[gnu::always_inline]] inline void run_fixed(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                             const float* in, float* out, int32_t n) {
    constexpr int32_t delay = Wavefront::kDelay;
    const CvF4 a = cv_lanes_splat<CvF4>(c->lp1.coef_a);
    const CvF4 g = cv_lanes_splat<CvF4>(c->lp1.coef_g);
    const CvF4 k = cv_lanes_splat<CvF4>(c->lp1.coef_k);
    float phase = c->lfo_state.phase;
    const Wavefront start(s);
    Wavefront wave = start;
    int32_t j = 0;
    for (; j < delay && j < n; ++j) {
        phase = advance_phase(phase, plan.increment);
        wave.step(j, in[j], a, g, k);
        wave.hold_unstarted(j, start);
    }
    for (; j + 1 < n; j += 2) {
        phase = advance_phase(advance_phase(phase, plan.increment), plan.increment);
        out[j - delay] = wave.step<0>(in[j], a, g, k) + in[j - delay];
        out[j + 1 - delay] = wave.step<1>(in[j + 1], a, g, k) + in[j + 1 - delay];
    }
    if (j < n) {
        phase = advance_phase(phase, plan.increment);
        out[j - delay] = wave.step(j, in[j], a, g, k) + in[j - delay];
    }
    wave.drain(
        n, start,
        [&](int32_t, int, CvF4* step_a, CvF4* step_g, CvF4* step_k) {
            *step_a = a;
            *step_g = g;
            *step_k = k;
        },
        in, out);
    wave.store(s);
    c->lfo_state.phase = phase;
    c->lfo.increment_smoothed = plan.increment_smoothed;
    c->lp1.cutoff = c->center;
}

// Even and odd lanes of v to even and odd.
[[gnu::always_inline]] inline void deinterleave(CvF4 v, float* even, float* odd) {
    typedef float F2 __attribute__((vector_size(8)));
    const F2 e = __builtin_shufflevector(v, v, 0, 2);
    const F2 o = __builtin_shufflevector(v, v, 1, 3);
    std::memcpy(even, &e, sizeof e);
    std::memcpy(odd, &o, sizeof o);
}
[[gnu::always_inline]] inline void deinterleave(CvF8 v, float* even, float* odd) {
    cv_lanes_store(even, __builtin_shufflevector(v, v, 0, 2, 4, 6));
    cv_lanes_store(odd, __builtin_shufflevector(v, v, 1, 3, 5, 7));
}

// first, then all lanes of v but the last.
[[gnu::always_inline]] inline CvF4 shifted_in(float first, CvF4 v) {
    CvF4 r = __builtin_shufflevector(v, v, 3, 0, 1, 2);
    r[0] = first;
    return r;
}
[[gnu::always_inline]] inline CvF8 shifted_in(float first, CvF8 v) {
    CvF8 r = __builtin_shufflevector(v, v, 7, 0, 1, 2, 3, 4, 5, 6);
    r[0] = first;
    return r;
}

// Whether every lane of a comparison's result is set, from the lanes' sign
// bits; eight lanes as two halves and-ed, since the baseline has only the
// 4-lane instruction.
[[gnu::always_inline]] inline bool all_lanes(CvI4 m) {
    return _mm_movemask_ps(reinterpret_cast<__m128>(m)) == 0xF;
}
[[gnu::always_inline]] inline bool all_lanes(CvI8 m) {
    return all_lanes(__builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7));
}

// A coefficient per sample, laid out for the wavefront: the samples of one
// parity in a row, so that a step's four lanes, samples k - 6, k - 4, k - 2
// and k, are four neighbours. Each row starts with the last kHistory entries
// of the group before and ends with slack for the steps past the block's end.
struct SkewedCoeffs {
    static constexpr int kHistory = 4;
    static constexpr int kRow = kHistory + kGroup / 2 + 4;
    float row[2][kRow];

    // Entries that no put reaches feed only lanes whose results are discarded, but
    // they must hold numbers. In whole vectors: an initializer costs a string store.
    template <class F>
    [[gnu::always_inline]] void clear() {
        static_assert(kRow % CvLanes<F>::count == 0);
        for (float* r : row) {
            for (int i = 0; i < kRow; i += CvLanes<F>::count) {
                cv_lanes_store(r + i, F{});
            }
        }
    }

    // Before the first put of a group: the history from the group before.
    [[gnu::always_inline]] void follow(const SkewedCoeffs& before) {
        for (int parity = 0; parity < 2; ++parity) {
            std::memcpy(row[parity], before.row[parity] + kGroup / 2, kHistory * sizeof(float));
        }
    }
    // Lanes for group samples j to j + lanes - 1, j even.
    template <class F>
    [[gnu::always_inline]] void put(int j, F v) {
        deinterleave(v, row[0] + kHistory + j / 2, row[1] + kHistory + j / 2);
    }
    // The lanes of step j of the group, of the given parity and half j / 2.
    [[gnu::always_inline]] CvF4 lanes(int parity, int half) const {
        return cv_lanes_load<CvF4>(row[parity] + kHistory + half - 3);
    }
    [[gnu::always_inline]] CvF4 lanes(int j) const { return lanes(j & 1, j >> 1); }
    // The lanes of steps 2 h and 2 h + 1.
    [[gnu::always_inline]] CvF4 even_lanes(int h) const { return cv_lanes_load<CvF4>(row[0] + kHistory - 3 + h); }
    [[gnu::always_inline]] CvF4 odd_lanes(int h) const { return cv_lanes_load<CvF4>(row[1] + kHistory - 3 + h); }
    float at(int j) const { return row[j & 1][kHistory + (j >> 1)]; }
};

// The coefficients of one group.
struct GroupCoeffs {
    SkewedCoeffs a;
    SkewedCoeffs g;
    SkewedCoeffs k;
};

// A sweeping block as a software pipeline over groups of kGroup samples. The
// stage wavefront, a 15-cycle recurrence per sample, sets the pace. All else
// is computed in lanes across samples, in short loops over a group with
// independent iterations - phase, cutoff targets, smoothing, the sines of
// the tangents, coefficients - which run between stretches of stage steps
// and so in the recurrence's shadow: everything up to the smoothed values
// two groups ahead of the stages, the coefficients one. A loop's chain of
// dependent operations must stay short for that: longer ones (a whole
// tangent, targets with smoothing) measured slower.
// The phase and the smoothers are serial recurrences, but lanes can take
// their usual course for granted and check it, running the ticks for a
// vector where it fails: within a binade of the phase each step adds the
// same rounded increment, and while the cutoff glides less than 0.1 % per
// sample every sticky step snaps onto its target, so that the next step
// depends on the previous target only.
template <class F>
struct SweepBlock {
    using I = typename CvLanes<F>::I;
    static constexpr int kLanes = CvLanes<F>::count;

    // The targets and smoothed values of one group.
    struct Targets {
        float cutoff[kGroup];
        float warp[kGroup];
        float cutoffs[kGroup + 1];  // smoothed; [0] the value before the group
        float warps[kGroup + 1];
    };

    PhaserCoeffs* c;
    float increment;
    int32_t n;
    int groups;
    // Recurrence states.
    float phase;
    float warp;
    float cutoff;
    const Wavefront start;  // the stages as the block found them
    Wavefront wave;
    // The tangent keeps the record's bits until the prewarp first moves in
    // this block: they are another sample rate's after a new rate without
    // reset. K, A and G always follow from the record's own fc, w and t.
    bool warp_moved = false;

    float phases[kGroup] = {};
    // Two groups each, by the parity of the group's index.
    Targets targets[2];
    GroupCoeffs coeffs[2];
    float sines[2][kGroup];  // of the tangent arguments
    float cosines[2][kGroup];
    float tans[kGroup];  // of the group whose coefficients came last

    SweepBlock(PhaserCoeffs* record, const PhaserState* s, float step, int32_t samples)
        : c(record), increment(step), n(samples), groups((samples + kGroup - 1) / kGroup), start(s), wave(s) {
        phase = c->lfo_state.phase;
        warp = c->lp1.warp_smoothed;
        cutoff = c->lp1.cutoff_smoothed;
        for (GroupCoeffs& gc : coeffs) {
            gc.a.template clear<F>();
            gc.g.template clear<F>();
            gc.k.template clear<F>();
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
    int length(int group) const {
        return static_cast<int>(std::clamp<int32_t>(n - group * kGroup, 0, kGroup));
    }

    // Whether the sticky step of each lane towards target lands on it,
    // given that the lane before did (lane 0: from state).
    [[gnu::always_inline]] I snaps(F target, float state) const {
        const SmootherCoeffs* smoother = &c->lp1.smoother;
        const F y = (shifted_in(state, target) - target) * smoother->coeff + target;
        return (y - target) * (y - target) <= (smoother->threshold_sq * target) * target;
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
            const F lfo = cv_lanes_sin_turns_unit(cv_lanes_load<F>(p + j));
            const F target = c->center * cv_lanes_exp2(lfo * c->amount);
            cv_lanes_store(t.cutoff + j, target);
            cv_lanes_store(t.warp + j, (target - c->lp1.warp_freq) * c->lp1.warp_follow + c->lp1.warp_freq);
        }
    }

    // The smoothed values of group g; lanes past its length compute on, but
    // leave no state.
    [[gnu::always_inline]] void smooth(int g, int length) {
        const SmootherCoeffs* smoother = &c->lp1.smoother;
        Targets& t = targets[g & 1];
        t.warps[0] = warp;
        t.cutoffs[0] = cutoff;
        for (int j = 0; j < length; j += kLanes) {
            const F warp_target = cv_lanes_load<F>(t.warp + j);
            const F target = cv_lanes_load<F>(t.cutoff + j);
            if (all_lanes(snaps(warp_target, warp) & snaps(target, cutoff))) [[likely]] {
                cv_lanes_store(t.warps + j + 1, warp_target);
                cv_lanes_store(t.cutoffs + j + 1, target);
                warp = warp_target[kLanes - 1];
                cutoff = target[kLanes - 1];
            } else {
                for (int i = 0; i < kLanes; ++i) {
                    t.warps[j + 1 + i] = cv_smoother_tick_sticky(smoother, warp_target[i], &warp);
                    t.cutoffs[j + 1 + i] = cv_smoother_tick_sticky(smoother, target[i], &cutoff);
                }
            }
        }
        warp = t.warps[length];
        cutoff = t.cutoffs[length];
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
            F x = c->lp1.pi_div_fs * cv_lanes_load<F>(t.warps + j + 1);
            x = cv_lanes_select(x < cv_lp1_tan_arg_max, x, cv_lanes_splat<F>(cv_lp1_tan_arg_max));
            F sine;
            F cosine;
            cv_lanes_tan_parts(x, &sine, &cosine);
            cv_lanes_store(sines[g & 1] + j, sine);
            cv_lanes_store(cosines[g & 1] + j, cosine);
        }
    }

    // K, A and G of group g, laid out for the wavefront.
    [[gnu::always_inline]] void compute_coeffs(int g, int length) {
        const Targets& t = targets[g & 1];
        GroupCoeffs& out = coeffs[g & 1];
        const GroupCoeffs& before = coeffs[(g + 1) & 1];
        out.a.follow(before.a);
        out.g.follow(before.g);
        out.k.follow(before.k);
        for (int j = 0; j < length; j += kLanes) {
            const F w = cv_lanes_load<F>(t.warps + j + 1);
            const F fc = cv_lanes_load<F>(t.cutoffs + j + 1);
            F tan = cv_lanes_tan_of_parts(cv_lanes_load<F>(sines[g & 1] + j), cv_lanes_load<F>(cosines[g & 1] + j));
            if (!warp_moved) {
                const I moved =
                    since_first(cv_lanes_load<F>(t.warps + j) != cv_lanes_load<F>(t.warp + j), &warp_moved);
                tan = cv_lanes_select(moved, tan, cv_lanes_splat<F>(c->lp1.warp_tan));
            }
            cv_lanes_store(tans + j, tan);
            const F q = cv_lanes_reciprocal(fc * tan + w) * fc;
            out.k.put(j, cv_lanes_reciprocal(fc));
            out.a.put(j, q * w);
            out.g.put(j, q * tan);
        }
    }

    // Stage steps from to to of the group starting at block sample base, as
    // far as it reaches; kFull: it is whole and past the block's first
    // steps, so the count is fixed and even.
    template <bool kFull>
    [[gnu::always_inline]] void steps(Wavefront& front, int from, int to, int stages, const GroupCoeffs& gc,
                                      int32_t base, const float* in, float* out) const {
        constexpr int32_t delay = Wavefront::kDelay;
        int i = from;
        if constexpr (!kFull) {
            // The first steps of a block have lanes before its start.
            for (; i < to && i < stages && base + i < delay; ++i) {
                front.step(base + i, in[base + i], gc.a.lanes(i), gc.g.lanes(i), gc.k.lanes(i));
                front.hold_unstarted(base + i, start);
            }
        }
        // Pairs of steps, even then odd (a stretch starts even).
        for (; i + 1 < to && (kFull || i + 1 < stages); i += 2) {
            const int32_t k = base + i;
            const int h = i >> 1;
            out[k - delay] =
                front.step<0>(in[k], gc.a.even_lanes(h), gc.g.even_lanes(h), gc.k.even_lanes(h)) +
                in[k - delay];
            out[k + 1 - delay] =
                front.step<1>(in[k + 1], gc.a.odd_lanes(h), gc.g.odd_lanes(h), gc.k.odd_lanes(h)) +
                in[k + 1 - delay];
        }
        if constexpr (!kFull) {
            for (; i < to && i < stages; ++i) {
                const int32_t k = base + i;
                out[k - delay] =
                    front.step(k, in[k], gc.a.lanes(i), gc.g.lanes(i), gc.k.lanes(i)) + in[k - delay];
            }
        }
    }

    // The four stretches of stage steps of an iteration, with the lane loops
    // between them. The phase's steps come first: they depend on nothing the
    // stages do, and the targets need them.
    template <bool kFull>
    [[gnu::always_inline]] void stretches(int g, Wavefront& front, int stages, int with_coeffs, int with_targets,
                                          const GroupCoeffs& gc, int32_t base, const float* in, float* out) {
        constexpr int kQuarter = kGroup / 4;
        if (with_targets > 0) {
            advance(with_targets);
        }
        if (with_coeffs > 0) {
            compute_tan_parts(g + 1, with_coeffs);
        }
        steps<kFull>(front, 0, kQuarter, stages, gc, base, in, out);
        if (with_coeffs > 0) {
            compute_coeffs(g + 1, with_coeffs);
        }
        steps<kFull>(front, kQuarter, 2 * kQuarter, stages, gc, base, in, out);
        if (with_targets > 0) {
            compute_targets(g + 2, with_targets);
        }
        steps<kFull>(front, 2 * kQuarter, 3 * kQuarter, stages, gc, base, in, out);
        if (with_targets > 0) {
            smooth(g + 2, with_targets);
        }
        steps<kFull>(front, 3 * kQuarter, kGroup, stages, gc, base, in, out);
    }

    // One iteration of the pipeline: stages on group g, coefficients of
    // g + 1, phase, targets and smoothed values of g + 2, whichever exist.
    void iteration(int g, int stages, int with_coeffs, int with_targets, const float* in, float* out) {
        const GroupCoeffs& gc = coeffs[g & 1];
        const int32_t base = g * kGroup;
        // A local, which no store through out can touch, so it stays in
        // registers.
        Wavefront front = wave;
        if (stages == kGroup && base >= Wavefront::kDelay) {
            stretches<true>(g, front, stages, with_coeffs, with_targets, gc, base, in, out);
        } else if (stages == kGroup && g == 0) {
            // A whole first group, with constants for where its first steps end.
            stretches<false>(0, front, kGroup, with_coeffs, with_targets, gc, 0, in, out);
        } else {
            stretches<false>(g, front, stages, with_coeffs, with_targets, gc, base, in, out);
        }
        wave = front;
    }

    // The pipeline fills, before any stage steps: the targets of group 0,
    // then its coefficients and the targets of group 1. Whole groups get
    // their lengths as constants, so that the lane loops unroll.
    void fill(const float* in, float* out) {
        if (n >= 2 * kGroup) {
            stretches<false>(-2, wave, 0, 0, kGroup, coeffs[0], -2 * kGroup, in, out);
            stretches<false>(-1, wave, 0, kGroup, kGroup, coeffs[1], -kGroup, in, out);
        } else {
            for (int g = -2; g < 0; ++g) {
                stretches<false>(g, wave, 0, g < -1 ? 0 : length(0), length(g + 2), coeffs[g & 1], g * kGroup, in,
                                 out);
            }
        }
    }

    // The steps after the last input sample; they continue the last group's
    // steps.
    void drain(const float* in, float* out) {
        const int32_t base = (groups - 1) * kGroup;
        const GroupCoeffs& gc = coeffs[(groups - 1) & 1];
        wave.drain(
            n, start,
            [&](int32_t k, int parity, CvF4* step_a, CvF4* step_g, CvF4* step_k) {
                const int half = static_cast<int>(k - base) >> 1;  // base is even
                *step_a = gc.a.lanes(parity, half);
                *step_g = gc.g.lanes(parity, half);
                *step_k = gc.k.lanes(parity, half);
            },
            in, out);
    }

    void run(PhaserState* s, const float* in, float* out) {
        fill(in, out);
        int g = 0;
        iteration(g, length(g), length(g + 1), length(g + 2), in, out);
        ++g;
        // The steady state: the stages past the block's first steps and every
        // group whole up to g + 2. The lengths are constants, so the lane
        // loops unroll, and the wavefront stays in registers throughout.
        const int steady_end = static_cast<int>(n / kGroup) - 2;
        if (g < steady_end) {
            Wavefront front = wave;
            for (; g < steady_end; ++g) {
                stretches<true>(g, front, kGroup, kGroup, kGroup, coeffs[g & 1], g * kGroup, in, out);
            }
            wave = front;
        }
        for (; g < groups; ++g) {
            iteration(g, length(g), length(g + 1), length(g + 2), in, out);
        }
        drain(in, out);
        const int last = length(groups - 1) - 1;
        const GroupCoeffs& gc = coeffs[(groups - 1) & 1];
        c->lfo_state.phase = phase;
        c->lp1.cutoff = targets[(groups - 1) & 1].cutoff[last];
        c->lp1.warp_smoothed = warp;
        c->lp1.cutoff_smoothed = cutoff;
        c->lp1.warp_tan = tans[last];
        c->lp1.coef_a = gc.a.at(last);
        c->lp1.coef_g = gc.g.at(last);
        c->lp1.coef_k = gc.k.at(last);
        wave.store(s);
    }
};

// Flattened: every helper compiles inside, for the kernel's instruction set.
// The fixed path has no lanes of samples, but AVX's three-operand forms spare
// it the register copies that SSE2's two-operand ones need.
void run_fixed_sse2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in, float* out,
                    int32_t n) {
    run_fixed(c, s, plan, in, out, n);
}

[[gnu::target("avx2"), gnu::flatten]] void run_fixed_avx2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                                          const float* in, float* out, int32_t n) {
    run_fixed(c, s, plan, in, out, n);
}

[[gnu::flatten]] void run_sweep_sse2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan, const float* in,
                                     float* out, int32_t n) {
    SweepBlock<CvF4> block(c, s, plan.increment, n);
    block.run(s, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

[[gnu::target("avx2"), gnu::flatten]] void run_sweep_avx2(PhaserCoeffs* c, PhaserState* s, const BlockPlan& plan,
                                                          const float* in, float* out, int32_t n) {
    SweepBlock<CvF8> block(c, s, plan.increment, n);
    block.run(s, in, out);
    c->lfo.increment_smoothed = plan.increment_smoothed;
}

}  // namespace

bool cv_phaser_simd_supported(CvSimdLevel level) {
    switch (level) {
    case cv_simd_detect:
    case cv_simd_sse2:
        return true;
    case cv_simd_avx2:
        return avx2_available;
    }
    return false;
}

CvSimdLevel cv_phaser_simd_level() {
    return simd_level();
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
        return;
    }
    const bool avx2 = simd_level() == cv_simd_avx2;
    if (plan.coeffs_fixed) {
        (avx2 ? run_fixed_avx2 : run_fixed_sse2)(c, s, plan, in, out, n);
    } else {
        (avx2 ? run_sweep_avx2 : run_sweep_sse2)(c, s, plan, in, out, n);
    }
}
