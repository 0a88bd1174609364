// The per-sample protocol written out step by step with the resonator
// library's functions, one call per step: the reference that the audio
// path must reproduce bit for bit.
#ifndef TESTS_LITERAL_PROTOCOL_H
#define TESTS_LITERAL_PROTOCOL_H

#include <m_pd.h>

#include "tap/tap_object.h"

template <class Tap>
t_int *literal_perform(t_int *w)
{
    const t_sample *in0 = (const t_sample *)w[1];
    const t_sample *in1 = (const t_sample *)w[2];
    const t_sample *in2 = (const t_sample *)w[3];
    t_sample **out_vecs = (t_sample **)w[4];
    t_sample **out_starts = (t_sample **)w[5];
    typename Tap::interactor *c = (typename Tap::interactor *)w[6];
    const int n = (int)w[7];

    modal_object_b *res = c->res;
    inertial_object_b *s = c->striker;
    const int n_picks = res->n_picks;
    // Each write advances a pointer in out_vecs, so the block starts are saved here and restored
    // after the loop; otherwise the next block would write past its buffers.
    for (int i = 0; i < n_picks; i++)
        out_starts[i] = out_vecs[i];
    for (int j = 0; j < n; j++) {
        // The force left by the previous sample acts first, and position steps before velocity
        // because it needs the old velocity.
        s->x = (s->x + s->v * s->T) + s->f * s->b_x;
        s->v = s->v + s->f * s->b_v;
        s->f = 0.0f;
        start_cycle_modalobjb(res);
        if (s->x > TAP_STRIKER_POS_MAX) {
            s->x = TAP_STRIKER_POS_MAX;
            s->v = s->f = 0.0f;
            post("%s", Tap::limit_line);
        } else if (s->x < TAP_STRIKER_POS_MIN) {
            s->x = TAP_STRIKER_POS_MIN;
            s->v = s->f = 0.0f;
        }
        const float y = displ_modalobjb(res, 0);
        const float o = in2[j];
        c->offset = o;
        const float ye = y + o;
        const float wv = velo_modalobjb(res, 0);
        float striker_force, res_force;
        Tap::force(c, s->x, ye, s->v, wv, &striker_force, &res_force);
        const float a = in0[j]; // a double-precision host's samples, as floats
        const float fs = striker_force + a * s->mass;
        s->x = s->x + fs * s->b_x;
        s->v = s->v + fs * s->b_v;
        // Kept so that the next sample applies this force once more before clearing it.
        s->f = fs;
        const float g = in1[j];
        add_force_modalobjb(res, 0, g + res_force);
        apply_forces_modalobjb(res);
        for (int i = 0; i < n_picks; i++) {
            // Pd may share a buffer between inlet and outlet, so sample j of all three inputs is
            // read before this write.
            t_sample *p = out_vecs[i]++;
            *p = c->pick_fns[i](res, i);
        }
    }
    for (int i = 0; i < n_picks; i++)
        out_vecs[i] = out_starts[i];
    // Slot w[0] holds the routine and seven arguments follow, so the next routine in Pd's chain is
    // at w + 8.
    return w + 8;
}

#endif
