#include "tap/tap_engine.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kLanes = 8;
typedef float v8sf __attribute__((vector_size(32)));

#define TAP_INLINE inline __attribute__((always_inline))

TAP_INLINE v8sf load8(const float *p)
{
    v8sf r;
    memcpy(&r, p, sizeof r);
    return r;
}

TAP_INLINE void store8(float *p, v8sf v)
{
    memcpy(p, &v, sizeof v);
}

TAP_INLINE v8sf splat8(float a)
{
    return v8sf{a, a, a, a, a, a, a, a};
}

/* The reads' sums, one mode after the other in ascending order. */
TAP_INLINE float add8(float s, v8sf t)
{
    s = s + t[0];
    s = s + t[1];
    s = s + t[2];
    s = s + t[3];
    s = s + t[4];
    s = s + t[5];
    s = s + t[6];
    return s + t[7];
}

/* Only the valid lanes of the last chunk enter a sum: a padding lane would
   add +0, which turns a sum of -0 into +0. */
TAP_INLINE float add_lanes(float s, v8sf t, int lanes)
{
    for (int l = 0; l < lanes; l++)
        s = s + t[l];
    return s;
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
    e->index = carve<int>(at, cap);
    e->velocity = carve<int>(at, picks);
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
    e->weights = carve<float>(at, cap * picks);
    return (size_t)(at - start);
}

/* Packs the processed modes and their states; the padding lanes of the
   last chunk compute on zeros. */
void load(tap_engine *e, const modal_object_b *res, const pickup_read *reads)
{
    const int picks = e->n_picks, cap = e->capacity;
    for (int p = 0; p < picks; p++)
        e->velocity[p] = reads[p] == velo_modalobjb;
    int n = 0;
    const float gain = res->gain_fact;
    for (int i = 0; i < res->n_actmodes; i++) {
        const mode_coeff *c = &res->coeffs[i];
        if (c->on != 1)
            continue;
        const mode_state *s = &res->states[i];
        const float *contribs = res->params[i].contribs;
        e->index[n] = i;
        e->a_xx[n] = c->a_xx;
        e->a_xv[n] = c->a_xv;
        e->a_vx[n] = c->a_vx;
        e->a_vv[n] = c->a_vv;
        e->b_x[n] = c->b_x;
        e->b_v[n] = c->b_v;
        e->force_weight[n] = contribs[0] * gain;
        e->x[n] = s->x;
        e->v[n] = s->v;
        e->f[n] = s->f;
        for (int p = 0; p < picks; p++)
            e->weights[(size_t)p * cap + n] = contribs[p];
        n++;
    }
    e->n_processed = n;
    for (int k = n; k < (n + kLanes - 1) / kLanes * kLanes; k++) {
        e->a_xx[k] = e->a_xv[k] = e->a_vx[k] = e->a_vv[k] = 0.0f;
        e->b_x[k] = e->b_v[k] = e->force_weight[k] = 0.0f;
        e->x[k] = e->v[k] = e->f[k] = 0.0f;
        for (int p = 0; p < picks; p++)
            e->weights[(size_t)p * cap + k] = 0.0f;
    }
}

void store(const tap_engine *e, modal_object_b *res)
{
    for (int k = 0; k < e->n_processed; k++) {
        mode_state *s = &res->states[e->index[k]];
        s->x = e->x[k];
        s->v = e->v[k];
        s->f = e->f[k];
    }
}

/* First half of the block's first sample, from the loaded states: the
   free step, and the displacement and velocity at the contact point. */
TAP_INLINE void free_step(tap_engine *e, float *y_out, float *w_out)
{
    const int n = e->n_processed;
    float y = 0.0f, w = 0.0f;
    for (int k = 0; k < n; k += kLanes) {
        const v8sf x = load8(e->x + k), v = load8(e->v + k), f = load8(e->f + k);
        const v8sf xn = (load8(e->a_xx + k) * x + load8(e->a_xv + k) * v) + load8(e->b_x + k) * f;
        const v8sf vn = (load8(e->a_vx + k) * x + load8(e->a_vv + k) * v) + load8(e->b_v + k) * f;
        store8(e->x + k, xn);
        store8(e->v + k, vn);
        const v8sf w0 = load8(e->weights + k);
        const int lanes = n - k < kLanes ? n - k : kLanes;
        y = add_lanes(y, w0 * xn, lanes);
        w = add_lanes(w, w0 * vn, lanes);
    }
    *y_out = y;
    *w_out = w;
}

