/* The serial pass: one pass over the packed modes per sample, which
   completes that sample and takes the next one's free half. Each read
   (the contact point's displacement and velocity, every outlet) is an
   ordered float sum over the modes, one dependent add per mode and sample;
   up to four pick-ups, every sum runs in a lane of one vector, so the pass
   costs that one chain whatever P is.

   Measured (make bench: bench/perform_bench, ratios within one run,
   medians of 3 interleaved runs; AMD EPYC, Zen 5 under KVM, 15 vCPUs,
   load 8-11): in free ringing the serial path takes 0.70-0.84x the time
   of the dependency limit of bench/limit_kernel.cpp from N = 512 (whose
   adds take 2 cycles there; 0.95-1.0x on a Zen 3, 3 cycles).

   In sustained contact every sample waits for the one before: the force
   reaches the modes (a product and an add), their next free half (two
   products and three adds, each waiting for the one before), the terms
   of the contact reads (a product), N dependent adds, the surface and the
   compression (three adds), the Newton solve. A sample of hardtap_res~
   costs 1.39x (1.33-1.52) the sums plus the solve alone at N = 8, 1.20x
   (1.15-1.42) at 64, 1.11x (1.07-1.52) at 512, and 1.20x (1.15-1.32),
   1.05x (0.96-1.11), 1.04x (0.95-1.17) that whole chain (bench
   contact_chain) plus the solve (medians of six interleaved runs of 3
   repetitions each, same machine, 15 shared vCPUs, load 5-17). At N = 8
   the whole chain takes twice the sums alone (15.3 ns a sample against
   7.9), so that chain and the solve alone come to 1.16x the sums and the
   solve. Of the rest, about 2.5 ns of 63 are the block's batch of dithers
   (drawn at its first sample), and the solve's exit is mispredicted in
   about half the samples (2 or 3 updates, 45 and 55 %): the pass after it
   is fetched again once the exit is known, which the exit's test on G and
   D (nonlinear_contact.h) brings forward.
   The dither and the force enter every lane by one broadcast (splat8): a
   vector built lane by lane took five dependent shuffles under AVX2, and
   a contact sample took 1.05-1.13x as long at N = 1 to 8, 1.01-1.05x from
   N = 64 (paired runs, medians of 7). */
#ifndef ENGINE_SERIAL_PASS_H
#define ENGINE_SERIAL_PASS_H

#include "engine/lanes.h"

#include "resonator/dither.h"

