/* Multichannel signals (Pd 0.54 and later), with one binary that still loads
   in Pd 0.53.

   - Output: an object created with the flag "-mc" puts its pick-ups on one
     outlet as the channels of one signal, pick-up i in channel i.
   - Input: a signal of several channels into a signal inlet is taken as the
     sum of its channels, as Pd sums the cables that meet at one inlet: the
     accelerations, forces and surface offsets all act at the one contact
     point. Without this Pd would refuse the signal and take the object out
     of the DSP chain.

   Pd 0.53 has neither the class flag nor signal_setmultiout, and its
   t_signal has no channel count: everything here is found at load time and
   left alone in an older Pd. */
#ifndef TAP_MULTICHANNEL_H
#define TAP_MULTICHANNEL_H

#include <m_pd.h>

#include <stddef.h>

/* Pd 0.54's CLASS_MULTICHANNEL: the dsp method takes inputs of any channel
   count and makes its outputs itself. */
#define TAP_CLASS_MULTICHANNEL 0x10

/* Looks the host's multichannel support up; called by each class's setup.
   True in Pd 0.54 and later when signal_setmultiout is there. */
bool tap_find_multichannel(void);
/* What tap_find_multichannel found. */
bool tap_host_multichannel(void);

/* "dsp": makes the n_outlets output signals, nchans channels each (in a
   multichannel Pd, where they are made by the object; nothing otherwise). */
void tap_make_outputs(t_signal **out, int n_outlets, int nchans);

/* Vectors of sums for inputs of several channels, made by "dsp". */
struct tap_channel_sums {
    size_t bytes;
    int n;              /* samples per vector */
    t_sample *sum[3];
};

void destroy_tap_channel_sums(tap_channel_sums *sums);

/* "dsp": the vectors the perform routine reads for the three signal inlets
   in[0..2] of block length n: an input's own vector, or, for one of several
   channels, a vector of their sum that a routine added to the chain here
   fills before the object's perform routine runs. *sums is kept between
   "dsp" calls and freed with destroy_tap_channel_sums. Should the sums'
   memory not be had, an input reads its first channel and name says so on
   the console. */
void tap_dsp_inputs(tap_channel_sums **sums, t_signal **in, int n, const char *name,
                    t_sample *vecs[3]);

#endif
