// Bad values through the test host: a state that is no longer finite is
// put to rest once per block, values that are not finite are refused, and
// after either a strike rings as in a freshly created object.
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace {

using namespace tap_test;
using host::floats;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class Recovery : public host::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    bool linear() const { return GetParam(); }
    t_class *cls() const { return linear() ? springtap() : hardtap(); }
    const char *name() const { return linear() ? "springtap_res~" : "hardtap_res~"; }
    std::string reset_line() const
    {
        return std::string(name()) + ": state became NaN or infinite; striker and modes reset to rest.";
    }
    // Two modes, pick-up 0 displacement, pick-up 1 velocity.
    std::vector<float> body(float gain = 1) const
    {
        std::vector<float> a = linear() ? std::vector<float>{300, 0.2f, 0.05f}
                                        : std::vector<float>{1e5f, 1.5f, 0.1f, 0.05f};
        for (float v : {2.0f, 2.0f, 0.0f, 1.0f, 1.0f, 1.0f, gain, 440.0f, 660.0f, 0.5f, 0.3f, 0.0f,
                        1.0f, 0.8f, 1.0f, 0.5f, -0.7f})
            a.push_back(v);
        return a;
    }
};

int count(const Lines &lines, const std::string &line)
{
    return (int)std::count(lines.begin(), lines.end(), line);
}

float contact_force(Object &x)
{
    return *x.pd == hardtap() ? x.as<t_hardtap_res_tilde>()->ctx->impactor.force : 0.0f;
}

float offset_of(Object &x)
{
    return *x.pd == hardtap() ? x.as<t_hardtap_res_tilde>()->ctx->offset
                              : x.as<t_springtap_res_tilde>()->ctx->offset;
}

bool at_rest(Object &x)
{
    const modal_object_b *res = x.res();
    for (int i = 0; i < res->n_modes; i++)
        if (res->states[i].x != 0 || res->states[i].v != 0 || res->states[i].f != 0)
            return false;
    const inertial_object_b *s = x.striker();
    return s->x == 0 && s->v == 0 && s->f == 0 && contact_force(x) == 0;
}

// Runs one block of each object with the same draws of rand().
void block_pair(Object &x, Object &y)
{
    const unsigned seed = (unsigned)rand();
    srand(seed);
    x.block();
    srand(seed);
    y.block();
}

// Both objects strike and ring for blocks blocks: x must ring, finite and
// audible, and as y does.
void expect_rings_alike(Object &x, Object &y, int blocks, const std::string &what)
{
    host::send(x.pd, "strike", floats({-1}));
    host::send(y.pd, "strike", floats({-1}));
    double peak = 0, diff = 0;
    for (int b = 0; b < blocks; b++) {
        block_pair(x, y);
        for (int p = 0; p < x.picks; p++)
            for (size_t j = 0; j < x.out(p).size(); j++) {
                ASSERT_TRUE(std::isfinite(x.out(p)[j])) << what << " block " << b << " pick " << p;
                peak = std::max(peak, (double)std::fabs(y.out(p)[j]));
                diff = std::max(diff, (double)std::fabs(x.out(p)[j] - y.out(p)[j]));
            }
    }
    EXPECT_GT(peak, 1e-9) << what; // audible: the dither alone moves a mode by 1e-20
    // the fresh object's modes carry the dither, the recovered ones start from 0
    EXPECT_LT(diff, 1e-6 * peak) << what;
}

