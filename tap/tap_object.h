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
     };
*/
#ifndef TAP_TAP_OBJECT_H
#define TAP_TAP_OBJECT_H

#include <m_pd.h>

#include <stddef.h>

#include "resonator/modal_object.h"
#include "tap/mode_messages.h"
#include "tap/tap_engine.h"

/* Largest accepted numbers of modes and pick-ups. Every position in the
   creation arguments (at most 2N + 9 + P(N + 2), about 1.7e7 here) and
   every array size stays far inside int and size_t, while a body from a
   measured or simulated mesh (thousands of modes) and a multichannel
   pick-up layout both fit. The weights take N P floats twice (the
   resonator's and the audio path's copy): 128 MiB at both limits. */
#define TAP_MAX_MODES 65536
#define TAP_MAX_PICKS TAP_ENGINE_MAX_PICKS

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
}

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

/* Reads one count (modes or pick-ups) at position at. */
template <class Tap>
int tap_read_count(int argc, const t_atom *argv, int at, const char *what)
{
    if (argc <= at)
        return 1;
    const int n = truncate_to_int(atom_getfloatarg(at, argc, argv));
    if (n <= 0) {
        post("%s: %s <= 0 ?!! is set to 1.", Tap::name, what);
        return 1;
    }
    return n;
}

template <class Tap>
void tap_base(typename Tap::object *x, t_floatarg freq_fact, t_floatarg decay_fact,
              t_floatarg gain_fact)
{
    typename Tap::interactor *c = x->ctx;
    c->res->freq_fact = freq_fact;
    c->res->decay_fact = decay_fact;
    c->res->gain_fact = gain_fact;
    set_privateprops_modalobjb(c->res, x->sr);
    tap_engine_records_changed(x->engine);
    Tap::update_contact(c);
}

/* Puts the striker on the contact surface with velocity v and no pending
   force; a negative v moves it into the resonator. */
template <class Tap>
void tap_strike(typename Tap::object *x, t_floatarg v)
{
    typename Tap::interactor *c = x->ctx;
    const float y = displ_modalobjb(c->res, 0);
    c->striker->v = v;
    c->striker->f = 0.0f;
    c->striker->x = c->offset + y;
}

/* Frequencies and decay times reach the coefficients, and so the engine's
   working copy, only through "base". */
template <class Tap>
void tap_mode_freqs(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_freqs(x->ctx->res, argc, argv);
}

template <class Tap>
void tap_mode_ts(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_ts(x->ctx->res, argc, argv);
}

template <class Tap>
void tap_mode_contribs(typename Tap::object *x, t_symbol *, int argc, t_atom *argv)
{
    set_mode_contribs(x->ctx->res, argc, argv);
    tap_engine_records_changed(x->engine);
}

template <class Tap>
void tap_actmodes(typename Tap::object *x, t_floatarg n)
{
    set_actmodes(x->ctx->res, n);
    tap_engine_records_changed(x->engine);
}

