/* Scheduling: one block of the protocol's steps 1 to 9, and the choice of
   the compiled variant that runs it, made once when the working copy is
   packed from one table (variants, below). From the perform routine
   (tap_perform) a strike's velocity reaches the contact law (Tap::force)
   through tap_engine_run, the variant, run_loop and striker_part, or in a
   chunk through compiled_chunk::run, run_chunk and striker_part: seven
   calls at most.

   Measured (make bench: bench/perform_bench, ratios within one run): a
   block of one sample cannot take a chunk, and runs by itself (run_one):
   with [block~ 1] a sample at N = 256 costs 1.12-1.32x what it costs
   serially in blocks of 64, 1.58-1.72x what it costs in blocks of 64
   ringing freely through chunks (medians of 5 interleaved runs, AMD EPYC
   at load 5-15; through run_loop 1.28-1.60x and 1.78-1.91x, and 1.4-1.6x
   and 2.3-2.6x while every block stored its states in the records). Its
   pass runs at the serial pass's speed; rand()'s lock is 7 % of it. In
   the real Pd 1.46-1.57x, where the build whose sums took twice the
   shuffles and moves (add_sums) took 1.56-1.64x in the same run
   (REPEATS=11 bench/realhost_bench 300 block, medians, ranges 0.8-2.6,
   load 6-9). The contact law is inlined, the engine compiled once per
   class: through a pointer a sample
   took 0.96-1.84x as long at N = 1, 1.03-1.15x at N = 8 and 1.02-1.22x at
   N = 64, free and in contact (AMD EPYC, Zen 5 under KVM, 15 vCPUs, load
   8-11, medians of 3 interleaved runs; 1.1-1.35x at N = 8 on a Zen 3). */
#ifndef ENGINE_SCHEDULE_H
#define ENGINE_SCHEDULE_H

#include "engine/chunk_threshold.h"
#include "engine/chunks.h"

#include <math.h>

