// The body made from fitted modes, struck at full strength in the real Pd:
// each partial at its outlet stands at its fitted weight relative to the
// strongest, high partials included.
#include "../fitted_modes.h"
#include "pd_run.h"
#include "scene.h"
#include "tapfit/fitted_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

namespace {

const double kSr = 44100;
const int kStrike = 64;    // the sample the strike lands on
const size_t kFrom = 128;  // the striker left long before
const size_t kWindow = 4096;

// The pole a typed mode rings at under the objects' trapezoidal rule:
// z = (2 sr + s) / (2 sr - s).
std::complex<double> pole(const modal_fit::mode &m)
{
    const double w = 2 * M_PI * m.freq, d = 1 / m.decay;
    const std::complex<double> s(-d, std::sqrt(w * w - d * d));
    return (2 * kSr + s) / (2 * kSr - s);
}

// What pd_run::amplitude_at reads from a mode of amplitude 1 at the strike
// decaying by |z| per sample: its Hann-weighted mean envelope over the
// window.
double window_gain(double per_sample)
{
    double sum = 0, gain = 0;
    for (size_t i = 0; i < kWindow; i++) {
        const double h = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kWindow);
        sum += h * std::pow(per_sample, (double)(kFrom - kStrike + i));
        gain += h;
    }
    return sum / gain;
}

std::string arguments(const std::vector<double> &args)
{
    std::string text;
    char number[32];
    for (double a : args) {
        std::snprintf(number, sizeof number, " %.9g", a);
        text += number;
    }
    return text;
}

class FittedBodyInPd : public ::testing::TestWithParam<tapfit::body_kind> {};

TEST_P(FittedBodyInPd, PartialsStandAtTheirFittedWeights)
{
    const tapfit::body_kind kind = GetParam();
    const std::vector<modal_fit::mode> modes = tap_test::known_fitted_modes();
    const int n = (int)modes.size();
    std::vector<double> weights(n), args(tapfit::body_argument_count(kind, n));
    const tapfit::fold_report fold = tapfit::body_weights(kind, modes.data(), n, kSr, weights.data());
    ASSERT_TRUE(fold.folded);
    tapfit::body_arguments(kind, modes.data(), weights.data(), n, fold.stiffness, args.data());

    pd_run::Scene s((int)(kFrom + kWindow));
    const int body = s.add(tapfit::body_class(kind) + arguments(args));
    char strike[32];
    std::snprintf(strike, sizeof strike, "strike %g", -tapfit::kFullStrikeVelocity);
    s.at(kStrike, strike, body);
    s.record(body, 0);
    const pd_run::Result r = s.run(std::string("fitted_body_") + tapfit::body_class(kind), "-r 44100");
    ASSERT_EQ(r.status, 0);
    const std::vector<float> out = pd_run::channel(r, "out.wav", 0);
    ASSERT_EQ(out.size(), kFrom + kWindow);

    // each partial's amplitude at the strike, relative to the strongest's
    std::vector<double> level(n);
    for (int i = 0; i < n; i++) {
        const std::complex<double> z = pole(modes[i]);
        const double f = std::arg(z) * kSr / (2 * M_PI);
        level[i] = pd_run::amplitude_at(out, f, kSr, kFrom, kFrom + kWindow) / window_gain(std::abs(z));
    }
    for (int i = 1; i < n; i++) {
        const double err = 20 * std::log10((level[i] / level[0]) / (modes[i].weight / modes[0].weight));
        EXPECT_LE(std::fabs(err), 0.5) << modes[i].freq << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, FittedBodyInPd,
                         ::testing::Values(tapfit::body_hardtap, tapfit::body_springtap),
                         [](const auto &info) {
                             return std::string(info.param == tapfit::body_springtap ? "springtap"
                                                                                     : "hardtap");
                         });

}  // namespace
