/*
 * Steps a bank of damped oscillators coupled by one shared, one-sided force, eight modes at a time
 * with AVX2. Each sample's force comes from the weighted position and velocity sums of the sample
 * before, so samples run strictly one after another. The modes' state and the last sums stay in
 * the bank, and a further call carries on from them. Terms are added in mode order on both summing
 * paths, so both round alike.
 */
#include "limit_kernel.h"

#include <immintrin.h>

#include <cmath>

limit_bank::limit_bank(int modes, int pickups) : n(modes), picks(pickups)
{
    // Whole eights plus one more: 5 modes give 16, 64 give 72. The vector loop loads and stores
    // full eights past n, where zero coefficients leave the padding at rest.
    padded = (n + 7) / 8 * 8 + 8;
    for (auto *a : {&a_xx, &a_xv, &a_vx, &a_vv, &b_x, &b_v, &fw, &x, &v})
        a->assign(padded, 0.0f);
    // One row per pick-up; row 0 also weights the feedback sums in limit_run.
    weights.assign((size_t)padded * picks, 0.0f);
    outs.assign(picks, 0.0f);
    for (int i = 0; i < n; i++) {
        const double w0 = 2 * M_PI * (100 + 37.0 * i), sr = 44100;
        // Trapezoidal rule for x'' = -w0^2 x - 2 x', rounded to float only when stored. For i = 0
        // (100 Hz) D is about 5.14e-10 and a_xx about 0.9999.
        const double D = 1 / (sr * sr + sr + w0 * w0 / 4);
        a_xx[i] = (float)(1 - 2 * (w0 * w0 / 4) * D);
        a_xv[i] = (float)(sr * D);
        a_vx[i] = (float)(-sr * w0 * w0 * D);
        a_vv[i] = (float)(2 * sr * sr * D - 1);
        b_x[i] = (float)(D / 4);
        b_v[i] = (float)(sr * D / 2);
        fw[i] = 1;
        x[i] = 1e-3f;
        for (int p = 0; p < picks; p++)
            weights[(size_t)p * padded + i] = 1.0f / (1 + p + i % 3);
    }
}

namespace {

// s = (((s + t0) + t1) + ...) + t7 for the valid lanes
__attribute__((target("avx2"))) inline float ordered_sum(float s, __m256 t, int lanes)
{
    // Float addition is not associative: adding lane by lane keeps the rounding of a scalar loop.
    alignas(32) float lane[8];
    _mm256_store_ps(lane, t);
    for (int l = 0; l < lanes; l++)
        s = s + lane[l];
    return s;
}

// rows r[0..7] into columns: afterwards r[i][c] is the old r[c][i]
__attribute__((target("avx2"))) inline void transpose(__m256 r[8])
{
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    // u[i] holds columns i and i + 4 of rows 0 to 3, u[i + 4] those of rows 4 to 7; 0x20 joins the
    // low halves, 0x31 the high ones.
    for (int i = 0; i < 4; i++) {
        r[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// y, w and the pick-ups' sums out of their lanes
__attribute__((target("avx2"))) inline void take_sums(__m256 acc, int picks, float &y, float &w,
                                                      float *outs)
{
    // Eight lanes less y and w leave room for six pick-ups at most.
    alignas(32) float sums[8];
    _mm256_store_ps(sums, acc);
    y = sums[0];
    w = sums[1];
    for (int p = 0; p < picks; p++)
        outs[p] = sums[2 + p];
}

} // namespace

__attribute__((target("avx2"))) void limit_run(limit_bank &b, int samples, float *out)
{
    const int n = b.n, picks = b.picks, stride = b.padded;
    // up to six pick-ups every sum runs in a lane of its own, eight modes'
    // terms turned into columns off the chain: eight dependent adds per
    // eight modes whatever P is
    const bool side_by_side = picks <= 6;
    float y = b.y, w = b.w;
    for (int j = 0; j < samples; j++) {
        // the contact-like feedback: this sample's force needs y and w
        const float dv = w * -0.5f, dx = y * -100.0f;
        // y = -0.01 with w = 0 gives 1; y = 0.01 gives -1, cut to 0.
        float u = dv + dx;
        u = u < 0.0f ? 0.0f : u;
        const __m256 vu = _mm256_set1_ps(u), vd = _mm256_set1_ps(1e-10f);
        float ny = 0.0f, nw = 0.0f;
        for (int p = 0; p < picks; p++)
            b.outs[p] = 0.0f;
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < n; k += 8) {
            const int lanes = n - k < 8 ? n - k : 8;
            const __m256 f = _mm256_add_ps(vd, _mm256_mul_ps(_mm256_loadu_ps(&b.fw[k]), vu));
            const __m256 bx = _mm256_loadu_ps(&b.b_x[k]), bv = _mm256_loadu_ps(&b.b_v[k]);
            // The force enters here and again after the transition. Pick-ups read this in-between
            // x, the feedback sums xn and vn.
            const __m256 x = _mm256_add_ps(_mm256_loadu_ps(&b.x[k]), _mm256_mul_ps(f, bx));
            const __m256 v = _mm256_add_ps(_mm256_loadu_ps(&b.v[k]), _mm256_mul_ps(f, bv));
            const __m256 xn = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(&b.a_xx[k]), x),
                              _mm256_mul_ps(_mm256_loadu_ps(&b.a_xv[k]), v)),
                _mm256_mul_ps(bx, f));
            const __m256 vn = _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(&b.a_vx[k]), x),
                              _mm256_mul_ps(_mm256_loadu_ps(&b.a_vv[k]), v)),
                _mm256_mul_ps(bv, f));
            _mm256_storeu_ps(&b.x[k], xn);
            _mm256_storeu_ps(&b.v[k], vn);
            const __m256 w0 = _mm256_loadu_ps(&b.weights[k]);
            if (side_by_side && lanes == 8) {
                __m256 r[8];
                r[0] = _mm256_mul_ps(w0, xn);
                r[1] = _mm256_mul_ps(w0, vn);
                for (int i = 2; i < 8; i++)
                    r[i] = i - 2 < picks ? _mm256_mul_ps(_mm256_loadu_ps(&b.weights[(size_t)(i - 2) * stride + k]), x)
                                         : _mm256_setzero_ps();
                transpose(r);
                // r[l] now holds mode k + l's term for each sum, so acc takes the modes in order.
                for (int l = 0; l < 8; l++)
                    acc = _mm256_add_ps(acc, r[l]);
                continue;
            }
            // With n = 20, acc holds modes 0 to 15 and must be taken over before the last four are
            // added.
            if (side_by_side) // the last, partial eight: the lanes' sums first
                take_sums(acc, picks, ny, nw, b.outs.data());
            ny = ordered_sum(ny, _mm256_mul_ps(w0, xn), lanes);
            nw = ordered_sum(nw, _mm256_mul_ps(w0, vn), lanes);
            for (int p = 0; p < picks; p++)
                b.outs[p] = ordered_sum(
                    b.outs[p], _mm256_mul_ps(_mm256_loadu_ps(&b.weights[(size_t)p * stride + k]), x),
                    lanes);
            acc = _mm256_setzero_ps();
        }
        // After a partial eight the sums are already out, and the cleared acc would overwrite them
        // with zeros.
        if (side_by_side && n % 8 == 0)
            take_sums(acc, picks, ny, nw, b.outs.data());
        y = ny;
        w = nw;
        out[j] = b.outs[0];
    }
    b.y = y;
    b.w = w;
}
