/* The modes' dither, drawn from the process-wide rand() sequence.

   Every sample of every object takes one value of rand() (its parity gives
   the dither, dither_modalobjb). glibc's rand() takes a lock around each
   draw, and at a few modes per object the lock cost more than the modes.
   Within one perform routine nothing else draws, so its draws are
   consecutive values of the sequence: draw_dithers takes them in one go,
   stepping glibc's generator table itself between two setstate() calls (one
   lock each), and leaves the generator exactly where as many rand() calls
   would. Where that cannot be shown to give rand()'s values, or another
   thread may draw meanwhile, it calls rand() once per value. */
#ifndef RESONATOR_DITHER_H
#define RESONATOR_DITHER_H

#include "resonator/modal_object.h"

/* The dithers of count consecutive samples, in order, into d. */
void draw_dithers(float *d, int count);

/* One sample's dither, as draw_dithers(&d, 1) gives it: a single value
   costs rand() no more than the fast way, so it is one rand() call, with
   nothing else around it once the check is decided. */
float draw_dither(void);

/* Whether draw_dithers steps the generator itself in this process: decided
   on its first hundred values, which rand() gives while they are checked.
   False until then, with another C library, a Pd with several instances,
   a build for one, where rand() is not glibc's generator, or after
   dither_use_rand(true). */
bool dither_is_fast(void);

/* True makes draw_dithers call rand() for every value from now on; false
   lets it take the fast way again where that is proven. For tests that
   compare the two. */
void dither_use_rand(bool plain);

/* A perform routine's dithers, taken from the generator as the samples
   need them, up to kDitherBatch at a time: the routine takes exactly as
   many values of the sequence as it has samples, and each batch costs one
   pair of setstate() calls. */
const int kDitherBatch = 64;
struct dither_stream {
    int left;   /* the block's draws not yet taken from the generator */
    int next;   /* next unused entry of d */
    int filled; /* entries of d drawn */
    float d[kDitherBatch];
};

inline void dither_stream_start(dither_stream *s, int samples)
{
    s->left = samples;
    s->next = s->filled = 0;
}

inline float dither_stream_next(dither_stream *s)
{
    if (s->next == s->filled) {
        /* one at a time past the announced samples, as rand() would */
        const int count = s->left < 1 ? 1 : s->left < kDitherBatch ? s->left : kDitherBatch;
        draw_dithers(s->d, count);
        s->left -= count;
        s->next = 0;
        s->filled = count;
    }
    return s->d[s->next++];
}

#endif
