/* The struck body: a resonator made of damped modes (modal_object_b) and a
   point-mass striker (inertial_object_b), with their coefficients and the
   two-half per-sample update. */
#ifndef RESONATOR_MODAL_OBJECT_H
#define RESONATOR_MODAL_OBJECT_H

#include "resonator/export.h"
#include "resonator/matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mode_param {
    float freq;      /* frequency in Hz before freq_fact, >= 0 */
    float t_e;       /* 1/e decay time in s before decay_fact, > 0 once set */
    float *contribs; /* weight of the mode at each pick-up (n_picks floats) */
} mode_param;

typedef struct mode_coeff {
    int on;     /* 1: processed (in band), 0: skipped */
    float a_xx; /* displacement -> next displacement */
    float a_xv; /* velocity -> next displacement (s) */
    float a_vx; /* displacement -> next velocity (1/s) */
    float a_vv; /* velocity -> next velocity */
    float b_x;  /* force -> displacement, per half sample */
    float b_v;  /* force -> velocity, per half sample */
} mode_coeff;

typedef struct mode_state {
    float x; /* modal displacement */
    float v; /* modal velocity */
    float f; /* modal force of the current sample, consumed by the next */
} mode_state;

typedef struct modal_object_b {
    int n_modes;       /* fixed at creation */
    int n_actmodes;    /* modes 0 .. n_actmodes-1 are processed */
    int n_picks;       /* pick-up points, 0 = contact point; fixed */
    float freq_fact;   /* multiplies every mode frequency */
    float decay_fact;  /* multiplies every decay time */
    float gain_fact;   /* multiplies every force reaching the modes */
    mode_param *params;
    matrix **pick_resp; /* per pick-up 2x1: sum of b_x, b_v times weight */
    mode_coeff *coeffs;
    mode_state *states;
} modal_object_b;

typedef struct inertial_object_b {
    float mass;   /* striker mass, > 0 once set */
    matrix *resp; /* 2x1: b_x, b_v */
    float T;      /* sample period in s */
    float b_x;    /* force -> position: 0.25 / (sr^2 mass) */
    float b_v;    /* force -> velocity: 0.5 / (sr mass) */
    float x;      /* position */
    float v;      /* velocity */
    float f;      /* force of the current sample, consumed by the next */
} inertial_object_b;

/* Both reads of one pick-up, returned by value. */
typedef struct pickup_values {
    float displ;
    float velo;
} pickup_values;

/* A pick-up read: displ_modalobjb or velo_modalobjb. */
typedef float (*pickup_read)(modal_object_b *res, int pick);

/* A damped mode oscillates at sqrt(fr^2 - 1/t^2): in band while that lies
   at or below half the rate sr (a mode exactly there stays in, and NaN
   counts as in band). fr and t after the factors. */
static inline int mode_in_band(float fr, float t, float sr)
{
    const float fr_sq = fr * fr;
    const float t_sq = t * t;
    const float q = (float)((double)fr_sq - 1.0 / (double)t_sq);
    /* (sr/2)^2, formed in double */
    const double band_limit = ((double)sr * 0.25) * (double)sr;
    return !((double)q > band_limit);
}

/* The coefficients of one mode at rate sr: the trapezoidal discretisation
   of x'' + (2/t) x' + (2 pi fr)^2 x = F. The on flag is left alone. */
static inline void mode_coefficients(float fr, float t, float sr, mode_coeff *c)
{
    /* pi^2 as the double nearest to it */
    const double pi_squared = 9.869604401089358;
    const float sr2 = sr * sr;
    const float w = (float)(((double)fr * pi_squared) * (double)fr);
    const float sr_over_t = sr / t;
    const float D = 1.0f / ((sr_over_t + sr2) + w);
    c->a_xx = (float)(1.0 - (2.0 * (double)w) * (double)D);
    c->a_xv = sr * D;
    c->a_vx = (float)((((double)sr * -4.0) * (double)w) * (double)D);
    c->a_vv = (float)((2.0 * (double)sr2) * (double)D - 1.0);
    c->b_x = D * 0.25f;
    c->b_v = (float)(((double)sr * 0.5) * (double)D);
}

/* A striker of mass m at rate sr: sample period, force -> position and
   force -> velocity. */
static inline void striker_coefficients(float mass, float sr, float *T, float *b_x, float *b_v)
{
    *T = 1.0f / sr;
    *b_x = 0.25f / ((sr * sr) * mass);
    *b_v = 0.5f / (sr * mass);
}

/* Resonator with every array and pick-up matrix in place, or null. */
TAP_EXPORT modal_object_b *new_modal_object_b(int n_modes, int n_picks);
TAP_EXPORT int destroy_modal_object_b(modal_object_b *res);
/* Striker with its response matrix, or null. */
TAP_EXPORT inertial_object_b *new_inertial_object_b(void);
TAP_EXPORT int destroy_inertial_object_b(inertial_object_b *s);

/* Coefficients, on flags and pick-up responses of every mode for rate sr. */
TAP_EXPORT void set_privateprops_modalobjb(modal_object_b *res, float sr);
/* Processes modes 0 .. n-1 from now on; refuses n outside 0 .. n_modes. */
TAP_EXPORT void set_actmodes_modalobjb(modal_object_b *res, int n);

/* First half of a sample: free step with last sample's force, new dither. */
TAP_EXPORT void start_cycle_modalobjb(modal_object_b *res);
/* Adds a force at a pick-up to every processed mode. */
TAP_EXPORT void add_force_modalobjb(modal_object_b *res, int pick, float force);
/* Second half of a sample: applies this sample's force. */
TAP_EXPORT void apply_forces_modalobjb(modal_object_b *res);
/* Displacement, velocity, or both, at a pick-up. */
TAP_EXPORT float displ_modalobjb(modal_object_b *res, int pick);
TAP_EXPORT float velo_modalobjb(modal_object_b *res, int pick);
TAP_EXPORT pickup_values pickup_modalobjb(modal_object_b *res, int pick);

/* The modes' dither for one draw r of rand(): +-1e-10, never exactly 0. */
static inline float dither_modalobjb(int r)
{
    return (float)((double)(2 * (r % 2) - 1) * 1e-10);
}

/* Resonator minus striker response at the contact point (pick-up 0), for
   displacement (*dx) and velocity (*dv): how a force acting within the
   sample moves the compression and its velocity. Each entry is read with
   getentry_matrix. */
void contact_response_differences(const modal_object_b *res, const inertial_object_b *s, float *dx,
                                  float *dv);

/* Striker mass and the coefficients that follow from it at rate sr. */
void set_mass_inertialobjb(inertial_object_b *s, float mass, float sr);

#ifdef __cplusplus
}
#endif

#endif
