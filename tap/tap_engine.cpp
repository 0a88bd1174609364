#include "tap/tap_engine.h"

#include "resonator/sample_steps.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#define TAP_ENGINE_X86 1
#endif

/* Measured (perform_bench, Zen 3, one run, ratios within the run): the
   engine takes 1/4.5 to 1/6.5 of the literal protocol's time at N = 64 to
   4096 and 1/2.6 to 1/3 at N = 8; it is within 1.0-1.1x of the dependency
   limit (bench/limit_kernel.cpp) at N = 64 and 512, 1.4x at N = 4096.

   The contact law is called through a pointer, so that this file is
   compiled once for both classes. The call costs: at N = 8 a hardtap_res~
   sample (its law behind the pointer and one more call) takes 31 ns, a
   springtap_res~ sample 24 ns. */

/* The packed working copy of the processed modes. Within a block the
   states live here; the records get them back at the block's end. */
struct tap_engine {
    int capacity;         /* modes the arrays hold, a multiple of kLanes */
    int n_picks;
    size_t bytes;         /* size of memory */
    void *memory;         /* every array below, one allocation */
    modal_object_b *res;  /* the records of the latest block */
    int n_processed;      /* processed modes of the current block */
    int *mode_index;      /* their mode numbers, ascending */
    int *reads_velocity;  /* per pick-up: 1 reads velocity, 0 displacement */
    float *a_xx, *a_xv, *a_vx, *a_vv, *b_x, *b_v;
    float *force_weight;  /* contribs[0] * gain_fact: a force at the contact point */
    float *x, *v, *f;     /* between two passes x and v hold the next sample's free half */
    float *pick_weight;   /* n_picks rows of capacity floats, contribs[p]; row 0 the contact point */
};