template <class Tap>
void *tap_new(t_symbol *, int argc, t_atom *argv)
{
    typedef typename Tap::object object;
    typedef typename Tap::interactor interactor;
    object *x = (object *)pd_new(Tap::cls());
    if (!x)
        return nullptr;
    interactor *c = x->ctx = &x->interactor;
    x->sr = 44100.0f;

    c->striker = new_inertial_object_b();
    if (!c->striker) {
        post("Failed to create new inertial object.");
        return tap_abandon<Tap>(x);
    }

    const int n_at = Tap::n_props;
    const int N = tap_read_count<Tap>(argc, argv, n_at, "n_modes");
    const int P = tap_read_count<Tap>(argc, argv, n_at + 1, "n_picks");
    if (N > TAP_MAX_MODES || P > TAP_MAX_PICKS) {
        post("%s: n_modes = %d, n_picks = %d is more than the %d modes and %d "
             "pick-ups one object can take; not created.",
             Tap::name, N, P, TAP_MAX_MODES, TAP_MAX_PICKS);
        return tap_abandon<Tap>(x);
    }
    post("%s: n_modes = %d, n_picks = %d.", Tap::name, N, P);

    c->res = new_modal_object_b(N, P);
    if (!c->res) {
        post("Failed to create new modal_object.");
        return tap_abandon<Tap>(x);
    }
    modal_object_b *res = c->res;

    const int kinds_at = n_at + 2;
    const int base_at = kinds_at + P;
    const int freqs_at = base_at + 3;
    const int ts_at = freqs_at + N;
    const int lists_at = ts_at + N;
    const tap_args freqs(argc, argv, freqs_at), ts(argc, argv, ts_at);
    set_mode_freqs(res, freqs.argc, freqs.argv);
    set_mode_ts(res, ts.argc, ts.argv);
    for (int j = 0; j < P; j++) {
        const tap_args list(argc, argv, lists_at + j * (N + 1));
        set_mode_contribs(res, list.argc, list.argv);
    }
    for (int i = 0; i < N; i++)
        res->states[i].x = res->states[i].v = res->states[i].f = 0.0f;

    t_object *o = &x->x_obj;
    inlet_new(o, &o->ob_pd, &s_signal, &s_signal);
    inlet_new(o, &o->ob_pd, &s_signal, &s_signal);
    inlet_new(o, &o->ob_pd, &s_float, gensym("strike"));
    inlet_new(o, &o->ob_pd, &s_list, gensym("interact_and_striker_props"));
    inlet_new(o, &o->ob_pd, &s_list, gensym("base"));
    inlet_new(o, &o->ob_pd, &s_list, gensym("mode_freqs"));
    inlet_new(o, &o->ob_pd, &s_list, gensym("mode_ts"));
    inlet_new(o, &o->ob_pd, &s_list, gensym("mode_interact_contribs"));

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
    for (int i = 0; i < P; i++)
        outlet_new(o, &s_signal);

    Tap::props(x, atom_getfloatarg(0, argc, argv), atom_getfloatarg(1, argc, argv),
               atom_getfloatarg(2, argc, argv),
               Tap::n_props > 3 ? atom_getfloatarg(3, argc, argv) : 0.0f);

    for (int i = 0; i < P; i++) {
        if (atom_getfloatarg(kinds_at + i, argc, argv) == 0.0f) {
            c->pick_fns[i] = displ_modalobjb;
            post("Pickup %d reads displacement information.", i);
        } else {
            c->pick_fns[i] = velo_modalobjb;
            post("Pickup %d reads velocity information.", i);
        }
    }

    tap_base<Tap>(x, atom_getfloatarg(base_at, argc, argv),
                  atom_getfloatarg(base_at + 1, argc, argv),
                  atom_getfloatarg(base_at + 2, argc, argv));

    c->striker->x = c->striker->v = c->striker->f = 0.0f;
    c->offset = 0.0f;
    x->f_in = 0.0f;
    return x;
}

/* One block: the per-sample protocol runs in the engine, with this class's
   contact law. */
template <class Tap>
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
    if (n > 0) {
        object *x = (object *)((char *)c - offsetof(object, interactor));
        const tap_block b = {(const t_sample *)w[1], (const t_sample *)w[2], (const t_sample *)w[3],
                             out_starts, n, c->res, c->striker, c->pick_fns, &c->offset,
                             c, Tap::limit_line};
        tap_engine_run<Tap>(x->engine, &b);
    }
    return w + 8;
}

/* Brings every coefficient to a new host rate, keeping all states. */
template <class Tap>
void tap_set_rate(typename Tap::object *x, float sr)
{
    typename Tap::interactor *c = x->ctx;
    x->sr = sr;
    set_mass_inertialobjb(c->striker, c->striker->mass, sr);
    set_privateprops_modalobjb(c->res, sr);
    tap_engine_records_changed(x->engine);
    Tap::update_contact(c);
}

template <class Tap>
void tap_dsp(typename Tap::object *x, t_signal **sp)
{
    /* Coefficients always follow x->sr, so a differing host rate is exactly
       the case in which they are stale. */
    if (sp[0]->s_sr != x->sr)
        tap_set_rate<Tap>(x, sp[0]->s_sr);
    const int n_picks = x->ctx->res->n_picks;
    for (int i = 0; i < n_picks; i++) {
        post("outlet%d started.", i);
        x->out_vecs[i] = sp[3 + i]->s_vec;
    }
    dsp_add(tap_perform<Tap>, 7, sp[0]->s_vec, sp[1]->s_vec, sp[2]->s_vec, x->out_vecs,
            x->out_starts, x->ctx, (t_int)sp[0]->s_n);
}

template <class Tap>
t_class *tap_setup(t_newmethod new_method, t_method free_method)
{
    typedef typename Tap::object object;
    t_class *c = class_new(gensym(Tap::name), new_method, free_method,
                           sizeof(object), CLASS_DEFAULT, A_GIMME, 0);
    class_domainsignalin(c, (int)offsetof(object, f_in)); /* the main inlet is a signal inlet */
    /* A_CANT: only the host may call "dsp", with its signal array */
    class_addmethod(c, (t_method)tap_dsp<Tap>, gensym("dsp"), A_CANT, 0);
    class_addmethod(c, (t_method)tap_actmodes<Tap>, gensym("actmodes"), A_DEFFLOAT, 0);
    class_addmethod(c, (t_method)tap_strike<Tap>, gensym("strike"), A_DEFFLOAT, 0);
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
