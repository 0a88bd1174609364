/*
 * Checks a resonator made of damped modes through its C functions: creation and release,
 * coefficients, switching of modes, and the sample-by-sample recursion. Frequencies, decay times,
 * weights and factors are written straight into the record, and set_privateprops_modalobjb then
 * turns them into coefficients; a new record has its modes off until that call. One sample is
 * start_cycle, then the forces at the pick-ups, then apply_forces, after which displacement and
 * velocity are read. The posted lines and the rand() sequence outlive a single call, so the tests
 * drain the former and reseed the latter wherever they compare exact values.
 */
#include "resonator/modal_object.h"
#include "host/test_host.h"

#include <cmath>
#include <complex>
#include <cstdlib>

namespace {

using Lines = std::vector<std::string>;

// One mode of a test body, with one weight per pick-up in contribs. The modes of a body need
// equally long lists, because make_body takes the number of pick-ups from the first and indexes
// the others with it.
struct ModeSpec {
    float freq, t_e;
    std::vector<float> contribs;
};

// A resonator with the given modes, factors 1, coefficients for sr.
modal_object_b *make_body(const std::vector<ModeSpec> &modes, float sr = 44100.0f,
                          float gain = 1.0f)
{
    const int picks = (int)modes[0].contribs.size();
    modal_object_b *res = new_modal_object_b((int)modes.size(), picks);
    for (size_t i = 0; i < modes.size(); i++) {
        res->params[i].freq = modes[i].freq;
        res->params[i].t_e = modes[i].t_e;
        for (int j = 0; j < picks; j++)
            res->params[i].contribs[j] = modes[i].contribs[j];
    }
    // A new record has its factors at 0, so they must be set before the coefficients are computed
    // from them.
    res->freq_fact = res->decay_fact = 1.0f;
    res->gain_fact = gain;
    set_privateprops_modalobjb(res, sr);
    // Drops the "switched on" lines of the new modes, so that a test sees just the lines its own
    // calls cause.
    host::take_lines();
    return res;
}

// The dither the next start_cycle_modalobjb will use, for a given seed.
float dither_for_seed(unsigned seed)
{
    // Seeds twice: the first draw is looked at here, and the second srand rewinds the sequence so
    // that the next start_cycle_modalobjb draws the same number. An odd draw gives +1e-10, an even
    // one -1e-10. Another rand() in between would make the prediction wrong.
    srand(seed);
    const int r = rand();
    srand(seed);
    return r % 2 ? 1e-10f : -1e-10f;
}

using Resonator = host::Fixture;

TEST_F(Resonator, NewRecordsStartAtZero)
{
    modal_object_b *res = new_modal_object_b(3, 2);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->n_modes, 3);
    EXPECT_EQ(res->n_actmodes, 3);
    EXPECT_EQ(res->n_picks, 2);
    EXPECT_EQ(res->freq_fact + res->decay_fact + res->gain_fact, 0.0f);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(res->coeffs[i].on, 0);
        EXPECT_EQ(res->params[i].contribs[0] + res->params[i].contribs[1], 0.0f);
        EXPECT_EQ(res->states[i].x + res->states[i].v + res->states[i].f, 0.0f);
    }
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(res->pick_resp[j]->rows, 2);
        EXPECT_EQ(res->pick_resp[j]->cols, 1);
    }
    res->n_actmodes = 1; // releasing uses n_modes, not n_actmodes
    EXPECT_EQ(destroy_modal_object_b(res), 0);

    inertial_object_b *s = new_inertial_object_b();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mass + s->T + s->b_x + s->b_v + s->x + s->v + s->f, 0.0f);
    EXPECT_EQ(s->resp->rows, 2);
    EXPECT_EQ(s->resp->data[0][0] + s->resp->data[1][0], 0.0f);
    EXPECT_EQ(destroy_inertial_object_b(s), 0);
    EXPECT_TRUE(host::take_lines().empty());
}

