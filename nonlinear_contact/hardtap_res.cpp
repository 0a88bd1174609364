/* Pd glue of hardtap_res~ */
#include "tap/tap_object.h"
#include "nonlinear_contact/hardtap_res.h"

// Stays null until hardtap_res_tilde_setup assigns it. The shared object code gets it through
// nonlinear_tap::cls(), so that value is usable only after setup.
t_class *hardtap_res_class;

static void *hardtap_res_tilde_new(t_symbol *s, int argc, t_atom *argv)
{
    return tap_new<nonlinear_tap>(s, argc, argv);
}

static void hardtap_res_tilde_free(t_hardtap_res_tilde *x)
{
    tap_free<nonlinear_tap>(x);
}

extern "C" void hardtap_res_tilde_setup(void)
{
    hardtap_res_class =
        tap_setup<nonlinear_tap>((t_newmethod)hardtap_res_tilde_new, (t_method)hardtap_res_tilde_free);
}
