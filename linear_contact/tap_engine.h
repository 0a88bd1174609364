/* The audio path's working copy of the processed modes: for the length of
   one block the modes that are switched on and active are packed into
   arrays, one per coefficient and state, so that the per-mode update runs
   several lanes wide. The records stay the truth between blocks: a block
   loads from them and stores its states back. Products and sums keep the
   operands, grouping and order of the resonator library's functions, so
   every sample comes out bit for bit as the library computes it. */
#ifndef LINEAR_CONTACT_TAP_ENGINE_H
#define LINEAR_CONTACT_TAP_ENGINE_H

#include <stddef.h>

#include "../resonator/modal_object.h"

struct tap_engine {
    int capacity;       /* modes the arrays can hold, a multiple of 8 */
    int n_picks;
    size_t bytes;       /* size of block */
    void *block;        /* every array below, one allocation */
    int n_processed;    /* processed modes of the current block */
    int *index;         /* their mode numbers, ascending */
    int *velocity;      /* per pick-up: 1 reads velocity, 0 displacement */
    float *outs;        /* per pick-up: the sample being read out */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight; /* contribs[0] * gain_fact: a force at the contact point */
    float *x, *v, *f;   /* inside a block x, v hold the free step */
    float *weights;     /* n_picks rows of capacity floats: contribs[p] */
};

/* Working memory for a resonator of n_modes modes and n_picks pick-ups,
   or null; taken only at construction. */
tap_engine *new_tap_engine(int n_modes, int n_picks);
void destroy_tap_engine(tap_engine *e);

/* Packs the processed modes of res and their states; each pick-up reads
   with displ_modalobjb or velo_modalobjb. */
void tap_engine_load(tap_engine *e, const modal_object_b *res, const pickup_read *reads);
/* Writes the states of the processed modes back to res. */
void tap_engine_store(const tap_engine *e, modal_object_b *res);

/* First half of the block's first sample: the free step from the loaded
   states; *y, *w: displacement and velocity at the contact point. */
void tap_engine_free_step(tap_engine *e, float *y, float *w);
/* Completes a sample with force u at the contact point and dither d, reads
   every pick-up into outs, and takes the free step of the next sample. */
void tap_engine_complete_and_step(tap_engine *e, float d, float u, float *y, float *w);
/* Completes the block's last sample, leaving the states to store. */
void tap_engine_complete(tap_engine *e, float d, float u);

#endif