namespace tap_engine_detail {

/* How a block runs: quiet stretches in chunks, or every sample serially
   with its sums side by side in vector lanes, or (below eight processed
   modes, the only eight) in floats of their own; a block of one sample
   by itself (run_one), its sums in lanes or in floats likewise. */
enum path { kChunks, kSerialLanes, kSerialFloats, kOneSample, kOneSampleFloats, kPaths };

/* A scratch copy's block of at most kDitherBatch samples takes the two
   dithers in turn, leaving rand()'s sequence where it was. */
inline void calibration_dithers(float *d, int count)
{
    for (int k = 0; k < count; k++)
        d[k] = dither_modalobjb(k);
}

/* The same in a stream, for a block that may run chunks. */
inline void calibration_stream(dither_stream *s)
{
    calibration_dithers(s->d, kDitherBatch);
    s->filled = kDitherBatch;
    s->left = 0;
}

/* The striker's record through a block in locals, and back. */
TAP_INLINE striker_state striker_of(const inertial_object_b *r)
{
    return {r->x, r->v, r->f, r->T, r->b_x, r->b_v, r->mass};
}

/* What every block leaves: the free halves, the next sample's reads at the
   contact point, the striker's states; the records lack the completed mode
   states until something reads them. */
TAP_INLINE void end_block(tap_engine *e, const free_halves &h, float y, float w,
                          inertial_object_b *r, const striker_state &s)
{
    store_free_halves(e, h);
    e->unwritten = true;
    e->contact_y = y;
    e->contact_w = w;
    r->x = s.x;
    r->v = s.v;
    r->f = s.f;
}

/* The protocol's steps 1 to 9 per sample. The loop is rotated: the pass of
   steps 8 and 9 that completes sample j also takes steps 2, 4 and 5 of
   sample j + 1 (finish_sample), so there is one pass over the modes per
   sample, and the free half of a block's first sample was taken by the
   previous block's last pass (or by tap_engine_pack). Only the dither of
   step 2 stays with its own sample: the free half does not need it.

   With enough processed modes, quiet stretches go through chunks, which
   draw their dithers as they start (dither_stream). On the serial paths
   each run of up to kDitherBatch samples takes its dithers in one go
   before its first sample, as many as it has samples: the same values in
   the same order, without a stream to consult in every sample; and since
   no chunk can start there, the quiet samples are not counted (a count of
   0 only makes a chunk wait longer, should the modes come to run in
   chunks). With the dithers' steps side by side (resonator/dither.cpp), a
   struck hardtap_res~ block of 64 takes 9135 instructions instead of
   11024 at N = 3, 11336 instead of 13345 at N = 8 (valgrind
   --tool=callgrind, bench/perform_bench struck/engine), and 0.92-0.97x
   the time at N = 3 and 8 (least of 9 interleaved runs; 0.99-1.04x at
   N = 1, within the noise; AMD EPYC, Zen 5 under KVM, load 2-5). */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2, path way>
TAP_INLINE void run_loop(tap_engine *e, const tap_block *block)
{
    /* the block's pointers in a local copy, which no store of a sample can
       reach: otherwise they are read again from *block every sample */
    const tap_block local = *block;
    const tap_block *const b = &local;
    inertial_object_b *r = b->striker;
    striker_state s = striker_of(r);
    /* in locals, not in the engine's record: in a contact the next sample
       waits for them */
    float y = e->contact_y, w = e->contact_w, rest_force = e->rest_force;
    int quiet = e->quiet;
    const int n = b->n;
    free_halves h = free_halves_of(e);
    /* below eight processed modes, in registers through the block */
    const bool hold = way == kSerialFloats && e->n_processed > 0;
    held_modes held;
    if (hold)
        held = hold_modes(e, h);
    /* 8 and 9, and 2, 4 and 5 of the next sample */
    auto finish = [&](int j, float d, float u) TAP_INLINE_LAMBDA {
        if (hold)
            finish_held_sample<kind, fixed_picks>(e, held, h, d, u, b->out, j, j + 1 == n, y, w);
        else
            finish_sample<kind, fixed_picks, way != kSerialFloats, avx2>(e, h, d, u, b->out, j,
                                                                        j + 1 == n, y, w);
    };
    /* 1, 3, 4, 6, 7: the force at the contact point */
    auto striker_sample = [&](int j) TAP_INLINE_LAMBDA {
        const float q = striker_part<Tap>(s, b, y, w, (float)b->in0[j], (float)b->in2[j]);
        rest_force = q;
        return (float)b->in1[j] + q;
    };
    dither_stream stream; /* a chunk's draws */
    if constexpr (way != kChunks) {
        float dithers[kDitherBatch];
        for (int at = 0; at < n; at += kDitherBatch) {
            const int count = n - at < kDitherBatch ? n - at : kDitherBatch;
            /* 2, for the run's samples */
            if (e->calibrating)
                calibration_dithers(dithers, count);
            else
                draw_dithers(dithers, count);
            for (int j = at; j < at + count; j++) {
                const float u = striker_sample(j);
                finish(j, dithers[j - at], u);
            }
        }
        quiet = 0;
    } else {
        const float *drawn = chunk_row(e, kDither);
        int next_drawn = kChunk, drawn_until = 0; /* dithers of a failed chunk still to use */
        dither_stream_start(&stream, n);
        if (e->calibrating)
            calibration_stream(&stream);
        e->dithers = &stream;
        for (int j = 0; j < n; j++) {
            float d, u;
            if (j >= drawn_until && n - j >= kChunk && quiet >= e->chunk_wait) {
                e->contact_y = y;
                e->contact_w = w;
                e->rest_force = rest_force;
                store_free_halves(e, h);
                const int m = compiled_chunk<Tap, kind, fixed_picks, avx2>::run(e, b, s, j, &u);
                h = free_halves_of(e);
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
                d = j < drawn_until ? drawn[next_drawn++] : draw_dither(e);
                /* 1, 3, 4, 6, 7 */
                const float q = striker_part<Tap>(s, b, y, w, (float)b->in0[j], (float)b->in2[j]);
                quiet = same_bits(q, rest_force) ? quiet + 1 : 0;
                rest_force = q;
                u = (float)b->in1[j] + q;
            }
            finish(j, d, u);
        }
    }
    e->dithers = nullptr;
    e->rest_force = rest_force;
    e->quiet = quiet;
    end_block(e, h, y, w, r, s);
}


/* A block of one sample ([block~ 1]): the same steps as run_loop's for
   its one sample, without the loop's set-up (no chunk can start, no
   dither stream). The striker part comes before the dither's draw: it
   waits for the previous block's reads at the contact point, the draw
   (the C library's lock in rand()) for the previous block's stores, and
   in this order the two waits overlap. Neither touches what the other
   does. */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2, path way>
TAP_INLINE void run_one(tap_engine *e, const tap_block *b)
{
    inertial_object_b *r = b->striker;
    striker_state s = striker_of(r);
    float y = e->contact_y, w = e->contact_w;
    /* 1, 3, 4, 6, 7 */
    const float q = striker_part<Tap>(s, b, y, w, (float)b->in0[0], (float)b->in2[0]);
    e->quiet = same_bits(q, e->rest_force) ? e->quiet + 1 : 0;
    e->rest_force = q;
    const float u = (float)b->in1[0] + q;
    /* 2 */
    const float d = ::draw_dither();
    /* 8 and 9, and 2, 4 and 5 of the next sample */
    free_halves h = free_halves_of(e);
    finish_sample<kind, fixed_picks, way != kSerialFloats, avx2>(e, h, d, u, b->out, 0, true, y, w);
    end_block(e, h, y, w, r, s);
}

/* The serial pass's two sums at the contact point are independent chains;
   GCC's SLP vectoriser pairs them into one vector chain fed by three
   shuffles per mode, which made a sample in contact 1.1-1.2x dearer
   (make bench: bench/perform_bench, contact scene, Zen 3). */
#if defined(__GNUC__) && !defined(__clang__)
#define TAP_SERIAL_BLOCK __attribute__((noinline, optimize("no-tree-slp-vectorize")))
#else
#define TAP_SERIAL_BLOCK __attribute__((noinline))
#endif

/* Each variant's block as a function of its own, once for the build's
   target (on ARM the eight lanes become NEON registers on arm64 and scalar
   VFP code on armhf; on x86 two SSE registers) and on x86 once more for
   AVX2, where they fill one register. */
template <class Tap, picks_kind kind, int fixed_picks, bool avx2, path way>
TAP_INLINE void run_block(tap_engine *e, const tap_block *b)
{
    if constexpr (way == kOneSample)
        run_one<Tap, kind, fixed_picks, avx2, kSerialLanes>(e, b);
    else if constexpr (way == kOneSampleFloats)
        run_one<Tap, kind, fixed_picks, avx2, kSerialFloats>(e, b);
    else
        run_loop<Tap, kind, fixed_picks, avx2, way>(e, b);
}

template <class Tap, picks_kind kind, int fixed_picks, path way>
TAP_SERIAL_BLOCK void block_baseline(tap_engine *e, const tap_block *b)
{
    run_block<Tap, kind, fixed_picks, false, way>(e, b);
}

#ifdef TAP_ENGINE_X86
template <class Tap, picks_kind kind, int fixed_picks, path way>
TAP_SERIAL_BLOCK __attribute__((target("avx2"))) void block_avx2(tap_engine *e, const tap_block *b)
{
    run_block<Tap, kind, fixed_picks, true, way>(e, b);
}
#define TAP_BLOCK(kind, picks, way) block_avx2<Tap, kind, picks, way>, block_baseline<Tap, kind, picks, way>
#else
#define TAP_BLOCK(kind, picks, way) block_baseline<Tap, kind, picks, way>, block_baseline<Tap, kind, picks, way>
#endif

/* The pick-up layouts, each compiled with its own number of sums:
   kOneDispl, kOneVelo: one pick-up, reading displacement or velocity;
   kMany with 2, 3 or 4: that many pick-ups, every sum in one vector's
   lanes; kMany with 0: any number, one float per pick-up. */
enum layout { kLayoutDispl, kLayoutVelo, kLayout2, kLayout3, kLayout4, kLayoutAny, kLayouts };

/* Every compiled variant: [layout][path][AVX2, baseline]. Each row and
   column measured against its neighbour: time of the neighbour / time of
   the variant chosen (above 1: the variant pays), medians of 3
   interleaved repetitions in one run (make bench's bench/perform_bench,
   paths any_layout, lanes_below_8 and baseline against engine; AMD EPYC,
   15 shared vCPUs, load 5-15):

   pick-up layout of its own against kLayoutAny, N = 8 / 64 / 512
                   springtap free   springtap contact  hardtap free     hardtap contact
     P = 1 displ   1.49 1.07 1.05   1.28 1.50 1.35     1.43 1.11 1.02   1.05 1.20 1.42
     P = 2         1.52 1.08 1.09   1.46 1.59 1.71     1.53 1.11 1.17   1.10 1.31 1.68
     P = 3         1.52 1.08 1.12   1.39 1.20 1.67     1.54 1.05 1.09   1.05 1.37 1.49
     P = 4         1.52 1.07 1.12   1.33 1.65 1.73     1.67 1.13 1.13   1.08 1.39 1.67
   kSerialFloats against kSerialLanes below eight modes, N = 1 / 4 / 7
     P = 1         1.00 0.98 1.00   0.98 1.08 1.06     0.96 1.02 1.01   1.11 1.06 1.07
     P = 4         1.02 0.94 1.02   1.06 1.12 1.11     1.07 0.97 0.97   1.07 1.16 1.02
   AVX2 against the baseline build, N = 64 / 512
     P = 1         6.2 10.3         2.1 2.0            6.3 10.9         1.6 1.9
     P = 4         6.8 10.6         2.3 2.4            6.9 10.4         1.8 2.3
   kChunks against the serial pass: measured on the machine at hand
   (engine/chunk_threshold.h).

   Every row pays where its objects spend their time, in contact (the
   sums in floats below eight modes cost up to 1.06x in free ringing and
   save up to 1.16x in contact): none deleted. kOneVelo is kOneDispl's code
   reading the other state. */
template <class Tap>
struct variants {
    static constexpr tap_engine_block_fn table[kLayouts][kPaths][2] = {
#define TAP_ROW(kind, picks) \
    {{TAP_BLOCK(kind, picks, kChunks)}, {TAP_BLOCK(kind, picks, kSerialLanes)}, \
     {TAP_BLOCK(kind, picks, kSerialFloats)}, {TAP_BLOCK(kind, picks, kOneSample)}, \
     {TAP_BLOCK(kind, picks, kOneSampleFloats)}}
        TAP_ROW(kOneDispl, 0), TAP_ROW(kOneVelo, 0), TAP_ROW(kMany, 2),
        TAP_ROW(kMany, 3),     TAP_ROW(kMany, 4),    TAP_ROW(kMany, 0),
#undef TAP_ROW
    };
};

#undef TAP_BLOCK

/* The variants for what is packed: the pick-up layout, whether chunks pay
   (from the processed modes measured for the build, or forced), and the
   processor's build; into e->block, and e->block_one for a block of one
   sample. */
template <class Tap>
void choose_variant(tap_engine *e)
{
    const int picks = e->n_picks;
    const layout l = tap_engine_any_layout ? kLayoutAny
                     : picks == 1 ? (e->reads_velocity[0] ? kLayoutVelo : kLayoutDispl)
                     : picks <= 4 ? (layout)(kLayout2 + picks - 2)
                                  : kLayoutAny;
    const int build = tap_engine_avx2 ? 0 : 1;
    const int chunk_modes =
        tap_engine_forced_chunk_modes > 0
            ? tap_engine_forced_chunk_modes
            : __atomic_load_n(&tap_engine_chunk_modes[build][threshold_of_picks(picks)], __ATOMIC_RELAXED);
    const path way = tap_engine_time_parallel && e->n_processed >= chunk_modes ? kChunks
                     : e->n_processed >= kLanes || tap_engine_lanes_below_8 ? kSerialLanes
                                                                              : kSerialFloats;
    e->block = variants<Tap>::table[l][way][build];
    e->block_one = variants<Tap>::table[l][way == kSerialFloats ? kOneSampleFloats : kOneSample][build];
}

#ifdef TAP_ENGINE_X86
/* The time stamp counter: no system call, no import, the same rate for
   both paths (the builtin needs no header, which the macOS builds lack). */
inline unsigned long long calibration_ticks()
{
    return __builtin_ia32_rdtsc();
}

/* The least time of a block of chunks ([0]) and of the serial pass ([1])
   at each size over the passes, for a body of `picks` pick-ups (1 or 4,
   each reading the displacement), or false where the scratch copy could
   not be made, a chunk failed (the law did not leave the striker apart,
   and the chunks were not what was timed), or chunks lose by far at the
   largest size (*hopeless). */
template <class Tap>
bool time_chunks(const typename Tap::interactor *model, int build, int picks,
                 double (*ticks)[kCalibrationCount], bool *hopeless)
{
    modal_object_b *res = new_modal_object_b(kCalibrationLargest, picks);
    inertial_object_b *striker = new_inertial_object_b();
    tap_engine *e = new_tap_engine(kCalibrationLargest, picks);
    bool made = res && striker && e;
    if (made) {
        const float sr = 44100.0f;
        res->freq_fact = res->decay_fact = res->gain_fact = 1.0f;
        for (int i = 0; i < kCalibrationLargest; i++) {
            /* 100 Hz to 10 kHz, ringing for seconds */
            res->params[i].freq = 100.0f * (float)pow(100.0, (double)i / kCalibrationLargest);
            res->params[i].t_e = 2.0f;
            for (int p = 0; p < picks; p++)
                res->params[i].contribs[p] = (i % 2 ? -0.3f : 0.3f) * (float)(1 + (i + p) % 3);
            res->coeffs[i].on = 1;
            res->states[i].x = 1e-3f * (float)(1 + i % 5);
        }
        set_privateprops_modalobjb(res, sr);
        set_mass_inertialobjb(striker, 0.05f, sr);
        striker->x = 1000.0f; /* far above the body, at rest */
        e->calibrating = true;
    }
    /* the law's coefficients as the model has them; what it carries
       changes only in the copy */
    typename Tap::interactor contact = *model;
    float in[kDitherBatch] = {0}, out[4][kDitherBatch], offset = 0.0f;
    float *const outs[4] = {out[0], out[1], out[2], out[3]};
    const pickup_read reads[4] = {displ_modalobjb, displ_modalobjb, displ_modalobjb, displ_modalobjb};
    const tap_block b = {in, in, in, outs, kDitherBatch, res, striker, reads, &offset, &contact, ""};
    const layout l = picks == 1 ? kLayoutDispl : kLayout4;
    const tap_engine_block_fn ways[2] = {variants<Tap>::table[l][kChunks][build],
                                         variants<Tap>::table[l][kSerialLanes][build]};
    /* first the largest size alone, twice (the first time also touches
       the code and memory): where chunks lose by far there in both, they
       lose everywhere */
    *hopeless = false;
    const int largest = kCalibrationCount - 1;
    for (int pass = -2; made && !*hopeless && pass < kCalibrationPasses; pass++)
        for (int k = pass < 0 ? largest : 0; k <= largest; k++) {
            res->n_actmodes = kCalibrationSizes[k];
            tap_engine_pack(e, res, reads);
            for (int way = 0; way < 2; way++) {
                const unsigned long long start = calibration_ticks();
                ways[way](e, &b);
                ways[way](e, &b);
                const double t = (double)(calibration_ticks() - start);
                if (pass == -2 || pass == 0 || t < ticks[way][k])
                    ticks[way][k] = t;
            }
            if (pass == -1)
                *hopeless = ticks[0][k] > kCalibrationHopeless * ticks[1][k];
        }
    if (made) {
        long failed = 0;
        for (int t = 0; t < kChunk; t++)
            failed += e->stats.chunks_failed_at[t];
        made = failed == 0 && e->stats.chunks_kept > 0;
    }
    if (e)
        destroy_tap_engine(e);
    if (striker)
        destroy_inertial_object_b(striker);
    if (res)
        destroy_modal_object_b(res);
    return made;
}
#endif

} // namespace tap_engine_detail


