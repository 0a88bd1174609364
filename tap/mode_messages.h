/* The four mode-parameter messages, on the resonator alone, so that both
   struck objects register the very same bodies; and the number checks and
   console spelling of numbers that every handler shares. */
#ifndef TAP_MODE_MESSAGES_H
#define TAP_MODE_MESSAGES_H

#include <m_pd.h>

#include "resonator/modal_object.h"

/* Float to int by truncation toward zero; out-of-range values saturate to
   the ends of the int range and NaN gives 0, so no conversion is undefined. */
int truncate_to_int(float value);

/* A number as a console line shows it: "%g" with a two-digit exponent,
   NaN and the infinities spelled "nan", "inf" and "-inf", the same with
   every C library. */
struct number_text {
    char s[32];
};
number_text format_number(float value);
/* A count or index as a console line shows it: the int it truncates to,
   or the number itself where no int holds it (NaN, the infinities and
   magnitudes from 2^31 on), so that a refusal names what was given. */
number_text format_count(float given);

/* value itself when it is finite. Otherwise posts
   "<owner>: <parameter> = <value> is not a finite number; keeps <previous>."
   and returns previous, so that the usual checks then see the value kept. */
float finite_or_kept(const char *owner, const char *parameter, float value, float previous);

/* The striker's mass of "interact_and_striker_props", then its
   coefficients at rate sr: a value that is not finite keeps the one before
   (0 at creation, as for a missing argument), which then meets the check;
   <= 0 posts "<owner>: inertia <= 0 ?!! ...is set to minimum." and
   stores 1e-10. */
void set_striker_mass(const char *owner, inertial_object_b *striker, float mass, float sr);

/* "mode_freqs f0 f1 ...": frequency of every mode in Hz; <= 0 stores 0.
   owner prefixes the refusal of a value that is not finite. */
void set_mode_freqs(const char *owner, modal_object_b *res, int argc, const t_atom *argv);
/* "mode_ts t0 t1 ...": 1/e decay time of every mode in s; <= 0 stores 1e-10. */
void set_mode_ts(const char *owner, modal_object_b *res, int argc, const t_atom *argv);
/* "mode_interact_contribs p w0 w1 ...": every mode's weight at pick-up p. */
void set_mode_contribs(const char *owner, modal_object_b *res, int argc, const t_atom *argv);
/* "actmodes n": number of processed modes. A refusal first names the
   number given, with owner in front. */
void set_actmodes(const char *owner, modal_object_b *res, t_floatarg n);

#endif
