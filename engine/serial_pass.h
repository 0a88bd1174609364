/* Inside the engine: its working memory and the passes over the modes.
   Included only by tap/tap_engine.cpp, by the one file per class that
   compiles tap_engine_run for that class's contact law (linear_contact/
   springtap_engine.cpp, nonlinear_contact/hardtap_engine.cpp), and by the
   benchmark, which compiles it once more for a stand-in law.

   Two ways through a block, the same bits either way:

   Serial: one pass over the modes per sample. Each read (the contact
   point's displacement and velocity, every outlet) is an ordered float sum
   over the modes, one dependent add per mode and sample; up to four
   pick-ups, every sum runs in a lane of one vector, so the pass costs that
   one chain whatever P is.

   Time-parallel, while the striker is apart: its contact force does not
   change from sample to sample, so chunks of kChunk samples are computed on
   speculation from the inputs alone, the ordered sums formed with time in
   the vector lanes (one chain per eight samples), and then the striker
   runs through the chunk exactly as in the serial path. Each sample is kept
   while the force at the contact point comes out with the very bits that
   were speculated; at the first that does not, the modes are rolled
   forward to it and the block goes on serially.

   Measured (bench/perform_bench, Zen 3, ratios within one run): in free
   ringing the engine takes 1/7 of the literal protocol's time at N = 64
   and 1/13 to 1/20 at N = 512 to 4096, 1/2.7 at N = 8; the serial path
   runs at the dependency limit of bench/limit_kernel.cpp (0.95-1.0x from
   N = 512), and a sample in contact within 1.03-1.04x of its floor (N
   dependent adds for the contact reads plus the Newton solve, which wait
   for each other). A block of one sample cannot take a chunk: with
   [block~ 1] a sample costs 1.35-1.6x what it costs serially in blocks of
   64 (N = 256 to 64). The contact law is inlined, the engine compiled once
   per class: through a pointer a sample at N = 8 took 1.1-1.35x as long
   (0.93-1.09x at N = 64). */
#ifndef TAP_TAP_ENGINE_IMPL_H
#define TAP_TAP_ENGINE_IMPL_H

#include "tap/tap_engine.h"

#include "resonator/sample_steps.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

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
/* Fewer processed modes run serially: there the fixed cost per chunk and
   sample (rand() 8 ns, striker and law 3-5 ns, the chunk's set-up)
   outweighs the gain. Measured, time-parallel / serial in free ringing,
   P = 1, best of five: 1.02-1.10 at N = 16 and 20, 0.97-1.00 at 24,
   0.93-0.97 at 28, 0.87-0.91 at 32, 0.73-0.76 at 64. */
const int kChunkModes = 24;
/* Quiet samples before a chunk is tried: from 2, doubled after each chunk
   that fails, less one after each that is kept. */
const int kChunkWaitMin = 2, kChunkWaitMax = 64;

} // namespace tap_engine_detail

/* The packed working copy of the processed modes (switched on, below
   n_actmodes), in ascending order, one array per coefficient. It persists
   between blocks and is packed again from the records only when a handler
   changed what it holds (tap_engine_records_changed).

   Between two samples the engine holds the next sample's free half (x, v
   after its step 2, and its reads at the contact point), while the
   records hold the completed sample, as the literal protocol leaves it:
   the last pass of every block writes x, v and f back, so the records are
   the truth whenever a handler or a test reads them. */
struct tap_engine {
    int capacity;          /* modes the arrays hold, a multiple of kLanes */
    int n_picks;
    size_t pick_stride;    /* floats from one pick-up's row of weights to the next */
    size_t bytes;          /* size of memory */
    void *memory;          /* every array below, one allocation */
    modal_object_b *res;   /* the records the working copy was packed from */
    bool stale;            /* the records changed what is packed: pack before the next block */
    int n_processed;       /* packed modes */
    bool in_order;         /* the packed modes are modes 0 .. n_processed - 1 */
    bool weights_finite;   /* every force_weight is finite, so a force of +-0 adds +-0 */
    float state_probe;     /* 0 while every state the last block wrote to the records is finite */
    float contact_y;       /* steps 4 and 5 of the next sample: the free */
    float contact_w;       /* displacement and velocity at the contact point */
    int *mode_index;       /* mode number of each packed mode */
    int *reads_velocity;   /* per pick-up: 1 reads velocity, 0 displacement */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight;   /* contribs[0] * gain_fact: how a force at the contact point reaches the mode */
    float *x, *v;          /* the next sample's free half */
    float *pick_weight;    /* n_picks rows of pick_stride floats: contribs[p]; row 0 the contact point */

