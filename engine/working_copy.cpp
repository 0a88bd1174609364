/* The working copy: its memory, its layout, and packing it from the
   records. */
#include "engine/working_copy.h"

#include "engine/cpu_avx2.h"
#include "resonator/sample_steps.h"

#include <stdint.h>

using namespace tap_engine_detail;

namespace {

const size_t kCacheLine = 64;

/* Arrays of 64 floats or more start on a cache line of their own, one line
   further on than the end of the one before: arrays packed back to back
   land a multiple of 4 KiB apart at N = 1024 and 4096, where the loads and
   stores of one pass then compete for the same L1 sets (measured: 1.4x the
   time per mode of N = 1000 and 4000; make bench: bench/perform_bench,
   Zen 3). Smaller ones follow each other
   eight floats apart: with a line or two each, 512 objects of one mode
   took 1.04-1.06x the time in Pd, their blocks touching twice the lines
   (make bench: bench/realhost_bench, Zen 3). */
template <class T>
T *carve(uintptr_t &at, size_t count)
{
    const size_t bytes = sizeof(T) * count, apart = 32;
    const bool own_line = bytes >= 64 * sizeof(float);
    if (own_line)
        at = (at + kCacheLine - 1) / kCacheLine * kCacheLine;
    T *p = (T *)at;
    at += (bytes + apart - 1) / apart * apart + (own_line ? kCacheLine : 0);
    return p;
}

/* Places every array from address at on; returns the bytes they take. */
size_t layout(tap_engine *e, uintptr_t at)
{
    const uintptr_t start = at;
    const size_t cap = (size_t)e->capacity, picks = (size_t)e->n_picks;
    e->pick_stride = cap + (cap >= 64 ? kCacheLine / sizeof(float) : 0);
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
    e->x_end = carve<float>(at, cap);
    e->v_end = carve<float>(at, cap);
    e->pick_weight = carve<float>(at, e->pick_stride * picks);
    for (int sign = 0; sign < 2; sign++) {
        e->dither_b_x[sign] = carve<float>(at, cap);
        e->dither_b_v[sign] = carve<float>(at, cap);
    }
    /* the time-parallel path's, where it can run */
    const bool chunks = cap >= (size_t)kChunkModesLeast;
    e->kept = carve<float>(at, chunks ? kKeptRows * e->pick_stride : 0);
    e->tile = carve<float>(at, chunks ? 4 * kChunk * kGroup : 0);
    e->time_sums = carve<float>(at, chunks ? (2 + picks) * kChunk : 0);
    e->chunk = carve<float>(at, chunks ? 5 * kChunk : 0);
    return (size_t)(at - start);
}

#if defined(TAP_ENGINE_X86) && defined(__APPLE__)
bool has_avx2()
{
    return tap_cpu_avx2_by_cpuid();
}
#elif defined(TAP_ENGINE_X86)
bool has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
bool has_avx2()
{
    return false;
}
#endif

} // namespace

bool tap_engine_avx2 = has_avx2();
bool tap_engine_time_parallel = true;
bool tap_engine_any_layout = false, tap_engine_lanes_below_8 = false;
unsigned tap_engine_choice = 0;
int tap_engine_chunk_modes[2][2] = {{kChunkModesFixed[0], kChunkModesFixed[0]},
                                    {kChunkModesFixed[1], kChunkModesFixed[1]}};
int tap_engine_calibration_tries[2] = {0, 0};
int tap_engine_forced_chunk_modes = 0;

namespace {

/* The completed state of packed mode k in the latest block's last sample. */
mode_state completed_state(const tap_engine *e, int k)
{
    if (!e->kept_free_half) {
        const float *kept = e->kept + k;
        const size_t stride = e->pick_stride;
        return {kept[kKeptX * stride], kept[kKeptV * stride], kept[kKeptF * stride]};
    }
    /* 8 as the pass computed it */
    const float f = mode_add_force(e->kept_d, e->force_weight[k], e->kept_u);
    float x = e->x_end[k], v = e->v_end[k];
    mode_apply(e->b_x[k], e->b_v[k], f, x, v);
    return {x, v, f};
}

} // namespace

void tap_engine_write_back(tap_engine *e)
{
    if (!e->unwritten)
        return;
    e->unwritten = false;
    for (int k = 0; k < e->n_processed; k++)
        e->res->states[e->mode_index[k]] = completed_state(e, k);
}

void tap_engine_read_states(const tap_engine *e, const modal_object_b *res, mode_state *states)
{
    for (int i = 0; i < res->n_modes; i++)
        states[i] = res->states[i];
    if (e->unwritten && e->res == res)
        for (int k = 0; k < e->n_processed; k++)
            states[e->mode_index[k]] = completed_state(e, k);
}

