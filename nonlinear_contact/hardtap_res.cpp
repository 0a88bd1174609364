/* Pd glue of hardtap_res~ */
#include "../linear_contact/tap_object.h"
#include "nonlinear_contact.h"

t_class *hardtap_res_class;

namespace {

struct hardtap {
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

    static void force(interactor *c, float x, float ye, float v, float w, float *s, float *q)
    {
        impact_force_impactor(s, q, &c->impactor, x, ye, v, w);
    }
};

} // namespace

static void *hardtap_res_tilde_new(t_symbol *s, int argc, t_atom *argv)
{
    return tap_new<hardtap>(s, argc, argv);
}

static void hardtap_res_tilde_free(t_hardtap_res_tilde *x)
{
    tap_free<hardtap>(x);
}

extern "C" void hardtap_res_tilde_setup(void)
{
    hardtap_res_class =
        tap_setup<hardtap>((t_newmethod)hardtap_res_tilde_new, (t_method)hardtap_res_tilde_free);
}