enum picks_kind { kOneDispl, kOneVelo, kMany };

/* Completes a sample with force u at the contact point and dither d,
   writes every pick-up's sample at index j and, when next is set, takes
   the next sample's free step with its reads at the contact point. */
/* picks: the number of pick-ups when it is fixed at compile time (2 to 4,
   whose sums then stay in registers), 0 for any number. */
template <bool next, picks_kind kind, int fixed_picks>
TAP_INLINE void sweep(tap_engine *e, float d, float u, float *y_out, float *w_out,
                      float *const *out, int j)
{
    const int n = e->n_processed, cap = e->capacity;
    const int picks = fixed_picks ? fixed_picks : e->n_picks;
    float *__restrict xs = e->x, *__restrict vs = e->v, *__restrict fs = e->f;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_xs = e->b_x, *__restrict b_vs = e->b_v;
    const float *__restrict fw = e->force_weight, *__restrict w0 = e->weights;
    const int *__restrict velocity = e->velocity;
    const v8sf vd = splat8(d), vu = splat8(u);
    float y = 0.0f, w = 0.0f, out0 = 0.0f;
    float sums[kind != kMany ? 1 : fixed_picks ? fixed_picks : TAP_ENGINE_MAX_PICKS];
    if (kind == kMany)
        for (int p = 0; p < picks; p++)
            sums[p] = 0.0f;

    for (int k = 0; k < n; k += kLanes) {
        const int lanes = n - k < kLanes ? n - k : kLanes;
        const v8sf b_x = load8(b_xs + k), b_v = load8(b_vs + k);
        const v8sf f = vd + load8(fw + k) * vu;
        const v8sf x = load8(xs + k) + f * b_x;
        const v8sf v = load8(vs + k) + f * b_v;
        if (next) {
            const v8sf xn = (load8(a_xx + k) * x + load8(a_xv + k) * v) + b_x * f;
            const v8sf vn = (load8(a_vx + k) * x + load8(a_vv + k) * v) + b_v * f;
            store8(xs + k, xn);
            store8(vs + k, vn);
            const v8sf c0 = load8(w0 + k);
            if (lanes == kLanes) {
                y = add8(y, c0 * xn);
                w = add8(w, c0 * vn);
            } else {
                y = add_lanes(y, c0 * xn, lanes);
                w = add_lanes(w, c0 * vn, lanes);
            }
        } else {
            store8(xs + k, x);
            store8(vs + k, v);
            store8(fs + k, f);
        }
        if (kind != kMany) {
            const v8sf t = load8(w0 + k) * (kind == kOneVelo ? v : x);
            out0 = lanes == kLanes ? add8(out0, t) : add_lanes(out0, t, lanes);
        } else {
            for (int p = 0; p < picks; p++) {
                const v8sf t = load8(w0 + (size_t)p * cap + k) * (velocity[p] ? v : x);
                sums[p] = lanes == kLanes ? add8(sums[p], t) : add_lanes(sums[p], t, lanes);
            }
        }
    }
    if (kind != kMany)
        out[0][j] = out0;
    else
        for (int p = 0; p < picks; p++)
            out[p][j] = sums[p];
    if (next) {
        *y_out = y;
        *w_out = w;
    }
}

