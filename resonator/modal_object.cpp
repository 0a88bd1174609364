/*
 * Runs a resonator as a bank of independent modes, each with a displacement, a velocity and a
 * force sum, and builds the striker that meets it. set_privateprops_modalobjb turns parameters
 * into mode coefficients and contact responses, and has to run again after a parameter or the
 * sample rate changes. A sample then takes start_cycle_modalobjb, add_force_modalobjb for its
 * forces and apply_forces_modalobjb, in that order. The read functions sum the mode states
 * weighted by a pick-up's contributions. These per-sample loops cover the first n_actmodes modes
 * and skip those switched off.
 */
#include "resonator/modal_object.h"
#include "resonator/dither.h"
#include "resonator/sample_steps.h"

#include <m_pd.h>

#include <cstdlib>

namespace {

/* Null-safe, so that it also takes apart a resonator whose construction
   stopped half-way (getbytes zero-fills, so every missing part is null). */
void release_modal_object(modal_object_b *res)
{
    const size_t n_modes = (size_t)res->n_modes;
    const size_t n_picks = (size_t)res->n_picks;
    if (res->pick_resp) {
        for (size_t j = 0; j < n_picks; j++)
            if (res->pick_resp[j])
                destroy_matrix(res->pick_resp[j]);
        freebytes(res->pick_resp, sizeof(matrix *) * n_picks);
    }
    if (res->params) {
        // The contribution arrays are reached through params, so they go before it does.
        for (size_t i = 0; i < n_modes; i++)
            if (res->params[i].contribs)
                freebytes(res->params[i].contribs, sizeof(float) * n_picks);
        freebytes(res->params, sizeof(mode_param) * n_modes);
    }
    if (res->coeffs)
        freebytes(res->coeffs, sizeof(mode_coeff) * n_modes);
    if (res->states)
        freebytes(res->states, sizeof(mode_state) * n_modes);
    freebytes(res, sizeof(modal_object_b));
}

// A mode below n_actmodes can still be off, so the loops need this test besides their bound.
inline bool processed(const modal_object_b *res, int i)
{
    return res->coeffs[i].on == 1;
}

} // namespace

