/* hardtap_res~: a striker on a modal resonator through a power-law contact
   with dissipation, F = X^alpha (k + lambda V) for a compression X > 0 with
   compression velocity V, solved by Newton iteration every sample. */
#ifndef NONLINEAR_CONTACT_H
#define NONLINEAR_CONTACT_H

#include <m_pd.h>

#include "resonator/modal_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Six consecutive floats: the solver takes the block's address. */
typedef struct impactor {
    float k;       /* contact stiffness */
    float alpha;   /* exponent of the compression (1.5: Hertz) */
    float lambda;  /* dissipation: force per compression^alpha per velocity */
    float dresp_x; /* resonator minus striker displacement response at pick-up 0 */
    float dresp_v; /* the same for the velocity responses */
    float force;   /* last solved contact force, 0 after a sample apart */
} impactor;

typedef struct nonlinear_interactor {
    inertial_object_b *striker; /* owned */
    modal_object_b *res;        /* owned */
    struct impactor impactor;   /* contact parameters and carried force */
    float offset;               /* last sample of the surface offset inlet */
    pickup_read *pick_fns;      /* n_picks read functions, one per outlet */
} nonlinear_interactor;

typedef struct t_hardtap_res_tilde {
    t_object x_obj;
    t_float f_in;               /* scalar of the main signal inlet (the host's t_float) */
    float sr;                   /* sample rate in Hz the coefficients follow */
    t_sample **out_vecs;        /* n_picks outlet write positions */
    t_sample **out_starts;      /* their block-start copies */
    nonlinear_interactor interactor;
    nonlinear_interactor *ctx;  /* &interactor */
    struct tap_engine *engine;  /* audio-path working memory, after the fields above */
    struct tap_float_io *float_io; /* float copies of a double-precision host's signals */
    int resting_after_nan;      /* 1 from a reset of a non-finite state until a second of
                                   audio has passed without one: one console line per episode */
    int samples_since_reset;    /* audio run since that reset, counted while resting_after_nan */
} t_hardtap_res_tilde;

TAP_EXPORT extern t_class *hardtap_res_class;
TAP_EXPORT void hardtap_res_tilde_setup(void);

/* Contact force for striker position x and velocity v against the surface
   ye (resonator displacement at the contact point plus offset) moving with
   w. Writes F to *striker_force and -F to *resonator_force, both 0 without
   compression, and keeps F in imp->force as the next start value.
   Order: the two results, the block, then x, ye, v, w. */
TAP_EXPORT void impact_force_impactor(float *striker_force, float *resonator_force, impactor *imp,
                                      float x, float ye, float v, float w);

#ifdef __cplusplus
}
#endif

/* "interact_and_striker_props k alpha lambda mass": checks, striker
   coefficients for rate sr, then the response differences. */
void set_props_nonlinear(nonlinear_interactor *c, float sr, float k, float alpha, float lambda,
                         float mass);
/* dresp_x, dresp_v from the two bodies' responses at the contact point. */
void update_contact_nonlinear(nonlinear_interactor *c);

#endif