namespace tap_engine_detail {

/* The block's check of the completed states of eight packed modes, made
   on the lanes at hand in its last pass: lane by lane the largest
   magnitude of x, v and f, compared on the bits shifted clear of the sign,
   so that every float from TAP_STATE_BOUND up, the infinities and the NaNs
   lie at or above the bound's bits (kProbeBound); padding lanes 0. The
   parts combine by the same unsigned maximum, so only whether one reaches
   kProbeBound counts. As one chain of three adds per mode, the check made
   a block of one sample at N = 256 cost twice as much (3.3 ns per mode
   instead of 1.6; make bench: bench/guard_bench, Zen 3). */
typedef uint32_t probe8 __attribute__((vector_size(32)));
const uint32_t kProbeBound = 0x5f800000u << 1; /* 2^64 */

TAP_INLINE probe8 probe_max(probe8 a, probe8 b)
{
    return a > b ? a : b;
}

TAP_INLINE probe8 probe_states(lanes8 x, lanes8 v, lanes8 f, int lanes)
{
    const probe8 out = probe_max(probe_max((probe8)x << 1, (probe8)v << 1), (probe8)f << 1);
    if (lanes == kLanes)
        return out;
    /* the padding lanes cleared by a mask, in registers: clearing them lane
       by lane went through memory in every pass's eight */
    const probe8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint32_t real = (uint32_t)lanes;
    const probe8 reals = {real, real, real, real, real, real, real, real};
    return out & (probe8)(lane < reals);
}

/* A chunk that ends the block stores the completed states too (kept),
   from which they reach the records when something reads them
   (tap_engine_write_back): the free half they came from is not kept. */
TAP_INLINE probe8 keep_states(tap_engine *e, int k, lanes8 x, lanes8 v, lanes8 f, int lanes)
{
    float *kept = e->kept + k;
    const size_t stride = e->pick_stride;
    store8(kept + kKeptX * stride, x);
    store8(kept + kKeptV * stride, v);
    store8(kept + kKeptF * stride, f);
    return probe_states(x, v, f, lanes);
}

/* The parts of the check in one number: 0 while every state is in bound. */
TAP_INLINE float fold_probe(probe8 probe)
{
    uint32_t m = 0;
    for (int l = 0; l < kLanes; l++)
        m = m > probe[l] ? m : probe[l];
    return m >= kProbeBound ? 1.0f : 0.0f;
}

/* Step 2's dither: the next value of rand()'s sequence, in sample order,
   from the running block's stream (drawn in batches, resonator/dither.h). */
TAP_INLINE float draw_dither(tap_engine *e)
{
    return dither_stream_next(e->dithers);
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
    /* 1: the striker's free step */
    striker_free_step(s.T, s.b_x, s.b_v, s.x, s.v, s.f);
    /* 3: the striker's position limits */
    if (tap_striker_limits(s.x, s.v, s.f))
        post("%s", b->limit_line);
    /* 4: the contact surface */
    *b->offset = in2;
    const float ye = y + in2;
    /* 6: the contact force */
    float striker_force, res_force;
    Tap::force((typename Tap::interactor *)b->contact, s.x, ye, s.v, w, &striker_force,
               &res_force);
    /* 7: the striker's force step */
    const float fs = striker_total_force(striker_force, in0, s.mass);
    striker_force_step(s.b_x, s.b_v, fs, s.x, s.v, s.f);
    return res_force;
}

enum picks_kind { kOneDispl, kOneVelo, kMany };

/* The working copy's two free halves through a block, in locals: x, v
   (tap_engine::x, v) the next sample's, x_next, v_next (tap_engine::x_end,
   v_end) where the pass writes the one after. */
struct free_halves {
    float *x, *v, *x_next, *v_next;
};

TAP_INLINE free_halves free_halves_of(const tap_engine *e)
{
    return {e->x, e->v, e->x_end, e->v_end};
}

TAP_INLINE void store_free_halves(tap_engine *e, const free_halves &h)
{
    e->x = h.x;
    e->v = h.v;
    e->x_end = h.x_next;
    e->v_end = h.v_next;
}

/* Steps 8 and 9 of sample j and steps 2, 4 and 5 of sample j + 1, in one
   pass over the modes: the modes take this sample's dither d and force u
   at the contact point, every pick-up's sample is written at index j, and
   the next free half (into h.x_next, h.v_next, then swapped with h.x,
   h.v) and its reads at the contact point (y_next, w_next) follow. The last
   pass of a block (last) also checks the completed states (probe_states)
   and keeps what gives them again (tap_engine::kept_free_half).
   fixed_picks: the number of pick-ups when it is fixed at compile time (2
   to 4), 0 for any number. Up to four pick-ups, and with eight processed
   modes or more (sum_lanes), the contact point's two sums and every
   pick-up's run side by side in the lanes of one vector (add_few_sums for
   one or two pick-ups, add_sums for three or four; wide: the build's eight
   floats are one register);
   otherwise each in a float of its own (for fewer modes the vector's
   round trip lengthened a sample at N = 1 by 1.05x; make bench:
   bench/perform_bench, lanes_below_8 against engine, Zen 3). */
template <picks_kind kind, int fixed_picks, bool sum_lanes, bool wide>
TAP_INLINE void finish_sample(tap_engine *e, free_halves &h, float d, float u, float *const *out,
                              int j, bool last, float &y_next, float &w_next)
{
    const int n = e->n_processed;
    const size_t stride = e->pick_stride;
    const int picks = kind != kMany ? 1 : fixed_picks ? fixed_picks : e->n_picks;
    probe8 probe = {0, 0, 0, 0, 0, 0, 0, 0};
    const float *__restrict xs = h.x, *__restrict vs = h.v;
    float *__restrict xs_next = h.x_next, *__restrict vs_next = h.v_next;
    const float *__restrict a_xx = e->a_xx, *__restrict a_xv = e->a_xv;
    const float *__restrict a_vx = e->a_vx, *__restrict a_vv = e->a_vv;
    const float *__restrict b_xs = e->b_x, *__restrict b_vs = e->b_v;
    const float *__restrict force_weight = e->force_weight;
    const float *__restrict pick_weight = e->pick_weight;
    const int *__restrict reads_velocity = e->reads_velocity;
    const lanes8 dither = splat8(d), force = splat8(u);
    /* with sum_lanes, y, w and the pick-ups' samples in lanes 0, 1, 2, ...
       of acc; beyond four pick-ups, each pick-up's in sums */
    constexpr int lane_sums = !sum_lanes ? 0 : kind != kMany ? 3 : fixed_picks ? 2 + fixed_picks : 0;
    lanes8 acc = splat8(0.0f);
    lanes4 acc4 = {0.0f, 0.0f, 0.0f, 0.0f}; /* up to four sums */
    lanes8 rows[lane_sums > 0 ? lane_sums : 1];
    float y = 0.0f, w = 0.0f;
    float sums[sum_lanes && !lane_sums ? TAP_ENGINE_MAX_PICKS : 1];
    if (sum_lanes && !lane_sums)
        for (int p = 0; p < picks; p++)
            sums[p] = 0.0f;

    for (int k = 0; k < n; k += kLanes) {
        const int lanes = n - k < kLanes ? n - k : kLanes;
        const lanes8 b_x = load8(b_xs + k), b_v = load8(b_vs + k);
        /* 8: the force at the contact point on the modes */
        const lanes8 f = mode_add_force(dither, load8(force_weight + k), force);
        lanes8 x = load8(xs + k), v = load8(vs + k);
        mode_apply(b_x, b_v, f, x, v);
        if (last)
            probe = probe_max(probe, probe_states(x, v, f, lanes));
        /* 9: every outlet's sample */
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
        store8(xs_next + k, x);
        store8(vs_next + k, v);
        const lanes8 contact_weight = load8(pick_weight + k);
        if (lane_sums) {
            rows[0] = read_term(contact_weight, x);
            rows[1] = read_term(contact_weight, v);
            if constexpr (lane_sums <= 4)
                acc4 = add_few_sums<wide>(acc4, rows, lanes);
            else
                acc = add_sums(acc, rows, lanes);
        } else {
            y = add_terms(y, read_term(contact_weight, x), lanes);
            w = add_terms(w, read_term(contact_weight, v), lanes);
        }
    }
    if (lane_sums) {
        if constexpr (lane_sums <= 4)
            for (int l = 0; l < lane_sums; l++)
                acc[l] = acc4[l];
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
    /* this sample's free half stays where it was, the next one's is read next */
    h.x = h.x_next;
    h.v = h.v_next;
    h.x_next = (float *)xs;
    h.v_next = (float *)vs;
    if (last) {
        e->state_probe = fold_probe(probe);
        e->kept_d = d;
        e->kept_u = u;
        e->kept_free_half = true;
    }
    y_next = y;
    w_next = w;
}

/* Fewer than eight processed modes: the only eight modes' coefficients
   and free half held in registers through a block, loaded once before its
   first sample (hold_modes) and stored at its last, where finish_sample
   would load and store them every sample. A struck object's block of 64
   took 0.84-0.89x as long at N = 3 and 0.78-0.84x at N = 1, N = 8 as
   before (bench/perform_bench struck/engine, medians over 10 interleaved
   runs of the least of 3, AMD EPYC, Zen 5 under KVM, load 6-7). */
struct held_modes {
    lanes8 a_xx, a_xv, a_vx, a_vv, b_x, b_v, force_weight, contact_weight;
    lanes8 x, v; /* the next sample's free half */
};

TAP_INLINE held_modes hold_modes(const tap_engine *e, const free_halves &h)
{
    return {load8(e->a_xx),         load8(e->a_xv),       load8(e->a_vx), load8(e->a_vv),
            load8(e->b_x),          load8(e->b_v),        load8(e->force_weight),
            load8(e->pick_weight),  load8(h.x),           load8(h.v)};
}

/* finish_sample's steps for fewer than eight processed modes (at least
   one), their sums each in a float of its own, on held modes: the same
   operations in the same order; the last pass of the block stores the free
   halves as finish_sample leaves them. */
template <picks_kind kind, int fixed_picks>
TAP_INLINE void finish_held_sample(tap_engine *e, held_modes &m, free_halves &h, float d, float u,
                                   float *const *out, int j, bool last, float &y_next,
                                   float &w_next)
{
    const int lanes = e->n_processed;
    const int picks = kind != kMany ? 1 : fixed_picks ? fixed_picks : e->n_picks;
    /* 8: the force at the contact point on the modes */
    const lanes8 f = mode_add_force(splat8(d), m.force_weight, splat8(u));
    const lanes8 x_free = m.x, v_free = m.v;
    lanes8 x = x_free, v = v_free;
    mode_apply(m.b_x, m.b_v, f, x, v);
    if (last)
        e->state_probe = fold_probe(probe_states(x, v, f, lanes));
    /* 9: every outlet's sample */
    for (int p = 0; p < picks; p++) {
        const bool velo = kind == kMany ? e->reads_velocity[p] : kind == kOneVelo;
        const lanes8 weight = kind == kMany ? load8(e->pick_weight + p * e->pick_stride) : m.contact_weight;
        out[p][j] = add_terms(0.0f, read_term(weight, velo ? v : x), lanes);
    }
    /* 2, 4 and 5 of the next sample */
    mode_free_half(m.a_xx, m.a_xv, m.a_vx, m.a_vv, m.b_x, m.b_v, x, v, f);
    m.x = x;
    m.v = v;
    y_next = add_terms(0.0f, read_term(m.contact_weight, x), lanes);
    w_next = add_terms(0.0f, read_term(m.contact_weight, v), lanes);
    if (last) {
        store8(h.x, x_free);
        store8(h.v, v_free);
        store8(h.x_next, x);
        store8(h.v_next, v);
        float *const xs = h.x, *const vs = h.v;
        h.x = h.x_next;
        h.v = h.v_next;
        h.x_next = xs;
        h.v_next = vs;
        e->kept_d = d;
        e->kept_u = u;
        e->kept_free_half = true;
    }
}

} // namespace tap_engine_detail

#endif
