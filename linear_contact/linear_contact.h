/* springtap_res~: a striker on a modal resonator through a linear
   spring-damper contact, F = k * compression + r * compression velocity,
   solved in closed form every sample. */
#ifndef LINEAR_CONTACT_H
#define LINEAR_CONTACT_H

#include <m_pd.h>

#include "resonator/modal_object.h"

#include <cmath>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct linear_interactor {
    inertial_object_b *striker; /* owned */
    modal_object_b *res;        /* owned */
    float k;                    /* contact elasticity (force per length) */
    float r;                    /* contact damping (force per velocity) */
    float C1;                   /* k / C: weight of the compression, or 0 */
    float C2;                   /* r / C: weight of the compression velocity, or 0 */
    float offset;               /* last sample of the surface offset inlet */
    pickup_read *pick_fns;      /* n_picks read functions, one per outlet */
} linear_interactor;

typedef struct t_springtap_res_tilde {
    t_object x_obj;
    t_float f_in;               /* scalar of the main signal inlet (the host's t_float) */
    float sr;                   /* sample rate in Hz the coefficients follow */
    t_sample **out_vecs;        /* n_picks outlet write positions */
    t_sample **out_starts;      /* their block-start copies */
    linear_interactor interactor;
    linear_interactor *ctx;     /* &interactor */
    struct tap_engine *engine;  /* audio-path working memory, after the fields above */
    struct tap_float_io *float_io; /* float copies of a double-precision host's signals */
    int resting_after_nan;      /* 1 from a reset of a non-finite state until a second of
                                   audio has passed without one: one console line per episode */
    int samples_since_reset;    /* audio run since that reset, counted while resting_after_nan */
    int multichannel;           /* 1 ("-mc"): the pick-ups are the channels of one outlet */
    struct tap_channel_sums *channel_sums; /* sums of multichannel inputs, made by "dsp" */
} t_springtap_res_tilde;

TAP_EXPORT extern t_class *springtap_res_class;
TAP_EXPORT void springtap_res_tilde_setup(void);

#ifdef __cplusplus
}
#endif

/* "interact_and_striker_props k r mass": checks, striker coefficients for
   rate sr, then C1 and C2. */
void set_props_linear(linear_interactor *c, float sr, float k, float r, float mass);
/* C1 and C2 from k, r and the two bodies' responses at the contact point. */
void update_contact_linear(linear_interactor *c);

enum linear_gains { linear_gains_ok, linear_gains_c_out_of_bounds, linear_gains_out_of_bounds };

/* The weights of the compression and its velocity in the closed-form force
   for stiffness k and damping r, where Dx and Dv are the resonator's minus
   the striker's response at the contact point: F = k (dx + F Dx) +
   r (dv + F Dv) solved for F gives F = (k dx + r dv) / C with
   C = 1 - k Dx - r Dv, so C1 = k / C and C2 = r / C. Not ok when C is
   near 0 or huge (C1 and C2 left unset), or when C1 or C2 is out of
   bounds; signed bounds, since a negative C (a contact stiffer than the two
   bodies can follow within one sample) makes the contact inert as well. */
inline linear_gains linear_contact_gains(float k, float r, float Dx, float Dv, float *C, float *C1,
                                         float *C2)
{
    const float k_dx = k * Dx;
    const float r_dv = r * Dv;
    *C = (float)((1.0 - (double)k_dx) - (double)r_dv);
    const double C_mag = std::fabs((double)*C);
    if (C_mag > 1e9 || C_mag < 1e-9)
        return linear_gains_c_out_of_bounds;
    *C1 = k / *C;
    *C2 = r / *C;
    if ((double)*C1 < 1e-9 || *C1 > 1e9f || (double)*C2 < 1e-9 || *C2 > 1e9f)
        return linear_gains_out_of_bounds;
    return linear_gains_ok;
}

/* Closed-form contact force: the spring-damper law on the compression the
   force itself leaves at the end of the sample, never pulling. */
inline float contact_force_linear(const linear_interactor *c, float dx, float dv)
{
    const float F = c->C2 * dv + c->C1 * dx;
    return F < 0.0f ? 0.0f : F;
}

#endif
