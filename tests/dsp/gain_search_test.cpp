// A directed search for the phaser's largest output over input, the worst
// case the output bound must hold. The cutoff target is chosen sample by
// sample anywhere in 1.25 Hz to 320 kHz (the range center * 2^(amount * lfo)
// spans; automation reaches a part of it), so the search covers every
// automation and more. For a given sequence of targets the chain is linear in
// its input, and the loudest last sample that a full-scale input can give is
// the sum of magnitudes of that sample's impulse response, found backwards in
// one pass; the input that reaches it is the signs of that response. The
// search climbs over target sequences towards a larger sum from each of three
// starts: a plain LFO sweep; a long stay at the top and a jump to the bottom,
// which falls through the tangent limit as fast as the 5 ms smoother allows;
// and a fall at the pole's edge. Each case's winner then runs through the
// ticks with its worst input, which must stay within kPhaserOutputBound.
// MIRELINE_GAIN_SEARCH_ROUNDS sets the rounds of each climb (default 1000, a
// few seconds for all cases) for a longer search.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dsp/phaser.h"
#include "output_bound.h"

namespace {

constexpr float kLowest = 1.25f;       // 20 Hz two to the minus 4 octaves
constexpr float kHighest = 320000.0f;  // 20000 Hz two to the 4 octaves

struct Phaser {
    PhaserCoeffs coeffs;
    PhaserState state;

    Phaser(float fs_hz, float first_target) {
        cv_phaser_defaults(&coeffs);
        coeffs.amount = 0.0f;  // the cutoff target is then center itself
        coeffs.center = first_target;
        cv_phaser_use_sample_rate(&coeffs, fs_hz);
        cv_phaser_prime(&coeffs, &state);
        cv_phaser_refresh(&coeffs);
    }

