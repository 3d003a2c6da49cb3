#pragma once
// The four all-pass stages of the block path as one vector (see phaser_block.cpp for the
// picture), and the layout of their coefficients per step. Included only by the block
// path (phaser_block.cpp, phaser_sweep_coeffs.h), where 8-float vectors never cross a call.

#include <cstdint>
#include <cstring>

#include "dsp/block/fastmath_lanes.h"
#include "dsp/phaser.h"

// The four stages, stage s in lane 3 - s working at step k on sample k - 2s; each lane
// does cv_allpass1_tick's arithmetic. Lanes outside the block at its first and last
// kDelay steps get their state back in whole vectors where a stage starts or ends,
// rather than lane by lane at every step, which would lengthen the recurrence.
struct Wavefront {
    static constexpr int kDelay = 2 * (cv_phaser_stage_count - 1);  // steps from input to output

    CvF4 out_prev;
    CvF4 slope_prev;
    CvF4 stage_out[2];  // of the last even and the last odd step

    explicit Wavefront(const PhaserState* state) {
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            out_prev[3 - i] = state->stage[i].out_prev;
            slope_prev[3 - i] = state->stage[i].slope_prev;
        }
        stage_out[0] = CvF4{};
        stage_out[1] = CvF4{};
    }

    void store(PhaserState* state) const {
        for (int i = 0; i < cv_phaser_stage_count; ++i) {
            state->stage[i].out_prev = out_prev[3 - i];
            state->stage[i].slope_prev = slope_prev[3 - i];
        }
    }

    // One step of parity kParity, with x the input sample of its number; coef_a,
    // coef_g and coef_k hold A, G and K of each lane's sample. Returns the chain's
    // output for the sample kDelay before x. A step's inputs are the outputs of the
    // step before the last, which has its parity.
    template <int kParity>
    [[gnu::always_inline]] float step(float x, CvF4 coef_a, CvF4 coef_g, CvF4 coef_k) {
        CvF4& older = stage_out[kParity];
        CvF4 u = __builtin_shufflevector(older, older, 1, 2, 3, 3);
        u[3] = x;
        older = cv_allpass1_step(coef_a, coef_g, coef_k, &out_prev, &slope_prev, u);
        return older[0];
    }
    [[gnu::always_inline]] float step(int32_t step_index, float x, CvF4 coef_a, CvF4 coef_g, CvF4 coef_k) {
        return (step_index & 1) != 0 ? step<1>(x, coef_a, coef_g, coef_k) : step<0>(x, coef_a, coef_g, coef_k);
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

    // After step step_index of a block that started in the state start: stage s
    // starts at step 2 s, so after step 2 s - 1 it and the stages after it get
    // back their state from before the block.
    [[gnu::always_inline]] void hold_unstarted(int32_t step_index, const Wavefront& start) {
        if (step_index == 1) {
            take<1>(start);
        } else if (step_index == 3) {
            take<2>(start);
        } else if (step_index == 5) {
            take<3>(start);
        }
    }

    // Steps samples to samples + kDelay - 1 of a block, which bring its last
    // samples through the later stages; coeffs_at(step_index, parity, &coef_a,
    // &coef_g, &coef_k) gives a step's lanes, parity that of step_index. Stage s
    // passes its last sample at step samples - 1 + 2 s, where its state is taken.
    template <class CoeffsAt>
    [[gnu::always_inline]] void drain(int32_t samples, const Wavefront& start, CoeffsAt coeffs_at, const float* in,
                                      float* out) {
        if ((samples & 1) == 0) {
            drain_from<0>(samples, start, coeffs_at, in, out);
        } else {
            drain_from<1>(samples, start, coeffs_at, in, out);
        }
    }
    // Unrolled, with the first step's parity a constant: each step knows its
    // parity and which stage it finishes.
    template <int kFirstParity, class CoeffsAt>
    [[gnu::always_inline]] void drain_from(int32_t samples, const Wavefront& start, CoeffsAt coeffs_at, const float* in,
                                           float* out) {
        Wavefront done = *this;  // stage 0 is past its last sample
#pragma GCC unroll 6
        for (int since = 0; since < kDelay; ++since) {
            const int32_t step_index = samples + since;
            const int parity = (kFirstParity + since) & 1;
            CvF4 coef_a;
            CvF4 coef_g;
            CvF4 coef_k;
            coeffs_at(step_index, parity, &coef_a, &coef_g, &coef_k);
            const float y = step(parity, 0.0f, coef_a, coef_g, coef_k);
            if (samples < kDelay) {
                hold_unstarted(step_index, start);
            }
            if (since == 1) {
                done.take<1>(*this);
            } else if (since == 3) {
                done.take<2>(*this);
            } else if (since == 5) {
                done.take<3>(*this);
            }
            if (step_index >= kDelay) {
                out[step_index - kDelay] = y + in[step_index - kDelay];
            }
        }
        out_prev = done.out_prev;
        slope_prev = done.slope_prev;
    }
};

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

// A coefficient per sample, laid out for the wavefront: the samples of one
// parity in a row, so that a step's four lanes, samples k - 6, k - 4, k - 2
// and k, are four neighbours. Each row starts with the last kHistory entries
// of the group before and ends with slack for the steps past the block's end.
template <int kGroup>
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
template <int kGroup>
struct GroupCoeffs {
    SkewedCoeffs<kGroup> coef_a;
    SkewedCoeffs<kGroup> coef_g;
    SkewedCoeffs<kGroup> coef_k;
};