// Every allocation of a construction is made to fail in turn, up to the
// first count at which the construction succeeds.
template <class Make, class Destroy>
size_t fail_each_allocation(Make make, Destroy destroy, std::vector<Lines> *lines)
{
    // Arms the failure of allocation n and tries again with n + 1 until the construction succeeds.
    // Success at n means that allocation n was not reached, so the construction makes n - 1 of
    // them: 16 allocations end the loop at n = 17. The failure is disarmed before the lines are
    // collected, and the lines of failure n end up at index n - 1.
    for (size_t n = 1;; n++) {
        host::fail_allocation(n);
        auto *p = make();
        host::fail_allocation(0);
        if (p) {
            destroy(p);
            host::take_lines();
            return n - 1;
        }
        lines->push_back(host::take_lines());
    }
}

TEST_F(Resonator, EveryAllocationFailureGivesNullAndLeaksNothing)
{
    std::vector<Lines> lines;
    // record, 3 arrays, 3 weight arrays, pick-up table, 2 x 4 for the matrices
    EXPECT_EQ(fail_each_allocation([] { return new_modal_object_b(3, 2); },
                                   destroy_modal_object_b, &lines),
              16u);
    // The first eight allocations are the record, 3 arrays, 3 weight arrays and the pick-up table
    // (1 + 3 + 3 + 1), and their failure is silent. Index 8 is therefore the first allocation of
    // the first matrix, index 9 its second.
    for (size_t n = 0; n < 8; n++)
        EXPECT_TRUE(lines[n].empty()) << "allocation " << n + 1;
    EXPECT_EQ(lines[8], Lines{"Something wrong with creation of matrix"});
    EXPECT_EQ(lines[9], Lines{"Error while allocating memory for matrix."});

    // The helper appends, so without clearing, the indices below would still point at the
    // resonator's lines. The 5 allocations are the record and the 4 of one matrix.
    lines.clear();
    EXPECT_EQ(fail_each_allocation(new_inertial_object_b, destroy_inertial_object_b, &lines), 5u);
    EXPECT_EQ(lines[0], Lines{"Something wrong with creation of inertial object."});
    EXPECT_EQ(lines[1], Lines{"Something wrong with creation of matrix"});
    EXPECT_EQ(lines[4], Lines{"Error while allocating memory for matrix."});
}

TEST_F(Resonator, CoefficientsMatchTheExactDiscretisation)
{
    struct Case {
        float sr, freq, t_e, freq_fact, decay_fact;
    };
    const Case cases[] = {
        {44100, 440, 1, 1, 1},      {44100, 100, 0.05f, 1, 1}, {48000, 5000, 2, 1, 1},
        {44100, 220, 0.5f, 2, 0.5f}, {96000, 20000, 0.01f, 1, 1}, {22050, 3, 10, 1, 3},
    };
    for (const Case &c : cases) {
        modal_object_b *res = new_modal_object_b(1, 1);
        res->params[0].freq = c.freq;
        res->params[0].t_e = c.t_e;
        res->params[0].contribs[0] = 1;
        res->freq_fact = c.freq_fact;
        res->decay_fact = c.decay_fact;
        set_privateprops_modalobjb(res, c.sr);
        const long double pi = 3.14159265358979323846264338327950288L;
        const long double sr = c.sr, fr = (long double)c.freq * c.freq_fact,
                          t = (long double)c.t_e * c.decay_fact;
        // w is (pi f)^2, a quarter of the squared angular frequency, hence the factor 4 in a_vx.
        // For 440 Hz, 1 s and 44100, w is about 1.911e6 and D about 5.137e-10, which gives a_xx of
        // about 0.998 and b_x of about 1.28e-10.
        const long double w = pi * pi * fr * fr;
        const long double D = 1 / (sr * sr + sr / t + w);
        const mode_coeff &k = res->coeffs[0];
        const struct {
            const char *name;
            float got;
            long double exact;
        } rows[] = {
            {"a_xx", k.a_xx, (sr * sr + sr / t - w) * D}, {"a_xv", k.a_xv, sr * D},
            {"a_vx", k.a_vx, -4 * w * sr * D},           {"a_vv", k.a_vv, (sr * sr - sr / t - w) * D},
            {"b_x", k.b_x, D / 4},                        {"b_v", k.b_v, sr * D / 2},
        };
        // The tolerance needs its relative part because the coefficients differ widely in size:
        // a_vx is about -173 in the first case, where neighbouring floats already lie 1.5e-5
        // apart.
        for (auto &r : rows)
            EXPECT_NEAR((double)r.got, (double)r.exact, 1e-6 * std::fabs((double)r.exact) + 1e-7)
                << r.name << " at " << c.freq << " Hz, sr " << c.sr;
        // With one mode of weight 1 the contact response is that mode's b_x and b_v. gain_fact is
        // still 0 here, so the equality also shows that the gain does not enter the response.
        EXPECT_EQ(res->pick_resp[0]->data[0][0], k.b_x);
        EXPECT_EQ(res->pick_resp[0]->data[1][0], k.b_v);
        destroy_modal_object_b(res);
    }
    host::take_lines();
}

