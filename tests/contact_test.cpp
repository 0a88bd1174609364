// The two contact laws: coefficients, their checks, the Newton solver, and
// the textbook contact physics they must reproduce.
#include "tap_fixture.h"
#include "host/float_mode.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

using namespace tap_test;
using host::floats;

class Contact : public host::Fixture {};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST_F(Contact, StrikerAndLinearCoefficients)
{
    Object x(springtap(), springtap_example());
    host::take_lines();
    const linear_interactor *c = x.as<t_springtap_res_tilde>()->ctx;
    const inertial_object_b *s = c->striker;
    EXPECT_EQ(s->mass, 0.05f);
    EXPECT_EQ(s->T, 1.0f / 44100.0f);
    EXPECT_FLOAT_EQ(s->b_x, 0.25 / (44100.0 * 44100.0 * 0.05));
    EXPECT_FLOAT_EQ(s->b_v, 0.5 / (44100.0 * 0.05));
    EXPECT_EQ(s->resp->data[0][0], s->b_x);
    EXPECT_EQ(s->resp->data[1][0], s->b_v);

    const double Dx = (double)c->res->pick_resp[0]->data[0][0] - s->b_x;
    const double Dv = (double)c->res->pick_resp[0]->data[1][0] - s->b_v;
    const double C = 1 - 300 * Dx - 0.2f * Dv;
    EXPECT_NEAR(c->C1, 300 / C, 300 / C * 1e-6);
    EXPECT_NEAR(c->C2, 0.2f / C, 0.2f / C * 1e-6);
}

// A console line split into its text and the %f numbers in it, so that a
// printed coefficient is compared within rounding and the text exactly.
struct Printed {
    std::string text;
    std::vector<double> numbers;
};

Printed split_numbers(const std::string &line)
{
    Printed p;
    for (size_t i = 0; i < line.size();) {
        const bool starts_number = (isdigit((unsigned char)line[i]) ||
                                    (line[i] == '-' && i + 1 < line.size() &&
                                     isdigit((unsigned char)line[i + 1])));
        size_t used = 0;
        if (starts_number && (i == 0 || line[i - 1] == ' ')) {
            const double value = std::stod(line.substr(i), &used);
            if (line.substr(i, used).find('.') != std::string::npos) { // a %f
                p.numbers.push_back(value);
                p.text += '#';
                i += used;
                continue;
            }
        }
        {
            p.text += line[i++];
        }
    }
    return p;
}

void expect_lines(const Lines &got, const std::vector<Printed> &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) {
        const Printed p = split_numbers(got[i]);
        EXPECT_EQ(p.text, want[i].text) << what;
        ASSERT_EQ(p.numbers.size(), want[i].numbers.size()) << what << ": " << got[i];
        for (size_t j = 0; j < p.numbers.size(); j++)
            EXPECT_NEAR(p.numbers[j], want[i].numbers[j], 1e-5 * std::fabs(want[i].numbers[j]) + 1e-6)
                << what << ": " << got[i];
    }
}

