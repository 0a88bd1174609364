/* The four mode-parameter messages, on the resonator alone, so that both
   struck objects register the very same bodies. */
#ifndef TAP_MODE_MESSAGES_H
#define TAP_MODE_MESSAGES_H

#include <m_pd.h>

#include "resonator/modal_object.h"

/* Float to int by truncation toward zero; out-of-range values saturate to
   the ends of the int range and NaN gives 0, so no conversion is undefined. */
int truncate_to_int(float value);

/* "mode_freqs f0 f1 ...": frequency of every mode in Hz; <= 0 stores 0. */
void set_mode_freqs(modal_object_b *res, int argc, const t_atom *argv);
/* "mode_ts t0 t1 ...": 1/e decay time of every mode in s; <= 0 stores 1e-10. */
void set_mode_ts(modal_object_b *res, int argc, const t_atom *argv);
/* "mode_interact_contribs p w0 w1 ...": every mode's weight at pick-up p. */
void set_mode_contribs(modal_object_b *res, int argc, const t_atom *argv);
/* "actmodes n": number of processed modes. */
void set_actmodes(modal_object_b *res, t_floatarg n);

#endif