void tap_engine_pack(tap_engine *e, modal_object_b *res, const pickup_read *reads)
{
    /* the states are packed from the records: they must have the latest */
    tap_engine_write_back(e);
    const int picks = e->n_picks;
    const size_t stride = e->pick_stride;
    e->reads_displ = e->reads_velo = false;
    for (int p = 0; p < picks; p++) {
        e->reads_velocity[p] = reads[p] == velo_modalobjb;
        (e->reads_velocity[p] ? e->reads_velo : e->reads_displ) = true;
    }
    /* the two dithers: rand() even, odd */
    const float dithers[2] = {dither_modalobjb(0), dither_modalobjb(1)};
    int n = 0;
    float y = 0.0f, w = 0.0f;
    /* x * 0 is 0 for every finite x and NaN for an infinity or a NaN */
    float weights_probe = 0.0f;
    const float gain = res->gain_fact;
    for (int i = 0; i < res->n_actmodes; i++) {
        const mode_coeff *c = &res->coeffs[i];
        if (c->on != 1)
            continue;
        const float *contribs = res->params[i].contribs;
        e->mode_index[n] = i;
        e->a_xx[n] = c->a_xx;
        e->a_xv[n] = c->a_xv;
        e->a_vx[n] = c->a_vx;
        e->a_vv[n] = c->a_vv;
        e->b_x[n] = c->b_x;
        e->b_v[n] = c->b_v;
        e->force_weight[n] = mode_force_weight(contribs[0], gain);
        for (int sign = 0; sign < 2; sign++) {
            e->dither_b_x[sign][n] = dithers[sign] * c->b_x;
            e->dither_b_v[sign][n] = dithers[sign] * c->b_v;
        }
        weights_probe = weights_probe + e->force_weight[n] * 0.0f;
        for (int p = 0; p < picks; p++)
            e->pick_weight[p * stride + n] = contribs[p];
        /* 2, 4 and 5 of the next sample from the completed one */
        const mode_state *s = &res->states[i];
        float x = s->x, v = s->v;
        mode_free_half(c->a_xx, c->a_xv, c->a_vx, c->a_vv, c->b_x, c->b_v, x, v, s->f);
        e->x[n] = x;
        e->v[n] = v;
        y = read_add(y, contribs[0], x);
        w = read_add(w, contribs[0], v);
        n++;
    }
    e->n_processed = n;
    e->weights_finite = weights_probe == 0.0f;
    e->contact_y = y;
    e->contact_w = w;
    /* the padding lanes of the last eight compute on zeros */
    for (int k = n; k < (n + kLanes - 1) / kLanes * kLanes; k++) {
        e->a_xx[k] = e->a_xv[k] = e->a_vx[k] = e->a_vv[k] = 0.0f;
        e->b_x[k] = e->b_v[k] = e->force_weight[k] = 0.0f;
        for (int sign = 0; sign < 2; sign++)
            e->dither_b_x[sign][k] = e->dither_b_v[sign][k] = 0.0f;
        e->x[k] = e->v[k] = 0.0f;
        for (int p = 0; p < picks; p++)
            e->pick_weight[p * stride + k] = 0.0f;
    }
    e->res = res;
    e->stale = false;
    e->state_probe = 0.0f;
}

tap_engine *new_tap_engine(int n_modes, int n_picks)
{
    if (n_picks > TAP_ENGINE_MAX_PICKS)
        return nullptr;
    tap_engine *e = (tap_engine *)getbytes(sizeof(tap_engine));
    if (!e)
        return nullptr;
    e->capacity = (n_modes + kLanes - 1) / kLanes * kLanes;
    e->n_picks = n_picks;
    e->bytes = layout(e, 0) + kCacheLine;
    e->memory = getbytes(e->bytes);
    if (!e->memory) {
        freebytes(e, sizeof(tap_engine));
        return nullptr;
    }
    const uintptr_t base = (uintptr_t)e->memory;
    layout(e, base + (kCacheLine - base % kCacheLine) % kCacheLine);
    e->stale = true;
    e->chunk_wait = kChunkWaitMin;
    return e;
}

void destroy_tap_engine(tap_engine *e)
{
    freebytes(e->memory, e->bytes);
    freebytes(e, sizeof(tap_engine));
}

void tap_engine_records_changed(tap_engine *e)
{
    /* before the change: a handler that zeroes a state (a mode switched
       off, modes beyond n_actmodes) must not see it overwritten later */
    tap_engine_write_back(e);
    e->stale = true;
}

bool tap_engine_in_bound(const tap_engine *e)
{
    const modal_object_b *res = e->res;
    if (!res)
        return true;
    /* the last block checked the completed states it kept (keep_states, engine/serial_pass.h);
       after a handler changed the records, they are looked at here */
    if (!e->stale)
        return e->state_probe == 0.0f;
    for (int i = 0; i < res->n_actmodes; i++) {
        if (res->coeffs[i].on != 1)
            continue;
        const mode_state *s = &res->states[i];
        if (!(tap_in_bound(s->x) && tap_in_bound(s->v) && tap_in_bound(s->f)))
            return false;
    }
    return true;
}

void tap_engine_clear(tap_engine *e, modal_object_b *res)
{
    for (int i = 0; i < res->n_modes; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;
    for (int k = 0; k < e->capacity; k++)
        e->x[k] = e->v[k] = 0.0f;
    e->contact_y = e->contact_w = 0.0f;
    e->unwritten = false; /* what is kept would undo the clearing */
    e->stale = true;
}

const tap_engine_stats *tap_engine_get_stats(const tap_engine *e)
{
    return &e->stats;
}

void tap_engine_use_time_parallel(bool on)
{
    tap_engine_time_parallel = on;
    tap_engine_choice++;
}

void tap_engine_use_baseline(bool baseline)
{
    tap_engine_avx2 = !baseline && has_avx2();
    tap_engine_choice++;
}

void tap_engine_use_chunk_modes(int modes)
{
    tap_engine_forced_chunk_modes = modes <= 0 ? 0 : modes < kChunkModesLeast ? kChunkModesLeast : modes;
    tap_engine_choice++;
}

int tap_engine_chunk_modes_chosen(int picks)
{
    return tap_engine_forced_chunk_modes > 0
               ? tap_engine_forced_chunk_modes
               : __atomic_load_n(&tap_engine_chunk_modes[tap_engine_avx2 ? 0 : 1][threshold_of_picks(picks)],
                                 __ATOMIC_RELAXED);
}

void tap_engine_use_neighbour_variants(bool any_layout, bool lanes_below_8)
{
    tap_engine_any_layout = any_layout;
    tap_engine_lanes_below_8 = lanes_below_8;
    tap_engine_choice++;
}