    /* the time-parallel path */
    float rest_force;      /* the resonator's contact force in the latest sample */
    int quiet;             /* samples in a row whose contact force had rest_force's bits */
    int chunk_wait;        /* quiet samples before the next chunk */
    bool reads_displ;      /* some pick-up reads displacement */
    bool reads_velo;       /* some pick-up reads velocity */
    float *dither_b_x[2];  /* d * b_x for the dithers d = -1e-10 and +1e-10 */
    float *dither_b_v[2];  /* d * b_v likewise */
    float *x_end, *v_end;  /* a chunk's end state, so that a failed chunk keeps its start */
    float *tile;           /* 4 rows (free x, v, completed x, v) of kChunk x kGroup floats */
    float *time_sums;      /* kChunk floats each: y, w of the next samples, every pick-up */
    float *chunk;          /* kChunk floats each: inputs 0, 1, 2, dithers, speculated forces */
    tap_engine_stats stats;
};

/* True where the processor has AVX2 and the engine uses it; chosen once
   when the plug-in is loaded (tap_engine.cpp). */
extern bool tap_engine_avx2;
/* False keeps every block on the serial path (tests and benchmarks). */
extern bool tap_engine_time_parallel;

/* Packs the processed modes and takes the next sample's free half from the
   records' completed states. */
void tap_engine_pack(tap_engine *e, modal_object_b *res, const pickup_read *reads);