TEST_P(Recovery, OneBadSampleOnAnyInletLeavesNoTrace)
{
    // Every such sample puts the body to rest after its block, and a strike
    // then rings as in a fresh object.
    struct Case {
        int inlet;
        float value;
        bool passed_on; // the outlets are not finite to the end of the block
    };
    const Case cases[] = {
        {0, kNaN, true},
        // an infinite push sends the striker past a position limit, where it
        // is stopped: above the body, or inside it, which would ring
        // enormously but for the reset
        {0, kInf, false}, {0, -kInf, false},
        {1, kNaN, true}, {1, kInf, true}, {1, -kInf, true},
        {2, kNaN, true}, {2, kInf, true},
        // the surface sinks out of reach for one sample: the contact is apart
        {2, -kInf, false},
    };
    for (const Case &c : cases) {
        const std::string what = "inlet " + std::to_string(c.inlet) + " value " + std::to_string(c.value);
        Object x(cls(), floats(body())), y(cls(), floats(body()));
        x.dsp(64);
        y.dsp(64);
        host::take_lines();
        x.in(c.inlet)[5] = c.value;
        block_pair(x, y);
        for (int j = 0; j < 5; j++) // untouched before it
            EXPECT_EQ(x.out(0)[j], y.out(0)[j]) << what;
        // passed on for the rest of the block, as the per-sample protocol makes it
        EXPECT_EQ(!std::isfinite(x.out(1)[63]), c.passed_on) << what;
        const Lines lines = host::take_lines();
        EXPECT_EQ(count(lines, reset_line()), 1) << what;
        EXPECT_TRUE(at_rest(x)) << what;
        EXPECT_TRUE(std::isfinite(offset_of(x))) << what;
        x.in(c.inlet)[5] = 0;
        expect_rings_alike(x, y, 4, what);
        EXPECT_EQ(count(host::take_lines(), reset_line()), 0) << what;
    }
}

TEST_P(Recovery, OneLinePerEpisode)
{
    Object x(cls(), floats(body())), y(cls(), floats(body()));
    x.dsp(64);
    y.dsp(64);
    host::take_lines();
    // a signal that stays NaN for five blocks: reset every block, one line
    std::fill(x.in(1).begin(), x.in(1).end(), kNaN);
    for (int b = 0; b < 5; b++) {
        block_pair(x, y);
        EXPECT_TRUE(at_rest(x));
        EXPECT_FALSE(std::isfinite(x.out(0)[63]));
    }
    EXPECT_EQ(host::take_lines(), Lines{reset_line()});
    std::fill(x.in(1).begin(), x.in(1).end(), 0.0f);
    expect_rings_alike(x, y, 8, "after a NaN that stayed");

    // within a second of the last reset the episode goes on: no line
    const int blocks_per_second = 44100 / 64 + 1;
    for (int b = 0; b < blocks_per_second - 20; b++)
        x.block();
    x.in(0)[0] = kNaN;
    x.block();
    x.in(0)[0] = 0;
    EXPECT_TRUE(at_rest(x));
    EXPECT_TRUE(host::take_lines().empty());
    // a whole second without one ends it: the next reset tells of itself again
    for (int b = 0; b < blocks_per_second; b++)
        x.block();
    x.in(0)[0] = kNaN;
    x.block();
    EXPECT_EQ(host::take_lines(), Lines{reset_line()});
}

TEST_P(Recovery, NonFiniteStateOfAnyPartIsCleared)
{
    // what a message handler or a host could leave behind between blocks
    enum Part { kModeX, kModeV, kModeF, kStrikerX, kStrikerV, kStrikerF, kForce };
    for (int part = kModeX; part <= (linear() ? kStrikerF : kForce); part++)
        for (float value : {kNaN, kInf, 1e30f}) {
            // an infinite or huge striker meets its position limits first,
            // and such a start value of the solve gives an infinite or huge
            // gap (apart)
            if (!std::isnan(value) && part >= kStrikerX)
                continue;
            Object x(cls(), floats(body())), y(cls(), floats(body()));
            x.dsp(64);
            y.dsp(64);
            host::take_lines();
            mode_state &m = x.res()->states[1];
            inertial_object_b *s = x.striker();
            float *targets[] = {&m.x, &m.v, &m.f, &s->x, &s->v, &s->f,
                                linear() ? nullptr : &x.as<t_hardtap_res_tilde>()->ctx->impactor.force};
            *targets[part] = value;
            block_pair(x, y);
            EXPECT_EQ(count(host::take_lines(), reset_line()), 1) << "part " << part;
            EXPECT_TRUE(at_rest(x)) << "part " << part;
            expect_rings_alike(x, y, 4, "part " + std::to_string(part));
        }
}

