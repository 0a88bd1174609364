/*
 * Stores the checked contact parameters and keeps the response differences, which the Newton solve
 * reads, in step with the two bodies. After a change to either body's responses,
 * update_contact_nonlinear has to run again, or the solve goes on with the old differences.
 */
#include "nonlinear_contact/nonlinear_contact.h"
#include "tap/mode_messages.h"

void update_contact_nonlinear(nonlinear_interactor *c)
{
    contact_response_differences(c->res, c->striker, &c->impactor.dresp_x, &c->impactor.dresp_v);
}

void set_props_nonlinear(nonlinear_interactor *c, float sr, float k, float alpha, float lambda,
                         float mass)
{
    // Comes before the final update_contact_nonlinear, which reads the striker's responses.
    set_striker_mass("hardtap_res~", c->striker, mass, sr);
    /* a value that is not finite keeps the one before (0 at creation, as
       for a missing argument), which then meets the usual check */
    k = finite_or_kept("hardtap_res~", "k", k, c->impactor.k);
    // A k of exactly 0 is reported too, while alpha and lambda accept 0 silently.
    if (k <= 0.0f) {
        post("impactor: mass <= 0 ?!! ...is set to 0!");
        k = 0.0f;
    }
    c->impactor.k = k;
    alpha = finite_or_kept("hardtap_res~", "alpha", alpha, c->impactor.alpha);
    if (alpha < 0.0f) {
        post("impactor: alpha <= 0 ?!! ...is set 0!");
        alpha = 0.0f;
    }
    c->impactor.alpha = alpha;
    lambda = finite_or_kept("hardtap_res~", "lambda", lambda, c->impactor.lambda);
    if (lambda < 0.0f) {
        post("impactor: lambda <= 0 ?!! ...is set to minimum.");
        lambda = 0.0f;
    }
    c->impactor.lambda = lambda;
    update_contact_nonlinear(c);
}

extern "C" void impact_force_impactor(float *striker_force, float *resonator_force, impactor *imp,
                                      float x, float ye, float v, float w)
{
    // Passes the real power function; the template also accepts others.
    impact_force(striker_force, resonator_force, imp, x, ye, v, w, contact_power());
}
