// The dependency limit of one object's audio path: only the per-mode update
// and the ordered sums that the rounding rules require, with the force of
// each sample depending on that sample's contact-point displacement as the
// contact makes it. AVX2 for the update; the ordered sums mode by mode, side
// by side in the lanes of one vector.
#ifndef BENCH_LIMIT_KERNEL_H
#define BENCH_LIMIT_KERNEL_H

#include <vector>

struct limit_bank {
    int n = 0, picks = 0, padded = 0;
    std::vector<float> a_xx, a_xv, a_vx, a_vv, b_x, b_v, fw, x, v, weights;
    std::vector<float> outs;
    float y = 0, w = 0;
    limit_bank(int modes, int pickups);
};

// Runs `samples` samples; out receives pick-up 0.
void limit_run(limit_bank &bank, int samples, float *out);

#endif
