#include "tapfit/fitted_body.h"

#include <cmath>
#include <cstring>

namespace tapfit {

const char *body_class(body_kind kind)
{
    return kind == body_springtap ? "springtap_res~" : "hardtap_res~";
}

bool parse_body_kind(const char *name, body_kind *kind)
{
    const body_kind kinds[] = {body_hardtap, body_springtap};
    for (body_kind k : kinds) {
        const char *full = body_class(k);
        const size_t stem = std::strlen(full) - std::strlen("_res~");
        if (!std::strcmp(name, full) || (std::strlen(name) == stem && !std::strncmp(name, full, stem))) {
            *kind = k;
            return true;
        }
    }
    return false;
}

double pickup_weight(const modal_fit::mode &m)
{
    return m.weight > 0 ? std::sqrt(m.weight) : 0;
}

static int contact_count(body_kind kind)
{
    return kind == body_springtap ? 2 : 3;
}

int body_argument_count(body_kind kind, int n)
{
    // contact, mass, N, P, one kind, three factors, freqs, ts, index + weights
    return contact_count(kind) + 1 + 2 + 1 + 3 + n + n + 1 + n;
}

// The peak stiffness of the contact (force per compression) for a body whose
// weights at the contact point square to sum_w2.
static double peak_stiffness(double sample_rate, double sum_w2)
{
    return 0.25 * sample_rate * sample_rate / (sum_w2 > 1 ? sum_w2 : 1);
}

// The power law k x^alpha peaks at compression x_m = (5 m v^2 / 4 k)^(2/5)
// for a striker of mass m at velocity v on a rigid body, where its stiffness
// alpha k x^(alpha - 1) = 1.5 k^(4/5) (1.25 m v^2)^(1/5): solved for k.
static double hertz_constant(double stiffness)
{
    const double energy = 1.25 * kStrikerMass * kFullStrikeVelocity * kFullStrikeVelocity;
    return std::pow(stiffness / (kHardtapAlpha * std::pow(energy, 0.2)), 1.25);
}

void body_arguments(body_kind kind, const modal_fit::mode *modes, int n, double sample_rate,
                    double *out)
{
    double sum_w2 = 0;
    for (int m = 0; m < n; m++)
        sum_w2 += pickup_weight(modes[m]) * pickup_weight(modes[m]);
    const double stiffness = peak_stiffness(sample_rate, sum_w2);
    int i = 0;
    if (kind == body_springtap) {
        out[i++] = stiffness;
        out[i++] = kSpringtapDamping;
    } else {
        out[i++] = hertz_constant(stiffness);
        out[i++] = kHardtapAlpha;
        out[i++] = kHardtapDissipation;
    }
    out[i++] = kStrikerMass;
    out[i++] = n;
    out[i++] = 1;  // one pick-up
    out[i++] = 1;  // reading velocity
    out[i++] = 1;  // frequency factor
    out[i++] = 1;  // decay-time factor
    out[i++] = 1;  // gain
    for (int m = 0; m < n; m++)
        out[i++] = modes[m].freq;
    for (int m = 0; m < n; m++)
        out[i++] = modes[m].decay;
    out[i++] = 0;  // pick-up 0
    for (int m = 0; m < n; m++)
        out[i++] = pickup_weight(modes[m]);
}

}  // namespace tapfit
