/*
 * Turns the message values k, r and mass into the weights C1 and C2 that contact_force_linear
 * applies to every sample. The striker's mass is set first, then k and r, and the weights last,
 * because they depend on all three.
 */
#include "linear_contact/linear_contact.h"
#include "tap/mode_messages.h"

#include <cmath>

void update_contact_linear(linear_interactor *c)
{
    float Dx, Dv;
    contact_response_differences(c->res, c->striker, &Dx, &Dv);

    float C;
    switch (linear_contact_gains(c->k, c->r, Dx, Dv, &C, &c->C1, &c->C2)) {
    case linear_gains_ok:
        return;
    case linear_gains_c_out_of_bounds:
        post("Overflow of internal parameters of linear impact interactor: C = %f.", C);
        post("C1, C2 are set to 0!");
        break;
    case linear_gains_out_of_bounds:
        post("Overflow of internal parameters of linear impact interactor: C1, C2 = %f, %f.",
             c->C1, c->C2);
        post("Are set to 0!");
        break;
    }
    // Zero weights make the contact force 0, so a rejected contact is inert. After a C out of
    // bounds this also replaces weights that were never computed.
    c->C1 = c->C2 = 0.0f;
}

void set_props_linear(linear_interactor *c, float sr, float k, float r, float mass)
{
    set_striker_mass("springtap_res~", c->striker, mass, sr);
    /* a value that is not finite keeps the one before (0 at creation, as
       for a missing argument), which then meets the usual check */
    k = finite_or_kept("springtap_res~", "k", k, c->k);
    if (k <= 0.0f) {
        post("springtapper: elasticity k <= 0 ?!! ...is set to 0!");
        // With k = 0, C1 is 0 and fails the 1e-9 lower bound, so the contact is inert even when r
        // is positive.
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