TEST_F(Contact, LinearPropertyChecksAndOverflow)
{
    struct Case {
        const char *what;
        std::vector<float> props; // k r mass
        std::vector<Printed> lines;
        float k, r, mass;
        bool inert;
    };
    const std::string overflow = "Overflow of internal parameters of linear impact interactor: ";
    const Printed c12 = {overflow + "C1, C2 = #, #.", {}};
    auto with = [](Printed p, std::vector<double> n) {
        p.numbers = n;
        return p;
    };
    const Printed are_set{"Are set to 0!", {}};
    // the example's response differences at the contact point
    double Dx, Dv;
    {
        Object probe(springtap(), springtap_example());
        Dx = (double)probe.res()->pick_resp[0]->data[0][0] - probe.striker()->b_x;
        Dv = (double)probe.res()->pick_resp[0]->data[1][0] - probe.striker()->b_v;
        host::take_lines();
    }
    // the striker's displacement response dominates C for a light striker
    const double sx = 0.25 / (44100.0 * 44100.0 * 1e-10);
    const Case cases[] = {
        {"accepted", {300, 0.2f, 0.05f}, {}, 300, 0.2f, 0.05f, false},
        {"no friction", {300, 0, 0.05f}, {with(c12, {300 / (1 - 300 * Dx), 0}), are_set}, 300, 0, 0.05f, true},
        {"k <= 0",
         {-5, 0.2f, 0.05f},
         {{"springtapper: elasticity k <= 0 ?!! ...is set to 0!", {}}, with(c12, {0, 0.2 / (1 - 0.2 * Dv)}),
          are_set},
         0, 0.2f, 0.05f, true},
        {"massless striker",
         {300, 0.2f, 0},
         {{"springtap_res~: inertia <= 0 ?!! ...is set to minimum.", {}}},
         300, 0.2f, 1e-10f, false},
        {"|C| above 1e9",
         {1e10f, 0.2f, -1},
         {{"springtap_res~: inertia <= 0 ?!! ...is set to minimum.", {}},
          {overflow + "C = #.", {1e10 * sx}},
          {"C1, C2 are set to 0!", {}}},
         1e10f, 0.2f, 1e-10f, true},
        // a value that is not finite keeps the one before, which meets the usual check
        {"NaN k keeps 300", {kNaN, 0.2f, 0.05f},
         {{"springtap_res~: k = nan is not a finite number; keeps #", {300}}}, 300, 0.2f, 0.05f, false},
        {"infinite r and mass keep theirs", {300, kInf, -kInf},
         {{"springtap_res~: mass = -inf is not a finite number; keeps #.", {0.05}},
          {"springtap_res~: r = inf is not a finite number; keeps #.", {0.2}}},
         300, 0.2f, 0.05f, false},
    };
    for (const Case &c : cases) {
        Object x(springtap(), springtap_example());
        host::take_lines();
        EXPECT_TRUE(host::send(x.pd, "interact_and_striker_props", floats(c.props)));
        expect_lines(host::take_lines(), c.lines, c.what);
        const linear_interactor *li = x.as<t_springtap_res_tilde>()->ctx;
        EXPECT_EQ(li->k, c.k) << c.what;
        EXPECT_EQ(li->r, c.r) << c.what;
        EXPECT_EQ(x.striker()->mass, c.mass) << c.what;
        EXPECT_EQ(li->C1 == 0 && li->C2 == 0, c.inert) << c.what;
    }
}

TEST_F(Contact, LinearNegativeCIsInert)
{
    // huge weights make the resonator's response dominate: C = 1 - k Dx < 0
    Object x(springtap(), floats({300, 0.2f, 0.05f, 1, 1, 0, 1, 1, 1, 440, 0.5f, 0, 1e9f}));
    const Lines lines = host::take_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("Overflow of internal parameters of linear impact "
                                            "interactor: C1, C2 = -", 0),
              0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "Are set to 0!");
    const linear_interactor *c = x.as<t_springtap_res_tilde>()->ctx;
    EXPECT_EQ(c->C1 + c->C2, 0.0f);
}

TEST_F(Contact, LinearForceRule)
{
    linear_interactor c{};
    c.C1 = 300;
    c.C2 = 0.5f;
    struct Case {
        float dx, dv, F;
    };
    const Case cases[] = {
        {1e-3f, 0, 300 * 1e-3f},         // compressed, at rest
        {-1e-3f, 1, 0.5f - 0.3f},        // apart, closing fast enough: pushes
        {-1e-3f, 0.1f, 0},               // apart: never pulls
        {1e-3f, -1, 0},                  // compressed but separating fast
        {0, 0, 0},
    };
    for (const Case &k : cases)
        EXPECT_FLOAT_EQ(contact_force_linear(&c, k.dx, k.dv), k.F) << k.dx << ", " << k.dv;
}

TEST_F(Contact, StrikePlacesTheStrikerOnTheSurface)
{
    for (t_class *cls : {springtap(), hardtap()}) {
        Object x(cls, cls == springtap() ? springtap_example() : hardtap_example());
        x.dsp(64);
        std::fill(x.in(2).begin(), x.in(2).end(), 0.25f); // surface offset
        host::send(x.pd, "strike", floats({-1}));
        for (int b = 0; b < 4; b++)
            x.block();
        const mode_state before = x.res()->states[0];
        EXPECT_TRUE(host::send(x.pd, "strike", floats({2})));
        EXPECT_EQ(x.striker()->x, 0.25f + displ_modalobjb(x.res(), 0));
        EXPECT_EQ(x.striker()->v, 2.0f);
        EXPECT_EQ(x.striker()->f, 0.0f);
        EXPECT_EQ(x.res()->states[0].x, before.x);
        EXPECT_TRUE(host::send(x.pd, "strike"));
        EXPECT_EQ(x.striker()->v, 0.0f);
        host::take_lines();
    }
}