namespace tap_engine_detail {

typedef float lanes8 __attribute__((vector_size(32)));
typedef float lanes4 __attribute__((vector_size(16)));

#define TAP_INLINE inline __attribute__((always_inline))

TAP_INLINE lanes8 load8(const float *p)
{
    lanes8 r;
    memcpy(&r, p, sizeof r);
    return r;
}

TAP_INLINE void store8(float *p, lanes8 v)
{
    memcpy(p, &v, sizeof v);
}

TAP_INLINE lanes8 splat8(float a)
{
    return lanes8{a, a, a, a, a, a, a, a};
}

TAP_INLINE bool same_bits(float a, float b)
{
    uint32_t x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y;
}

/* A read's sum over eight packed modes, one after the other in ascending
   order. Only the real modes of the last eight enter, as only processed
   modes enter the literal reads: a padding lane adds 0 times its state,
   and that state is NaN once an infinite or NaN force has reached it
   (0 * inf). */
TAP_INLINE float add_terms(float sum, lanes8 terms, int lanes)
{
    if (lanes == kLanes) {
        /* each half apart: the upper four then come from one extraction */
        const lanes4 lo = __builtin_shufflevector(terms, terms, 0, 1, 2, 3);
        const lanes4 hi = __builtin_shufflevector(terms, terms, 4, 5, 6, 7);
        sum = sum + lo[0];
        sum = sum + lo[1];
        sum = sum + lo[2];
        sum = sum + lo[3];
        sum = sum + hi[0];
        sum = sum + hi[1];
        sum = sum + hi[2];
        return sum + hi[3];
    }
    for (int l = 0; l < lanes; l++)
        sum = sum + terms[l];
    return sum;
}

/* Rows r[0..7] turned into columns c[0..7]: c[i][l] = r[l][i]. In a chunk
   the rows are samples and the lanes modes; in the serial pass the rows
   are sums and the lanes modes. */
TAP_INLINE void transpose8(const lanes8 r[8], lanes8 c[8])
{
    lanes8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; i++) {
        c[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        c[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

/* Several ordered sums side by side in the lanes of acc (sum c in lane c),
   each taking eight packed modes' terms, rows[c], one after the other in
   ascending order: the same adds in the same order as add_terms for each
   sum, with the terms turned into columns first, off the chain. */
template <int sums>
TAP_INLINE lanes8 add_sums(lanes8 acc, const lanes8 (&rows)[sums], int lanes)
{
    static_assert(sums <= kLanes, "one lane per sum");
    lanes8 r[kLanes], c[kLanes];
    for (int i = 0; i < kLanes; i++)
        r[i] = i < sums ? rows[i] : splat8(0.0f);
    if (lanes < kLanes) {
        /* the last, partial eight: only its real modes' columns, each
           gathered alone */
        for (int l = 0; l < lanes; l++) {
            lanes8 column = splat8(0.0f);
            for (int i = 0; i < sums; i++)
                column[i] = rows[i][l];
            acc = acc + column;
        }
        return acc;
    }
    transpose8(r, c);
    for (int l = 0; l < kLanes; l++)
        acc = acc + c[l];
    return acc;
}

/* The completed states of eight packed modes back into their records.
   Returns their part of the block's check of its states, made where they
   are written anyway: x * 0 is 0 for every finite x and NaN for an
   infinity or a NaN, lane by lane (padding lanes 0). The parts are added
   up in vectors, in no particular order: only whether the sum stays 0
   counts. As one chain of three adds per mode, the check made a block of
   one sample at N = 256 cost twice as much (3.3 ns per mode instead of
   1.6). */
TAP_INLINE lanes8 write_records(const tap_engine *e, mode_state *states, int k, lanes8 x, lanes8 v,
                                lanes8 f, int lanes)
{
    mode_state *s = e->in_order ? states + k : nullptr;
    for (int l = 0; l < lanes; l++) {
        mode_state *r = s ? s + l : states + e->mode_index[k + l];
        r->x = x[l];
        r->v = v[l];
        r->f = f[l];
    }
    const lanes8 zero = splat8(0.0f);
    lanes8 probe = (x * zero + v * zero) + f * zero;
    for (int l = lanes; l < kLanes; l++)
        probe[l] = 0.0f;
    return probe;
}

/* The parts of the check folded into one float. */
TAP_INLINE float fold_probe(lanes8 probe)
{
    return add_terms(0.0f, probe, kLanes);
}

/* The striker through one block, in locals. */
struct striker_state {
    float x, v, f;
    float T, b_x, b_v, mass;
};

/* Steps 1, 3, 4, 6 and 7 of a sample, the striker's part, from the free
   response y, w at the contact point (steps 4 and 5) and the sample's three
   inputs; returns the contact force on the resonator. Step 2's dither is
   drawn by the caller: neither touches what the other does. */
template <class Tap>
TAP_INLINE float striker_part(striker_state &s, const tap_block *b, float y, float w, float in0,
                              float in2)
{
    /* 1 */
    striker_free_step(s.T, s.b_x, s.b_v, s.x, s.v, s.f);
    /* 3 */
    if (tap_striker_limits(s.x, s.v, s.f))
        post("%s", b->limit_line);
    /* 4 */
    *b->offset = in2;
    const float ye = y + in2;
    /* 6 */
    float striker_force, res_force;
    Tap::force((typename Tap::interactor *)b->contact, s.x, ye, s.v, w, &striker_force,
               &res_force);
    /* 7 */
    const float fs = striker_total_force(striker_force, in0, s.mass);
    striker_force_step(s.b_x, s.b_v, fs, s.x, s.v, s.f);
    return res_force;
}

enum picks_kind { kOneDispl, kOneVelo, kMany };

/* Steps 8 and 9 of sample j and steps 2, 4 and 5 of sample j + 1, in one
   pass over the modes: the modes take this sample's dither d and force u
   at the contact point, every pick-up's sample is written at index j, and
   the next free half and its reads at the contact point (y_next, w_next)
   follow. The last
   pass of a block (last) also writes the completed states to the records.
   fixed_picks: the number of pick-ups when it is fixed at compile time (2
   to 4), 0 for any number. Up to four pick-ups, and with eight processed
   modes or more (sum_lanes), the contact point's two sums and every
   pick-up's run side by side in the lanes of one vector (add_sums);
   otherwise each in a float of its own (for fewer modes the vector's
   round trip lengthened a sample at N = 1 by 1.05x). */
template <picks_kind kind, int fixed_picks, bool sum_lanes>
TAP_INLINE void finish_sample(tap_engine *e, float d, float u, float *const *out, int j,
                              bool last, float &y_next, float &w_next)
{
    const int n = e->n_processed;
    const size_t stride = e->pick_stride;
    const int picks = kind != kMany ? 1 : fixed_picks ? fixed_picks : e->n_picks;
    lanes8 probe = splat8(0.0f);
    float *__restrict xs = e->x, *__restrict vs = e->v;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_xs = e->b_x, *__restrict b_vs = e->b_v;
    const float *__restrict force_weight = e->force_weight;
    const float *__restrict pick_weight = e->pick_weight;
    const int *__restrict reads_velocity = e->reads_velocity;
    mode_state *states = e->res->states;
    const lanes8 dither = splat8(d), force = splat8(u);
    /* with sum_lanes, y, w and the pick-ups' samples in lanes 0, 1, 2, ...
       of acc; beyond four pick-ups, each pick-up's in sums */
    constexpr int lane_sums = !sum_lanes ? 0 : kind != kMany ? 3 : fixed_picks ? 2 + fixed_picks : 0;
    lanes8 acc = splat8(0.0f);
    lanes8 rows[lane_sums > 0 ? lane_sums : 1];
    float y = 0.0f, w = 0.0f;
    float sums[sum_lanes && !lane_sums ? TAP_ENGINE_MAX_PICKS : 1];
    if (sum_lanes && !lane_sums)
        for (int p = 0; p < picks; p++)
            sums[p] = 0.0f;

    for (int k = 0; k < n; k += kLanes) {
        const int lanes = n - k < kLanes ? n - k : kLanes;
        const lanes8 b_x = load8(b_xs + k), b_v = load8(b_vs + k);
        /* 8 */
        const lanes8 f = mode_add_force(dither, load8(force_weight + k), force);
        lanes8 x = load8(xs + k), v = load8(vs + k);
        mode_apply(b_x, b_v, f, x, v);
        if (last)
            probe = probe + write_records(e, states, k, x, v, f, lanes);
        /* 9 */
        for (int p = 0; p < picks; p++) {
            const bool velo = kind == kMany ? reads_velocity[p] : kind == kOneVelo;
            const lanes8 t = read_term(load8(pick_weight + p * stride + k), velo ? v : x);
            if (lane_sums)
                rows[2 + p] = t;
            else if (sum_lanes)
                sums[p] = add_terms(sums[p], t, lanes);
            else /* fewer than eight modes: this is the only eight */
                out[p][j] = add_terms(0.0f, t, lanes);
        }
        /* 2, 4 and 5 of the next sample */
        mode_free_half(load8(a_xx + k), load8(a_xv + k), load8(a_vx + k), load8(a_vv + k), b_x,
                       b_v, x, v, f);
        store8(xs + k, x);
        store8(vs + k, v);
        const lanes8 contact_weight = load8(pick_weight + k);
        if (lane_sums) {
            rows[0] = read_term(contact_weight, x);
            rows[1] = read_term(contact_weight, v);
            acc = add_sums(acc, rows, lanes);
        } else {
            y = add_terms(y, read_term(contact_weight, x), lanes);
            w = add_terms(w, read_term(contact_weight, v), lanes);
        }
    }
    if (lane_sums) {
        y = acc[0];
        w = acc[1];
        for (int p = 0; p < picks; p++)
            out[p][j] = acc[2 + p];
    } else if (sum_lanes) {
        for (int p = 0; p < picks; p++)
            out[p][j] = sums[p];
    } else if (n == 0) {
        for (int p = 0; p < picks; p++)
            out[p][j] = 0.0f;
    }
    if (last)
        e->state_probe = fold_probe(probe);
    y_next = y;
    w_next = w;
}

/* ---- the time-parallel path ---- */

enum { kInput0, kInput1, kInput2, kDither, kForce }; /* rows of e->chunk */
enum { kFreeX, kFreeV, kDoneX, kDoneV };             /* rows of e->tile */

TAP_INLINE float *chunk_row(tap_engine *e, int row)
{
    return e->chunk + row * kChunk;
}

TAP_INLINE float *tile_row(tap_engine *e, int kind, int t)
{
    return e->tile + (kind * kChunk + t) * kGroup;
}

/* The modal force of one sample: exactly the dither when the force u is
   +-0 and every weight finite (zero_force), since d + w * (+-0) = d. */
template <bool zero_force>
TAP_INLINE lanes8 chunk_modal_force(lanes8 d, const float *force_weight, float u)
{
    if (zero_force)
        return d;
    return mode_add_force(d, load8(force_weight), splat8(u));
}

/* Stage 1, modes in the lanes: `groups` sets of eight modes from packed
   mode k0 through the chunk, on the speculated forces, from the working
   copy's free half to x_end, v_end; every sample's next free states into
   the tile, and its completed states where a pick-up reads them (done_x,
   done_v). When the chunk ends the block (last) the completed states of
   its last sample go to the records as well.

   With a zero force (zero_force) the modal force is the dither alone, and
   its products with b_x and b_v come from the tables for the two dithers:
   the same products, without the multiplications. */
template <int groups, bool zero_force, bool done_x_rows, bool done_v_rows>
TAP_INLINE void chunk_modes(tap_engine *e, int k0, bool last)
{
    const float *__restrict dithers = chunk_row(e, kDither);
    const float *__restrict forces = chunk_row(e, kForce);
    const float *__restrict a_xx = e->a_xx + k0, *__restrict a_xv = e->a_xv + k0;
    const float *__restrict a_vx = e->a_vx + k0, *__restrict a_vv = e->a_vv + k0;
    const float *__restrict b_xs = e->b_x + k0, *__restrict b_vs = e->b_v + k0;
    const float *__restrict force_weight = e->force_weight + k0;
    const float *__restrict dither_b_x[2] = {e->dither_b_x[0] + k0, e->dither_b_x[1] + k0};
    const float *__restrict dither_b_v[2] = {e->dither_b_v[0] + k0, e->dither_b_v[1] + k0};
    float *__restrict free_x = tile_row(e, kFreeX, 0), *__restrict free_v = tile_row(e, kFreeV, 0);
    float *__restrict done_x = tile_row(e, kDoneX, 0), *__restrict done_v = tile_row(e, kDoneV, 0);
    lanes8 x[groups], v[groups];
#pragma GCC unroll 4
    for (int g = 0; g < groups; g++) {
        x[g] = load8(e->x + k0 + g * kLanes);
        v[g] = load8(e->v + k0 + g * kLanes);
    }
    for (int t = 0; t < kChunk; t++) {
        const int row = t * kGroup;
        const int sign = dithers[t] > 0.0f;
        const float *__restrict dbx = dither_b_x[sign], *__restrict dbv = dither_b_v[sign];
        const lanes8 d = splat8(dithers[t]);
        const float u = forces[t];
#pragma GCC unroll 4
        for (int g = 0; g < groups; g++) {
            const int k = g * kLanes;
            lanes8 fbx, fbv, bxf, bvf;
            if (zero_force) {
                fbx = bxf = load8(dbx + k);
                fbv = bvf = load8(dbv + k);
            } else {
                const lanes8 b_x = load8(b_xs + k), b_v = load8(b_vs + k);
                const lanes8 f = mode_add_force(d, load8(force_weight + k), splat8(u));
                fbx = f * b_x;
                fbv = f * b_v;
                bxf = b_x * f;
                bvf = b_v * f;
            }
            mode_apply_of(fbx, fbv, x[g], v[g]);
            if (done_x_rows)
                store8(done_x + row + k, x[g]);
            if (done_v_rows)
                store8(done_v + row + k, v[g]);
            mode_free_half_of(load8(a_xx + k), load8(a_xv + k), load8(a_vx + k), load8(a_vv + k),
                              bxf, bvf, x[g], v[g]);
            store8(free_x + row + k, x[g]);
            store8(free_v + row + k, v[g]);
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < groups; g++) {
        store8(e->x_end + k0 + g * kLanes, x[g]);
        store8(e->v_end + k0 + g * kLanes, v[g]);
    }
    if (!last)
        return;
    /* the chunk's last sample, completed again from its free half, is the
       block's */
    const int t = kChunk - 1;
    lanes8 probe = splat8(0.0f);
    for (int g = 0; g < groups; g++) {
        const int k = g * kLanes, left = e->n_processed - k0 - k;
        lanes8 xd = load8(free_x + (t - 1) * kGroup + k), vd = load8(free_v + (t - 1) * kGroup + k);
        const lanes8 f = chunk_modal_force<zero_force>(splat8(dithers[t]), force_weight + k, forces[t]);
        mode_apply(load8(b_xs + k), load8(b_vs + k), f, xd, vd);
        probe = probe + write_records(e, e->res->states, k0 + k, xd, vd, f,
                                      left < kLanes ? left : kLanes);
    }
    e->state_probe = e->state_probe + fold_probe(probe);
}

/* Eight modes of one tile row over eight samples: rows at `rows`, kGroup
   floats apart; column i is the i-th mode. */
TAP_INLINE void tile_columns(const float *rows, lanes8 c[8])
{
    lanes8 r[8];
    for (int t = 0; t < 8; t++)
        r[t] = load8(rows + t * kGroup);
    transpose8(r, c);
}

/* A read's sum in time lanes: the terms of `lanes` real modes (weights[i],
   columns c[i]) added in ascending order, as add_terms does. */
TAP_INLINE lanes8 add_columns(lanes8 sum, const float *weights, const lanes8 c[8], int lanes)
{
    if (lanes == kLanes) {
        for (int i = 0; i < kLanes; i++)
            sum = read_add(sum, splat8(weights[i]), c[i]);
        return sum;
    }
    for (int i = 0; i < lanes; i++)
        sum = read_add(sum, splat8(weights[i]), c[i]);
    return sum;
}

/* Stage 2, time in the lanes: the group's modes (packed from k0, `groups`
   sets of eight) added to the chunk's running sums, modes ascending, real
   modes only. kind and fixed_picks as for finish_sample. */
template <picks_kind kind, int fixed_picks>
TAP_INLINE void chunk_sums(tap_engine *e, int k0, int groups)
{
    const int n = e->n_processed, picks = fixed_picks ? fixed_picks : e->n_picks;
    const size_t stride = e->pick_stride;
    const float *__restrict weights = e->pick_weight + k0;
    const int *__restrict reads_velocity = e->reads_velocity;
    float *__restrict sums = e->time_sums;
    const float *tile = e->tile;
    const int outs = kind == kMany ? fixed_picks : 1; /* outputs kept in registers */
    const int halves = kChunk / kLanes;
    /* both halves of the chunk side by side: two independent chains per sum */
    lanes8 y[halves], w[halves], out[outs > 0 ? outs : 1][halves];
    for (int h = 0; h < halves; h++) {
        y[h] = load8(sums + h * kLanes);
        w[h] = load8(sums + kChunk + h * kLanes);
        for (int p = 0; p < outs; p++)
            out[p][h] = load8(sums + (2 + p) * kChunk + h * kLanes);
    }
    for (int g = 0; g < groups; g++) {
        const int k = g * kLanes, left = n - k0 - k, lanes = left < kLanes ? left : kLanes;
        lanes8 c[8];
        for (int h = 0; h < halves; h++) {
            const float *rows = tile + h * kLanes * kGroup + k;
            /* 4 and 5 of the samples after h * 8 ... h * 8 + 7 */
            tile_columns(rows + kFreeX * kChunk * kGroup, c);
            y[h] = add_columns(y[h], weights + k, c, lanes);
            tile_columns(rows + kFreeV * kChunk * kGroup, c);
            w[h] = add_columns(w[h], weights + k, c, lanes);
            /* 9 of samples h * 8 ... h * 8 + 7 */
            if (kind != kMany) {
                tile_columns(rows + (kind == kOneVelo ? kDoneV : kDoneX) * kChunk * kGroup, c);
                out[0][h] = add_columns(out[0][h], weights + k, c, lanes);
                continue;
            }
            for (int velo = 0; velo < 2; velo++) {
                if (!(velo ? e->reads_velo : e->reads_displ))
                    continue;
                tile_columns(rows + (velo ? kDoneV : kDoneX) * kChunk * kGroup, c);
#pragma GCC unroll 4
                for (int p = 0; p < picks; p++) {
                    if (reads_velocity[p] != velo)
                        continue;
                    const float *pw = weights + p * stride + k;
                    if (outs > 0) {
                        out[p][h] = add_columns(out[p][h], pw, c, lanes);
                    } else {
                        float *sum = sums + (2 + p) * kChunk + h * kLanes;
                        store8(sum, add_columns(load8(sum), pw, c, lanes));
                    }
                }
            }
        }
    }
    for (int h = 0; h < halves; h++) {
        store8(sums + h * kLanes, y[h]);
        store8(sums + kChunk + h * kLanes, w[h]);
        for (int p = 0; p < outs; p++)
            store8(sums + (2 + p) * kChunk + h * kLanes, out[p][h]);
    }
}

/* Stage 1 for `groups` sets of eight from k0. */
template <bool zero_force, bool done_x_rows, bool done_v_rows>
TAP_INLINE void chunk_group_rows(tap_engine *e, int k0, int groups, bool last)
{
    switch (groups) {
    case 4: chunk_modes<4, zero_force, done_x_rows, done_v_rows>(e, k0, last); break;
    case 3: chunk_modes<3, zero_force, done_x_rows, done_v_rows>(e, k0, last); break;
    case 2: chunk_modes<2, zero_force, done_x_rows, done_v_rows>(e, k0, last); break;
    default: chunk_modes<1, zero_force, done_x_rows, done_v_rows>(e, k0, last); break;
    }
}

template <bool zero_force>
TAP_INLINE void chunk_group(tap_engine *e, int k0, int groups, bool last)
{
    if (!e->reads_velo)
        chunk_group_rows<zero_force, true, false>(e, k0, groups, last);
    else if (!e->reads_displ)
        chunk_group_rows<zero_force, false, true>(e, k0, groups, last);
    else
        chunk_group_rows<zero_force, true, true>(e, k0, groups, last);
}

/* Stage 1 compiled once per target, for every class and pick-up layout. */
template <bool avx2>
struct compiled_stage1;

template <>
struct compiled_stage1<false> {
    __attribute__((noinline)) static void group(tap_engine *e, int k0, int groups, bool last,
                                                bool zero_force)
    {
        if (zero_force)
            chunk_group<true>(e, k0, groups, last);
        else
            chunk_group<false>(e, k0, groups, last);
    }
};

#ifdef TAP_ENGINE_X86
template <>
struct compiled_stage1<true> {
    __attribute__((target("avx2"), noinline)) static void group(tap_engine *e, int k0, int groups,
                                                                bool last, bool zero_force)
    {
        if (zero_force)
            chunk_group<true>(e, k0, groups, last);
        else
            chunk_group<false>(e, k0, groups, last);
    }
};
#endif

/* Stages 1 and 2 for every processed mode, in groups whose tile stays in
   L1. */
template <picks_kind kind, int fixed_picks, bool avx2>
TAP_INLINE void chunk_all_modes(tap_engine *e, bool last, bool zero_force)
{
    const int n = e->n_processed;
    for (int k0 = 0; k0 < n; k0 += kGroup) {
        const int groups = (n - k0 >= kGroup ? kGroup : n - k0 + kLanes - 1) / kLanes;
        compiled_stage1<avx2>::group(e, k0, groups, last, zero_force);
        chunk_sums<kind, fixed_picks>(e, k0, groups);
    }
}

/* The working copy's free half moved on by `samples` samples of the chunk,
   each completed with its speculated force: the state at the first sample
   that failed. */
template <bool zero_force>
TAP_INLINE void chunk_roll_forward(tap_engine *e, int samples)
{
    const float *dithers = chunk_row(e, kDither), *forces = chunk_row(e, kForce);
    for (int k = 0; k < e->n_processed; k += kLanes) {
        const lanes8 b_x = load8(e->b_x + k), b_v = load8(e->b_v + k);
        const lanes8 a_xx = load8(e->a_xx + k), a_xv = load8(e->a_xv + k);
        const lanes8 a_vx = load8(e->a_vx + k), a_vv = load8(e->a_vv + k);
        lanes8 x = load8(e->x + k), v = load8(e->v + k);
        for (int t = 0; t < samples; t++) {
            const lanes8 f =
                chunk_modal_force<zero_force>(splat8(dithers[t]), e->force_weight + k, forces[t]);
            mode_apply(b_x, b_v, f, x, v);
            mode_free_half(a_xx, a_xv, a_vx, a_vv, b_x, b_v, x, v, f);
        }
        store8(e->x + k, x);
        store8(e->v + k, v);
    }
}

/* One chunk from sample j (kChunk samples, all within the block). Returns
   kChunk when every sample was kept; otherwise the first sample m that
   failed, whose striker part has run and whose force at the contact point
   is *u_failed: samples before it are final and the working copy holds
   its free half. */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2>
TAP_INLINE int run_chunk(tap_engine *e, const tap_block *b, striker_state &s, int j, float *u_failed)
{
    float *in0 = chunk_row(e, kInput0), *in1 = chunk_row(e, kInput1), *in2 = chunk_row(e, kInput2);
    float *dithers = chunk_row(e, kDither), *forces = chunk_row(e, kForce);
    /* 2: every dither of the chunk drawn first, one rand() per sample in
       order as before; nothing else draws during this perform routine */
    for (int t = 0; t < kChunk; t++)
        dithers[t] = dither_modalobjb(rand());
    /* the inputs copied before any output is written: they may share buffers */
    bool zero_force = e->weights_finite;
    for (int t = 0; t < kChunk; t++) {
        in0[t] = (float)b->in0[j + t];
        in1[t] = (float)b->in1[j + t];
        in2[t] = (float)b->in2[j + t];
        /* the force at the contact point if the law's force stays as it was */
        forces[t] = in1[t] + e->rest_force;
        zero_force = zero_force && forces[t] == 0.0f;
    }
    const int picks = e->n_picks;
    memset(e->time_sums, 0, (2 + picks) * kChunk * sizeof(float));
    if (j + kChunk == b->n)
        e->state_probe = 0.0f; /* this chunk writes the block's states */
    chunk_all_modes<kind, fixed_picks, avx2>(e, j + kChunk == b->n, zero_force);

    /* the striker through the chunk, exactly as serially */
    const float *ys = e->time_sums, *ws = e->time_sums + kChunk;
    int m = 0;
    for (; m < kChunk; m++) {
        const float y = m == 0 ? e->contact_y : ys[m - 1];
        const float w = m == 0 ? e->contact_w : ws[m - 1];
        const float q = striker_part<Tap>(s, b, y, w, in0[m], in2[m]);
        const float u = in1[m] + q;
        e->rest_force = q;
        /* the modes see the force only through u: equal bits, exact sample */
        if (!same_bits(u, forces[m])) {
            *u_failed = u;
            break;
        }
    }
    for (int p = 0; p < picks; p++) {
        const float *sums = e->time_sums + (2 + p) * kChunk;
        for (int t = 0; t < m; t++)
            b->out[p][j + t] = sums[t];
    }
    if (m == kChunk)
        e->stats.chunks_kept++;
    else
        e->stats.chunks_failed_at[m]++;
    if (m == kChunk) {
        float *x = e->x, *v = e->v;
        e->x = e->x_end;
        e->v = e->v_end;
        e->x_end = x;
        e->v_end = v;
        e->contact_y = ys[kChunk - 1];
        e->contact_w = ws[kChunk - 1];
    } else if (zero_force) {
        chunk_roll_forward<true>(e, m);
    } else {
        chunk_roll_forward<false>(e, m);
    }
    return m;
}

/* Each pick-up layout's block, and its chunks, compiled as functions of
   their own, once for the build's target (on ARM the eight lanes become
   NEON registers on arm64 and scalar VFP code on armhf; on x86 two SSE
   registers) and on x86 once more for AVX2, where they fill one register.
   (Inlined into one function they took the compiler minutes.) */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2>
struct compiled;

/* The protocol's steps 1 to 9 per sample. The loop is rotated: the pass of
   steps 8 and 9 that completes sample j also takes steps 2, 4 and 5 of
   sample j + 1 (finish_sample), so there is one pass over the modes per
   sample, and the free half of a block's first sample was taken by the
   previous block's last pass (or by tap_engine_pack). Only the dither of
   step 2 is drawn in its place: the free half does not need it.

   With enough processed modes, quiet stretches go through chunks. */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2, bool chunks, bool sum_lanes>
TAP_INLINE void run_loop(tap_engine *e, const tap_block *block)
{
    /* the block's pointers in a local copy, which no store of a sample can
       reach: otherwise they are read again from *block every sample */
    const tap_block local = *block;
    const tap_block *const b = &local;
    inertial_object_b *r = b->striker;
    striker_state s = {r->x, r->v, r->f, r->T, r->b_x, r->b_v, r->mass};
    /* in locals, not in the engine's record: in a contact the next sample
       waits for them */
    float y = e->contact_y, w = e->contact_w, rest_force = e->rest_force;
    int quiet = e->quiet;
    const int n = b->n;
    const float *drawn = chunk_row(e, kDither);
    int next_drawn = kChunk, drawn_until = 0; /* dithers of a failed chunk still to use */
    for (int j = 0; j < n; j++) {
        float d, u;
        if (chunks && j >= drawn_until && n - j >= kChunk && quiet >= e->chunk_wait) {
            e->contact_y = y;
            e->contact_w = w;
            e->rest_force = rest_force;
            const int m = compiled<Tap, kind, fixed_picks, avx2>::chunk(e, b, s, j, &u);
            rest_force = e->rest_force;
            if (m == kChunk) {
                if (e->chunk_wait > kChunkWaitMin)
                    e->chunk_wait--;
                y = e->contact_y;
                w = e->contact_w;
                j += kChunk - 1;
                continue;
            }
            if (e->chunk_wait < kChunkWaitMax)
                e->chunk_wait *= 2;
            quiet = 0;
            /* sample j + m: its striker part ran in the chunk */
            d = drawn[m];
            next_drawn = m + 1;
            drawn_until = j + kChunk;
            j += m;
        } else {
            /* 2: the rest of a failed chunk takes the dithers it drew */
            d = j < drawn_until ? drawn[next_drawn++] : dither_modalobjb(rand());
            /* 1, 3, 4, 6, 7 */
            const float q = striker_part<Tap>(s, b, y, w, (float)b->in0[j], (float)b->in2[j]);
            quiet = same_bits(q, rest_force) ? quiet + 1 : 0;
            rest_force = q;
            u = (float)b->in1[j] + q;
        }
        /* 8 and 9, and 2, 4 and 5 of the next sample */
        finish_sample<kind, fixed_picks, sum_lanes>(e, d, u, b->out, j, j + 1 == n, y, w);
    }
    e->contact_y = y;
    e->contact_w = w;
    e->rest_force = rest_force;
    e->quiet = quiet;
    r->x = s.x;
    r->v = s.v;
    r->f = s.f;
}

/* Without chunks (few modes, or switched off) the block runs through a loop
   of its own, with no call that could see the striker's state; below eight
   processed modes its sums stay in floats (finish_sample). */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2>
TAP_INLINE void run(tap_engine *e, const tap_block *b)
{
    if (tap_engine_time_parallel && e->n_processed >= kChunkModes)
        run_loop<Tap, kind, fixed_picks, avx2, true, true>(e, b);
    else if (e->n_processed >= kLanes)
        run_loop<Tap, kind, fixed_picks, avx2, false, true>(e, b);
    else
        run_loop<Tap, kind, fixed_picks, avx2, false, false>(e, b);
}

/* The serial pass's two sums at the contact point are independent chains;
   GCC's SLP vectoriser pairs them into one vector chain fed by three
   shuffles per mode, which made a sample in contact 1.1-1.2x dearer. */
#if defined(__GNUC__) && !defined(__clang__)
#define TAP_SERIAL_BLOCK __attribute__((noinline, optimize("no-tree-slp-vectorize")))
#else
#define TAP_SERIAL_BLOCK __attribute__((noinline))
#endif

template <class Tap, picks_kind kind, int fixed_picks>
struct compiled<Tap, kind, fixed_picks, false> {
    TAP_SERIAL_BLOCK static void block(tap_engine *e, const tap_block *b)
    {
        run<Tap, kind, fixed_picks, false>(e, b);
    }
    __attribute__((noinline)) static int chunk(tap_engine *e, const tap_block *b, striker_state &s,
                                               int j, float *u_failed)
    {
        return run_chunk<Tap, kind, fixed_picks, false>(e, b, s, j, u_failed);
    }
};

#ifdef TAP_ENGINE_X86
template <class Tap, picks_kind kind, int fixed_picks>
struct compiled<Tap, kind, fixed_picks, true> {
    TAP_SERIAL_BLOCK __attribute__((target("avx2"))) static void block(tap_engine *e,
                                                                       const tap_block *b)
    {
        run<Tap, kind, fixed_picks, true>(e, b);
    }
    __attribute__((target("avx2"), noinline)) static int chunk(tap_engine *e, const tap_block *b,
                                                               striker_state &s, int j,
                                                               float *u_failed)
    {
        return run_chunk<Tap, kind, fixed_picks, true>(e, b, s, j, u_failed);
    }
};
#endif

template <class Tap, bool avx2>
TAP_INLINE void run_block(tap_engine *e, const tap_block *b)
{
    if (e->stale)
        tap_engine_pack(e, b->res, b->reads);
    if (e->n_picks == 2)
        compiled<Tap, kMany, 2, avx2>::block(e, b);
    else if (e->n_picks == 3)
        compiled<Tap, kMany, 3, avx2>::block(e, b);
    else if (e->n_picks == 4)
        compiled<Tap, kMany, 4, avx2>::block(e, b);
    else if (e->n_picks > 1)
        compiled<Tap, kMany, 0, avx2>::block(e, b);
    else if (e->reads_velocity[0])
        compiled<Tap, kOneVelo, 0, avx2>::block(e, b);
    else
        compiled<Tap, kOneDispl, 0, avx2>::block(e, b);
}

} // namespace tap_engine_detail

template <class Tap>
void tap_engine_run(tap_engine *e, const tap_block *b)
{
#ifdef TAP_ENGINE_X86
    if (tap_engine_avx2) {
        tap_engine_detail::run_block<Tap, true>(e, b);
        return;
    }
#endif
    tap_engine_detail::run_block<Tap, false>(e, b);
}

#endif
