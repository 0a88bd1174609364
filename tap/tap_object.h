/* What springtap_res~ and hardtap_res~ share: registration, construction,
   the mode messages, "strike", "base", "dsp" and the per-sample protocol.
   Each class supplies a small traits type that names its record and its
   contact law:

     struct Tap {
         typedef ... object;       // t_<class>_tilde record
         typedef ... interactor;   // its embedded interactor
         static constexpr const char *name;        // class name
         static constexpr const char *limit_line;  // striker-limit line
         static constexpr int n_props;              // properties before N
         static t_class *cls();                     // the registered class
         static void props(object *, t_floatarg, t_floatarg, t_floatarg, t_floatarg);
         static void update_contact(interactor *);
         // contact force on the striker (s) and on the resonator (q)
         static void force(interactor *, float x, float ye, float v, float w,
                           float *s, float *q);
         // what the contact carries from sample to sample: below
         // TAP_STATE_BOUND?, to rest
         static bool contact_in_bound(const interactor *);
         static void rest_contact(interactor *);
     };
*/
#ifndef TAP_TAP_OBJECT_H
#define TAP_TAP_OBJECT_H

#include <m_pd.h>

#include <climits>
#include <cmath>
#include <stddef.h>

#include "engine/tap_engine.h"
#include "resonator/modal_object.h"
#include "tap/mode_messages.h"
#include "tap/multichannel.h"

/* Largest accepted numbers of modes and pick-ups. Every position in the
   creation arguments (at most 2N + 9 + P(N + 2), about 1.7e7 here) and
   every array size stays far inside int and size_t, while a body from a
   measured or simulated mesh (thousands of modes) and a multichannel
   pick-up layout both fit. The weights take N P floats twice (the
   resonator's and the audio path's copy): 128 MiB at both limits. */
#define TAP_MAX_MODES 65536
#define TAP_MAX_PICKS TAP_ENGINE_MAX_PICKS

/* A double-precision Pd (PD_FLOATSIZE 64) hands over double arguments and
   double signal vectors. The objects keep their single-precision records
   and arithmetic and convert at the edges: every argument is rounded to
   float before it is compared, truncated or stored, and a block runs on
   float copies of the inputs into float outputs that are then widened.
   Pd parses a number as a double and rounds it to its t_float, so a patch
   gives the same samples in both Pds. */
#if PD_FLOATSIZE == 64
#define TAP_DOUBLE_HOST 1
#else
#define TAP_DOUBLE_HOST 0
#endif

/* The float copies of the signals, for a double-precision host; sized by
   "dsp" for its block length, one allocation. */
struct tap_float_io {
    size_t bytes;
    int n;          /* samples per vector */
    float *in[3];
    float **out;    /* one vector per pick-up */
};

inline void destroy_tap_float_io(tap_float_io *io)
{
    freebytes(io, io->bytes);
}

inline tap_float_io *new_tap_float_io(int n, int n_picks)
{
    const size_t floats = (size_t)n * (size_t)(3 + n_picks);
    const size_t bytes = sizeof(tap_float_io) + sizeof(float *) * (size_t)n_picks +
                         sizeof(float) * floats;
    tap_float_io *io = (tap_float_io *)getbytes(bytes);
    if (!io)
        return nullptr;
    io->bytes = bytes;
    io->n = n;
    io->out = (float **)(io + 1);
    float *at = (float *)(io->out + n_picks);
    for (int k = 0; k < 3; k++, at += n)
        io->in[k] = at;
    for (int p = 0; p < n_picks; p++, at += n)
        io->out[p] = at;
    return io;
}

/* A creation argument as the float the object works with. */
inline float tap_float_arg(int at, int argc, const t_atom *argv)
{
    return (float)atom_getfloatarg(at, argc, argv);
}

template <class Tap>
void tap_free(typename Tap::object *x)
{
    typename Tap::interactor *c = x->ctx;
    /* Also takes apart an object whose construction stopped half-way: the
       record is zero-filled and the parts come in the order striker,
       resonator, arrays. */
    if (!c)
        return;
    const size_t n_picks = c->res ? (size_t)c->res->n_picks : 0;
    if (c->res)
        destroy_modal_object_b(c->res);
    if (c->striker)
        destroy_inertial_object_b(c->striker);
    if (x->out_vecs)
        freebytes(x->out_vecs, sizeof(t_sample *) * n_picks);
    if (x->out_starts)
        freebytes(x->out_starts, sizeof(t_sample *) * n_picks);
    if (c->pick_fns)
        freebytes(c->pick_fns, sizeof(pickup_read) * n_picks);
    if (x->engine)
        destroy_tap_engine(x->engine);
    if (x->float_io)
        destroy_tap_float_io(x->float_io);
    destroy_tap_channel_sums(x->channel_sums);
}

