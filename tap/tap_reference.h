/* The per-sample protocol written out literally, one library call per step
   on the records themselves: the reference that the engine (engine/)
   must reproduce bit for bit. Test and benchmark code only; it has the
   perform routine's signature, so a test can put it in an object's place. */
#ifndef TAP_TAP_REFERENCE_H
#define TAP_TAP_REFERENCE_H

#include <m_pd.h>

#include "resonator/sample_steps.h"
#include "tap/tap_object.h"

template <class Tap>
t_int *tap_reference_perform(t_int *w)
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
    for (int i = 0; i < n_picks; i++)
        out_starts[i] = out_vecs[i];
    for (int j = 0; j < n; j++) {
        /* 1: the striker's free step */
        striker_free_step(s->T, s->b_x, s->b_v, s->x, s->v, s->f);
        /* 2: the modes' free step */
        start_cycle_modalobjb(res);
        /* 3: the striker's position limits */
        if (tap_striker_limits(s->x, s->v, s->f))
            post("%s", Tap::limit_line);
        /* 4: the contact surface */
        const float y = displ_modalobjb(res, 0);
        const float o = (float)in2[j];
        c->offset = o;
        const float ye = y + o;
        /* 5: the velocity at the contact point */
        const float wv = velo_modalobjb(res, 0);
        /* 6: the contact force */
        float striker_force, res_force;
        Tap::force(c, s->x, ye, s->v, wv, &striker_force, &res_force);
        /* 7: the striker's force step */
        const float fs = striker_total_force(striker_force, (float)in0[j], s->mass);
        striker_force_step(s->b_x, s->b_v, fs, s->x, s->v, s->f);
        /* 8: the force at the contact point on the modes */
        add_force_modalobjb(res, 0, (float)in1[j] + res_force);
        apply_forces_modalobjb(res);
        /* 9: every outlet's sample */
        for (int i = 0; i < n_picks; i++) {
            t_sample *p = out_vecs[i]++;
            *p = (t_sample)c->pick_fns[i](res, i);
        }
    }
    for (int i = 0; i < n_picks; i++)
        out_vecs[i] = out_starts[i];
    return w + 8;
}

#endif