// A stiff contact with the gain far from 1 grows without bound after an
// ordinary strike (the contact solve leaves the gain out); with gain 1 the
// same body stays finite. The object comes back once the gain is sane.
TEST_P(Recovery, UnstableStiffContactComesBack)
{
    // k * gain * (sum of the squared weights at pick-up 0) is about 10 4 sr^2
    std::vector<float> unstable = linear() ? std::vector<float>{6e8f, 0.1f, 1}
                                           : std::vector<float>{1e12f, 1.5f, 1, 0.1f};
    const float gain = linear() ? 80 : 90;
    for (float v : {2.0f, 2.0f, 0.0f, 1.0f, 1.0f, 1.0f, gain, 440.0f, 660.0f, 0.5f, 0.3f, 0.0f,
                    1.0f, 0.8f, 1.0f, 0.5f, -0.7f})
        unstable.push_back(v);
    std::vector<float> sane = unstable;
    sane[unstable.size() - 11] = 1; // the gain
    Object x(cls(), floats(unstable)), y(cls(), floats(sane));
    x.dsp(64);
    y.dsp(64);
    host::send(x.pd, "strike", floats({-1}));
    host::send(y.pd, "strike", floats({-1}));
    host::take_lines();
    for (int b = 0; b < 700; b++) {
        y.block();
        for (int p = 0; p < 2; p++)
            for (float o : y.out(p))
                ASSERT_TRUE(std::isfinite(o)) << "gain 1, block " << b;
    }
    int reset_at = -1;
    for (int b = 0; b < 100 && reset_at < 0; b++) {
        x.block();
        if (count(host::take_lines(), reset_line()))
            reset_at = b;
    }
    ASSERT_GE(reset_at, 0) << "gain " << gain << " stayed finite";
    host::send(x.pd, "base", floats({1, 1, 1}));
    Object z(cls(), floats(sane));
    z.dsp(64);
    expect_rings_alike(x, z, 16, "gain 1 again");
    EXPECT_EQ(count(host::take_lines(), reset_line()), 0);
}

// The stable range the documentation gives: k x gain x (sum of the squared
// weights at pick-up 0 of the modes that sound) < 4 sr^2. Random bodies
// with their stiffness scaled to lie inside it, gains from 0.1 to 100,
// struck at any velocity, stay finite.
TEST_P(Recovery, BodiesInsideTheStableRangeStayFinite)
{
    std::mt19937 rng(linear() ? 11 : 12);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto log_uniform = [&](float lo, float hi) { return std::exp(uniform(std::log(lo), std::log(hi))); };
    const double sr = 44100;
    for (int body = 0; body < 150; body++) {
        const int N = std::uniform_int_distribution<int>(1, 40)(rng);
        const float gain = log_uniform(0.1f, 100), mass = log_uniform(0.001f, 10);
        std::vector<float> freqs, times, weights;
        double sum_w2 = 0;
        for (int i = 0; i < N; i++) {
            freqs.push_back(log_uniform(50, 15000));
            times.push_back(log_uniform(0.01f, 3));
            weights.push_back(uniform(-1.5f, 1.5f));
            sum_w2 += (double)weights.back() * weights.back();
        }
        const float k = (float)(uniform(0.05f, 0.95f) * 4 * sr * sr / (gain * sum_w2));
        std::vector<float> a = linear() ? std::vector<float>{k, log_uniform(0.01f, 50), mass}
                                        : std::vector<float>{k, uniform(1, 3), log_uniform(0.01f, 1e6f), mass};
        a.insert(a.end(), {(float)N, 1, 0, 1, 1, gain});
        a.insert(a.end(), freqs.begin(), freqs.end());
        a.insert(a.end(), times.begin(), times.end());
        a.push_back(0);
        a.insert(a.end(), weights.begin(), weights.end());
        Object x(cls(), floats(a));
        x.dsp(64);
        host::send(x.pd, "strike", floats({-log_uniform(0.01f, 20)}));
        for (int b = 0; b < 100; b++)
            x.block();
        EXPECT_EQ(count(host::take_lines(), reset_line()), 0)
            << "body " << body << ": N " << N << " k " << k << " gain " << gain << " mass " << mass;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, Recovery, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "springtap" : "hardtap";
                         });

