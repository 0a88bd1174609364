#include "linear_contact/linear_contact.h"
#include "tap/mode_messages.h"

#include <cmath>

void update_contact_linear(linear_interactor *c)
{
    float Dx, Dv;
    contact_response_differences(c->res, c->striker, &Dx, &Dv);

    /* F = k (dx + F Dx) + r (dv + F Dv) solved for F gives
       F = (k dx + r dv) / C with C = 1 - k Dx - r Dv. */
    const float k_dx = c->k * Dx;
    const float r_dv = c->r * Dv;
    const float C = (float)((1.0 - (double)k_dx) - (double)r_dv);
    const double C_mag = std::fabs((double)C);
    if (C_mag > 1e9 || C_mag < 1e-9) {
        post("Overflow of internal parameters of linear impact interactor: C = %f.", C);
        post("C1, C2 are set to 0!");
        c->C1 = c->C2 = 0.0f;
        return;
    }
    c->C1 = c->k / C;
    c->C2 = c->r / C;
    /* Signed bounds: a negative C (a contact stiffer than the two bodies can
       follow within one sample) makes the contact inert as well. */
    if ((double)c->C1 < 1e-9 || c->C1 > 1e9f || (double)c->C2 < 1e-9 || c->C2 > 1e9f) {
        post("Overflow of internal parameters of linear impact interactor: C1, C2 = %f, %f.",
             c->C1, c->C2);
        post("Are set to 0!");
        c->C1 = c->C2 = 0.0f;
    }
}

void set_props_linear(linear_interactor *c, float sr, float k, float r, float mass)
{
    set_striker_mass("springtap_res~", c->striker, mass, sr);
    /* a value that is not finite keeps the one before (0 at creation, as
       for a missing argument), which then meets the usual check */
    k = finite_or_kept("springtap_res~", "k", k, c->k);
    if (k <= 0.0f) {
        post("springtapper: elasticity k <= 0 ?!! ...is set to 0!");
        k = 0.0f;
    }
    c->k = k;
    r = finite_or_kept("springtap_res~", "r", r, c->r);
    if (r < 0.0f) {
        post("springtapper: friction r < 0 ?!! ...is set to 0!");
        r = 0.0f;
    }
    c->r = r;
    update_contact_linear(c);
}
