/* The engine's packed working copy of the resonator and its layout in
   memory: what every pass over the modes reads and writes. Included by the
   engine's own files (engine/) and the benchmark. */
#ifndef ENGINE_WORKING_COPY_H
#define ENGINE_WORKING_COPY_H

#include "engine/fp_contract.h"
#include "engine/tap_engine.h"

#include <stddef.h>

#if defined(__x86_64__) || defined(__i386__)
#define TAP_ENGINE_X86 1
#endif

namespace tap_engine_detail {

const int kLanes = 8;
/* Samples of one time-parallel chunk: two vectors of eight. */
const int kChunk = 16;
static_assert(sizeof(tap_engine_stats::chunks_failed_at) == kChunk * sizeof(long), "one per sample");
/* Modes whose chunk rows are kept at once (a tile of 8 KiB, in L1). */
const int kGroup = 32;
/* The fewest processed modes that may run in chunks: the working copy
   holds a chunk's buffers from there on. Below it the fixed cost per chunk
   and sample (the dither, striker and law 3-5 ns, the chunk's set-up)
   outweighs the gain on every machine measured. From how many processed
   modes chunks do run is measured per build once per process
   (engine/chunk_threshold.h). */
const int kChunkModesLeast = 16;
/* A threshold no working copy reaches: chunks never run. */
const int kChunkModesNever = 1 << 30;
/* The threshold where nothing has been measured (yet), for the AVX2 build
   and the portable one; see engine/chunk_threshold.h for the figures. On
   x86 the portable build's chunks took 1.5-3.7x its serial pass's time
   from 16 to 4096 modes. ARM is not measured (only under emulation): its
   eight lanes are two 128-bit registers, as in the portable x86 build. */
#ifdef TAP_ENGINE_X86
const int kChunkModesFixed[2] = {48, kChunkModesNever};
#else
const int kChunkModesFixed[2] = {kChunkModesNever, kChunkModesNever};
#endif
/* Quiet samples before a chunk is tried: from 2, doubled after each chunk
   that fails, less one after each that is kept. */
const int kChunkWaitMin = 2, kChunkWaitMax = 64;

} // namespace tap_engine_detail

/* The packed working copy of the processed modes (switched on, below
   n_actmodes), in ascending order, one array per coefficient. It persists
   between blocks and is packed again from the records only when a handler
   changed what it holds (tap_engine_records_changed), or when a test or
   benchmark switched a build or path (tap_engine_choice): packing is also
   where the block's compiled variant is chosen (engine/schedule.h).

   Between two samples the engine holds the next sample's free half (x, v
   after its step 2, and its reads at the contact point), while the
   records hold the completed sample, as the literal protocol leaves it.
   A block's completed states reach the records, scattered by mode number,
   only when something reads or changes the records (tap_engine_write_back):
   with [block~ 1] the scattered stores of every sample made a sample at
   N = 256 cost about 1.3x as much. The serial pass reads the free half
   from x, v and writes the next one to x_end, v_end, and the two swap, so
   that after a block x_end, v_end still hold its last sample's free half,
   which with that sample's dither and force (kept_d, kept_u) gives the
   completed states again, bit for bit; a chunk that ends a block stores
   them (kept). Stored at every last pass instead, they cost a block of
   one sample at N = 256 1.07-1.10x (make bench: bench/perform_bench, AMD
   EPYC under load). */
typedef void (*tap_engine_block_fn)(tap_engine *e, const tap_block *b);

struct tap_engine {
    int capacity;          /* modes the arrays hold, a multiple of kLanes */
    int n_picks;
    size_t pick_stride;    /* floats from one pick-up's row of weights to the next */
    modal_object_b *res;   /* the records the working copy was packed from */
    bool stale;            /* the records changed what is packed: pack before the next block */
    bool unwritten;        /* the records lack the latest block's completed states */
    bool kept_free_half;   /* they come from x_end, v_end, kept_d and kept_u, not from kept */
    bool calibrating;      /* a scratch copy being timed: its dithers are not drawn */
    unsigned choice;       /* tap_engine_choice when packed */
    tap_engine_block_fn block; /* the compiled variant for what is packed */
    tap_engine_block_fn block_one; /* the same for a block of one sample */
    int n_processed;       /* packed modes */
    bool weights_finite;   /* every force_weight is finite, so a force of +-0 adds +-0 */
    float state_probe;     /* 0 while every state the last block completed is in bound */
    float contact_y;       /* steps 4 and 5 of the next sample: the free */
    float contact_w;       /* displacement and velocity at the contact point */
    int *mode_index;       /* mode number of each packed mode */
    int *reads_velocity;   /* per pick-up: 1 reads velocity, 0 displacement */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight;   /* contribs[0] * gain_fact: how a force at the contact point reaches the mode */
    float *x, *v;          /* the next sample's free half */
    float *pick_weight;    /* n_picks rows of pick_stride floats: contribs[p]; row 0 the contact point */