TEST_F(Contact, NonlinearPropertyChecks)
{
    struct Case {
        const char *what;
        std::vector<float> props; // k alpha lambda mass
        Lines lines;
        float k, alpha, lambda, mass;
    };
    const Case cases[] = {
        {"accepted", {500, 1.5f, 0.1f, 0.05f}, {}, 500, 1.5f, 0.1f, 0.05f},
        {"zero exponent and dissipation", {500, 0, 0, 0.05f}, {}, 500, 0, 0, 0.05f},
        {"all bad",
         {0, -1, -2, -3},
         {"hardtap_res~: inertia <= 0 ?!! ...is set to minimum.",
          "impactor: mass <= 0 ?!! ...is set to 0!", "impactor: alpha <= 0 ?!! ...is set 0!",
          "impactor: lambda <= 0 ?!! ...is set to minimum."},
         0, 0, 0, 1e-10f},
        {"no mass given", {500, 1.5f, 0.1f}, {"hardtap_res~: inertia <= 0 ?!! ...is set to minimum."},
         500, 1.5f, 0.1f, 1e-10f},
        // not finite: the value before is kept, refused in the order of the checks
        {"none finite",
         {kNaN, kInf, -kInf, kNaN},
         {"hardtap_res~: mass = nan is not a finite number; keeps 0.05.",
          "hardtap_res~: k = nan is not a finite number; keeps 500.",
          "hardtap_res~: alpha = inf is not a finite number; keeps 1.5.",
          "hardtap_res~: lambda = -inf is not a finite number; keeps 0.1."},
         500, 1.5f, 0.1f, 0.05f},
        {"an infinite stiffness among good values", {kInf, 2, 0.3f, 0.02f},
         {"hardtap_res~: k = inf is not a finite number; keeps 500."}, 500, 2, 0.3f, 0.02f},
    };
    for (const Case &c : cases) {
        Object x(hardtap(), hardtap_example());
        host::take_lines();
        EXPECT_TRUE(host::send(x.pd, "interact_and_striker_props", floats(c.props)));
        EXPECT_EQ(host::take_lines(), c.lines) << c.what;
        const impactor &imp = x.as<t_hardtap_res_tilde>()->ctx->impactor;
        EXPECT_EQ(imp.k, c.k) << c.what;
        EXPECT_EQ(imp.alpha, c.alpha) << c.what;
        EXPECT_EQ(imp.lambda, c.lambda) << c.what;
        EXPECT_EQ(x.striker()->mass, c.mass) << c.what;
        EXPECT_EQ(imp.dresp_x, x.res()->pick_resp[0]->data[0][0] - x.striker()->b_x);
        EXPECT_EQ(imp.dresp_v, x.res()->pick_resp[0]->data[1][0] - x.striker()->b_v);
    }
}

// The solver's power, counted: every Newton update computes one power
// (through pow, or sqrtf for alpha = 1.5), so this counts the updates.
struct counting_power {
    long *calls;
    float operator()(float X, float alpha) const
    {
        ++*calls;
        return contact_power()(X, alpha);
    }
};

// The solve as the algorithm states it, every update up to the 50th: what
// the solver's shortcuts (an iterate that comes back) must give bit for bit.
void literal_impact_force(float *s, float *q, impactor *imp, float x, float ye, float v, float w,
                          long *updates_made = nullptr)
{
    const float dx = ye - x, dv = w - v;
    float F = imp->force;
    for (int updates = 0;;) {
        const float X = dx + F * imp->dresp_x;
        const float V = dv + F * imp->dresp_v;
        if (X <= 0.0f) {
            imp->force = *s = *q = 0.0f;
            return;
        }
        const float P = contact_power()(X, imp->alpha);
        const float A = imp->k + V * imp->lambda;
        const float Xa = X * P;
        const float G = Xa * A - F;
        const float D = ((imp->lambda * imp->dresp_v) * Xa + ((A * imp->dresp_x) * imp->alpha) * P) - 1.0f;
        const float step = G / D;
        F = F - step;
        if (updates_made)
            ++*updates_made;
        if (std::fabs((double)step) <= 1e-7 || ++updates == 50)
            break;
    }
    if (dx + imp->dresp_x * F <= 0.0f) {
        imp->force = *s = *q = 0.0f;
        return;
    }
    imp->force = *s = F;
    *q = -F;
}