template <picks_kind kind, int fixed_picks = 0>
TAP_INLINE void run(tap_engine *e, const tap_block *b)
{
    inertial_object_b *s = b->striker;
    float sx = s->x, sv = s->v, sf = s->f;
    const float T = s->T, b_x = s->b_x, b_v = s->b_v, mass = s->mass;
    float y, w;
    free_step(e, &y, &w);
    for (int j = 0; j < b->n; j++) {
        sx = (sx + sv * T) + sf * b_x;
        sv = sv + sf * b_v;
        sf = 0.0f;
        const float d = dither_modalobjb(rand());
        if (sx > TAP_STRIKER_POS_MAX) {
            sx = TAP_STRIKER_POS_MAX;
            sv = sf = 0.0f;
            post("%s", b->limit_line);
        } else if (sx < TAP_STRIKER_POS_MIN) {
            sx = TAP_STRIKER_POS_MIN;
            sv = sf = 0.0f;
        }
        const float o = b->in2[j];
        *b->offset = o;
        const float ye = y + o;
        float striker_force, res_force;
        b->law(b->contact, sx, ye, sv, w, &striker_force, &res_force);
        /* An inlet's sample is a double in the double-precision Pd: rounded
           to single precision first, the product is rounded before the sum
           as in every Pd. */
        const float accel = b->in0[j];
        const float fs = striker_force + accel * mass;
        sx = sx + fs * b_x;
        sv = sv + fs * b_v;
        sf = fs;
        const float u = b->in1[j] + res_force;
        if (j + 1 < b->n)
            sweep<true, kind, fixed_picks>(e, d, u, &y, &w, b->out, j);
        else
            sweep<false, kind, fixed_picks>(e, d, u, nullptr, nullptr, b->out, j);
    }
    s->x = sx;
    s->v = sv;
    s->f = sf;
}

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
    e->block = getbytes(e->bytes);
    if (!e->block) {
        freebytes(e, sizeof(tap_engine));
        return nullptr;
    }
    const uintptr_t base = (uintptr_t)e->block;
    layout(e, base + (32 - base % 32) % 32);
    return e;
}

void destroy_tap_engine(tap_engine *e)
{
    freebytes(e->block, e->bytes);
    freebytes(e, sizeof(tap_engine));
}

namespace {

TAP_INLINE void run_block(tap_engine *e, const tap_block *b)
{
    load(e, b->res, b->reads);
    if (e->n_picks == 2)
        run<kMany, 2>(e, b);
    else if (e->n_picks == 3)
        run<kMany, 3>(e, b);
    else if (e->n_picks == 4)
        run<kMany, 4>(e, b);
    else if (e->n_picks > 1)
        run<kMany>(e, b);
    else if (e->velocity[0])
        run<kOneVelo>(e, b);
    else
        run<kOneDispl>(e, b);
    store(e, b->res);
}

void run_block_baseline(tap_engine *e, const tap_block *b)
{
    run_block(e, b);
}

typedef void (*block_runner)(tap_engine *, const tap_block *);

#if defined(__x86_64__) || defined(__i386__)
/* The same block compiled twice: eight lanes in one AVX register where the
   processor has AVX2, in two SSE registers where it does not. */
__attribute__((target("avx2"))) void run_block_avx2(tap_engine *e, const tap_block *b)
{
    run_block(e, b);
}

block_runner choose_runner()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? run_block_avx2 : run_block_baseline;
}
#else
block_runner choose_runner()
{
    return run_block_baseline;
}
#endif

/* chosen once when the plug-in is loaded, never in the audio path */
block_runner runner = choose_runner();

} // namespace

void tap_engine_run(tap_engine *e, const tap_block *b)
{
    runner(e, b);
}

/* After a block the packed copy holds exactly the states the block stored
   back. x * 0 is 0 for a finite x and NaN for an infinite or NaN one, so
   one sum over the products tells whether any state is not finite; the
   eight partial sums keep the pass as wide as the update. */
bool tap_engine_finite(const tap_engine *e)
{
    const int n = e->n_processed;
    const int whole = n / kLanes * kLanes;
    const v8sf zero = splat8(0.0f);
    v8sf acc = zero;
    for (int k = 0; k < whole; k += kLanes)
        acc = ((acc + load8(e->x + k) * zero) + load8(e->v + k) * zero) + load8(e->f + k) * zero;
    float s = add8(0.0f, acc);
    for (int k = whole; k < n; k++)
        s = ((s + e->x[k] * 0.0f) + e->v[k] * 0.0f) + e->f[k] * 0.0f;
    return s == 0.0f;
}

void tap_engine_clear(tap_engine *e, modal_object_b *res)
{
    const size_t cap = (size_t)e->capacity;
    memset(e->x, 0, sizeof(float) * cap);
    memset(e->v, 0, sizeof(float) * cap);
    memset(e->f, 0, sizeof(float) * cap);
    for (int i = 0; i < res->n_modes; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;
}

void tap_engine_use_baseline(bool baseline)
{
    runner = baseline ? run_block_baseline : choose_runner();
}
