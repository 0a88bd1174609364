/*
 * Advances a bank of two-state modes eight lanes at a time on packed arrays and sums their
 * weighted states into the pick-up readings. A block runs tap_engine_load, tap_engine_free_step,
 * tap_engine_complete_and_step for each sample but the last, tap_engine_complete for the last,
 * then tap_engine_store. The order matters because x and v change meaning: they hold completed
 * states after the load and after tap_engine_complete, but the coming sample's free step in
 * between.
 */
#include "tap_engine.h"

#include <m_pd.h>

#include <stdint.h>

namespace {

const int kLanes = 8;

// Only computes addresses and touches no memory, so layout can run from 0 to measure as well as on
// the real block. Five floats take 20 bytes and advance at by (20 + 31) / 32 * 32 = 32.
template <class T>
T *carve(uintptr_t &at, size_t count)
{
    T *p = (T *)at;
    at += ((sizeof(T) * count + 31) / 32) * 32; /* keep every array 32-byte aligned */
    return p;
}

/* Places every array from address at on; returns the bytes they take. */
size_t layout(tap_engine *e, uintptr_t at)
{
    const uintptr_t start = at;
    const size_t cap = (size_t)e->capacity, picks = (size_t)e->n_picks;
    e->index = carve<int>(at, cap);
    e->velocity = carve<int>(at, picks);
    e->outs = carve<float>(at, picks);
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

// Compiles a function for AVX2 and for the baseline, the choice being made at load time from the
// processor. The avx2 target alone does not enable fused multiply-add, whose single rounding would
// change result bits.
#define TAP_KERNEL __attribute__((target_clones("avx2", "default")))

/* The sums that the reads form, mode by mode in ascending order. Only the
   valid lanes of a chunk enter them: a padding lane would add +0 and could
   turn a -0 sum into +0. */
inline void add_lanes(float &sum, const float *terms, int lanes)
{
    for (int l = 0; l < lanes; l++)
        sum = sum + terms[l];
}

/* One sample's second half (force), its reads, and when next is set the
   next sample's first half (free step) with its contact-point reads. */
template <bool next>
inline void complete_sample(tap_engine *e, float d, float u, float *y_out, float *w_out)
{
    const int n = e->n_processed, picks = e->n_picks, cap = e->capacity;
    float *__restrict x = e->x, *__restrict v = e->v, *__restrict f = e->f;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_x = e->b_x, *__restrict b_v = e->b_v;
    const float *__restrict fw = e->force_weight, *__restrict w0 = e->weights;
    float *__restrict outs = e->outs;
    const int *__restrict velocity = e->velocity;

    for (int p = 0; p < picks; p++)
        outs[p] = 0.0f;
    float y = 0.0f, w = 0.0f;
    for (int k0 = 0; k0 < n; k0 += kLanes) {
        // With n = 13 the second chunk has 5 valid lanes. The arithmetic still runs over all 8,
        // which the padded arrays allow, and only the sums stop at 5.
        const int lanes = n - k0 < kLanes ? n - k0 : kLanes;
        alignas(32) float xs[kLanes], vs[kLanes], ty[kLanes], tw[kLanes];
        for (int l = 0; l < kLanes; l++) {
            const int k = k0 + l;
            // The dither d reaches every mode unscaled, while the contact force u is scaled by the
            // mode's weight. Adding the result to the free step in x and v completes the sample.
            const float fk = d + fw[k] * u;
            const float xk = x[k] + fk * b_x[k];
            const float vk = v[k] + fk * b_v[k];
            xs[l] = xk;
            vs[l] = vk;
            if (next) {
                // The same expression as in tap_engine_free_step, but fk is still at hand, so f is
                // stored only by the block's last sample.
                const float xn = (a_xx[k] * xk + a_xv[k] * vk) + b_x[k] * fk;
                const float vn = (a_vx[k] * xk + a_vv[k] * vk) + b_v[k] * fk;
                x[k] = xn;
                v[k] = vn;
                ty[l] = w0[k] * xn;
                tw[l] = w0[k] * vn;
            } else {
                x[k] = xk;
                v[k] = vk;
                f[k] = fk;
            }
        }
        if (next) {
            add_lanes(y, ty, lanes);
            add_lanes(w, tw, lanes);
        }
        for (int p = 0; p < picks; p++) {
            const float *__restrict wp = e->weights + (size_t)p * cap + k0;
            // Reads come from the local copies because x and v may already hold the next sample's
            // free step.
            const float *state = velocity[p] ? vs : xs;
            alignas(32) float terms[kLanes];
            for (int l = 0; l < kLanes; l++)
                terms[l] = wp[l] * state[l];
            add_lanes(outs[p], terms, lanes);
        }
    }
    if (next) {
        *y_out = y;
        *w_out = w;
    }
}

} // namespace

tap_engine *new_tap_engine(int n_modes, int n_picks)
{
    tap_engine *e = (tap_engine *)getbytes(sizeof(tap_engine));
    if (!e)
        return nullptr;
    e->capacity = (n_modes + kLanes - 1) / kLanes * kLanes;
    e->n_picks = n_picks;
    // A layout from address 0 yields the total size and leaves mere offsets in the pointers. The
    // 32 spare bytes make room for aligning the start.
    e->bytes = layout(e, 0) + 32;
    e->block = getbytes(e->bytes);
    if (!e->block) {
        freebytes(e, sizeof(tap_engine));
        return nullptr;
    }
    const uintptr_t base = (uintptr_t)e->block;
    layout(e, base + (32 - base % 32) % 32);
    // Sets the real pointers. A base with remainder 8 moves up by 24, and one with remainder 0
    // stays, thanks to the outer % 32.
    return e;
}

void destroy_tap_engine(tap_engine *e)
{
    // The block goes first, since its address and size are kept in e. Neither e nor its block is
    // checked for null.
    freebytes(e->block, e->bytes);
    freebytes(e, sizeof(tap_engine));
}

void tap_engine_load(tap_engine *e, const modal_object_b *res, const pickup_read *reads)
{
    const int picks = e->n_picks, cap = e->capacity;
    // Any read function other than velo_modalobjb counts as a displacement read.
    for (int p = 0; p < picks; p++)
        e->velocity[p] = reads[p] == velo_modalobjb;
    int n = 0;
    const float gain = res->gain_fact;
    for (int i = 0; i < res->n_actmodes; i++) {
        const mode_coeff *c = &res->coeffs[i];
        // A skipped mode gets no packed slot, so tap_engine_store leaves its record untouched.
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
    /* padding lanes compute on zeros and are never summed */
    const int padded = (n + kLanes - 1) / kLanes * kLanes;
    // The slots may hold values from an earlier load with more modes, so they are cleared each
    // time.
    for (int k = n; k < padded; k++) {
        e->a_xx[k] = e->a_xv[k] = e->a_vx[k] = e->a_vv[k] = 0.0f;
        e->b_x[k] = e->b_v[k] = e->force_weight[k] = 0.0f;
        e->x[k] = e->v[k] = e->f[k] = 0.0f;
        for (int p = 0; p < picks; p++)
            e->weights[(size_t)p * cap + k] = 0.0f;
    }
}

// Scatters by the mode numbers of the latest load, so res must be the resonator that load packed.
void tap_engine_store(const tap_engine *e, modal_object_b *res)
{
    for (int k = 0; k < e->n_processed; k++) {
        mode_state *s = &res->states[e->index[k]];
        s->x = e->x[k];
        s->v = e->v[k];
        s->f = e->f[k];
    }
}

// Uses the force f that the load took from the records, that of the previous block's last sample.
// With no processed modes both reads are 0.
TAP_KERNEL void tap_engine_free_step(tap_engine *e, float *y_out, float *w_out)
{
    const int n = e->n_processed;
    float *__restrict x = e->x, *__restrict v = e->v;
    const float *__restrict f = e->f, *__restrict w0 = e->weights;
    float y = 0.0f, w = 0.0f;
    for (int k0 = 0; k0 < n; k0 += kLanes) {
        const int lanes = n - k0 < kLanes ? n - k0 : kLanes;
        alignas(32) float ty[kLanes], tw[kLanes];
        for (int l = 0; l < kLanes; l++) {
            const int k = k0 + l;
            const float xn = (e->a_xx[k] * x[k] + e->a_xv[k] * v[k]) + e->b_x[k] * f[k];
            const float vn = (e->a_vx[k] * x[k] + e->a_vv[k] * v[k]) + e->b_v[k] * f[k];
            x[k] = xn;
            v[k] = vn;
            ty[l] = w0[k] * xn;
            tw[l] = w0[k] * vn;
        }
        add_lanes(y, ty, lanes);
        add_lanes(w, tw, lanes);
    }
    *y_out = y;
    *w_out = w;
}

TAP_KERNEL void tap_engine_complete_and_step(tap_engine *e, float d, float u, float *y, float *w)
{
    complete_sample<true>(e, d, u, y, w);
}

TAP_KERNEL void tap_engine_complete(tap_engine *e, float d, float u)
{
    // The null outputs are never written, because the false variant skips the contact-point reads.
    complete_sample<false>(e, d, u, nullptr, nullptr);
}