TEST_F(Resonator, BandTestAtHalfTheSampleRate)
{
    // exactly sr/2 stays in band; half a hertz above is off
    modal_object_b *res = make_body({{22050.0f, 1, {1}}, {22050.5f, 1, {1}}, {30000, 1, {1}}});
    EXPECT_EQ(res->coeffs[0].on, 1);
    EXPECT_EQ(res->coeffs[1].on, 0);
    EXPECT_EQ(res->coeffs[2].on, 0);
    destroy_modal_object_b(res);

    // a heavily damped mode has a lower damped frequency and stays in band
    res = make_body({{22060.0f, 1e-4f, {1}}});
    // The damped frequency is sqrt(w^2 - 1/t^2) / 2 pi. With t = 1e-4 s it is about 22003 Hz for
    // 22060 Hz, below the limit of 22050; with the 1 s used above the shift is under a millionth
    // of a hertz.
    EXPECT_EQ(res->coeffs[0].on, 1);
    destroy_modal_object_b(res);
}

TEST_F(Resonator, SwitchingPostsOneLinePerChangeAndClearsState)
{
    // Built by hand, since make_body would discard the lines this test is about.
    modal_object_b *res = new_modal_object_b(3, 1);
    const float freqs[] = {100, 30000, 200};
    for (int i = 0; i < 3; i++) {
        res->params[i].freq = freqs[i];
        res->params[i].t_e = 1;
        res->params[i].contribs[0] = 1;
    }
    res->freq_fact = res->decay_fact = 1;
    set_privateprops_modalobjb(res, 44100);
    // Mode 1 at 30000 Hz lies above 22050 and was off from the start, so it changes nothing and
    // posts nothing.
    EXPECT_EQ(host::take_lines(), (Lines{"Mode no.0 switched on.", "Mode no.2 switched on."}));
    set_privateprops_modalobjb(res, 44100);
    EXPECT_TRUE(host::take_lines().empty());

    res->states[2] = {1, 2, 3};
    res->params[2].freq = 25000;
    set_privateprops_modalobjb(res, 44100);
    EXPECT_EQ(host::take_lines(), Lines{"Mode no.2 switched off."});
    EXPECT_EQ(res->states[2].x + res->states[2].v + res->states[2].f, 0.0f);
    // off and inactive modes still enter the contact response
    res->n_actmodes = 1;
    set_privateprops_modalobjb(res, 44100);
    // Summed in float and in mode order, because the comparison below is exact and another order
    // could round differently.
    float bx = 0, bv = 0;
    for (int i = 0; i < 3; i++) {
        bx = bx + res->coeffs[i].b_x * 1.0f;
        bv = bv + 1.0f * res->coeffs[i].b_v;
    }
    EXPECT_EQ(res->pick_resp[0]->data[0][0], bx);
    EXPECT_EQ(res->pick_resp[0]->data[1][0], bv);

    // a higher rate brings both upper modes back, from rest
    set_privateprops_modalobjb(res, 96000);
    // Half the rate is now 48000, above both 30000 and 25000 Hz. Switching goes by the band alone:
    // the modes post their lines although n_actmodes is still 1.
    EXPECT_EQ(host::take_lines(), (Lines{"Mode no.1 switched on.", "Mode no.2 switched on."}));
    destroy_modal_object_b(res);
}