/* Where each part of the creation arguments starts: the counts right after
   the class's n_props properties, then, for N modes and P pick-ups, the
   pick-up kinds, the three factors, the frequencies, the decay times and
   the P lists of a pick-up index and N weights. */
struct tap_arg_positions {
    int n_modes, n_picks, kinds, base, freqs, ts, lists, list_length;
    tap_arg_positions(int n_props, int N, int P)
        : n_modes(n_props), n_picks(n_props + 1), kinds(n_props + 2), base(kinds + P),
          freqs(base + 3), ts(freqs + N), lists(ts + N), list_length(N + 1)
    {
    }
    int list(int p) const { return lists + p * list_length; }
};

/* Sub-list of the creation arguments from position at to the end. */
struct tap_args {
    int argc;
    const t_atom *argv;
    tap_args(int count, const t_atom *atoms, int at)
        : argc(at < count ? count - at : 0), argv(at < count ? atoms + at : atoms)
    {
    }
};

template <class Tap>
void *tap_abandon(typename Tap::object *x)
{
    pd_free(&x->x_obj.ob_pd);
    return nullptr;
}

/* Reads one count (modes or pick-ups) at position at; *given: the number
   as it stood there (1 when absent). */
template <class Tap>
int tap_read_count(int argc, const t_atom *argv, int at, const char *what, float *given)
{
    *given = 1.0f;
    if (argc <= at)
        return 1;
    *given = tap_float_arg(at, argc, argv);
    const int n = truncate_to_int(*given);
    if (n <= 0) {
        post("%s: %s <= 0 ?!! is set to 1.", Tap::name, what);
        return 1;
    }
    return n;
}

/* The resonator's records for a handler, the one way to them: the engine
   keeps a block's completed mode states in its working copy, and they
   reach the records here (tap_engine_write_back). A handler that changes
   what the working copy holds (coefficients, on flags, weights, gain,
   n_actmodes, mode states) takes tap_records_to_change, which also marks
   the copy to be packed again before the next block; one that only reads
   them, or changes what the engine does not pack (frequencies and decay
   times until "base"), takes tap_records_to_read. */
template <class Tap>
modal_object_b *tap_records_to_read(typename Tap::object *x)
{
    tap_engine_write_back(x->engine);
    return x->ctx->res;
}

template <class Tap>
modal_object_b *tap_records_to_change(typename Tap::object *x)
{
    tap_engine_records_changed(x->engine);
    return x->ctx->res;
}

template <class Tap>
void tap_base(typename Tap::object *x, t_floatarg freq_fact, t_floatarg decay_fact,
              t_floatarg gain_fact)
{
    typename Tap::interactor *c = x->ctx;
    modal_object_b *res = tap_records_to_change<Tap>(x);
    res->freq_fact = finite_or_kept(Tap::name, "freq_fact", freq_fact, res->freq_fact);
    res->decay_fact = finite_or_kept(Tap::name, "decay_fact", decay_fact, res->decay_fact);
    res->gain_fact = finite_or_kept(Tap::name, "gain", gain_fact, res->gain_fact);
    set_privateprops_modalobjb(res, x->sr);
    Tap::update_contact(c);
}

/* Puts the striker on the contact surface with velocity v and no pending
   force; a negative v moves it into the resonator. A velocity that is not
   finite would make the next block NaN from its first sample: refused. */
template <class Tap>
void tap_strike(typename Tap::object *x, t_floatarg velocity)
{
    typename Tap::interactor *c = x->ctx;
    /* in the double-precision Pd a finite double may still round to inf */
    const float v = velocity;
    if (!std::isfinite(v)) {
        post("%s: strike velocity = %s is not a finite number; not struck.", Tap::name,
             format_number(v).s);
        return;
    }
    const float y = displ_modalobjb(tap_records_to_read<Tap>(x), 0);
    c->striker->v = v;
    c->striker->f = 0.0f;
    c->striker->x = c->offset + y;
}