struct Solve {
    float s = 99, q = 99;
    long updates = 0;
    impactor imp;
    Solve(impactor block, float x, float ye, float v, float w) : imp(block)
    {
        impact_force(&s, &q, &imp, x, ye, v, w, counting_power{&updates});
        // the exported solver is the same law
        float s2 = 99, q2 = 99;
        impactor imp2 = block;
        impact_force_impactor(&s2, &q2, &imp2, x, ye, v, w);
        EXPECT_TRUE(same_bits(s, s2) && same_bits(q, q2) && same_bits(imp.force, imp2.force));
    }
};

TEST_F(Contact, NewtonSolver)
{
    const float dresp_x = -2e-6f, dresp_v = -0.05f;
    // a compression of 1e-3 closing at 0.5
    const float x = -1e-3f, ye = 0, v = -0.5f, w = 0;
    {
        SCOPED_TRACE("linear law: one update lands on the solution");
        Solve r({1e5f, 1, 0, dresp_x, dresp_v, 0}, x, ye, v, w);
        const double exact = 1e5 * 1e-3 / (1 - 1e5 * (double)dresp_x);
        EXPECT_NEAR(r.s, exact, exact * 1e-6);
        EXPECT_EQ(r.q, -r.s);
        EXPECT_EQ(r.imp.force, r.s);
        EXPECT_LE(r.updates, 2); // the second only confirms the step is tiny
    }
    {
        SCOPED_TRACE("alpha = 0: F = k + lambda V while compressed");
        Solve r({3, 0, 2, dresp_x, dresp_v, 0}, x, ye, v, w);
        const double exact = (3 + 2 * 0.5) / (1 - 2 * (double)dresp_v);
        EXPECT_NEAR(r.s, exact, exact * 1e-5);
    }
    {
        SCOPED_TRACE("k = lambda = 0: no force from any start value");
        Solve r({0, 1.5f, 0, dresp_x, dresp_v, 7}, x, ye, v, w);
        EXPECT_EQ(r.s, 0.0f);
        EXPECT_EQ(r.imp.force, 0.0f);
    }
    {
        SCOPED_TRACE("apart at the start value: zero force, no power computed");
        Solve r({1e5f, 1.5f, 0.1f, dresp_x, dresp_v, 0}, 1e-3f, 0, -0.5f, 0);
        EXPECT_EQ(r.s, 0.0f);
        EXPECT_EQ(r.q, 0.0f);
        EXPECT_EQ(r.updates, 0);
    }
    {
        SCOPED_TRACE("a start value that undoes the compression gives zero force");
        Solve r({1e5f, 1.5f, 0, dresp_x, dresp_v, 1e3f}, x, ye, v, w); // X = 1e-3 - 2e-3
        EXPECT_EQ(r.s, 0.0f);
        EXPECT_EQ(r.imp.force, 0.0f);
        EXPECT_EQ(r.updates, 0);
    }
    {
        SCOPED_TRACE("fast separation with dissipation: the force pulls");
        Solve r({1e5f, 1.5f, 1e6f, dresp_x, dresp_v, 0}, x, ye, 0.5f, 0);
        EXPECT_LT(r.s, 0.0f);
        EXPECT_EQ(r.q, -r.s);
    }
    {
        SCOPED_TRACE("Hertz law: residual of the solution");
        Solve r({1e7f, 1.5f, 0, dresp_x, dresp_v, 0}, x, ye, v, w);
        const double X = 1e-3 + r.s * (double)dresp_x;
        EXPECT_NEAR(r.s, 1e7 * std::pow(X, 1.5), r.s * 1e-5);
        EXPECT_GT(r.updates, 1);
        EXPECT_LT(r.updates, 10);
    }
    {
        // a force of about 500 has float steps of 3e-5: the tolerance of 1e-7
        // is met only by a step of exactly 0
        SCOPED_TRACE("a solve that never converges gives the 50th update");
        const impactor block = {1e12f, 1.5f, 0, dresp_x, dresp_v, 0};
        Solve r(block, x, ye, v, w);
        impactor literal = block;
        float s, q;
        long literal_updates = 0;
        literal_impact_force(&s, &q, &literal, x, ye, v, w, &literal_updates);
        EXPECT_EQ(literal_updates, 50);
        EXPECT_TRUE(same_bits(r.s, s) && std::isfinite(s));
        EXPECT_LT(r.updates, 50); // its iterates came back
    }
    {
        SCOPED_TRACE("a NaN or infinite input ends the solve at its first update, NaN");
        const float inf = std::numeric_limits<float>::infinity();
        const Solve cases[] = {
            Solve({1e5f, kNaN, 0, dresp_x, dresp_v, 0}, x, ye, v, w),   // parameter
            Solve({1e5f, 1.5f, 0, dresp_x, dresp_v, kNaN}, x, ye, v, w), // start value
            Solve({1e5f, 1.5f, 0, dresp_x, dresp_v, 0}, kNaN, ye, v, w), // striker
            Solve({1e5f, 1.5f, 0, dresp_x, dresp_v, 0}, x, inf, v, w),   // surface
            Solve({1e5f, 1.5f, 0.1f, dresp_x, dresp_v, 0}, x, ye, v, inf), // its velocity
        };
        for (const Solve &r : cases) {
            EXPECT_EQ(r.updates, 1);
            EXPECT_TRUE(std::isnan(r.s));
            EXPECT_TRUE(std::isnan(r.imp.force));
        }
    }
}