template <class Tap>
void tap_engine_calibrate(const typename Tap::interactor *model)
{
    using namespace tap_engine_detail;
#ifdef TAP_ENGINE_X86
    const int build = tap_engine_avx2 ? 0 : 1;
    /* several instances of Pd may start DSP in threads of their own */
    if (__atomic_load_n(&tap_engine_calibration_tries[build], __ATOMIC_RELAXED) >= kCalibrationTries)
        return;
    if (__atomic_fetch_add(&tap_engine_calibration_tries[build], 1, __ATOMIC_RELAXED) >= kCalibrationTries)
        return;
    /* one pick-up for bodies of one or two, four for more (threshold_of_picks) */
    int modes[2];
    for (int sums = 0; sums < 2; sums++) {
        double ticks[2][kCalibrationCount];
        bool hopeless;
        if (!time_chunks<Tap>(model, build, sums ? 4 : 1, ticks, &hopeless))
            return;
        modes[sums] = hopeless ? kChunkModesNever : chunk_modes_from(ticks[0], ticks[1]);
    }
    for (int sums = 0; sums < 2; sums++)
        __atomic_store_n(&tap_engine_chunk_modes[build][sums], modes[sums], __ATOMIC_RELAXED);
    __atomic_store_n(&tap_engine_calibration_tries[build], kCalibrationTries, __ATOMIC_RELAXED);
#else
    /* ARM: kept at the fixed value (engine/working_copy.h) */
    (void)model;
#endif
}


template <class Tap>
void tap_engine_run(tap_engine *e, const tap_block *b)
{
    if (e->stale || e->choice != tap_engine_choice) {
        tap_engine_pack(e, b->res, b->reads);
        tap_engine_detail::choose_variant<Tap>(e);
        e->choice = tap_engine_choice;
    }
    (b->n == 1 ? e->block_one : e->block)(e, b);
}

#endif