/* Frequencies and decay times reach the coefficients, and so the engine's
   working copy, only through "base". */
template <class Tap>
void tap_mode_freqs(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_freqs(Tap::name, tap_records_to_read<Tap>(x), argc, argv);
}

template <class Tap>
void tap_mode_ts(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_ts(Tap::name, tap_records_to_read<Tap>(x), argc, argv);
}

template <class Tap>
void tap_mode_contribs(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_contribs(Tap::name, tap_records_to_change<Tap>(x), argc, argv);
}

template <class Tap>
void tap_actmodes(typename Tap::object *x, t_floatarg n)
{
    set_actmodes(Tap::name, tap_records_to_change<Tap>(x), n);
}

/* "-mc" before the numbers: all pick-ups on one multichannel outlet, in a
   Pd that has them. The numbers' positions count from after the flag. */
template <class Tap>
void tap_read_mc_flag(typename Tap::object *x, int *argc, t_atom **argv)
{
    if (*argc < 1 || (*argv)[0].a_type != A_SYMBOL || (*argv)[0].a_w.w_symbol != gensym("-mc"))
        return;
    (*argc)--;
    (*argv)++;
    if (tap_host_multichannel())
        x->multichannel = 1;
    else
        post("%s: -mc needs Pd 0.54 or later; the pick-ups get one outlet each.", Tap::name);
}

