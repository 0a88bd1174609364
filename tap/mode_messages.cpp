/*
 * Turns the numbers of Pd messages into resonator and striker parameters, and spells refused
 * numbers for the console. A value that is not finite is swapped for the stored one first, and
 * only then meets the range check, so the stored parameter is always finite if it was before. The
 * mode handlers write only to params; the coefficients derived from them change when
 * set_privateprops_modalobjb runs. The striker's mass and the processed-mode count are handed on
 * to the resonator library at once.
 */
#include "tap/mode_messages.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

int truncate_to_int(float value)
{
    if (value != value)
        return 0;
    /* 2^31 is the first float above INT_MAX */
    if (value >= 2147483648.0f)
        return INT_MAX;
    if (value <= -2147483648.0f)
        return INT_MIN;
    // What remains lies strictly between -2^31 and 2^31, so the cast is defined: 2.9 gives 2 and
    // -0.5 gives 0.
    return (int)value;
}

number_text format_number(float value)
{
    number_text t;
    if (value != value)
        snprintf(t.s, sizeof t.s, "nan");
    else if (std::isinf(value))
        snprintf(t.s, sizeof t.s, value > 0 ? "inf" : "-inf");
    else
        snprintf(t.s, sizeof t.s, "%g", (double)value);
    /* Some C libraries write three exponent digits (1e+030); a float never
       needs more than two, which is what the others write. */
    char *e = strchr(t.s, 'e');
    // The test on e[4] requires a third digit: "1e+030" becomes "1e+30", while "1e+05" keeps its
    // zero.
    if (e && (e[1] == '+' || e[1] == '-') && e[2] == '0' && e[3] && e[4])
        memmove(e + 2, e + 3, strlen(e + 3) + 1);
    return t;
}

number_text format_count(float given)
{
    // Written as a negated range so that NaN, which fails both comparisons, also goes to
    // format_number.
    if (!(given >= -2147483648.0f && given < 2147483648.0f))
        return format_number(given);
    number_text t;
    snprintf(t.s, sizeof t.s, "%d", truncate_to_int(given));
    return t;
}

float finite_or_kept(const char *owner, const char *parameter, float value, float previous)
{
    if (std::isfinite(value))
        return value;
    // Both number_text temporaries live until the end of this statement, so their s pointers hold
    // throughout the call.
    post("%s: %s = %s is not a finite number; keeps %s.", owner, parameter, format_number(value).s,
         format_number(previous).s);
    return previous;
}

void set_striker_mass(const char *owner, inertial_object_b *striker, float mass, float sr)
{
    mass = finite_or_kept(owner, "mass", mass, striker->mass);
    if (mass <= 0.0f) {
        post("%s: inertia <= 0 ?!! ...is set to minimum.", owner);
        mass = 1e-10f;
    }
    set_mass_inertialobjb(striker, mass, sr);
}

void set_mode_freqs(const char *owner, modal_object_b *res, int argc, const t_atom *argv)
{
    // Runs over n_modes rather than argc: atom_getfloatarg yields 0 for a missing atom, so a short
    // list sets the remaining frequencies to 0.
    for (int i = 0; i < res->n_modes; i++) {
        float value = atom_getfloatarg(i, argc, argv);
        if (!std::isfinite(value)) {
            char name[48];
            snprintf(name, sizeof name, "mode no.%d frequency", i);
            value = finite_or_kept(owner, name, value, res->params[i].freq);
        }
        if (value <= 0.0f) {
            post("warning: Freq0%d = 0.", i);
            res->params[i].freq = 0.0f;
        } else {
            res->params[i].freq = value;
        }
    }
}

void set_mode_ts(const char *owner, modal_object_b *res, int argc, const t_atom *argv)
{
    for (int i = 0; i < res->n_modes; i++) {
        float value = atom_getfloatarg(i, argc, argv);
        if (!std::isfinite(value)) {
            char name[48];
            snprintf(name, sizeof name, "mode no.%d decay time", i);
            value = finite_or_kept(owner, name, value, res->params[i].t_e);
        }
        // The kept value can itself be 0 before the first setting; the floor keeps the divisions
        // by t in mode_coefficients away from zero.
        if (value <= 0.0f) {
            post("warning: t_e of mode no.%d <= 0?! Is set to %f.", i, 1e-10);
            res->params[i].t_e = 1e-10f;
        } else {
            res->params[i].t_e = value;
        }
    }
}

void set_mode_contribs(const char *owner, modal_object_b *res, int argc, const t_atom *argv)
{
    const float given = atom_getfloatarg(0, argc, argv);
    const int pick = truncate_to_int(given);
    /* NaN truncates to 0, but names no pick-up */
    const bool exists = given == given && pick >= 0 && pick < res->n_picks;
    const number_text pick_text = format_count(given);
    for (int i = 0; i < res->n_modes; i++) {
        float value = atom_getfloatarg(i + 1, argc, argv);
        if (!exists) {
            post("mode no.%d or pick no.%s do not exist!", i, pick_text.s);
            continue;
        }
        // Formed only once pick is known to be in range; a negative weight is stored as given.
        float *weight = &res->params[i].contribs[pick];
        if (!std::isfinite(value)) {
            char name[64];
            snprintf(name, sizeof name, "mode no.%d weight at pick no.%d", i, pick);
            value = finite_or_kept(owner, name, value, *weight);
        }
        *weight = value;
    }
}

void set_actmodes(const char *owner, modal_object_b *res, t_floatarg n)
{
    const float given = n;
    /* NaN is no count: refused like one below 0 */
    const int count = given == given ? truncate_to_int(given) : -1;
    /* the resonator's own two lines name only the counts it has */
    if (count < 0 || count > res->n_modes)
        post("%s: actmodes = %s is not a count from 0 to %d.", owner, format_count(given).s,
             res->n_modes);
    // Called for a refused count too: the resonator does the refusing.
    set_actmodes_modalobjb(res, count);
}