namespace {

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

template <class T>
T *carve(uintptr_t &at, size_t count)
{
    T *p = (T *)at;
    at += ((sizeof(T) * count + 31) / 32) * 32; /* every array 32-byte aligned */
    return p;
}

/* Places every array from address at on; returns the bytes they take. */
size_t layout(tap_engine *e, uintptr_t at)
{
    const uintptr_t start = at;
    const size_t cap = (size_t)e->capacity, picks = (size_t)e->n_picks;
    e->mode_index = carve<int>(at, cap);
    e->reads_velocity = carve<int>(at, picks);
    e->a_xx = carve<float>(at, cap);
    e->a_xv = carve<float>(at, cap);
    e->a_vx = carve<float>(at, cap);
    e->a_vv = carve<float>(at, cap);
    e->b_x = carve<float>(at, cap);
    e->b_v = carve<float>(at, cap);
    e->force_weight = carve<float>(at, cap);
    e->x = carve<float>(at, cap);
    e->v = carve<float>(at, cap);
    e->f = carve<float>(at, cap);
    e->pick_weight = carve<float>(at, cap * picks);
    return (size_t)(at - start);
}

/* Packs the processed modes and their states; the padding lanes of the
   last eight compute on zeros. */
void pack(tap_engine *e, const modal_object_b *res, const pickup_read *reads)
{
    const int picks = e->n_picks, cap = e->capacity;
    for (int p = 0; p < picks; p++)
        e->reads_velocity[p] = reads[p] == velo_modalobjb;
    int n = 0;
    const float gain = res->gain_fact;
    for (int i = 0; i < res->n_actmodes; i++) {
        const mode_coeff *c = &res->coeffs[i];
        if (c->on != 1)
            continue;
        const mode_state *s = &res->states[i];
        const float *contribs = res->params[i].contribs;
        e->mode_index[n] = i;
        e->a_xx[n] = c->a_xx;
        e->a_xv[n] = c->a_xv;
        e->a_vx[n] = c->a_vx;
        e->a_vv[n] = c->a_vv;
        e->b_x[n] = c->b_x;
        e->b_v[n] = c->b_v;
        e->force_weight[n] = mode_force_weight(contribs[0], gain);
        e->x[n] = s->x;
        e->v[n] = s->v;
        e->f[n] = s->f;
        for (int p = 0; p < picks; p++)
            e->pick_weight[(size_t)p * cap + n] = contribs[p];
        n++;
    }
    e->n_processed = n;
    for (int k = n; k < (n + kLanes - 1) / kLanes * kLanes; k++) {
        e->a_xx[k] = e->a_xv[k] = e->a_vx[k] = e->a_vv[k] = 0.0f;
        e->b_x[k] = e->b_v[k] = e->force_weight[k] = 0.0f;
        e->x[k] = e->v[k] = e->f[k] = 0.0f;
        for (int p = 0; p < picks; p++)
            e->pick_weight[(size_t)p * cap + k] = 0.0f;
    }
}

void unpack(const tap_engine *e, modal_object_b *res)
{
    for (int k = 0; k < e->n_processed; k++) {
        mode_state *s = &res->states[e->mode_index[k]];
        s->x = e->x[k];
        s->v = e->v[k];
        s->f = e->f[k];
    }
}

/* Steps 2, 4 and 5 of the block's first sample from the packed states: the
   free half (its dither comes later, in step 8) and the displacement and
   velocity at the contact point. */
TAP_INLINE void start_first_sample(tap_engine *e, float *y_out, float *w_out)
{
    const int n = e->n_processed;
    float y = 0.0f, w = 0.0f;
    for (int k = 0; k < n; k += kLanes) {
        lanes8 x = load8(e->x + k), v = load8(e->v + k);
        mode_free_half(load8(e->a_xx + k), load8(e->a_xv + k), load8(e->a_vx + k),
                       load8(e->a_vv + k), load8(e->b_x + k), load8(e->b_v + k), x, v,
                       load8(e->f + k));
        store8(e->x + k, x);
        store8(e->v + k, v);
        const lanes8 contact_weight = load8(e->pick_weight + k);
        const int lanes = n - k < kLanes ? n - k : kLanes;
        y = add_terms(y, read_term(contact_weight, x), lanes);
        w = add_terms(w, read_term(contact_weight, v), lanes);
    }
    *y_out = y;
    *w_out = w;
}

enum picks_kind { kOneDispl, kOneVelo, kMany };

/* Steps 8 and 9 of sample j, and, when next is set, steps 2, 4 and 5 of
   sample j + 1, in one pass over the modes: the modes take this sample's
   dither d and the force u at the contact point, every pick-up's sample is
   written at index j, and the next free half and its reads at the contact
   point follow. Without next the completed states are kept for unpack.
   fixed_picks: the number of pick-ups when it is fixed at compile time (2
   to 4, whose sums then stay in registers), 0 for any number. */
template <bool next, picks_kind kind, int fixed_picks>
TAP_INLINE void finish_sample(tap_engine *e, float d, float u, float *y_out, float *w_out,
                              t_sample *const *out, int j)
{
    const int n = e->n_processed, cap = e->capacity;
    const int picks = fixed_picks ? fixed_picks : e->n_picks;
    float *__restrict xs = e->x, *__restrict vs = e->v, *__restrict fs = e->f;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_xs = e->b_x, *__restrict b_vs = e->b_v;
    const float *__restrict force_weight = e->force_weight;
    const float *__restrict pick_weight = e->pick_weight;
    const int *__restrict reads_velocity = e->reads_velocity;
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
        /* 9 */
        if (kind != kMany) {
            const lanes8 t = read_term(load8(pick_weight + k), kind == kOneVelo ? v : x);
            out0 = add_terms(out0, t, lanes);
        } else {
            for (int p = 0; p < picks; p++) {
                const lanes8 t = read_term(load8(pick_weight + (size_t)p * cap + k),
                                           reads_velocity[p] ? v : x);
                sums[p] = add_terms(sums[p], t, lanes);
            }
        }
        if (next) {
            /* 2, 4, 5 of the next sample */
            mode_free_half(load8(a_xx + k), load8(a_xv + k), load8(a_vx + k), load8(a_vv + k),
                           b_x, b_v, x, v, f);
            store8(xs + k, x);
            store8(vs + k, v);
            const lanes8 contact_weight = load8(pick_weight + k);
            y = add_terms(y, read_term(contact_weight, x), lanes);
            w = add_terms(w, read_term(contact_weight, v), lanes);
        } else {
            store8(xs + k, x);
            store8(vs + k, v);
            store8(fs + k, f);
        }
    }
    if (kind != kMany)
        out[0][j] = (t_sample)out0;
    else
        for (int p = 0; p < picks; p++)
            out[p][j] = (t_sample)sums[p];
    if (next) {
        *y_out = y;
        *w_out = w;
    }
}

/* The protocol's steps 1 to 9 per sample. The loop is rotated: the pass of
   steps 8 and 9 that completes sample j also takes steps 2, 4 and 5 of
   sample j + 1 (finish_sample), so there is one pass over the modes per
   sample; the first sample's free half comes before the loop and the last
   sample's pass stops after step 9. Only the dither of step 2 is drawn in
   its place, since the free half does not need it. */
