/* hardtap_res~: a striker on a modal resonator through a power-law contact
   with dissipation, F = X^alpha (k + lambda V) for a compression X > 0 with
   compression velocity V, solved by Newton iteration every sample. */
#ifndef NONLINEAR_CONTACT_H
#define NONLINEAR_CONTACT_H

#include <m_pd.h>

#include "resonator/modal_object.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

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
    int multichannel;           /* 1 ("-mc"): the pick-ups are the channels of one outlet */
    struct tap_channel_sums *channel_sums; /* sums of multichannel inputs, made by "dsp" */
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

/* X^(alpha - 1) for the Newton update, rounded to single: the C library's
   pow in double precision, alpha - 1 formed in double. */
struct contact_power {
    float operator()(float X, float alpha) const
    {
#if TAP_HERTZ_SQRT
        /* Hertz contact: alpha - 1 is 0.5 exactly, and (float)pow(X, 0.5)
           equals sqrtf(X) for every float that reaches here (X > 0, or
           NaN; denormals with and without flush-to-zero) on this C library,
           as tests/hertz_power_test.cpp checks for all 2^32 bit patterns.
           Measured: a contact sample at N = 8 costs 70 ns instead of 140,
           the solve in it 48 instead of 118. */
        if (alpha == 1.5f)
            return sqrtf(X);
#endif
        return (float)pow((double)X, (double)alpha - 1.0);
    }
};

/* Whether the Newton step G / D, rounded to float, exceeds 1e-7 in
   magnitude, decided from G and D themselves, so that the loop's exit
   does not wait for the division (about as long as the rest of an
   update's tail). The floats on either side of 1e-7 are 0x1.ad7f28p-24
   and 0x1.ad7f2ap-24, and the quotient rounds to the upper one or above
   exactly when it exceeds their midpoint m = 0x1.ad7f29p-24 (a tie would
   round to the lower, even one). m |D| has at most 49 significant bits:
   exact in double, so the comparison is exact too. A NaN step (0/0,
   inf/inf, a NaN operand) compares false both ways; a zero divisor gives
   an infinite step, which passes both ways. Where the exit is mispredicted
   (2 or 3 updates in a sustained contact, in about equal parts), the
   samples after it start that much sooner: the solve alone took 0.97-0.98x
   as long, a contact sample at N = 8 0.97x, at N = 64 0.99x (bench/
   perform_bench, law_alone and hardtap/contact/engine, paired runs pinned
   to one core, medians of 12; AMD EPYC, Zen 5 under KVM). */
inline bool newton_step_above_tolerance(float G, float D)
{
    return fabs((double)G) > 0x1.ad7f29p-24 * fabs((double)D);
}

inline bool impact_same_bits(float a, float b)
{
    uint32_t x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    return x == y;
}

/* The contact law of impact_force_impactor, for the audio path to inline;
   power computes X^(alpha - 1) (contact_power, or a stand-in that counts
   the Newton updates for a test). */
template <class Power>
inline void impact_force(float *striker_force, float *resonator_force, impactor *imp, float x,
                         float ye, float v, float w, Power power)
{
    const float k = imp->k, alpha = imp->alpha, lambda = imp->lambda;
    const float dresp_x = imp->dresp_x, dresp_v = imp->dresp_v;
    const float dx = ye - x;
    const float dv = w - v;
    float F = imp->force;
    /* the iterate two updates back, once there is one */
    float F_two_back = 0.0f;
    bool two_back = false;

    /* The force acting within the sample moves both bodies: the compression
       it meets is dx + F dresp_x, its velocity dv + F dresp_v. Solve
       G(F) = X^alpha (k + lambda V) - F = 0 from last sample's force. */
    for (int updates = 0;;) {
        const float X = dx + F * dresp_x;
        const float V = dv + F * dresp_v;
        if (X <= 0.0f)
            goto apart;
        const float P = power(X, alpha);
        const float A = k + V * lambda;
        const float Xa = X * P;
        const float G = Xa * A - F;
        const float D = ((lambda * dresp_v) * Xa + ((A * dresp_x) * alpha) * P) - 1.0f;
        const float step = G / D;
        const float F_before = F;
        F = F - step;
        /* Written so that a NaN step also ends the solve: once the step is
           NaN (a NaN or infinite compression, velocity or start value, or
           an iterate run off to infinity) so is F, and every further update
           would leave it NaN at the cost of a power each, 50 in all. */
        if (!newton_step_above_tolerance(G, D))
            break;
        if (++updates == 50)
            break;
        /* Each update is a function of F alone, so an iterate that comes
           back bit for bit repeats the updates after it until the 50th:
           their result is known without them. A large force meets the
           tolerance only with a step of exactly 0, since its float steps
           are coarser than 1e-7 from F = 1 up; near the root the iterates
           then stay (F - step == F) or alternate between two values. Held
           deep in the body, the striker took the whole budget in every
           sample. */
        if (impact_same_bits(F, F_before))
            break;
        if (two_back && impact_same_bits(F, F_two_back)) {
            /* F, F_before, F, ...: the 50th is F after an even number more */
            if ((50 - updates) % 2)
                F = F_before;
            break;
        }
        F_two_back = F_before;
        two_back = true;
    }
    if (dx + dresp_x * F <= 0.0f)
        goto apart;
    imp->force = F;
    *striker_force = F;
    *resonator_force = -F;
    return;
apart:
    imp->force = 0.0f;
    *striker_force = 0.0f;
    *resonator_force = 0.0f;
}

/* "interact_and_striker_props k alpha lambda mass": checks, striker
   coefficients for rate sr, then the response differences. */
void set_props_nonlinear(nonlinear_interactor *c, float sr, float k, float alpha, float lambda,
                         float mass);
/* dresp_x, dresp_v from the two bodies' responses at the contact point. */
void update_contact_nonlinear(nonlinear_interactor *c);

#endif