// Solves of every kind, forces from 1e-3 to 1e12, against the literal
// solve: the same bits, and far fewer updates where it ran the whole budget
// (the striker held deep in the body by a push of -1e30, whose iterates
// stay or alternate at the root).
TEST_F(Contact, NewtonShortcutsKeepTheBits)
{
    std::mt19937 rng(7);
    auto log_uniform = [&](double lo, double hi) {
        return (float)std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
    };
    const float alphas[] = {1, 1.5f, 2, 2.5f, 3};
    long whole_budget = 0, cut_short = 0;
    for (int draw = 0; draw < 20000; draw++) {
        impactor imp = {log_uniform(1e2, 1e13), alphas[draw % 5], draw % 3 ? log_uniform(1e-3, 1e6) : 0,
                        -log_uniform(1e-10, 1e-4), -log_uniform(1e-5, 0.1f), 0};
        const float compression = log_uniform(1e-6, 1e4);
        const float closing = std::uniform_real_distribution<float>(-10, 10)(rng);
        // from rest, or warm from the previous draw's law at a nearby point
        if (draw % 2)
            literal_impact_force(&imp.force, &imp.force, &imp, -compression * 0.99f, 0, closing, 0);
        impactor literal = imp;
        float ls, lq;
        long literal_updates = 0, updates = 0;
        literal_impact_force(&ls, &lq, &literal, -compression, 0, closing, 0, &literal_updates);
        float s, q;
        impact_force(&s, &q, &imp, -compression, 0, closing, 0, counting_power{&updates});
        ASSERT_TRUE(same_bits(s, ls) && same_bits(q, lq) && same_bits(imp.force, literal.force))
            << "draw " << draw << ": " << s << " against " << ls;
        EXPECT_LE(updates, literal_updates);
        if (literal_updates == 50) {
            whole_budget++;
            cut_short += updates < 50;
        }
    }
    // the draws reach the budget, and the shortcuts take nearly all of those
    EXPECT_GT(whole_budget, 1000);
    EXPECT_GT(cut_short, whole_budget * 9 / 10);
}