template <picks_kind kind, int fixed_picks = 0>
TAP_INLINE void run(tap_engine *e, const tap_block *b)
{
    inertial_object_b *s = b->striker;
    float sx = s->x, sv = s->v, sf = s->f;
    const float T = s->T, b_x = s->b_x, b_v = s->b_v, mass = s->mass;
    float y, w; /* steps 4 and 5: the free response at the contact point */
    start_first_sample(e, &y, &w);
    for (int j = 0; j < b->n; j++) {
        /* 1 */
        striker_free_step(T, b_x, b_v, sx, sv, sf);
        /* 2: the free half was taken in the previous pass */
        const float d = dither_modalobjb(rand());
        /* 3 */
        if (tap_striker_limits(sx, sv, sf))
            post("%s", b->limit_line);
        /* 4 */
        const float o = (float)b->in2[j];
        *b->offset = o;
        const float ye = y + o;
        /* 6 */
        float striker_force, res_force;
        b->law(b->contact, sx, ye, sv, w, &striker_force, &res_force);
        /* 7 */
        const float fs = striker_total_force(striker_force, (float)b->in0[j], mass);
        striker_force_step(b_x, b_v, fs, sx, sv, sf);
        /* 8, 9 (and 2, 4, 5 of the next sample) */
        const float u = (float)b->in1[j] + res_force;
        if (j + 1 < b->n)
            finish_sample<true, kind, fixed_picks>(e, d, u, &y, &w, b->out, j);
        else
            finish_sample<false, kind, fixed_picks>(e, d, u, nullptr, nullptr, b->out, j);
    }
    s->x = sx;
    s->v = sv;
    s->f = sf;
}

TAP_INLINE void run_block(tap_engine *e, const tap_block *b)
{
    e->res = b->res;
    pack(e, b->res, b->reads);
    if (e->n_picks == 2)
        run<kMany, 2>(e, b);
    else if (e->n_picks == 3)
        run<kMany, 3>(e, b);
    else if (e->n_picks == 4)
        run<kMany, 4>(e, b);
    else if (e->n_picks > 1)
        run<kMany>(e, b);
    else if (e->reads_velocity[0])
        run<kOneVelo>(e, b);
    else
        run<kOneDispl>(e, b);
    unpack(e, b->res);
}

typedef void (*block_runner)(tap_engine *, const tap_block *);

/* The same block compiled for the build's target: on ARM the eight lanes
   become NEON registers (arm64) or scalar VFP code (armhf); on x86, two
   SSE registers. */
void run_block_portable(tap_engine *e, const tap_block *b)
{
    run_block(e, b);
}

#ifdef TAP_ENGINE_X86
/* On x86 processors with AVX2 the eight lanes fill one register. */
__attribute__((target("avx2"))) void run_block_avx2(tap_engine *e, const tap_block *b)
{
    run_block(e, b);
}

block_runner best_runner()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? run_block_avx2 : run_block_portable;
}
#else
block_runner best_runner()
{
    return run_block_portable;
}
#endif

/* chosen once when the plug-in is loaded, never in the audio path */
block_runner runner = best_runner();

} // namespace

tap_engine *new_tap_engine(int n_modes, int n_picks)
{
    if (n_picks > TAP_ENGINE_MAX_PICKS)
        return nullptr;
    tap_engine *e = (tap_engine *)getbytes(sizeof(tap_engine));
    if (!e)
        return nullptr;
    e->capacity = (n_modes + kLanes - 1) / kLanes * kLanes;
    e->n_picks = n_picks;
    e->bytes = layout(e, 0) + 32;
    e->memory = getbytes(e->bytes);
    if (!e->memory) {
        freebytes(e, sizeof(tap_engine));
        return nullptr;
    }
    const uintptr_t base = (uintptr_t)e->memory;
    layout(e, base + (32 - base % 32) % 32);
    return e;
}

void destroy_tap_engine(tap_engine *e)
{
    freebytes(e->memory, e->bytes);
    freebytes(e, sizeof(tap_engine));
}

void tap_engine_run(tap_engine *e, const tap_block *b)
{
    runner(e, b);
}

bool tap_engine_finite(const tap_engine *e)
{
    const modal_object_b *res = e->res;
    if (!res)
        return true;
    /* x * 0 is 0 for every finite x and NaN for an infinity or a NaN */
    float probe = 0.0f;
    for (int i = 0; i < res->n_actmodes; i++) {
        if (res->coeffs[i].on != 1)
            continue;
        const mode_state *s = &res->states[i];
        probe = probe + s->x * 0.0f + s->v * 0.0f + s->f * 0.0f;
    }
    return probe == 0.0f;
}

void tap_engine_clear(tap_engine *e, modal_object_b *res)
{
    for (int i = 0; i < res->n_modes; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;
    for (int k = 0; k < e->capacity; k++)
        e->x[k] = e->v[k] = e->f[k] = 0.0f;
}

void tap_engine_use_baseline(bool baseline)
{
    runner = baseline ? run_block_portable : best_runner();
}
