#include "tap/mode_messages.h"

#include <climits>

int truncate_to_int(float value)
{
    if (value != value)
        return 0;
    /* 2^31 is the first float above INT_MAX */
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    return (int)value;
}

void set_mode_freqs(modal_object_b *res, int argc, const t_atom *argv)
{
    for (int i = 0; i < res->n_modes; i++) {
        const float value = atom_getfloatarg(i, argc, argv);
        if (value <= 0.0f) {
            post("warning: Freq0%d = 0.", i);
            res->params[i].freq = 0.0f;
        } else {
            res->params[i].freq = value;
        }
    }
}

void set_mode_ts(modal_object_b *res, int argc, const t_atom *argv)
{
    for (int i = 0; i < res->n_modes; i++) {
        const float value = atom_getfloatarg(i, argc, argv);
        if (value <= 0.0f) {
            post("warning: t_e of mode no.%d <= 0?! Is set to %f.", i, 1e-10);
            res->params[i].t_e = 1e-10f;
        } else {
            res->params[i].t_e = value;
        }
    }
}

void set_mode_contribs(modal_object_b *res, int argc, const t_atom *argv)
{
    const int pick = truncate_to_int(atom_getfloatarg(0, argc, argv));
    for (int i = 0; i < res->n_modes; i++) {
        const float value = atom_getfloatarg(i + 1, argc, argv);
        if (pick >= 0 && pick < res->n_picks)
            res->params[i].contribs[pick] = value;
        else
            post("mode no.%d or pick no.%d do not exist!", i, pick);
    }
}

void set_actmodes(modal_object_b *res, t_floatarg n)
{
    set_actmodes_modalobjb(res, truncate_to_int(n));
}
