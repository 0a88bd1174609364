#include "nonlinear_contact/nonlinear_contact.h"
#include "tap/mode_messages.h"

#include <cmath>

void update_contact_nonlinear(nonlinear_interactor *c)
{
    contact_response_differences(c->res, c->striker, &c->impactor.dresp_x, &c->impactor.dresp_v);
}

void set_props_nonlinear(nonlinear_interactor *c, float sr, float k, float alpha, float lambda,
                         float mass)
{
    /* a value that is not finite keeps the one before (0 at creation, as
       for a missing argument), which then meets the usual check */
    mass = finite_or_kept("hardtap_res~", "mass", mass, c->striker->mass);
    if (mass <= 0.0f) {
        post("hardtap_res~: inertia <= 0 ?!! ...is set to minimum.");
        mass = 1e-10f;
    }
    set_mass_inertialobjb(c->striker, mass, sr);
    k = finite_or_kept("hardtap_res~", "k", k, c->impactor.k);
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
    const float k = imp->k, alpha = imp->alpha, lambda = imp->lambda;
    const float dresp_x = imp->dresp_x, dresp_v = imp->dresp_v;
    const float dx = ye - x;
    const float dv = w - v;
    float F = imp->force;

    /* The force acting within the sample moves both bodies: the compression
       it meets is dx + F dresp_x, its velocity dv + F dresp_v. Solve
       G(F) = X^alpha (k + lambda V) - F = 0 from last sample's force. */
    for (int updates = 0;;) {
        const float X = dx + F * dresp_x;
        const float V = dv + F * dresp_v;
        if (X <= 0.0f)
            goto apart;
        const float P = (float)std::pow((double)X, (double)alpha - 1.0);
        const float A = k + V * lambda;
        const float Xa = X * P;
        const float G = Xa * A - F;
        const float D = ((lambda * dresp_v) * Xa + ((A * dresp_x) * alpha) * P) - 1.0f;
        const float step = G / D;
        F = F - step;
        if (std::fabs((double)step) <= 1e-7)
            break;
        if (++updates == 50)
            break;
    }
    if (dx + dresp_x * F <= 0.0f)
        goto apart;
    imp->force = F;
    *striker_force = F;
    *resonator_force = -F;
    return;
apart:
    imp->force = 0.0f;
    *striker_force = 0.0f;
    *resonator_force = 0.0f;
}
