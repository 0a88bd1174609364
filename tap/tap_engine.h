/* The audio path of both objects. For the length of one block the modes
   that are switched on and active are packed into arrays, one per
   coefficient and state, so that the per-mode update runs eight lanes
   wide, and one pass over them per sample completes that sample and takes
   the next one's free step. The records stay the truth between blocks: a
   block loads from them and stores its states back. Products and sums keep
   the operands, grouping and order of the resonator library's functions,
   so every sample comes out bit for bit as the library computes it. */
#ifndef TAP_TAP_ENGINE_H
#define TAP_TAP_ENGINE_H

#include <stddef.h>

#include <m_pd.h>

#include "resonator/modal_object.h"

struct tap_engine {
    int capacity;       /* modes the arrays can hold, a multiple of 8 */
    int n_picks;
    size_t bytes;       /* size of block */
    void *block;        /* every array below, one allocation */
    int n_processed;    /* processed modes of the current block */
    int *index;         /* their mode numbers, ascending */
    int *velocity;      /* per pick-up: 1 reads velocity, 0 displacement */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight; /* contribs[0] * gain_fact: a force at the contact point */
    float *x, *v, *f;   /* inside a block x, v hold the free step */
    float *weights;     /* n_picks rows of capacity floats: contribs[p] */
};

/* The contact law: from striker position x and velocity v and the contact
   surface ye moving with w, the force on the striker (*s) and on the
   resonator (*q). */
typedef void (*tap_contact_law)(void *contact, float x, float ye, float v, float w, float *s,
                                float *q);

/* One block's signals and the parts of the object it moves. The signals
   are single precision whatever the host's t_sample is. */
struct tap_block {
    const float *in0;     /* striker acceleration */
    const float *in1;     /* force on the resonator at the contact point */
    const float *in2;     /* offset of the contact surface */
    float *const *out;    /* one vector per pick-up */
    int n;                /* samples, > 0 */
    modal_object_b *res;
    inertial_object_b *striker;
    const pickup_read *reads; /* displ_modalobjb or velo_modalobjb per pick-up */
    float *offset;            /* the interactor's latest surface offset */
    tap_contact_law law;
    void *contact;
    const char *limit_line; /* posted when the striker passes its upper limit */
};

/* Most pick-ups one engine reads out. */
#define TAP_ENGINE_MAX_PICKS 256

/* Working memory for a resonator of n_modes modes and n_picks pick-ups,
   or null; taken only at construction. n_picks <= TAP_ENGINE_MAX_PICKS. */
tap_engine *new_tap_engine(int n_modes, int n_picks);
void destroy_tap_engine(tap_engine *e);

/* Striker position limits after its free step. */
#define TAP_STRIKER_POS_MAX 100000.0f
#define TAP_STRIKER_POS_MIN -10000.0f

/* Runs one block of the per-sample protocol. */
void tap_engine_run(tap_engine *e, const tap_block *b);

/* True while every state the engine carries for the resonator (each
   processed mode's x, v, f) is finite. */
bool tap_engine_finite(const tap_engine *e);
/* Every mode state to zero, in the working copy and in the resonator's
   records. */
void tap_engine_clear(tap_engine *e, modal_object_b *res);

/* Runs the baseline build of the blocks even where AVX2 is there, or goes
   back to the processor's best; for tests that compare the two. */
void tap_engine_use_baseline(bool baseline);

#endif