// The solve's exit, decided from G and D before the division ends, against
// the rounded step itself: the steps around the tolerance (quotients near
// the floats on either side of 1e-7, and exactly those), zeros, infinities,
// NaNs and denormals, and random bit patterns, in Pd's flush-to-zero mode
// and in the C library's default.
TEST_F(Contact, NewtonExitTestIsTheRoundedStepsTest)
{
    const float below = 0x1.ad7f28p-24f, above = 0x1.ad7f2ap-24f; // around 1e-7
    ASSERT_TRUE((double)below < 1e-7 && (double)above > 1e-7);
    const float denormal = std::numeric_limits<float>::denorm_min() * 5;
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -3.0f, 1e-30f, 1e30f, kInf, -kInf, kNaN,
                                 denormal, -denormal, std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min()};
    std::vector<std::pair<float, float>> pairs;
    for (float G : values)
        for (float D : values)
            pairs.push_back({G, D});
    // G = q D rounded, for q from a few floats below the lower neighbour to
    // a few above the upper one, and divisors of every size
    std::mt19937 rng(11);
    for (int n = 0; n < 200000; n++) {
        float q = below;
        for (int k = n % 8; k > 0; k--)
            q = std::nextafter(q, 1.0f);
        q = std::nextafter(std::nextafter(std::nextafter(q, 0.0f), 0.0f), 0.0f);
        const float D = (float)std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng),
                                          (int)(rng() % 200) - 100) * (n % 2 ? 1 : -1);
        const float G = (float)((double)q * (double)D) * (n % 3 ? 1 : -1);
        pairs.push_back({G, D});
        pairs.push_back({std::nextafter(G, 0.0f), D});
        pairs.push_back({std::nextafter(G, kInf), D});
    }
    for (int n = 0; n < 1000000; n++) {
        const uint32_t g = rng(), d = n % 2 ? rng() : g ^ (rng() & 0x00ffffffu);
        float G, D;
        memcpy(&G, &g, sizeof G);
        memcpy(&D, &d, sizeof D);
        pairs.push_back({G, D});
    }
    for (bool pd_mode : {true, false}) {
        host::set_pd_float_mode(pd_mode);
        long above_seen = 0, below_seen = 0;
        for (const auto &p : pairs) {
            volatile float G = p.first, D = p.second;
            const float step = G / D;
            const bool rounded = std::fabs((double)step) > 1e-7;
            ASSERT_EQ(newton_step_above_tolerance(G, D), rounded)
                << "G " << p.first << " D " << p.second << (pd_mode ? " (Pd mode)" : "");
            (rounded ? above_seen : below_seen)++;
        }
        EXPECT_GT(above_seen, 100000);
        EXPECT_GT(below_seen, 100000);
    }
    host::set_pd_float_mode(true);
}

// A striker bouncing off a rigid body: the resonator takes no force
// (gain 0) and its response at the contact point is negligible.
struct Bounce {
    int contact_samples = 0;
    float rebound = 0;
};

Bounce bounce(t_class *cls, const std::vector<float> &props, float v0)
{
    std::vector<float> args = props;
    for (float a : {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 100.0f, 1.0f, 0.0f, 1e-6f})
        args.push_back(a); // N P kind base(1 1 0) freq t_e list
    Object x(cls, floats(args));
    x.dsp(1);
    host::send(x.pd, "strike", floats({v0}));
    Bounce b;
    bool started = false;
    for (int n = 0; n < 44100; n++) {
        const float before = x.striker()->v;
        x.block();
        const bool in_contact = x.striker()->v != before;
        if (in_contact) {
            started = true;
            b.contact_samples++;
        } else if (started) {
            break;
        }
    }
    b.rebound = x.striker()->v;
    host::take_lines();
    return b;
}

TEST_F(Contact, HertzContactDuration)
{
    // m x'' = -k x^1.5: the contact lasts 2.9432 x_max / v0 with
    // x_max = (5 m v0^2 / 4k)^(2/5)
    struct Case {
        float k, m, v0;
    };
    const Case cases[] = {{1e6f, 0.1f, 1}, {1e7f, 0.5f, 2}, {3e5f, 0.02f, 0.5f}};
    for (const Case &c : cases) {
        const Bounce b = bounce(hardtap(), {c.k, 1.5f, 0, c.m}, -c.v0);
        const double x_max = std::pow(5.0 * c.m * c.v0 * c.v0 / (4.0 * c.k), 0.4);
        const double expected = 2.9432 * x_max / c.v0 * 44100;
        EXPECT_NEAR(b.contact_samples, expected, expected * 0.03) << c.k << " " << c.m;
        EXPECT_NEAR(b.rebound, c.v0, c.v0 * 0.01); // no dissipation: elastic
    }
}

TEST_F(Contact, DissipationLowersTheRebound)
{
    float last = 1.0f;
    for (float lambda : {3e4f, 1e5f, 3e5f}) {
        const Bounce b = bounce(hardtap(), {1e6f, 1.5f, lambda, 0.1f}, -1);
        EXPECT_LT(b.rebound, last) << lambda;
        EXPECT_GT(b.rebound, 0.0f) << lambda;
        last = b.rebound;
    }
}

TEST_F(Contact, LinearContactDurationIsHalfAPeriod)
{
    // a stiff spring with almost no damping: pi sqrt(m / k)
    const Bounce b = bounce(springtap(), {4e4f, 1e-4f, 0.1f}, -1);
    const double expected = M_PI * std::sqrt(0.1 / 4e4) * 44100;
    EXPECT_NEAR(b.contact_samples, expected, expected * 0.02);
    EXPECT_NEAR(b.rebound, 1.0f, 0.01f);
}

} // namespace
