/* Eight floats side by side, and the ordered sums formed from them: the
   vocabulary of every pass over the modes. GCC vector extensions, so the
   same code is two SSE registers or one AVX2 register on x86 and NEON on
   arm64; every helper is always inlined, no vector crosses a call. */
#ifndef ENGINE_LANES_H
#define ENGINE_LANES_H

#include "engine/working_copy.h"
#include "resonator/sample_steps.h"

#include <stdint.h>
#include <string.h>

namespace tap_engine_detail {

typedef float lanes8 __attribute__((vector_size(32)));
typedef float lanes4 __attribute__((vector_size(16)));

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

/* One float in every lane: lane 0 copied by a shuffle, which is one
   broadcast with AVX2, where GCC builds the eight-float initialiser lane
   by lane (five dependent instructions, on the path from a sample's force
   to its pass). */
TAP_INLINE lanes8 splat8(float a)
{
    const lanes8 first = {a};
    return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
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

/* Up to four ordered sums side by side in the lanes of a four-float acc:
   the same adds in the same order as add_sums, and half the shuffles. The
   columns of eight modes come from shuffles within each half of the rows
   (modes 0 to 3 in the lower half, 4 to 7 in the upper one), and every add
   on the chain is a four-float one. wide: an eight-float vector is one
   register (AVX2), whose upper half reaches a four-float add only by a
   lane-crossing shuffle; there the upper halves go through memory instead
   (a 16-byte load from within a 32-byte store is forwarded). In the serial
   pass the shuffles, not the chain of adds, set the pace: against the
   same pass adding its rows unshuffled (the chain's speed, other bits), a
   sample at N = 256 took 1.16x as long with twelve shuffles per eight
   modes, 1.09x with these eight (bench/perform_bench serial/256, medians
   of 4 to 6 interleaved runs, AMD EPYC, Zen 5 under KVM, load 4-13).
   Lanes of acc past sums take copies of other lanes' terms and are not
   read. */
template <bool wide, int sums>
TAP_INLINE lanes4 add_few_sums(lanes4 acc, const lanes8 (&rows)[sums], int lanes)
{
    static_assert(sums <= 4, "one lane per sum");
    if (lanes < kLanes) {
        for (int l = 0; l < lanes; l++) {
            lanes4 column = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int i = 0; i < sums; i++)
                column[i] = rows[i][l];
            acc = acc + column;
        }
        return acc;
    }
    const lanes8 r0 = rows[0], r1 = rows[sums > 1 ? 1 : 0];
    const lanes8 r2 = rows[sums > 2 ? 2 : 0], r3 = rows[sums > 3 ? 3 : sums - 1];
    /* sums 0 and 1 of modes 0, 1 | 4, 5 and of modes 2, 3 | 6, 7; likewise 2 and 3 */
    const lanes8 a = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const lanes8 b = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const lanes8 c = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const lanes8 d = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    /* the columns of modes l and l + 4 */
    const lanes8 m[4] = {__builtin_shufflevector(a, c, 0, 1, 8, 9, 4, 5, 12, 13),
                         __builtin_shufflevector(a, c, 2, 3, 10, 11, 6, 7, 14, 15),
                         __builtin_shufflevector(b, d, 0, 1, 8, 9, 4, 5, 12, 13),
                         __builtin_shufflevector(b, d, 2, 3, 10, 11, 6, 7, 14, 15)};
    for (int i = 0; i < 4; i++)
        acc = acc + __builtin_shufflevector(m[i], m[i], 0, 1, 2, 3);
    if (wide) {
        /* in floats, which ask the stack for no alignment; the empty asm
           keeps the compiler from turning the round trip back into
           shuffles */
        float spilled[4][kLanes];
        memcpy(spilled, m, sizeof spilled);
        __asm__("" : "+m"(spilled));
        for (int i = 0; i < 4; i++) {
            lanes4 upper;
            memcpy(&upper, spilled[i] + 4, sizeof upper);
            acc = acc + upper;
        }
        return acc;
    }
    for (int i = 0; i < 4; i++)
        acc = acc + __builtin_shufflevector(m[i], m[i], 4, 5, 6, 7);
    return acc;
}

} // namespace tap_engine_detail

#endif
