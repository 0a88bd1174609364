/* The audio path of both objects: one block of the per-sample protocol,
   bit for bit as the literal protocol (tap/tap_reference.h) computes it
   with the resonator library's functions, and several times faster.

   The processed modes (switched on, below n_actmodes) are packed into one
   array per coefficient and state, kept between blocks, so that each step
   runs over eight modes at a time: serially, one pass over them per sample
   completes that sample and takes the next one's free half; while the
   striker is apart, chunks of 16 samples are computed on speculation with
   time in the vector lanes and kept where the speculation held. The files
   of engine/ hold one job each: working_copy (the packed copy and its
   layout), serial_pass, chunks (the time-parallel path), schedule (the
   block's loop and the variant table); fp_contract.h states when the bits
   are the protocol's and which test guards each condition. */
#ifndef ENGINE_TAP_ENGINE_H
#define ENGINE_TAP_ENGINE_H

#include <m_pd.h>

#include "resonator/modal_object.h"

/* The engine's working memory; only the files of engine/ look inside. */
typedef struct tap_engine tap_engine;

/* One block's signals and the parts of the object it moves. The signals
   are single precision whatever the host's t_sample is (a double-precision
   Pd's are converted at the object's edges). */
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
    void *contact;            /* the interactor, whose contact law the engine calls */
    const char *limit_line; /* posted when the striker passes its upper limit */
};

/* Most pick-ups one engine reads out. */
#define TAP_ENGINE_MAX_PICKS 256

/* Working memory for a resonator of n_modes modes and n_picks pick-ups,
   or null; taken only at construction. n_picks <= TAP_ENGINE_MAX_PICKS. */
tap_engine *new_tap_engine(int n_modes, int n_picks);
void destroy_tap_engine(tap_engine *e);

/* Runs one block of the per-sample protocol with the contact law of the
   class Tap (Tap::force, see tap/tap_object.h), inlined: compiled once per
   class, in linear_contact/springtap_engine.cpp and
   nonlinear_contact/hardtap_engine.cpp (engine/schedule.h). */
template <class Tap>
void tap_engine_run(tap_engine *e, const tap_block *b);

/* The records receive the mode states the latest block completed: a
   block keeps them in the working copy, so that whatever reads the
   records (a handler, "strike", the tests) calls this first. */
void tap_engine_write_back(tap_engine *e);

/* A handler is about to change what the engine packs from the records
   (coefficients, on flags, weights, gain, n_actmodes, or mode states):
   they receive the latest states first, and are packed again before the
   next block. */
void tap_engine_records_changed(tap_engine *e);

/* The n_modes states of res as tap_engine_write_back would leave them,
   into states, leaving the records as they are; for tests that compare
   states without doing a handler's part. */
void tap_engine_read_states(const tap_engine *e, const modal_object_b *res, mode_state *states);

/* The largest magnitude a state keeps: as Pd's own filters clear a state
   from 2^64 up (PD_BIGORSMALL), a body whose state reaches it has run away
   and is put to rest after its block. Far above anything a body within its
   stable range reaches (a strike of velocity 1 gives a mode a velocity of
   about 0.1), and far below where a float overflows (2^128), so that a
   body that grows without bound is caught blocks before its states turn
   infinite. */
#define TAP_STATE_BOUND 18446744073709551616.0f

/* |a| < 2^64: false for a NaN and an infinity. */
static inline bool tap_in_bound(float a)
{
    return a < TAP_STATE_BOUND && a > -TAP_STATE_BOUND;
}

/* True while every state the engine carries for the resonator (each
   processed mode's x, v, f) is below TAP_STATE_BOUND in magnitude. */
bool tap_engine_in_bound(const tap_engine *e);
/* Every mode state to zero, in the working copy and in the resonator's records. */
void tap_engine_clear(tap_engine *e, modal_object_b *res);

/* Runs the portable build of the blocks even where the processor has a
   faster one, or goes back to the processor's best; for tests that
   compare the two. */
void tap_engine_use_baseline(bool baseline);

/* Keeps every block on the serial path (false), or lets quiet stretches
   run through the time-parallel path again (true, the default); for tests
   and benchmarks that compare the two. */
void tap_engine_use_time_parallel(bool on);

/* Times the chunks against the serial pass on a scratch copy of a few
   sizes, with the contact law of the class Tap (a copy of model, the
   striker held far from the body), and sets from how many processed modes
   the build in use runs chunks. Once per process and build; takes a few
   hundred microseconds, allocates, draws no dither: for "dsp", never for
   the perform routine. The bits do not depend on its outcome. */
template <class Tap>
void tap_engine_calibrate(const typename Tap::interactor *model);

/* Runs chunks from modes processed modes on, whatever was measured (at
   least 16), or (0) goes back to what was measured; for tests and
   benchmarks. */
void tap_engine_use_chunk_modes(int modes);
/* From how many processed modes chunks run now for a body of picks
   pick-ups. */
int tap_engine_chunk_modes_chosen(int picks);

/* Lets packing choose a neighbour of the usual variant: the one for any
   number of pick-ups (any_layout), or sums in vector lanes below eight
   modes (lanes_below_8); the same bits, for the benchmarks that measure
   each variant against its neighbour (engine/schedule.h). */
void tap_engine_use_neighbour_variants(bool any_layout, bool lanes_below_8);

/* What the time-parallel path did, for tests and benchmarks: chunks kept,
   and chunks that failed, by the sample at which they did. */
struct tap_engine_stats {
    long chunks_kept;
    long chunks_failed_at[16];
};
const tap_engine_stats *tap_engine_get_stats(const tap_engine *e);

#endif
