/* Pd glue of springtap_res~ */
#include "linear_contact/springtap_res.h"
#include "tap/tap_object.h"

t_class *springtap_res_class;

static void *springtap_res_tilde_new(t_symbol *s, int argc, t_atom *argv)
{
    return tap_new<linear_tap>(s, argc, argv);
}

static void springtap_res_tilde_free(t_springtap_res_tilde *x)
{
    tap_free<linear_tap>(x);
}

// C linkage keeps the function's name unmangled, so that Pd can find it by name when it loads the
// external and call it once.
extern "C" void springtap_res_tilde_setup(void)
{
    springtap_res_class =
        tap_setup<linear_tap>((t_newmethod)springtap_res_tilde_new, (t_method)springtap_res_tilde_free);
}
