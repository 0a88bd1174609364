/* Inside the engine: its working memory and the passes over the modes.
   Included only by tap/tap_engine.cpp and by the one file per class that
   compiles tap_engine_run for that class's contact law (linear_contact/
   springtap_engine.cpp, nonlinear_contact/hardtap_engine.cpp), and by the
   benchmark, which compiles it once more for a stand-in law. */
/* Measured (bench/perform_bench, Zen 3, ratios within one run, P = 1):
   the engine takes 1/5 of the literal protocol's time at N = 64, 1/7 to
   1/9.5 at N = 512 to 4096, 1/3 at N = 8, and is within 0.8-0.95x of the
   dependency limit of bench/limit_kernel.cpp. With [block~ 1] a sample
   costs 1.2-1.4x what it costs in blocks of 64 (N = 64 to 256): the
   working copy persists, and the rotation runs on across blocks.

   The contact law is inlined, the engine compiled once per class: through a
   pointer a sample at N = 8 took 1.13-1.23x as long (1.0-1.2x at N = 64). */
#ifndef TAP_TAP_ENGINE_IMPL_H
#define TAP_TAP_ENGINE_IMPL_H

#include "tap/tap_engine.h"

#include "resonator/sample_steps.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#define TAP_ENGINE_X86 1
#endif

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
    float contact_y;       /* steps 4 and 5 of the next sample: the free */
    float contact_w;       /* displacement and velocity at the contact point */
    int *mode_index;       /* mode number of each packed mode */
    int *reads_velocity;   /* per pick-up: 1 reads velocity, 0 displacement */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight;   /* contribs[0] * gain_fact: how a force at the contact point reaches the mode */
    float *x, *v;          /* the next sample's free half */
    float *pick_weight;    /* n_picks rows of pick_stride floats: contribs[p]; row 0 the contact point */
};

/* True where the processor has AVX2 and the engine uses it; chosen once
   when the plug-in is loaded (tap_engine.cpp). */
extern bool tap_engine_avx2;

/* Packs the processed modes and takes the next sample's free half from the
   records' completed states. */
void tap_engine_pack(tap_engine *e, modal_object_b *res, const pickup_read *reads);

namespace tap_engine_detail {

const int kLanes = 8;
typedef float lanes8 __attribute__((vector_size(32)));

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

/* A read's sum over eight packed modes, one after the other in ascending
   order; only the valid lanes of the last eight enter (a padding lane
   would add +0, which turns a sum of -0 into +0). */
TAP_INLINE float add_terms(float sum, lanes8 terms, int lanes)
{
    if (lanes == kLanes) {
        sum = sum + terms[0];
        sum = sum + terms[1];
        sum = sum + terms[2];
        sum = sum + terms[3];
        sum = sum + terms[4];
        sum = sum + terms[5];
        sum = sum + terms[6];
        return sum + terms[7];
    }
    for (int l = 0; l < lanes; l++)
        sum = sum + terms[l];
    return sum;
}

/* The completed states of eight packed modes back into their records. */
TAP_INLINE void write_records(const tap_engine *e, mode_state *states, int k, lanes8 x, lanes8 v,
                              lanes8 f, int lanes)
{
    mode_state *s = e->in_order ? states + k : nullptr;
    for (int l = 0; l < lanes; l++) {
        mode_state *r = s ? s + l : states + e->mode_index[k + l];
        r->x = x[l];
        r->v = v[l];
        r->f = f[l];
    }
}

enum picks_kind { kOneDispl, kOneVelo, kMany };

/* Steps 8 and 9 of sample j and steps 2, 4 and 5 of sample j + 1, in one
   pass over the modes: the modes take this sample's dither d and force u
   at the contact point, every pick-up's sample is written at index j, and
   the next free half and its reads at the contact point follow. The last
   pass of a block (last) also writes the completed states to the records.
   fixed_picks: the number of pick-ups when it is fixed at compile time (2
   to 4, whose sums then stay in registers), 0 for any number. */
template <bool last, picks_kind kind, int fixed_picks>
TAP_INLINE void finish_sample(tap_engine *e, float d, float u, float *y_out, float *w_out,
                              float *const *out, int j)
{
    const int n = e->n_processed;
    const size_t stride = e->pick_stride;
    const int picks = fixed_picks ? fixed_picks : e->n_picks;
    float *__restrict xs = e->x, *__restrict vs = e->v;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_xs = e->b_x, *__restrict b_vs = e->b_v;
    const float *__restrict force_weight = e->force_weight;
    const float *__restrict pick_weight = e->pick_weight;
    const int *__restrict reads_velocity = e->reads_velocity;
    mode_state *states = e->res->states;
    const lanes8 dither = splat8(d), force = splat8(u);
    float y = 0.0f, w = 0.0f, out0 = 0.0f;
    float sums[kind != kMany ? 1 : fixed_picks ? fixed_picks : TAP_ENGINE_MAX_PICKS];
    if (kind == kMany)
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
            write_records(e, states, k, x, v, f, lanes);
        /* 9 */
        if (kind != kMany) {
            const lanes8 t = read_term(load8(pick_weight + k), kind == kOneVelo ? v : x);
            out0 = add_terms(out0, t, lanes);
        } else {
            for (int p = 0; p < picks; p++) {
                const lanes8 t =
                    read_term(load8(pick_weight + p * stride + k), reads_velocity[p] ? v : x);
                sums[p] = add_terms(sums[p], t, lanes);
            }
        }
        /* 2, 4 and 5 of the next sample */
        mode_free_half(load8(a_xx + k), load8(a_xv + k), load8(a_vx + k), load8(a_vv + k), b_x,
                       b_v, x, v, f);
        store8(xs + k, x);
        store8(vs + k, v);
        const lanes8 contact_weight = load8(pick_weight + k);
        y = add_terms(y, read_term(contact_weight, x), lanes);
        w = add_terms(w, read_term(contact_weight, v), lanes);
    }
    if (kind != kMany)
        out[0][j] = out0;
    else
        for (int p = 0; p < picks; p++)
            out[p][j] = sums[p];
    *y_out = y;
    *w_out = w;
}

