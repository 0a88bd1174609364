// The body made from fitted modes, struck in the objects themselves: a
// strike at full velocity rings every mode at its fitted weight relative to
// the strongest, high partials included, whatever the body's own contact
// does to them.
#include "tapfit/fitted_body.h"
#include "fitted_modes.h"
#include "tap_fixture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tap_test;
using host::floats;

double db(double a) { return 20 * std::log10(a); }

// Each mode's velocity amplitude at the outlet of the body these creation
// arguments make, struck at -kFullStrikeVelocity and read once the striker
// has been apart for 200 samples, followed back to the strike.
std::vector<double> struck_levels(tapfit::body_kind kind, const std::vector<double> &args, int n,
                                  float sr)
{
    Object x(kind == tapfit::body_springtap ? springtap() : hardtap(),
             floats(std::vector<float>(args.begin(), args.end())));
    EXPECT_TRUE(x.pd);
    if (!x.pd)
        return {};
    x.dsp(1, sr);
    host::send(x.pd, "strike", floats({(float)-tapfit::kFullStrikeVelocity}));
    long apart = 0, k = 0;
    for (; apart < 200 && k < (long)sr; k++) {
        x.block();
        apart = x.striker()->x < displ_modalobjb(x.res(), 0) ? 0 : apart + 1;
    }
    EXPECT_EQ(apart, 200) << "the striker never left";
    const modal_object_b *r = x.res();
    std::vector<double> out(n);
    for (int i = 0; i < n; i++) {
        const tapfit::ring g = tapfit::mode_ring(r->coeffs[i], r->states[i].x, r->states[i].v);
        out[i] = g.velocity * std::fabs(r->params[i].contribs[0]) / std::pow(g.per_sample, (double)k);
    }
    return out;
}

// The level error of each mode (dB, against its fitted weight, both
// relative to the strongest mode), for a body with these weights.
std::vector<double> level_errors(tapfit::body_kind kind, const std::vector<modal_fit::mode> &modes,
                                 const std::vector<double> &weights, double stiffness, float sr)
{
    const int n = (int)modes.size();
    std::vector<double> args(tapfit::body_argument_count(kind, n));
    tapfit::body_arguments(kind, modes.data(), weights.data(), n, stiffness, args.data());
    const std::vector<double> got = struck_levels(kind, args, n, sr);
    std::vector<double> err;
    if (got.empty())
        return err;
    const size_t top = 0;  // the fit's strongest
    for (int i = 0; i < n; i++)
        err.push_back(db((got[i] / got[top]) / (modes[i].weight / modes[top].weight)));
    return err;
}

struct Case {
    tapfit::body_kind kind;
    float sr;
};

class FittedBody : public host::Fixture, public ::testing::WithParamInterface<Case> {};

// The round trip, and what it mends: without the fold the contact leaves
// the highest partial too weak against the strongest (hardtap_res~ by
// 1.7 dB at 13.3 kHz, springtap_res~ by 1.0 at 44.1 kHz).
TEST_P(FittedBody, AFullStrikeRingsEveryModeAtItsFittedWeight)
{
    const Case c = GetParam();
    const std::vector<modal_fit::mode> modes = known_fitted_modes();
    const int n = (int)modes.size();
    std::vector<double> weights(n);
    const tapfit::fold_report fold = tapfit::body_weights(c.kind, modes.data(), n, c.sr, weights.data());
    ASSERT_TRUE(fold.folded) << "energy after the strike: " << fold.energy_gain;
    EXPECT_EQ(fold.capped, 0);
    EXPECT_LE(fold.worst_db, 0.05);
    EXPECT_GT(fold.scale, 0);
    std::vector<double> plain(n);
    tapfit::plain_weights(modes.data(), n, c.sr, plain.data());
    EXPECT_NEAR(40 * std::log10(weights[0] / plain[0]), 0, 0.5) << "the strongest keeps its level";
    const std::vector<double> err = level_errors(c.kind, modes, weights, fold.stiffness, c.sr);
    ASSERT_EQ((int)err.size(), n);
    for (int i = 0; i < n; i++)
        EXPECT_LE(std::fabs(err[i]), 0.5) << modes[i].freq << " Hz";

    const std::vector<double> before = level_errors(c.kind, modes, plain, tapfit::contact_stiffness(plain.data(), n, c.sr), c.sr);
    ASSERT_EQ((int)before.size(), n);
    EXPECT_LT(before[n - 1], -0.5) << "the contact no longer filters: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, FittedBody,
                         ::testing::Values(Case{tapfit::body_hardtap, 44100},
                                           Case{tapfit::body_springtap, 44100},
                                           Case{tapfit::body_hardtap, 48000},
                                           Case{tapfit::body_springtap, 48000}),
                         [](const auto &info) {
                             return std::string(info.param.kind == tapfit::body_springtap ? "springtap"
                                                                                          : "hardtap") +
                                    "_" + std::to_string((int)info.param.sr);
                         });