TEST_F(Resonator, ActiveModeCount)
{
    struct Case {
        int n;
        int expected_actmodes;
        Lines lines;
        // Which modes must be at rest afterwards. A refused count leaves the states alone, while a
        // lower one clears the modes from n upwards and 0 is accepted.
        std::vector<bool> cleared;
    };
    const std::string refused = "Modal object has 3 modes. You can not activate more at runtime.";
    const Case cases[] = {
        {4, 3, {refused, "Number of active modes: 3"}, {false, false, false}},
        {-1, 3, {refused, "Number of active modes: 3"}, {false, false, false}},
        {3, 3, {"Number of active modes: 3"}, {false, false, false}},
        {1, 1, {"Number of active modes: 1"}, {false, true, true}},
        {0, 0, {"Number of active modes: 0"}, {true, true, true}},
    };
    for (const Case &c : cases) {
        modal_object_b *res = make_body({{100, 1, {1}}, {200, 1, {1}}, {300, 1, {1}}});
        for (int i = 0; i < 3; i++)
            res->states[i] = {1, 1, 1};
        set_actmodes_modalobjb(res, c.n);
        EXPECT_EQ(res->n_actmodes, c.expected_actmodes) << c.n;
        EXPECT_EQ(host::take_lines(), c.lines) << c.n;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(res->states[i].x == 0 && res->states[i].v == 0 && res->states[i].f == 0,
                      c.cleared[i])
                << "n " << c.n << " mode " << i;
        destroy_modal_object_b(res);
    }
}

TEST_F(Resonator, OneSampleIsTheTrapezoidalStep)
{
    modal_object_b *res = make_body({{440, 0.5f, {1, 0.5f}}}, 44100, 2.0f);
    const mode_coeff &c = res->coeffs[0];
    mode_state &s = res->states[0];

    // from rest, with no force: the dither alone
    float d = dither_for_seed(7);
    start_cycle_modalobjb(res);
    apply_forces_modalobjb(res);
    EXPECT_EQ(s.x, c.b_x * d);
    EXPECT_EQ(s.v, c.b_v * d);
    EXPECT_EQ(s.f, d);
    EXPECT_EQ(displ_modalobjb(res, 0), c.b_x * d);

    // a force at each pick-up, weighted by its own weight and the gain
    const float x0 = s.x, v0 = s.v, u0 = s.f;
    d = dither_for_seed(8);
    start_cycle_modalobjb(res);
    EXPECT_EQ(s.f, d);
    add_force_modalobjb(res, 0, 3.0f);
    add_force_modalobjb(res, 1, -1.0f);
    // Comes to 6 - 1 = 5, the dither being lost in float rounding. The brackets repeat the order
    // of the two calls, which the exact comparison relies on.
    const float u1 = (d + (1.0f * 2.0f) * 3.0f) + (0.5f * 2.0f) * -1.0f;
    EXPECT_EQ(s.f, u1);
    apply_forces_modalobjb(res);
    EXPECT_EQ(s.f, u1);

    // x(n+1) = A x(n) + b (u(n) + u(n+1)), up to the rounding of each step
    const double u = (double)u0 + u1;
    EXPECT_NEAR(s.x, (double)c.a_xx * x0 + (double)c.a_xv * v0 + c.b_x * u, 1e-6 * c.b_x * 4);
    EXPECT_NEAR(s.v, (double)c.a_vx * x0 + (double)c.a_vv * v0 + c.b_v * u, 1e-6 * c.b_v * 4);
    // the reads weight by the pick-up's weight alone, never by the gain
    EXPECT_EQ(displ_modalobjb(res, 1), 0.5f * s.x);
    EXPECT_EQ(velo_modalobjb(res, 1), 0.5f * s.v);
    const pickup_values both = pickup_modalobjb(res, 1);
    EXPECT_EQ(both.displ, 0.5f * s.x);
    EXPECT_EQ(both.velo, 0.5f * s.v);
    destroy_modal_object_b(res);
}