// Everything a message or a creation argument sets, as bits.
std::vector<uint32_t> parameters(Object &x)
{
    std::vector<float> f;
    const modal_object_b *res = x.res();
    f.insert(f.end(), {res->freq_fact, res->decay_fact, res->gain_fact});
    for (int i = 0; i < res->n_modes; i++) {
        const mode_coeff &c = res->coeffs[i];
        f.insert(f.end(), {res->params[i].freq, res->params[i].t_e, (float)c.on, c.a_xx, c.a_xv,
                           c.a_vx, c.a_vv, c.b_x, c.b_v, (float)(i < res->n_actmodes)});
        for (int p = 0; p < res->n_picks; p++)
            f.push_back(res->params[i].contribs[p]);
    }
    for (int p = 0; p < res->n_picks; p++)
        f.insert(f.end(), {res->pick_resp[p]->data[0][0], res->pick_resp[p]->data[1][0]});
    const inertial_object_b *s = x.striker();
    f.insert(f.end(), {s->mass, s->T, s->b_x, s->b_v, s->x, s->v, s->f});
    if (*x.pd == springtap()) {
        const linear_interactor *c = x.as<t_springtap_res_tilde>()->ctx;
        f.insert(f.end(), {c->k, c->r, c->C1, c->C2});
    } else {
        const impactor &imp = x.as<t_hardtap_res_tilde>()->ctx->impactor;
        f.insert(f.end(), {imp.k, imp.alpha, imp.lambda, imp.dresp_x, imp.dresp_v, imp.force});
    }
    std::vector<uint32_t> bits(f.size());
    memcpy(bits.data(), f.data(), f.size() * sizeof(float));
    return bits;
}

class Refusal : public host::Fixture {};

// A message whose value at one position is not finite changes nothing and
// posts one line naming what it refused; the object then rings as before.
TEST_F(Refusal, NonFiniteMessageValuesChangeNothing)
{
    struct Case {
        const char *selector;
        std::vector<float> args; // what the object already has
        size_t at;
        const char *parameter, *kept;
    };
    const std::vector<float> spring_props = {300, 0.2f, 0.05f}, hard_props = {500, 1.5f, 0.1f, 0.05f};
    const Case common[] = {
        {"base", {1, 1, 1}, 0, "freq_fact", "1"},
        {"base", {1, 1, 1}, 1, "decay_fact", "1"},
        {"base", {1, 1, 1}, 2, "gain", "1"},
        {"mode_freqs", {440, 660}, 1, "mode no.1 frequency", "660"},
        {"mode_ts", {0.5f, 0.3f}, 0, "mode no.0 decay time", "0.5"},
        {"mode_interact_contribs", {0, 1, 0.8f}, 2, "mode no.1 weight at pick no.0", "0.8"},
        {"strike", {}, 0, nullptr, nullptr},
    };
    const Case spring[] = {
        {"interact_and_striker_props", spring_props, 0, "k", "300"},
        {"interact_and_striker_props", spring_props, 1, "r", "0.2"},
        {"interact_and_striker_props", spring_props, 2, "mass", "0.05"},
    };
    const Case hard[] = {
        {"interact_and_striker_props", hard_props, 0, "k", "500"},
        {"interact_and_striker_props", hard_props, 1, "alpha", "1.5"},
        {"interact_and_striker_props", hard_props, 2, "lambda", "0.1"},
        {"interact_and_striker_props", hard_props, 3, "mass", "0.05"},
    };
    for (t_class *cls : {springtap(), hardtap()}) {
        const bool linear = cls == springtap();
        const std::string name = linear ? "springtap_res~" : "hardtap_res~";
        std::vector<Case> cases(std::begin(common), std::end(common));
        if (linear)
            cases.insert(cases.end(), std::begin(spring), std::end(spring));
        else
            cases.insert(cases.end(), std::begin(hard), std::end(hard));
        for (const Case &c : cases)
            for (float bad : {kNaN, kInf, -kInf}) {
                const std::string what = name + " " + c.selector + " at " + std::to_string(c.at);
                Object x(cls, linear ? springtap_example() : hardtap_example());
                Object y(cls, linear ? springtap_example() : hardtap_example());
                x.dsp(64);
                y.dsp(64);
                host::take_lines();
                std::vector<float> args = c.args;
                args.resize(std::max(args.size(), c.at + 1));
                args[c.at] = bad;
                EXPECT_TRUE(host::send(x.pd, c.selector, floats(args)));
                const std::string text = bad != bad ? "nan" : bad > 0 ? "inf" : "-inf";
                const std::string line =
                    c.parameter ? name + ": " + c.parameter + " = " + text +
                                      " is not a finite number; keeps " + c.kept + "."
                                : name + ": strike velocity = " + text +
                                      " is not a finite number; not struck.";
                EXPECT_EQ(host::take_lines(), Lines{line}) << what;
                EXPECT_EQ(parameters(x), parameters(y)) << what;
                expect_rings_alike(x, y, 4, what);
            }
    }
}

