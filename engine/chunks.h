/* The time-parallel path, while the striker is apart: its contact force
   does not change from sample to sample, so chunks of kChunk samples are
   computed on speculation from the inputs alone, the ordered sums formed
   with time in the vector lanes (one chain per eight samples), and then
   the striker runs through the chunk exactly as in the serial pass. Each
   sample is kept while the force at the contact point comes out with the
   very bits that were speculated; at the first that does not, the modes
   are rolled forward to it and the block goes on serially.

   Measured (make bench: bench/perform_bench, ratios within one run,
   medians of 3 interleaved runs; AMD EPYC, Zen 5 under KVM, 15 vCPUs,
   load 8-11): in free ringing the engine takes 1/7.5 to 1/8.3 of the
   literal protocol's time at N = 64, 1/10 to 1/17 at N = 512 to 4096, 1/3.7
   to 1/4.1 at N = 8 (1/7, 1/13 to 1/20 and 1/2.7 on a Zen 3); chunks take
   0.64-0.90x the serial pass's time at N = 64 to 4096 (P = 1 and 4, from
   the 48 modes measured in that process; engine/chunk_threshold.h). */
#ifndef ENGINE_CHUNKS_H
#define ENGINE_CHUNKS_H

#include "engine/serial_pass.h"

namespace tap_engine_detail {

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
   its last sample are kept as well (keep_states).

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
    probe8 probe = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int g = 0; g < groups; g++) {
        const int k = g * kLanes, left = e->n_processed - k0 - k;
        lanes8 xd = load8(free_x + (t - 1) * kGroup + k), vd = load8(free_v + (t - 1) * kGroup + k);
        const lanes8 f = chunk_modal_force<zero_force>(splat8(dithers[t]), force_weight + k, forces[t]);
        mode_apply(load8(b_xs + k), load8(b_vs + k), f, xd, vd);
        probe = probe_max(probe, keep_states(e, k0 + k, xd, vd, f, left < kLanes ? left : kLanes));
    }
    e->state_probe = e->state_probe + fold_probe(probe);
    e->kept_free_half = false;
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
        dithers[t] = draw_dither(e);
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
        e->state_probe = 0.0f; /* this chunk keeps the block's states */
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

/* A chunk compiled as a function of its own, once for the build's target
   and on x86 once more for AVX2: inlined into the block's loop, the two
   took the compiler minutes. */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2>
struct compiled_chunk;

template <class Tap, picks_kind kind, int fixed_picks>
struct compiled_chunk<Tap, kind, fixed_picks, false> {
    __attribute__((noinline)) static int run(tap_engine *e, const tap_block *b, striker_state &s,
                                             int j, float *u_failed)
    {
        return run_chunk<Tap, kind, fixed_picks, false>(e, b, s, j, u_failed);
    }
};

#ifdef TAP_ENGINE_X86
template <class Tap, picks_kind kind, int fixed_picks>
struct compiled_chunk<Tap, kind, fixed_picks, true> {
    __attribute__((target("avx2"), noinline)) static int run(tap_engine *e, const tap_block *b,
                                                             striker_state &s, int j,
                                                             float *u_failed)
    {
        return run_chunk<Tap, kind, fixed_picks, true>(e, b, s, j, u_failed);
    }
};
#endif

} // namespace tap_engine_detail

#endif