TEST_F(Resonator, OnlyProcessedModesAreTouchedAndRead)
{
    // mode 1 is out of band, mode 2 is beyond n_actmodes
    modal_object_b *res = make_body({{100, 1, {1}}, {30000, 1, {1}}, {300, 1, {1}}});
    set_actmodes_modalobjb(res, 2);
    res->states[0] = {0.5f, 0.25f, 0};
    for (int n = 0; n < 10; n++) {
        start_cycle_modalobjb(res);
        add_force_modalobjb(res, 0, 1.0f);
        apply_forces_modalobjb(res);
    }
    EXPECT_EQ(res->states[1].x + res->states[1].v + res->states[1].f, 0.0f);
    EXPECT_EQ(res->states[2].x + res->states[2].v + res->states[2].f, 0.0f);
    res->states[1].x = res->states[2].x = 100; // would show in any read
    EXPECT_EQ(displ_modalobjb(res, 0), res->states[0].x);
    EXPECT_EQ(velo_modalobjb(res, 0), res->states[0].v);

    set_actmodes_modalobjb(res, 0);
    srand(3);
    const int r0 = rand();
    srand(3);
    start_cycle_modalobjb(res); // draws even with no mode to process
    // r0 is the first number after the seed. Had start_cycle drawn nothing, this rand() would
    // return it again.
    EXPECT_NE(rand(), r0);
    EXPECT_EQ(displ_modalobjb(res, 0), 0.0f);
    EXPECT_EQ(velo_modalobjb(res, 0), 0.0f);
    destroy_modal_object_b(res);
}

// A struck mode rings at its frequency and its amplitude falls by 1/e at
// its decay time, as the bilinear map z = (1 + s/2sr) / (1 - s/2sr) of the
// continuous poles s = -1/t +- j sqrt(w^2 - 1/t^2) predicts (it lowers the
// frequency slightly towards half the rate), over a table of modes.
TEST_F(Resonator, StruckModeRingsAtItsFrequencyAndDecayTime)
{
    struct Case {
        float sr, freq, t_e;
    };
    const Case cases[] = {{44100, 440, 0.5f}, {48000, 3000, 0.2f}, {44100, 80, 1.5f}};
    for (const Case &c : cases) {
        modal_object_b *res = make_body({{c.freq, c.t_e, {1}}}, c.sr);
        // Two decay times: the first serves the frequency count, and the peak around t_e still
        // fits in before the end.
        const int n = (int)(c.sr * c.t_e * 2);
        std::vector<float> x(n);
        for (int i = 0; i < n; i++) {
            start_cycle_modalobjb(res);
            // A single push at the first sample, so large that the 1e-10 dither does not matter
            // beside it.
            if (i == 0)
                add_force_modalobjb(res, 0, 1e6f);
            apply_forces_modalobjb(res);
            x[i] = displ_modalobjb(res, 0);
        }
        // frequency from the rising zero crossings over the first decay time
        int first = -1, last = -1, count = 0;
        for (int i = 1; i < n / 2; i++)
            if (x[i - 1] < 0 && x[i] >= 0) {
                if (first < 0)
                    first = i;
                last = i;
                count++;
            }
        // count crossings enclose count - 1 periods. Crossings are placed to a whole sample, an
        // error of about 1e-4 over the shortest span of some 9600 samples, within the tolerance of
        // 1e-3.
        const double period = (double)(last - first) / (count - 1) / c.sr;
        const double omega = 2 * M_PI * c.freq;
        const std::complex<double> pole(-1 / c.t_e, std::sqrt(omega * omega - 1 / (c.t_e * c.t_e)));
        const std::complex<double> z = (1.0 + pole / (2.0 * c.sr)) / (1.0 - pole / (2.0 * c.sr));
        // The angle of z is the phase advance per sample and its modulus the decay per sample. At
        // 3000 Hz and 48000 the map gives about 2962 Hz, so comparing with the nominal frequency
        // would miss the 3 Hz tolerance.
        const double digital_freq = std::arg(z) * c.sr / (2 * M_PI);
        const double digital_decay = -1 / (c.sr * std::log(std::abs(z)));
        EXPECT_NEAR(1 / period, digital_freq, c.freq * 1e-3) << c.freq;
        // envelope: peak over one period around 0 and around t_e
        auto peak = [&](int at) {
            float m = 0;
            // A full period and two samples, e.g. 102 at 440 Hz, so that the window holds an
            // extreme of the oscillation wherever it starts.
            const int span = (int)(c.sr / c.freq) + 2;
            for (int i = at; i < at + span && i < n; i++)
                m = std::fmax(m, std::fabs(x[i]));
            return m;
        };
        const double ratio = peak((int)(c.sr * digital_decay)) / peak(0);
        // A fall to 1/e is -8.69 dB; the measured ratio may differ by 0.2 dB.
        EXPECT_NEAR(20 * std::log10(ratio), 20 * std::log10(std::exp(-1.0)), 0.2) << c.freq;
        destroy_modal_object_b(res);
    }
}

} // namespace
