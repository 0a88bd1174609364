/* The contact law of springtap_res~ as the shared object code sees it. */
#ifndef LINEAR_CONTACT_SPRINGTAP_RES_H
#define LINEAR_CONTACT_SPRINGTAP_RES_H

#include "linear_contact/linear_contact.h"

struct linear_tap {
    typedef t_springtap_res_tilde object;
    typedef linear_interactor interactor;
    static constexpr const char *name = "springtap_res~";
    static constexpr const char *limit_line = "springtap~: striker stopped at STRIKE_POS_MAX!";
    static constexpr int n_props = 3;

    static t_class *cls() { return springtap_res_class; }

    /* "interact_and_striker_props k r mass"; a fourth value is ignored */
    static void props(object *x, t_floatarg k, t_floatarg r, t_floatarg mass, t_floatarg)
    {
        set_props_linear(x->ctx, x->sr, k, r, mass);
    }

    static void update_contact(interactor *c) { update_contact_linear(c); }

    /* the closed form carries nothing from one sample to the next */
    static bool contact_in_bound(const interactor *) { return true; }
    static void rest_contact(interactor *) {}

    static void force(interactor *c, float x, float ye, float v, float w, float *s, float *q)
    {
        const float F = contact_force_linear(c, ye - x, w - v);
        *s = F;
        *q = -F;
    }
};


#endif