template <class Tap>
void *tap_new(t_symbol *, int argc, t_atom *argv)
{
    typedef typename Tap::object object;
    typedef typename Tap::interactor interactor;
    object *x = (object *)pd_new(Tap::cls());
    if (!x)
        return nullptr;
    tap_read_mc_flag<Tap>(x, &argc, &argv);
    interactor *c = x->ctx = &x->interactor;
    x->sr = 44100.0f;

    c->striker = new_inertial_object_b();
    if (!c->striker) {
        post("Failed to create new inertial object.");
        return tap_abandon<Tap>(x);
    }

    const tap_arg_positions counts(Tap::n_props, 0, 0);
    float N_given, P_given;
    const int N = tap_read_count<Tap>(argc, argv, counts.n_modes, "n_modes", &N_given);
    const int P = tap_read_count<Tap>(argc, argv, counts.n_picks, "n_picks", &P_given);
    if (N > TAP_MAX_MODES || P > TAP_MAX_PICKS) {
        post("%s: n_modes = %s, n_picks = %s is more than the %d modes and %d "
             "pick-ups one object can take; not created.",
             Tap::name, format_count(N > TAP_MAX_MODES ? N_given : (float)N).s,
             format_count(P > TAP_MAX_PICKS ? P_given : (float)P).s, TAP_MAX_MODES, TAP_MAX_PICKS);
        return tap_abandon<Tap>(x);
    }
    post("%s: n_modes = %d, n_picks = %d.", Tap::name, N, P);

    c->res = new_modal_object_b(N, P);
    if (!c->res) {
        post("Failed to create new modal_object.");
        return tap_abandon<Tap>(x);
    }
    modal_object_b *res = c->res;

    const tap_arg_positions at(Tap::n_props, N, P);
    const tap_args freqs(argc, argv, at.freqs), ts(argc, argv, at.ts);
    set_mode_freqs(Tap::name, res, freqs.argc, freqs.argv);
    set_mode_ts(Tap::name, res, ts.argc, ts.argv);
    for (int j = 0; j < P; j++) {
        const tap_args list(argc, argv, at.list(j));
        set_mode_contribs(Tap::name, res, list.argc, list.argv);
    }
    for (int i = 0; i < N; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;

    /* Pd's symbols by name, not through its data symbols s_signal, s_float
       and s_list: a host with several Pd instances in one process (libpd
       built with PDINSTANCE, plugdata) keeps one set of those per instance
       and exports none, so a plug-in that imports them does not load. */
    t_object *o = &x->x_obj;
    t_symbol *const sig = gensym("signal"), *const flt = gensym("float"), *const lst = gensym("list");
    inlet_new(o, &o->ob_pd, sig, sig);
    inlet_new(o, &o->ob_pd, sig, sig);
    inlet_new(o, &o->ob_pd, flt, gensym("strike"));
    inlet_new(o, &o->ob_pd, lst, gensym("interact_and_striker_props"));
    inlet_new(o, &o->ob_pd, lst, gensym("base"));
    inlet_new(o, &o->ob_pd, lst, gensym("mode_freqs"));
    inlet_new(o, &o->ob_pd, lst, gensym("mode_ts"));
    inlet_new(o, &o->ob_pd, lst, gensym("mode_interact_contribs"));

    x->out_vecs = (t_sample **)getbytes(sizeof(t_sample *) * (size_t)P);
    if (!x->out_vecs) {
        post("Something wrong with creation of oulets.");
        return tap_abandon<Tap>(x);
    }
    x->out_starts = (t_sample **)getbytes(sizeof(t_sample *) * (size_t)P);
    if (!x->out_starts) {
        post("Something wrong with creation of ouletts.");
        return tap_abandon<Tap>(x);
    }
    c->pick_fns = (pickup_read *)getbytes(sizeof(pickup_read) * (size_t)P);
    if (!c->pick_fns) {
        post("Something wrong with pointer to pickup_signal functions.");
        return tap_abandon<Tap>(x);
    }
    x->engine = new_tap_engine(N, P);
    if (!x->engine) {
        post("%s: Something wrong with creation of the working memory for %d modes.", Tap::name, N);
        return tap_abandon<Tap>(x);
    }
    for (int i = 0, n_outlets = x->multichannel ? 1 : P; i < n_outlets; i++)
        outlet_new(o, sig);

    Tap::props(x, tap_float_arg(0, argc, argv), tap_float_arg(1, argc, argv),
               tap_float_arg(2, argc, argv), Tap::n_props > 3 ? tap_float_arg(3, argc, argv) : 0.0f);

    for (int i = 0; i < P; i++) {
        if (tap_float_arg(at.kinds + i, argc, argv) == 0.0f) {
            c->pick_fns[i] = displ_modalobjb;
            post("Pickup %d reads displacement information.", i);
        } else {
            c->pick_fns[i] = velo_modalobjb;
            post("Pickup %d reads velocity information.", i);
        }
    }

    tap_base<Tap>(x, tap_float_arg(at.base, argc, argv), tap_float_arg(at.base + 1, argc, argv),
                  tap_float_arg(at.base + 2, argc, argv));

    c->striker->x = c->striker->v = c->striker->f = 0.0f;
    c->offset = 0.0f;
    x->f_in = 0.0f;
    return x;
}

/* "rest": striker, modes and the contact's carried force to zero, in the
   records and in the engine's working copy; every parameter, coefficient
   and the surface offset stay. The striker rests at position 0, where the
   resonator's surface lies while it is at rest and the offset is 0. */
template <class Tap>
void tap_rest(typename Tap::object *x)
{
    typename Tap::interactor *c = x->ctx;
    tap_engine_clear(x->engine, c->res);
    c->striker->x = c->striker->v = c->striker->f = 0.0f;
    Tap::rest_contact(c);
}

/* Every state below TAP_STATE_BOUND in magnitude, and the latest surface
   offset finite. */
template <class Tap>
bool tap_state_in_bound(const typename Tap::object *x)
{
    const typename Tap::interactor *c = x->ctx;
    const inertial_object_b *s = c->striker;
    return tap_engine_in_bound(x->engine) && tap_in_bound(s->x) && tap_in_bound(s->v) &&
           tap_in_bound(s->f) && std::isfinite(c->offset) && Tap::contact_in_bound(c);
}

/* True when a sample of the block's three inputs is NaN or infinite (or,
   in a double-precision Pd, beyond the float range). Looked at before the
   block runs, since the outlets may write into the inputs' vectors. x * 0
   is 0 for every finite x and NaN otherwise; eight sums side by side, so
   that the loop does not wait on one chain of adds. */
inline bool tap_inputs_bad(const t_sample *const in[3], int n)
{
    if (n == 1) /* [block~ 1]: the three samples alone */
        return ((float)in[0][0] * 0.0f + (float)in[1][0] * 0.0f) + (float)in[2][0] * 0.0f != 0.0f;
    float probe[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 3; k++) {
        const t_sample *s = in[k];
        int j = 0;
        for (; j + 8 <= n; j += 8)
            for (int l = 0; l < 8; l++)
                probe[l] = probe[l] + (float)s[j + l] * 0.0f;
        for (; j < n; j++)
            probe[0] = probe[0] + (float)s[j] * 0.0f;
    }
    float sum = 0.0f;
    for (int l = 0; l < 8; l++)
        sum = sum + probe[l];
    return sum != 0.0f;
}

/* After a block of n samples. A state that is no longer finite never comes
   back by itself (every later sample reads it), and a NaN sent on through
   the outlets wipes out whatever it is mixed with downstream; a state from
   2^64 up has run away (a contact too stiff for its gain, a feedback loop,
   a force of 1e30) and would ring for a minute or more at levels no body
   within its stable range reaches. So, as Pd's own filters do with theirs,
   such a state is cleared between blocks, and so is the state after a
   block with a non-finite input sample (bad_input): modes, striker and the
   contact's carried force to rest, a surface offset that is not finite to
   0. One line tells of it per episode, which lasts until a second of audio
   has run without a reset, so that a signal that stays NaN, or a body that
   keeps blowing up, does not post every block. */
template <class Tap>
void tap_rest_if_runaway(typename Tap::object *x, int n, bool bad_input)
{
    if (!bad_input && tap_state_in_bound<Tap>(x)) {
        if (x->resting_after_nan) {
            if (x->samples_since_reset < INT_MAX - n)
                x->samples_since_reset += n;
            if ((float)x->samples_since_reset >= x->sr)
                x->resting_after_nan = 0;
        }
        return;
    }
    typename Tap::interactor *c = x->ctx;
    if (!x->resting_after_nan)
        post("%s: state became NaN or infinite; striker and modes reset to rest.", Tap::name);
    x->resting_after_nan = 1;
    x->samples_since_reset = 0;
    tap_rest<Tap>(x);
    if (!std::isfinite(c->offset))
        c->offset = 0.0f;
}

/* The record of the object whose interactor is c. The perform arguments
   carry ctx, the address of the interactor embedded in the object record
   (the routine's specified argument list); the record itself starts that
   member's offset before it. */
template <class Tap>
typename Tap::object *tap_object_of(typename Tap::interactor *c)
{
    return (typename Tap::object *)((char *)c - offsetof(typename Tap::object, interactor));
}

/* One block of the per-sample protocol, run in the engine with this class's
   contact law, then the state checked once (tap_rest_if_runaway).
   Without the check (check false) the block is what tests compare bit for
   bit with the literal protocol. */
template <class Tap, bool check = true>
t_int *tap_perform(t_int *w)
{
    typedef typename Tap::object object;
    t_sample **out_vecs = (t_sample **)w[4];
    t_sample **out_starts = (t_sample **)w[5];
    typename Tap::interactor *c = (typename Tap::interactor *)w[6];
    const int n = (int)w[7];

    const int n_picks = c->res->n_picks;
    for (int i = 0; i < n_picks; i++)
        out_starts[i] = out_vecs[i];
    if (n <= 0)
        return w + 8;
    object *x = tap_object_of<Tap>(c);
    /* looked at before the block: the outlets may share the inputs' buffers */
    const t_sample *const in[3] = {(const t_sample *)w[1], (const t_sample *)w[2],
                                   (const t_sample *)w[3]};
    const bool bad_input = check && tap_inputs_bad(in, n);
#if TAP_DOUBLE_HOST
    tap_float_io *io = x->float_io;
    if (!io) { /* "dsp" could not make the copies: silence */
        for (int i = 0; i < n_picks; i++)
            for (int j = 0; j < n; j++)
                out_starts[i][j] = 0;
    } else {
        for (int k = 0; k < 3; k++) {
            const t_sample *in = (const t_sample *)w[1 + k];
            for (int j = 0; j < n; j++)
                io->in[k][j] = (float)in[j];
        }
        const tap_block b = {io->in[0], io->in[1], io->in[2], io->out, n, c->res, c->striker,
                             c->pick_fns, &c->offset, c, Tap::limit_line};
        tap_engine_run<Tap>(x->engine, &b);
        for (int i = 0; i < n_picks; i++)
            for (int j = 0; j < n; j++)
                out_starts[i][j] = io->out[i][j];
    }
#else
    const tap_block b = {(const t_sample *)w[1], (const t_sample *)w[2], (const t_sample *)w[3],
                         out_starts, n, c->res, c->striker, c->pick_fns, &c->offset,
                         c, Tap::limit_line};
    tap_engine_run<Tap>(x->engine, &b);
#endif
    if (check)
        tap_rest_if_runaway<Tap>(x, n, bad_input);
    return w + 8;
}

/* Brings every coefficient to a new host rate, keeping all states. */
template <class Tap>
void tap_set_rate(typename Tap::object *x, float sr)
{
    typename Tap::interactor *c = x->ctx;
    x->sr = sr;
    set_mass_inertialobjb(c->striker, c->striker->mass, sr);
    set_privateprops_modalobjb(tap_records_to_change<Tap>(x), sr);
    Tap::update_contact(c);
}

template <class Tap>
void tap_dsp(typename Tap::object *x, t_signal **sp)
{
    /* Coefficients always follow x->sr, so a differing host rate is exactly
       the case in which they are stale. The records take the latest states
       whatever the rate: DSP may stay off for a while. */
    tap_records_to_read<Tap>(x);
    const float sr = sp[0]->s_sr;
    if (sr != x->sr)
        tap_set_rate<Tap>(x, sr);
    const int n_picks = x->ctx->res->n_picks;
#if TAP_DOUBLE_HOST
    const int n = sp[0]->s_n;
    if (n > 0 && (!x->float_io || x->float_io->n != n)) {
        if (x->float_io)
            destroy_tap_float_io(x->float_io);
        x->float_io = new_tap_float_io(n, n_picks);
        if (!x->float_io)
            post("%s: Something wrong with creation of the float signal copies; silent.",
                 Tap::name);
    }
#endif
    const int n_block = sp[0]->s_n;
    t_sample *in[3];
    tap_dsp_inputs(&x->channel_sums, sp, n_block, Tap::name, in);
    if (x->multichannel)
        tap_make_outputs(sp + 3, 1, n_picks);
    else
        tap_make_outputs(sp + 3, n_picks, 1);
    for (int i = 0; i < n_picks; i++) {
        post("outlet%d started.", i);
        x->out_vecs[i] = x->multichannel ? sp[3]->s_vec + (size_t)i * (size_t)n_block
                                         : sp[3 + i]->s_vec;
    }
    /* from how many modes chunks pay here, once per process */
    tap_engine_calibrate<Tap>(x->ctx);
    dsp_add(tap_perform<Tap>, 7, in[0], in[1], in[2], x->out_vecs, x->out_starts, x->ctx,
            (t_int)n_block);
}

template <class Tap>
t_class *tap_setup(t_newmethod new_method, t_method free_method)
{
    typedef typename Tap::object object;
    const int flags = tap_find_multichannel() ? TAP_CLASS_MULTICHANNEL : CLASS_DEFAULT;
    t_class *c = class_new(gensym(Tap::name), new_method, free_method, sizeof(object), flags,
                           A_GIMME, 0);
    class_domainsignalin(c, (int)offsetof(object, f_in)); /* the main inlet is a signal inlet */
    /* A_CANT: only the host may call "dsp", with its signal array */
    class_addmethod(c, (t_method)tap_dsp<Tap>, gensym("dsp"), A_CANT, 0);
    class_addmethod(c, (t_method)tap_actmodes<Tap>, gensym("actmodes"), A_DEFFLOAT, 0);
    class_addmethod(c, (t_method)tap_strike<Tap>, gensym("strike"), A_DEFFLOAT, 0);
    class_addmethod(c, (t_method)tap_rest<Tap>, gensym("rest"), A_NULL);
    class_addmethod(c, (t_method)tap_base<Tap>, gensym("base"), A_DEFFLOAT, A_DEFFLOAT,
                    A_DEFFLOAT, 0);
    class_addmethod(c, (t_method)Tap::props, gensym("interact_and_striker_props"), A_DEFFLOAT,
                    A_DEFFLOAT, A_DEFFLOAT, A_DEFFLOAT, 0);
    class_addmethod(c, (t_method)tap_mode_freqs<Tap>, gensym("mode_freqs"), A_GIMME, 0);
    class_addmethod(c, (t_method)tap_mode_ts<Tap>, gensym("mode_ts"), A_GIMME, 0);
    class_addmethod(c, (t_method)tap_mode_contribs<Tap>, gensym("mode_interact_contribs"),
                    A_GIMME, 0);
    return c;
}

#endif