/* The protocol's steps 1 to 9 per sample. The loop is rotated: the pass of
   steps 8 and 9 that completes sample j also takes steps 2, 4 and 5 of
   sample j + 1 (finish_sample), so there is one pass over the modes per
   sample, and the free half of a block's first sample was taken by the
   previous block's last pass (or by tap_engine_pack). Only the dither of
   step 2 is drawn in its place: the free half does not need it. */
template <class Tap, picks_kind kind, int fixed_picks = 0>
TAP_INLINE void run(tap_engine *e, const tap_block *b)
{
    typename Tap::interactor *contact = (typename Tap::interactor *)b->contact;
    inertial_object_b *s = b->striker;
    float sx = s->x, sv = s->v, sf = s->f;
    const float T = s->T, b_x = s->b_x, b_v = s->b_v, mass = s->mass;
    float y = e->contact_y, w = e->contact_w;
    for (int j = 0; j < b->n; j++) {
        /* 1 */
        striker_free_step(T, b_x, b_v, sx, sv, sf);
        /* 2: the free half was taken in the previous pass */
        const float d = dither_modalobjb(rand());
        /* 3 */
        if (tap_striker_limits(sx, sv, sf))
            post("%s", b->limit_line);
        /* 4 and 5 (y, w) */
        const float o = (float)b->in2[j];
        *b->offset = o;
        const float ye = y + o;
        /* 6 */
        float striker_force, res_force;
        Tap::force(contact, sx, ye, sv, w, &striker_force, &res_force);
        /* 7 */
        const float fs = striker_total_force(striker_force, (float)b->in0[j], mass);
        striker_force_step(b_x, b_v, fs, sx, sv, sf);
        /* 8 and 9, and 2, 4 and 5 of the next sample */
        const float u = (float)b->in1[j] + res_force;
        if (j + 1 < b->n)
            finish_sample<false, kind, fixed_picks>(e, d, u, &y, &w, b->out, j);
        else
            finish_sample<true, kind, fixed_picks>(e, d, u, &y, &w, b->out, j);
    }
    e->contact_y = y;
    e->contact_w = w;
    s->x = sx;
    s->v = sv;
    s->f = sf;
}

template <class Tap>
TAP_INLINE void run_block(tap_engine *e, const tap_block *b)
{
    if (e->stale)
        tap_engine_pack(e, b->res, b->reads);
    if (e->n_picks == 2)
        run<Tap, kMany, 2>(e, b);
    else if (e->n_picks == 3)
        run<Tap, kMany, 3>(e, b);
    else if (e->n_picks == 4)
        run<Tap, kMany, 4>(e, b);
    else if (e->n_picks > 1)
        run<Tap, kMany>(e, b);
    else if (e->reads_velocity[0])
        run<Tap, kOneVelo>(e, b);
    else
        run<Tap, kOneDispl>(e, b);
}

/* The block compiled for the build's target: on ARM the eight lanes become
   NEON registers (arm64) or scalar VFP code (armhf); on x86, two SSE
   registers. */
template <class Tap>
void run_block_portable(tap_engine *e, const tap_block *b)
{
    run_block<Tap>(e, b);
}

#ifdef TAP_ENGINE_X86
/* On x86 processors with AVX2 the eight lanes fill one register. */
template <class Tap>
__attribute__((target("avx2"))) void run_block_avx2(tap_engine *e, const tap_block *b)
{
    run_block<Tap>(e, b);
}
#endif

} // namespace tap_engine_detail

template <class Tap>
void tap_engine_run(tap_engine *e, const tap_block *b)
{
#ifdef TAP_ENGINE_X86
    if (tap_engine_avx2) {
        tap_engine_detail::run_block_avx2<Tap>(e, b);
        return;
    }
#endif
    tap_engine_detail::run_block_portable<Tap>(e, b);
}

#endif