// A heavy body: 32 strong modes from 500 Hz to 2.4 kHz, and one ringing at
// 13.3 kHz. At the weights' own scale (squares summing to 33) its contact
// lasted long enough for a zero of its spectrum near that mode, which no
// fold could bring up to its weight.
std::vector<modal_fit::mode> heavy_body()
{
    std::vector<modal_fit::mode> m;
    for (int i = 0; i < 32; i++)
        m.push_back({500 * std::pow(1.05, i), 0.5, 1, 0});
    m.push_back({44100 / M_PI * std::tan(M_PI * 13300 / 44100), 0.1, 0.5, 0});
    return m;
}

// Its weights are scaled down to the mobility the contact is chosen for,
// and every mode rings at its weight, the one at 13.3 kHz included.
TEST(FittedBodyWeights, AHeavyBodyRingsEveryModeAtItsWeight)
{
    const std::vector<modal_fit::mode> modes = heavy_body();
    const int n = (int)modes.size();
    for (tapfit::body_kind kind : {tapfit::body_hardtap, tapfit::body_springtap}) {
        const char *what = tapfit::body_class(kind);
        std::vector<double> weights(n);
        const tapfit::fold_report fold = tapfit::body_weights(kind, modes.data(), n, 44100, weights.data());
        ASSERT_TRUE(fold.folded) << what << ", energy after the strike: " << fold.energy_gain;
        EXPECT_EQ(fold.capped, 0) << what;
        EXPECT_LT(fold.energy_gain, 1.5) << what;
        const std::vector<double> err = level_errors(kind, modes, weights, fold.stiffness, 44100);
        ASSERT_EQ((int)err.size(), n) << what;
        for (int i = 0; i < n; i++)
            EXPECT_LE(std::fabs(err[i]), 0.5) << what << ", " << modes[i].freq << " Hz";
    }
}

// Odd fits: a single mode keeps its weight; modes of weight 0 stay 0; the
// rest stays finite and within the fold's bound, also where the contact
// cannot ring a mode at its weight (counted as capped).
TEST(FittedBodyWeights, OddFitsStayBounded)
{
    const double bound = std::pow(10.0, tapfit::kMaxFoldDb / 40) * (1 + 1e-12);
    const std::vector<std::vector<modal_fit::mode>> fits = {
        {{440, 0.5, 1, 0}},
        {{13500, 0.02, 1, 0}, {150, 3, 1e-4, 0}, {800, 0.3, 0, 0}},
        std::vector<modal_fit::mode>(64, modal_fit::mode{7000, 0.1, 1, 0}),
        heavy_body(),
    };
    for (tapfit::body_kind kind : {tapfit::body_hardtap, tapfit::body_springtap})
        for (const auto &modes : fits) {
            const int n = (int)modes.size();
            std::vector<double> w(n);
            const tapfit::fold_report fold = tapfit::body_weights(kind, modes.data(), n, 44100, w.data());
            EXPECT_TRUE(fold.folded) << n << " modes, energy after the strike " << fold.energy_gain;
            std::vector<double> plain_w(n);
            tapfit::plain_weights(modes.data(), n, 44100, plain_w.data());
            for (int i = 0; i < n; i++) {
                const double plain = plain_w[i];
                EXPECT_TRUE(std::isfinite(w[i])) << i;
                if (plain == 0) {
                    EXPECT_EQ(w[i], 0) << i;
                } else {
                    EXPECT_LE(std::max(w[i] / plain, plain / w[i]), bound) << i;
                }
            }
            if (n == 1) {
                EXPECT_EQ(w[0], tapfit::pickup_weight(modes[0], 44100));
            }
        }
}

}  // namespace