    struct dither_stream *dithers; /* the running block's dithers, drawn in batches (on its stack) */
    float *x_end, *v_end;  /* the other free half: the serial pass's next, a chunk's end state */
    float kept_d, kept_u;  /* dither and force at the contact point of the block's last sample */

    /* the time-parallel path; from reads_displ on, read by no block of the
       serial path, whose part of the record so ends within 200 bytes */
    float rest_force;      /* the resonator's contact force in the latest sample */
    int quiet;             /* samples in a row whose contact force had rest_force's bits */
    int chunk_wait;        /* quiet samples before the next chunk */
    bool reads_displ;      /* some pick-up reads displacement */
    bool reads_velo;       /* some pick-up reads velocity */
    float *dither_b_x[2];  /* d * b_x for the dithers d = -1e-10 and +1e-10 */
    float *dither_b_v[2];  /* d * b_v likewise */
    float *kept;           /* rows kKeptX, kKeptV, kKeptF of pick_stride floats: the completed
                              states of the last sample of a block that a chunk ended */
    float *tile;           /* 4 rows (free x, v, completed x, v) of kChunk x kGroup floats */
    float *time_sums;      /* kChunk floats each: y, w of the next samples, every pick-up */
    float *chunk;          /* kChunk floats each: inputs 0, 1, 2, dithers, speculated forces */

    /* only taken, freed or read by tests: after what every block reads,
       which then spans as few cache lines as it did before block and
       choice came in (512 objects of one mode took 1.05-1.09x the time
       with one line more each; make bench EARLIER=..., bench/realhost_bench,
       AMD EPYC under load) */
    size_t bytes;          /* size of memory */
    void *memory;          /* every array above, one allocation */
    tap_engine_stats stats;
};

/* The rows of tap_engine::kept. */
enum kept_row { kKeptX, kKeptV, kKeptF, kKeptRows };

/* True where the processor has AVX2 and the engine uses it; chosen once
   when the plug-in is loaded (working_copy.cpp). */
extern bool tap_engine_avx2;
/* False keeps every block on the serial path (tests and benchmarks). */
extern bool tap_engine_time_parallel;
/* The neighbours of the usual variants instead (benchmarks). */
extern bool tap_engine_any_layout, tap_engine_lanes_below_8;
/* From how many processed modes quiet stretches run in chunks, for the
   AVX2 build [0] and the portable one [1], and for bodies of one or two
   pick-ups [0] and of more [1] (threshold_of_picks): measured by
   tap_engine_calibrate (engine/chunk_threshold.h), a fixed value until
   then. */
extern int tap_engine_chunk_modes[2][2];
/* Which of the two thresholds a body of picks pick-ups takes. Up to two
   pick-ups the serial pass adds its few sums side by side in one vector
   (add_few_sums), from three each sum on its own; chunks add every sum
   side by side either way, so with more sums they pay from fewer modes
   (four pick-ups: 0.71x the serial pass's time at 48 modes, where one
   pick-up takes 1.02x). */
inline int threshold_of_picks(int picks)
{
    return picks <= 2 ? 0 : 1;
}
/* Measurements of each taken so far; kCalibrationTries once one held. */
extern int tap_engine_calibration_tries[2];
/* Above 0: every build runs chunks from this many processed modes (at
   least kChunkModesLeast), whatever was measured (tests and benchmarks). */
extern int tap_engine_forced_chunk_modes;
/* Counts the switches of the five above: an engine packed under another
   count packs again and chooses its variant anew. */
extern unsigned tap_engine_choice;

/* Packs the processed modes and takes the next sample's free half from the
   records' completed states. */
void tap_engine_pack(tap_engine *e, modal_object_b *res, const pickup_read *reads);

#endif