// At creation a value that is not finite reads like an atom that is no
// number, i.e. like a missing one, with one line more.
TEST_F(Refusal, NonFiniteCreationArgumentsReadAsMissing)
{
    struct Case {
        t_class *cls;
        size_t at;
        const char *parameter;
    };
    // N = 2, P = 1: springtap's factors at 6..8, frequencies 9, 10, decay
    // times 11, 12, the list 13..15; hardtap's one position later
    const Case cases[] = {
        {springtap(), 0, "k"}, {springtap(), 1, "r"}, {springtap(), 2, "mass"},
        {springtap(), 6, "freq_fact"}, {springtap(), 7, "decay_fact"}, {springtap(), 8, "gain"},
        {springtap(), 10, "mode no.1 frequency"}, {springtap(), 11, "mode no.0 decay time"},
        {springtap(), 15, "mode no.1 weight at pick no.0"},
        {hardtap(), 0, "k"}, {hardtap(), 1, "alpha"}, {hardtap(), 2, "lambda"},
        {hardtap(), 3, "mass"}, {hardtap(), 9, "gain"}, {hardtap(), 11, "mode no.1 frequency"},
        {hardtap(), 13, "mode no.1 decay time"}, {hardtap(), 15, "mode no.0 weight at pick no.0"},
    };
    for (const Case &c : cases)
        for (float bad : {kNaN, kInf, -kInf}) {
            const bool linear = c.cls == springtap();
            const std::string name = linear ? "springtap_res~" : "hardtap_res~";
            const std::string what = name + " at " + std::to_string(c.at);
            std::vector<t_atom> with_bad = linear ? springtap_example() : hardtap_example();
            std::vector<t_atom> with_symbol = with_bad;
            with_bad[c.at] = floats({bad})[0];
            with_symbol[c.at] = host::symbol("oops");
            Object y(c.cls, with_symbol);
            Lines expected = host::take_lines();
            Object x(c.cls, with_bad);
            Lines got = host::take_lines();
            const std::string text = bad != bad ? "nan" : bad > 0 ? "inf" : "-inf";
            const std::string line =
                name + ": " + c.parameter + " = " + text + " is not a finite number; keeps 0.";
            ASSERT_EQ(count(got, line), 1) << what;
            got.erase(std::find(got.begin(), got.end(), line));
            EXPECT_EQ(got, expected) << what;
            EXPECT_EQ(parameters(x), parameters(y)) << what;
        }
}

// Counts that no int holds are named as given when they are refused.
TEST_F(Refusal, CountsAreNamedAsGiven)
{
    struct Case {
        t_class *cls;
        float modes, picks;
        const char *line;
    };
    const std::string tail = " is more than the 65536 modes and 256 pick-ups one object can take; not created.";
    const Case cases[] = {
        {hardtap(), 1e30f, 1, "hardtap_res~: n_modes = 1e+30, n_picks = 1"},
        {springtap(), kInf, 2, "springtap_res~: n_modes = inf, n_picks = 2"},
        {springtap(), 3, 3e9f, "springtap_res~: n_modes = 3, n_picks = 3e+09"},
        {hardtap(), 65537.5f, kInf, "hardtap_res~: n_modes = 65537, n_picks = inf"},
        {springtap(), 70000, 2, "springtap_res~: n_modes = 70000, n_picks = 2"},
    };
    for (const Case &c : cases) {
        std::vector<float> a = c.cls == springtap() ? std::vector<float>{300, 0.2f, 0.05f}
                                                    : std::vector<float>{500, 1.5f, 0.1f, 0.05f};
        a.insert(a.end(), {c.modes, c.picks});
        Object x(c.cls, floats(a));
        EXPECT_EQ(x.pd, nullptr);
        EXPECT_EQ(host::take_lines(), Lines{c.line + tail});
    }
}

} // namespace
