// Newton updates per contact sample of hardtap_res~, for a hard and a soft
// strike: the literal protocol runs with the object's own contact law, its
// power counted (one per update).
#include "nonlinear_contact/hardtap_res.h"
#include "tap/tap_reference.h"
#include "tap_fixture.h"

#include <algorithm>
#include <cstdio>

namespace {

long powers = 0;

struct counting_power {
    float operator()(float X, float alpha) const
    {
        powers++;
        return contact_power()(X, alpha);
    }
};

struct counting_tap : nonlinear_tap {
    static void force(interactor *c, float x, float ye, float v, float w, float *s, float *q)
    {
        impact_force(s, q, &c->impactor, x, ye, v, w, counting_power());
    }
};

long pow_calls()
{
    return powers;
}

void report(const char *what, float k, float alpha, float lambda, float mass, float velocity)
{
    tap_test::Object x(tap_test::hardtap(),
                       host::floats({k, alpha, lambda, mass, 3, 1, 0, 1, 1, 1, 220, 440, 880, 1,
                                     0.8f, 0.6f, 0, 1, 0.7f, 0.5f}));
    x.dsp(1);
    x.chain.routine = tap_reference_perform<counting_tap>;
    host::send(x.pd, "strike", host::floats({velocity}));
    long contact = 0, updates = 0, worst = 0, outside = 0;
    for (int n = 0; n < 44100; n++) {
        const long before = pow_calls();
        x.block();
        const long used = pow_calls() - before;
        if (x.as<t_hardtap_res_tilde>()->ctx->impactor.force != 0.0f) {
            contact++;
            updates += used;
            worst = std::max(worst, used);
        } else {
            outside += used;
        }
    }
    printf("%-5s strike (k %g, alpha %g, lambda %g, mass %g, v %g): %ld contact samples, "
           "%.2f updates per contact sample on average, %ld at most, %ld powers outside contact\n",
           what, k, alpha, lambda, mass, velocity, contact, contact ? (double)updates / contact : 0.0,
           worst, outside);
    host::take_lines();
}

// The benchmark's sustained contact: a random body of N modes, the striker
// pressed into it by a constant acceleration, contact in every sample.
void report_pressed(int N)
{
    tap_test::Object x(tap_test::hardtap(), tap_test::random_body(false, N, 1));
    // blocks of one sample: the updates counted sample by sample
    x.dsp(1);
    x.chain.routine = tap_reference_perform<counting_tap>;
    x.striker()->x = 0;
    x.in(0)[0] = -2000.0f;
    long histogram[51] = {0}, samples = 0;
    for (int n = 0; n < 20000; n++) {
        const long before = pow_calls();
        x.block();
        const long used = pow_calls() - before;
        histogram[used > 50 ? 50 : used]++;
        samples++;
    }
    printf("pressed (random body, N = %d): updates per sample:", N);
    for (int u = 0; u <= 50; u++)
        if (histogram[u])
            printf(" %d: %.2f %% (%ld)", u, 100.0 * histogram[u] / samples, histogram[u]);
    printf("\n");
    host::take_lines();
}

} // namespace

int main()
{
    host::set_pd_float_mode();
    report("hard", 1e8f, 1.5f, 0.5f, 0.02f, -5);
    report("soft", 1e4f, 1.5f, 10, 0.1f, -0.1f);
    report_pressed(8);
    report_pressed(64);
    return 0;
}