extern "C" {

modal_object_b *new_modal_object_b(int n_modes, int n_picks)
{
    modal_object_b *res = (modal_object_b *)getbytes(sizeof(modal_object_b));
    if (!res)
        return nullptr;
    // The counts are stored before the first allocation because release_modal_object takes its
    // loop bounds and sizes from them. All modes count as active, but zero-filled memory leaves
    // them off until set_privateprops_modalobjb switches on those in band.
    res->n_actmodes = res->n_modes = n_modes;
    res->n_picks = n_picks;
    res->params = (mode_param *)getbytes(sizeof(mode_param) * (size_t)n_modes);
    res->coeffs = (mode_coeff *)getbytes(sizeof(mode_coeff) * (size_t)n_modes);
    res->states = (mode_state *)getbytes(sizeof(mode_state) * (size_t)n_modes);
    if (!res->params || !res->coeffs || !res->states)
        goto fail;
    for (int i = 0; i < n_modes; i++) {
        res->params[i].contribs = (float *)getbytes(sizeof(float) * (size_t)n_picks);
        if (!res->params[i].contribs)
            goto fail;
    }
    res->pick_resp = (matrix **)getbytes(sizeof(matrix *) * (size_t)n_picks);
    if (!res->pick_resp)
        goto fail;
    for (int j = 0; j < n_picks; j++) {
        res->pick_resp[j] = new_matrix(2, 1);
        if (!res->pick_resp[j])
            goto fail;
    }
    return res;
fail:
    release_modal_object(res);
    return nullptr;
}

int destroy_modal_object_b(modal_object_b *res)
{
    release_modal_object(res);
    return 0;
}

inertial_object_b *new_inertial_object_b(void)
{
    inertial_object_b *s = (inertial_object_b *)getbytes(sizeof(inertial_object_b));
    if (!s) {
        post("Something wrong with creation of inertial object.");
        return nullptr;
    }
    s->resp = new_matrix(2, 1);
    if (!s->resp) {
        // The record goes too, so a caller gets a striker with its response vector or null.
        freebytes(s, sizeof(inertial_object_b));
        return nullptr;
    }
    return s;
}

int destroy_inertial_object_b(inertial_object_b *s)
{
    if (s->resp)
        destroy_matrix(s->resp);
    freebytes(s, sizeof(inertial_object_b));
    return 0;
}

// The striker's responses are its own b_x and b_v. Differences taken from them earlier are out of
// date after this call and have to be formed again by contact_response_differences.
void set_mass_inertialobjb(inertial_object_b *s, float mass, float sr)
{
    s->mass = mass;
    striker_coefficients(mass, sr, &s->T, &s->b_x, &s->b_v);
    s->resp->data[0][0] = s->b_x;
    s->resp->data[1][0] = s->b_v;
}

// The contact point is pick-up 0, so the resonator needs at least one pick-up.
void contact_response_differences(const modal_object_b *res, const inertial_object_b *s, float *dx,
                                  float *dv)
{
    const float Rx = getentry_matrix(res->pick_resp[0], 0, 0);
    const float Sx = getentry_matrix(s->resp, 0, 0);
    const float Rv = getentry_matrix(res->pick_resp[0], 1, 0);
    const float Sv = getentry_matrix(s->resp, 1, 0);
    *dx = Rx - Sx;
    *dv = Rv - Sv;
}

void set_privateprops_modalobjb(modal_object_b *res, float sr)
{
    const int n_picks = res->n_picks;

    // The responses are summed over the modes below; without this reset a second call would add to
    // the sums of the first.
    for (int j = 0; j < n_picks; j++) {
        res->pick_resp[j]->data[0][0] = 0.0f;
        res->pick_resp[j]->data[1][0] = 0.0f;
    }
    for (int i = 0; i < res->n_modes; i++) {
        mode_param *p = &res->params[i];
        mode_coeff *c = &res->coeffs[i];
        // The factors scale copies and leave the stored parameters alone, so repeated calls do not
        // compound: freq 440 with freq_fact 2 gives 880 each time.
        const float t = res->decay_fact * p->t_e;
        const float fr = res->freq_fact * p->freq;

        const bool out_of_band = !mode_in_band(fr, t, sr);
        // Acts only on a change, so the console gets one line per switch and not one per call. A
        // mode going off loses its state, so it later comes back from rest and not with old
        // motion.
        if (out_of_band && c->on == 1) {
            c->on = 0;
            post("Mode no.%d switched off.", i);
            res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;
        } else if (!out_of_band && c->on == 0) {
            c->on = 1;
            post("Mode no.%d switched on.", i);
        }

        // Needed for modes out of band as well, since the sums below read b_x and b_v of each
        // mode.
        mode_coefficients(fr, t, sr, c);

        /* Every mode enters the contact responses, also modes that are off
           or inactive. */
        for (int j = 0; j < n_picks; j++) {
            float **resp = res->pick_resp[j]->data;
            // Two modes with b_x 0.5 and 0.25 and contributions 1 and 2 give a displacement
            // response of 0.5 + 0.5 = 1.
            resp[0][0] = resp[0][0] + c->b_x * p->contribs[j];
            resp[1][0] = resp[1][0] + p->contribs[j] * c->b_v;
        }
    }
}

void set_actmodes_modalobjb(modal_object_b *res, int n)
{
    // A refused request changes nothing; the second line reports the count still in force.
    if (n > res->n_modes || n < 0) {
        post("Modal object has %d modes. You can not activate more at runtime.",
             res->n_modes);
        post("Number of active modes: %d", res->n_actmodes);
        return;
    }
    // The sample loops no longer reach these modes, so motion left in them would sound again once
    // n is raised. With 8 modes and n = 5, modes 5, 6 and 7 are cleared.
    for (int i = n; i < res->n_modes; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;
    res->n_actmodes = n;
    post("Number of active modes: %d", n);
}

void start_cycle_modalobjb(modal_object_b *res)
{
    // Drawn once, outside the loop: all modes share the sample's dither, and the rand() sequence
    // moves on by one value per call however many modes run.
    const float d = draw_dither();
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++) {
        if (!processed(res, i))
            continue;
        const mode_coeff *c = &res->coeffs[i];
        mode_state *s = &res->states[i];
        mode_free_half(c->a_xx, c->a_xv, c->a_vx, c->a_vv, c->b_x, c->b_v, s->x, s->v, s->f);
        // Only now may the previous sample's force go, since mode_free_half has just taken it.
        // Assigning starts the new sum at the dither, and add_force_modalobjb builds on that.
        s->f = d;
    }
}

// Forces added before start_cycle_modalobjb would be lost to its reset. pick indexes contribs
// unchecked and must lie from 0 to n_picks - 1.
void add_force_modalobjb(modal_object_b *res, int pick, float force)
{
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++) {
        if (!processed(res, i))
            continue;
        const float weight = mode_force_weight(res->params[i].contribs[pick], res->gain_fact);
        res->states[i].f = mode_add_force(res->states[i].f, weight, force);
    }
}

// Belongs after the sample's last add_force_modalobjb. The loop does not reset f, which the next
// start_cycle_modalobjb still reads.
void apply_forces_modalobjb(modal_object_b *res)
{
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++) {
        if (!processed(res, i))
            continue;
        mode_state *s = &res->states[i];
        mode_apply(res->coeffs[i].b_x, res->coeffs[i].b_v, s->f, s->x, s->v);
    }
}

// Reads the states as they stand, so the result depends on the point in the sample at which it is
// called. With no mode running it is 0.
float displ_modalobjb(modal_object_b *res, int pick)
{
    float s = 0.0f;
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++)
        if (processed(res, i))
            s = read_add(s, res->params[i].contribs[pick], res->states[i].x);
    return s;
}

float velo_modalobjb(modal_object_b *res, int pick)
{
    float s = 0.0f;
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++)
        if (processed(res, i))
            s = read_add(s, res->params[i].contribs[pick], res->states[i].v);
    return s;
}

// Gathers in one pass the same terms, in the same order, as displ_modalobjb and velo_modalobjb; a
// change to one of the three belongs in the others.
pickup_values pickup_modalobjb(modal_object_b *res, int pick)
{
    pickup_values out = {0.0f, 0.0f};
    const int n = res->n_actmodes;
    for (int i = 0; i < n; i++)
        if (processed(res, i)) {
            const float w = res->params[i].contribs[pick];
            out.displ = read_add(out.displ, w, res->states[i].x);
            out.velo = read_add(out.velo, w, res->states[i].v);
        }
    return out;
}

} // extern "C"