    float tick(float target, float x) {
        coeffs.center = target;
        return cv_phaser_tick(&coeffs, &state, x);
    }
};

// The coefficients of each sample for a sequence of targets.
std::vector<Lp1Coeffs> coefficientsOf(float fs_hz, const std::vector<float>& targets) {
    Phaser phaser(fs_hz, targets[0]);
    std::vector<Lp1Coeffs> coeffs(targets.size());
    for (size_t n = 0; n < targets.size(); ++n) {
        phaser.coeffs.lp1.cutoff = cv_phaser_limit_cutoff(&phaser.coeffs, targets[n]);
        cv_lp1_do_update_coeffs(&phaser.coeffs.lp1, false);
        coeffs[n] = phaser.coeffs.lp1;
    }
    return coeffs;
}

// The impulse response of the last output sample to each input sample, by
// running the transposed chain backwards. One stage at a sample maps (u,
// y_prev, v_prev) to v = A (u - y_prev) - G v_prev, y = u - K v and the output
// 2 y - u; its transpose takes the adjoints of (output, y, v) back to those of
// (u, y_prev, v_prev).
std::vector<double> lastSampleResponse(const std::vector<Lp1Coeffs>& coeffs) {
    const size_t n = coeffs.size();
    std::vector<double> response(n);
    double y_adj[cv_phaser_stage_count] = {};
    double v_adj[cv_phaser_stage_count] = {};
    for (size_t i = n; i-- > 0;) {
        const Lp1Coeffs& c = coeffs[i];
        const double out_adj = i == n - 1 ? 1.0 : 0.0;
        double a = out_adj;  // adjoint of the current stage's output
        for (int s = cv_phaser_stage_count - 1; s >= 0; --s) {
            const double y_total = y_adj[s] + 2.0 * a;
            const double v_total = v_adj[s] - c.coef_k * y_total;
            const double u_adj = y_total - a + c.coef_a * v_total;
            y_adj[s] = -c.coef_a * v_total;
            v_adj[s] = -c.coef_g * v_total;
            a = u_adj;
        }
        response[i] = a + out_adj;  // the chain and the dry path
    }
    return response;
}

double gainOf(float fs_hz, const std::vector<float>& targets) {
    double sum = 0.0;
    for (double h : lastSampleResponse(coefficientsOf(fs_hz, targets))) sum += std::fabs(h);
    return sum;
}

int rounds() {
    const char* text = std::getenv("MIRELINE_GAIN_SEARCH_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 1000;
}

struct SearchCase {
    float fs_hz;
    float sweep_hz;
    int samples;
};
// From 8 kHz up the plain sweep of 4 octaves around 20 kHz at sweep_hz,
// ending where its last sample can be loudest (found by trying every 25th
// end), is the best start, and long enough for the slow passes down through
// the tangent limit that the worst cases are made of. Below, where the
// smoother lets the cutoff fall freely, the fall at the pole's edge is.
const SearchCase kSearches[] = {{1.0f, 0.0003375f, 3000}, {10.0f, 0.003375f, 3000}, {100.0f, 0.03375f, 3000},
                                {1000.0f, 0.3375f, 3000}, {4000.0f, 1.35f, 6000},   {8000.0f, 2.7f, 7750},
                                {22050.0f, 8.0f, 4400},   {44100.0f, 8.0f, 8550},   {48000.0f, 12.0f, 2325},
                                {96000.0f, 20.0f, 2800}};

std::vector<float> sweep(const SearchCase& c) {
    std::vector<float> targets(static_cast<size_t>(c.samples));
    for (int i = 0; i < c.samples; ++i) {
        const double lfo = std::sin(2.0 * 3.141592653589793 * c.sweep_hz * (i + 1) / c.fs_hz);
        targets[static_cast<size_t>(i)] = static_cast<float>(20000.0 * std::exp2(4.0 * lfo));
    }
    return targets;
}

std::vector<float> stayAndJump(const SearchCase& c) {
    std::vector<float> targets(static_cast<size_t>(c.samples), kHighest);
    std::fill(targets.begin() + c.samples / 2, targets.end(), kLowest);
    return targets;
}

// A stay at the top, then a fall by 1 + 2 / t a sample (t the tangent limit),
// which keeps the stages' pole just inside -1 all the way down the octaves
// above the limit, to the limit.
std::vector<float> stayAndFall(const SearchCase& c) {
    std::vector<float> targets(static_cast<size_t>(c.samples));
    const double step = 1.0 + 2.0 / cv_fastmath_tan(cv_lp1_tan_arg_max);
    const double bottom = std::max(0.499 * c.fs_hz, static_cast<double>(kLowest));
    double target = bottom;
    for (size_t i = targets.size(); i-- > 0; target = std::min(target * step, static_cast<double>(kHighest))) {
        targets[i] = static_cast<float>(target);
    }
    return targets;
}

// Climbs from targets for budget rounds: each round a stretch of up to 1024
// samples either jumps to one target or bends by up to a quarter octave, most
// in its middle. Returns the gain reached.
double climb(float fs_hz, std::vector<float>* targets, int budget, std::mt19937* random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto anyTarget = [&] {
        const float r = unit(*random);
        return r < 0.3f ? kLowest : r < 0.6f ? kHighest : kLowest * std::pow(kHighest / kLowest, unit(*random));
    };
    const int n = static_cast<int>(targets->size());
    double best = gainOf(fs_hz, *targets);
    for (int round = 0; round < budget; ++round) {
        std::vector<float> trial = *targets;
        const int from = std::uniform_int_distribution<int>(0, n - 1)(*random);
        const int length = 1 << std::uniform_int_distribution<int>(0, 10)(*random);
        const int to = std::min(n, from + length);
        if (unit(*random) < 0.3f) {
            std::fill(trial.begin() + from, trial.begin() + to, anyTarget());
        } else {
            const float octaves = unit(*random) * 0.5f - 0.25f;
            for (int i = from; i < to; ++i) {
                const float bend = octaves * std::sin(3.1415927f * static_cast<float>(i - from) / length);
                trial[static_cast<size_t>(i)] =
                    std::clamp(trial[static_cast<size_t>(i)] * std::exp2(bend), kLowest, kHighest);
            }
        }
        const double gain = gainOf(fs_hz, trial);
        if (gain >= best) {
            best = gain;
            *targets = std::move(trial);
        }
    }
    return best;
}

TEST(GainSearch, TheWorstOutputFoundStaysWithinTheBound) {
    const int budget = rounds();
    for (const SearchCase& c : kSearches) {
        SCOPED_TRACE(testing::Message() << c.fs_hz << " Hz");
        std::mt19937 random(static_cast<uint32_t>(c.fs_hz));
        std::vector<float> targets;
        double best = 0.0;
        for (std::vector<float> start : {sweep(c), stayAndJump(c), stayAndFall(c)}) {
            if (const double gain = climb(c.fs_hz, &start, budget, &random); gain > best) {
                best = gain;
                targets = std::move(start);
            }
        }

        // The winner through the ticks, with the input that makes its last
        // sample loudest.
        const std::vector<double> response = lastSampleResponse(coefficientsOf(c.fs_hz, targets));
        Phaser phaser(c.fs_hz, targets[0]);
        float last = 0.0f;
        for (size_t i = 0; i < targets.size(); ++i) {
            last = phaser.tick(targets[i], response[i] < 0.0 ? -1.0f : 1.0f);
        }
        EXPECT_NEAR(std::fabs(last), best, 1e-3 * best) << "the ticks and the linear response disagree";
        EXPECT_LE(std::fabs(last), kPhaserOutputBound);
        RecordProperty("worst_" + std::to_string(static_cast<int>(c.fs_hz)), std::to_string(best));
        std::printf("%g Hz: %.2f times the input\n", c.fs_hz, best);
    }
}

}  // namespace
