/* The arithmetic of one sample, each step written once: for one mode or the
   striker (V = float) or for several modes or samples side by side (V = a
   GCC vector of floats, whose operators work lane by lane). The resonator
   library's functions, the audio engine and the engine's literal reference
   all call these, so none of them can round differently from the others.

   Every product is rounded before it is added (the build has
   -ffp-contract=off), sums are grouped as written, and the operand order
   of every product is kept: when both operands are NaN the processor
   returns the first one's payload, so a*b and b*a may differ in their bits.

   C++ only; nothing here is exported. */
#ifndef RESONATOR_SAMPLE_STEPS_H
#define RESONATOR_SAMPLE_STEPS_H

#define TAP_INLINE inline __attribute__((always_inline))
/* The same for a lambda, after its parameter list. */
#define TAP_INLINE_LAMBDA __attribute__((always_inline))

/* First half of a mode's sample: the free response from the old x and v
   and the previous sample's whole modal force f, which enters as the
   products bxf = b_x * f and bvf = b_v * f. */
template <class V>
TAP_INLINE void mode_free_half_of(V a_xx, V a_xv, V a_vx, V a_vv, V bxf, V bvf, V &x, V &v)
{
    const V xx = a_xx * x, xv = a_xv * v;
    const V vx = a_vx * x, vv = a_vv * v;
    x = (xx + xv) + bxf;
    v = (vx + vv) + bvf;
}

template <class V>
TAP_INLINE void mode_free_half(V a_xx, V a_xv, V a_vx, V a_vv, V b_x, V b_v, V &x, V &v, V f)
{
    mode_free_half_of(a_xx, a_xv, a_vx, a_vv, b_x * f, b_v * f, x, v);
}

/* How much of a force at a pick-up reaches a mode: its weight there times
   the resonator's gain, multiplied before the force. */
TAP_INLINE float mode_force_weight(float contrib, float gain)
{
    return contrib * gain;
}

/* A force added to a mode's modal force f (the dither, then every force of
   the sample). */
template <class V>
TAP_INLINE V mode_add_force(V f, V weight, V force)
{
    return f + weight * force;
}

/* Second half of a mode's sample: this sample's modal force f acts, as
   the products fbx = f * b_x and fbv = f * b_v. */
template <class V>
TAP_INLINE void mode_apply_of(V fbx, V fbv, V &x, V &v)
{
    x = x + fbx;
    v = v + fbv;
}

template <class V>
TAP_INLINE void mode_apply(V b_x, V b_v, V f, V &x, V &v)
{
    mode_apply_of(f * b_x, f * b_v, x, v);
}

/* One mode's term of a pick-up read, and the read's running sum: every
   read starts from +0 and adds the processed modes in ascending order. */
template <class V>
TAP_INLINE V read_term(V weight, V state)
{
    return weight * state;
}

template <class V>
TAP_INLINE V read_add(V sum, V weight, V state)
{
    return sum + read_term(weight, state);
}

/* The striker's free step with the previous sample's force f, which it
   consumes. */
TAP_INLINE void striker_free_step(float T, float b_x, float b_v, float &x, float &v, float &f)
{
    x = (x + v * T) + f * b_x;
    v = v + f * b_v;
    f = 0.0f;
}

/* The striker's whole force of a sample: the contact force plus its
   acceleration input times its mass. */
TAP_INLINE float striker_total_force(float contact, float acceleration, float mass)
{
    return contact + acceleration * mass;
}

/* The striker's force step: that force acts now and is kept for the next
   sample's free step. */
TAP_INLINE void striker_force_step(float b_x, float b_v, float fs, float &x, float &v, float &f)
{
    x = x + fs * b_x;
    v = v + fs * b_v;
    f = fs;
}

/* Striker position limits after its free step. */
#define TAP_STRIKER_POS_MAX 100000.0f
#define TAP_STRIKER_POS_MIN -10000.0f

/* Step 3 of a sample: holds the striker at its position limits. True
   when it passed the upper one, whose console line the caller posts. */
TAP_INLINE bool tap_striker_limits(float &x, float &v, float &f)
{
    if (x > TAP_STRIKER_POS_MAX) {
        x = TAP_STRIKER_POS_MAX;
        v = f = 0.0f;
        return true;
    }
    if (x < TAP_STRIKER_POS_MIN) {
        x = TAP_STRIKER_POS_MIN;
        v = f = 0.0f;
    }
    return false;
}

#endif
