/* From how many processed modes quiet stretches run in chunks: measured
   once per process and build on the machine at hand, when "dsp" first
   comes, by timing both paths on a scratch copy of a ringing body.

   Where chunks start to pay depends on the machine more than the engine's
   code: on an AMD EPYC (Zen 5, KVM, 15 vCPUs) a dependent float add takes
   2 cycles, so the serial pass is faster there than on the Zen 3 where a
   fixed threshold of 24 modes was tuned, and in Pd N = 24 ran 1.14-1.21x
   slower with chunks than without.

   Measured there (make bench: bench/perform_bench, chunks against serial
   and baseline_chunks against baseline_serial, free ringing, P = 1,
   medians of 3 interleaved repetitions, load 3-5), time with chunks /
   serial pass:
                   N = 16    24    32    48    64    96   128   256   512  4096
     springtap AVX2    1.16  1.02  0.94  0.88  0.85  0.82  0.73  0.72  0.66  0.64
     hardtap   AVX2    0.91  1.02  0.89  0.78  0.80  0.72  0.80  0.54  0.67  0.62
     springtap SSE2    1.49  1.93  1.97  2.44  2.69  3.11  2.94  3.33  3.39  3.61
     hardtap   SSE2    1.55  1.83  2.18  2.56  2.71  3.04  3.17  3.23  3.68  3.69
   The measurement below chose 40 modes on that machine in 14 of 15
   processes (32 in one) at a load of 17-29, in 0.45-0.62 ms (4.6 and
   8.4 ms in two that were preempted); the portable build stops after the
   largest size (chunks 2.3-3.1x there), in 0.26-0.33 ms.

   With more pick-ups chunks pay from fewer modes: the serial pass adds
   the sums of one or two pick-ups side by side in one vector, and from
   three each on its own, while chunks add them side by side either way.
   At 48 modes and four pick-ups chunks took 0.71-0.88x the serial pass's
   time, against 1.02x with one (bench/perform_bench, free, same machine),
   and a threshold measured on one pick-up left such objects serial: 1.16x
   the CPU of a build whose slower serial pass had put the threshold below
   48 (real Pd). So bodies of three pick-ups or more take a threshold of
   their own, measured likewise on a scratch body of four (calibration
   takes about twice as long).

   The bits do not depend on the outcome: both paths compute the protocol
   exactly (tests/time_parallel_test.cpp runs them against each other with
   the threshold forced either way). The timing itself is in
   engine/schedule.h (tap_engine_calibrate), next to the variants it
   times. */
#ifndef ENGINE_CHUNK_THRESHOLD_H
#define ENGINE_CHUNK_THRESHOLD_H

#include "engine/working_copy.h"

namespace tap_engine_detail {

/* The sizes timed, each as its own working copy of the scratch body's
   first modes. */
const int kCalibrationSizes[] = {16, 24, 32, 48, 64, 96, 128};
const int kCalibrationCount = (int)(sizeof kCalibrationSizes / sizeof kCalibrationSizes[0]);
const int kCalibrationLargest = 128;
/* Passes over the sizes, each timing both paths at every size; each
   time taken is the least of its passes, so that an interrupt or another
   process in one pass does not count. */
const int kCalibrationPasses = 5;
/* Chunks run from where a line fitted through their times falls below
   this share of a line fitted through the serial pass's. The lines, drawn
   through every size at once, move little when one size was timed in a
   busy moment, so that the choice flaps little from one process to the
   next; where it does, it flaps between sizes at which the two paths
   differ by about the margin. With 0.9 it lay at 40 to 56 modes, where
   chunks save 10-25 %, and a process that chose 56 ran 48-mode objects
   1.2x as long as one that chose 40. */
const double kCalibrationMargin = 0.95;
/* Where the lines cross only beyond twice the largest size timed, or
   never, the serial pass runs: its cost is never far from the chunks'. */
const int kCalibrationReach = 2 * kCalibrationLargest;
/* Chunks losing by more than this share at the largest size, timed first,
   end the measurement there (the portable x86 build's take 3x as long,
   the AVX2 build's 0.75x). */
const double kCalibrationHopeless = 1.6;
/* Measurements that failed (a contact law that does not leave the scratch
   striker apart) before the fixed value is kept for good. */
const int kCalibrationTries = 3;

/* a + b N through the points (kCalibrationSizes[k], t[k]), least squares */
inline void fit_line(const double *t, double *a, double *b)
{
    double mean_n = 0, mean_t = 0;
    for (int k = 0; k < kCalibrationCount; k++) {
        mean_n += kCalibrationSizes[k];
        mean_t += t[k];
    }
    mean_n /= kCalibrationCount;
    mean_t /= kCalibrationCount;
    double snn = 0, snt = 0;
    for (int k = 0; k < kCalibrationCount; k++) {
        snn += (kCalibrationSizes[k] - mean_n) * (kCalibrationSizes[k] - mean_n);
        snt += (kCalibrationSizes[k] - mean_n) * (t[k] - mean_t);
    }
    *b = snt / snn;
    *a = mean_t - *b * mean_n;
}

/* From how many processed modes chunks run, given the times of a block of
   chunks and of the serial pass at each size: the fitted lines' crossing
   with the margin, rounded up to eight modes, at least kChunkModesLeast. */
inline int chunk_modes_from(const double *chunks, const double *serial)
{
    double a_c, b_c, a_s, b_s;
    fit_line(chunks, &a_c, &b_c);
    fit_line(serial, &a_s, &b_s);
    /* a_c + b_c N <= m (a_s + b_s N) from N on */
    const double gain = kCalibrationMargin * b_s - b_c, cost = a_c - kCalibrationMargin * a_s;
    if (gain <= 0)
        return kChunkModesNever;
    const double from = cost / gain;
    if (from > kCalibrationReach)
        return kChunkModesNever;
    if (from <= kChunkModesLeast)
        return kChunkModesLeast;
    int eights = (int)(from / kLanes);
    if (eights * kLanes < from)
        eights++;
    return eights * kLanes;
}

} // namespace tap_engine_detail

#endif
