/* The contact law of hardtap_res~ as the shared object code sees it. */
#ifndef NONLINEAR_CONTACT_HARDTAP_RES_H
#define NONLINEAR_CONTACT_HARDTAP_RES_H

#include "engine/tap_engine.h"

#include "nonlinear_contact/nonlinear_contact.h"

struct nonlinear_tap {
    typedef t_hardtap_res_tilde object;
    typedef nonlinear_interactor interactor;
    static constexpr const char *name = "hardtap_res~";
    static constexpr const char *limit_line = "hardtap~: striker stopped at STRIKE_POS_MAX!";
    static constexpr int n_props = 4;

    static t_class *cls() { return hardtap_res_class; }

    /* "interact_and_striker_props k alpha lambda mass" */
    static void props(object *x, t_floatarg k, t_floatarg alpha, t_floatarg lambda,
                      t_floatarg mass)
    {
        set_props_nonlinear(x->ctx, x->sr, k, alpha, lambda, mass);
    }

    static void update_contact(interactor *c) { update_contact_nonlinear(c); }

    /* the Newton solve starts from last sample's force: once that is NaN,
       every later solve is */
    static bool contact_in_bound(const interactor *c) { return tap_in_bound(c->impactor.force); }
    static void rest_contact(interactor *c) { c->impactor.force = 0.0f; }

    static void force(interactor *c, float x, float ye, float v, float w, float *s, float *q)
    {
        impact_force(s, q, &c->impactor, x, ye, v, w, contact_power());
    }
};


#endif
