/* Pd glue of [tapfit]: the modes of a recorded strike in a Pd array, fitted
   on a worker thread, sent out as the messages and the creation arguments
   of a body for hardtap_res~ or springtap_res~. */
#include "analysis/modal_fit.h"
#include "resonator/export.h"
#include "tapfit/fitted_body.h"
#include "tapfit/worker_thread.h"

#include <m_pd.h>

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// Logical time between two looks at the worker: the progress outlet moves
// at this pace, and a finished analysis waits at most this long.
constexpr double kPollMs = 25;
constexpr int kDefaultModes = 32;
constexpr int kMaxModes = 1024;

// One analysis, shared by the object and its worker thread: each holds a
// reference, and whichever lets go last frees it. The worker touches only
// this record (never Pd), so the object may be freed or start another
// analysis while it runs.
struct fit_job {
    int refs = 2;
    volatile int cancel = 0;
    int finished = 0;         // set by the worker when the results are in
    int progress_ppm = 0;     // part done, in millionths
    float *samples = nullptr; // the array as it was at the bang
    size_t n = 0;
    int asked = 0;
    modal_fit::settings settings;
    modal_fit::mode *modes = nullptr;
    modal_fit::report info;
    modal_fit::status status = modal_fit::fit_ok;
    tapfit::body_kind kind = tapfit::body_hardtap; // the body the weights are folded for
    double *weights = nullptr;                      // pick-up 0's, one per mode found
    tapfit::fold_report fold;
};

void job_release(fit_job *job)
{
    if (__atomic_sub_fetch(&job->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        std::free(job->samples);
        std::free(job->modes);
        std::free(job->weights);
        job->~fit_job();
        std::free(job);
    }
}

void job_progress(void *user, double done)
{
    auto *job = static_cast<fit_job *>(user);
    const double clipped = done < 0 ? 0 : done > 1 ? 1 : done;
    __atomic_store_n(&job->progress_ppm, (int)(clipped * 1e6), __ATOMIC_RELAXED);
}

void job_run(void *p)
{
    auto *job = static_cast<fit_job *>(p);
    job->status = modal_fit::fit(job->samples, job->n, job->settings, job->modes, &job->info);
    // the body's own contact folded out of the weights, here, off Pd's threads
    if (job->status == modal_fit::fit_ok && job->info.found > 0)
        job->fold = tapfit::body_weights(job->kind, job->modes, job->info.found,
                                         job->settings.sample_rate, job->weights);
    __atomic_store_n(&job->finished, 1, __ATOMIC_RELEASE);
    job_release(job);
}

}  // namespace

static t_class *tapfit_class;

struct t_tapfit {
    t_object x_obj;
    t_symbol *array;          // the recording
    int modes;                // how many modes are asked for
    tapfit::body_kind kind;   // the object the creation arguments are for
    t_float rate;             // Hz of the recording; 0: Pd's rate
    fit_job *job;             // the analysis running, or null
    t_symbol *job_array;      // the array it analyses, for the console
    int last_ppm;             // progress last sent
    t_clock *poll;
    t_outlet *out_messages;   // mode messages for an existing body
    t_outlet *out_create;     // creation arguments for a new one
    t_outlet *out_progress;   // 0 .. 1
    t_outlet *out_found;      // modes found, after the rest
};

static void tapfit_drop(t_tapfit *x)
{
    if (!x->job)
        return;
    __atomic_store_n(&x->job->cancel, 1, __ATOMIC_RELAXED);
    job_release(x->job);
    x->job = nullptr;
    clock_unset(x->poll);
}

static void tapfit_set(t_tapfit *x, t_symbol *s)
{
    x->array = s;
}

static void tapfit_modes(t_tapfit *x, t_floatarg f)
{
    if (!(f >= 1 && f <= kMaxModes)) {
        post("tapfit: modes = %g is not a count from 1 to %d; keeps %d.", f, kMaxModes, x->modes);
        return;
    }
    x->modes = (int)f;
}

static void tapfit_object(t_tapfit *x, t_symbol *s)
{
    if (!tapfit::parse_body_kind(s->s_name, &x->kind))
        post("tapfit: object %s is neither hardtap nor springtap; keeps %s.", s->s_name,
             tapfit::body_class(x->kind));
}

static void tapfit_rate(t_tapfit *x, t_floatarg f)
{
    if (!(f >= 0 && std::isfinite(f))) {
        post("tapfit: rate = %g is not a sample rate; keeps %g.", f, x->rate);
        return;
    }
    x->rate = f;
}

static void tapfit_cancel(t_tapfit *x)
{
    if (!x->job)
        return;
    post("tapfit: analysis of %s cancelled.", x->job_array->s_name);
    tapfit_drop(x);
}

static void tapfit_send(t_outlet *o, const char *selector, int count, const double *values,
                        double prefix, bool with_prefix)
{
    const int n = count + (with_prefix ? 1 : 0);
    auto *atoms = static_cast<t_atom *>(getbytes(n * sizeof(t_atom)));
    if (!atoms)
        return;
    // SETFLOAT names its atom twice: no side effects in its argument
    t_atom *a = atoms;
    if (with_prefix)
        SETFLOAT(a, (t_float)prefix), a++;
    for (int k = 0; k < count; k++, a++)
        SETFLOAT(a, (t_float)values[k]);
    outlet_anything(o, gensym(selector), n, atoms);
    freebytes(atoms, n * sizeof(t_atom));
}

// The messages that re-tune a body of `asked` modes (or more): modes the
// recording did not give are padded with the strongest one's values and a
// weight of 0, then left out by "actmodes".
static void tapfit_send_messages(t_tapfit *x, const modal_fit::mode *modes, const double *weights,
                                 int found, int asked)
{
    auto *values = static_cast<double *>(getbytes(asked * sizeof(double)));
    if (!values)
        return;
    for (int i = 0; i < asked; i++)
        values[i] = modes[i < found ? i : 0].freq;
    tapfit_send(x->out_messages, "mode_freqs", asked, values, 0, false);
    for (int i = 0; i < asked; i++)
        values[i] = modes[i < found ? i : 0].decay;
    tapfit_send(x->out_messages, "mode_ts", asked, values, 0, false);
    for (int i = 0; i < asked; i++)
        values[i] = i < found ? weights[i] : 0;
    tapfit_send(x->out_messages, "mode_interact_contribs", asked, values, 0, true);
    const double unit[3] = {1, 1, 1};
    tapfit_send(x->out_messages, "base", 3, unit, 0, false);
    const double active = found;
    tapfit_send(x->out_messages, "actmodes", 1, &active, 0, false);
    freebytes(values, asked * sizeof(double));
}

static void tapfit_send_creation(t_tapfit *x, tapfit::body_kind kind, const modal_fit::mode *modes,
                                 const double *weights, int found, double stiffness)
{
    const int n = tapfit::body_argument_count(kind, found);
    auto *values = static_cast<double *>(getbytes(n * sizeof(double)));
    if (!values)
        return;
    tapfit::body_arguments(kind, modes, weights, found, stiffness, values);
    tapfit_send(x->out_create, tapfit::body_class(kind), n, values, 0, false);
    freebytes(values, n * sizeof(double));
}

static void tapfit_finish(t_tapfit *x)
{
    fit_job *job = x->job;
    const char *name = x->job_array->s_name;
    const int found = job->info.found;
    outlet_float(x->out_progress, 1);
    if (job->status != modal_fit::fit_ok || found <= 0) {
        const modal_fit::status s = job->status == modal_fit::fit_ok ? modal_fit::fit_silent : job->status;
        post("tapfit: %s: %s.", name, modal_fit::describe(s));
        tapfit_drop(x);
        outlet_float(x->out_found, 0);
        return;
    }
    if (job->info.resolvable < job->asked)
        post("tapfit: %s: %d modes asked, the recording resolves %d above its noise; sends the %d "
             "found.", name, job->asked, job->info.resolvable, found);
    else
        post("tapfit: %s: %d modes, the free decay fitted from %g s on.", name, found,
             job->info.decay_start);
    // the job stays ours until the outlets are done: a patch may send
    // "cancel" or "bang" from them
    x->job = nullptr;
    if (!job->fold.folded)
        post("tapfit: %s: the strike on the new body could not be followed; its weights are the "
             "recording's, filtered again by its contact.", name);
    else if (job->fold.capped > 0)
        post("tapfit: %s: the striker cannot ring %d modes at their recorded levels (its contact's "
             "spectrum has a zero near them); their weights are changed by the most allowed, %g dB.",
             name, job->fold.capped, tapfit::kMaxFoldDb);
    tapfit_send_creation(x, job->kind, job->modes, job->weights, found, job->fold.stiffness);
    tapfit_send_messages(x, job->modes, job->weights, found, job->asked);
    job_release(job);
    outlet_float(x->out_found, found);
}

static void tapfit_tick(t_tapfit *x)
{
    if (!x->job)
        return;
    if (__atomic_load_n(&x->job->finished, __ATOMIC_ACQUIRE)) {
        tapfit_finish(x);
        return;
    }
    const int ppm = __atomic_load_n(&x->job->progress_ppm, __ATOMIC_RELAXED);
    clock_delay(x->poll, kPollMs);
    if (ppm != x->last_ppm) {
        x->last_ppm = ppm;
        outlet_float(x->out_progress, ppm * 1e-6);
    }
}

// Copies the array on Pd's thread (a copy, so that the recording may be
// overwritten at once) and starts the worker on it.
static void tapfit_bang(t_tapfit *x)
{
    if (!x->array || x->array == gensym("")) {
        post("tapfit: no array to analyse: give its name (set <array>).");
        return;
    }
    auto *a = (t_garray *)pd_findbyclass(x->array, garray_class);
    int n = 0;
    t_word *words = nullptr;
    if (!a || !garray_getfloatwords(a, &n, &words)) {
        post("tapfit: no array named %s.", x->array->s_name);
        return;
    }
    if (n <= 0) {
        post("tapfit: array %s is empty.", x->array->s_name);
        return;
    }
    for (int i = 0; i < n; i++)
        if (!std::isfinite(words[i].w_float)) {
            post("tapfit: array %s holds a value that is not a finite number (sample %d).",
                 x->array->s_name, i);
            return;
        }
    tapfit_drop(x);
    void *memory = std::malloc(sizeof(fit_job));
    auto *job = memory ? new (memory) fit_job : nullptr;
    if (job) {
        job->samples = static_cast<float *>(std::malloc((size_t)n * sizeof(float)));
        job->modes = static_cast<modal_fit::mode *>(std::malloc((size_t)x->modes * sizeof(modal_fit::mode)));
        job->weights = static_cast<double *>(std::malloc((size_t)x->modes * sizeof(double)));
    }
    if (!job || !job->samples || !job->modes || !job->weights) {
        post("tapfit: no memory for an analysis of %d samples.", n);
        if (job) {
            job->refs = 1;
            job_release(job);
        }
        return;
    }
    for (int i = 0; i < n; i++)
        job->samples[i] = (float)words[i].w_float;
    job->n = (size_t)n;
    job->asked = x->modes;
    job->kind = x->kind;
    job->settings.sample_rate = x->rate > 0 ? x->rate : sys_getsr();
    job->settings.modes = x->modes;
    job->settings.progress = job_progress;
    job->settings.user = job;
    job->settings.cancel = &job->cancel;
    if (!tapfit::start_worker(job_run, job)) {
        post("tapfit: could not start a thread for the analysis.");
        job->refs = 1;
        job_release(job);
        return;
    }
    x->job = job;
    x->job_array = x->array;
    x->last_ppm = 0;
    outlet_float(x->out_progress, 0);
    clock_delay(x->poll, kPollMs);
}

static void tapfit_analyse(t_tapfit *x, t_symbol *s)
{
    if (s && s != gensym(""))
        x->array = s;
    tapfit_bang(x);
}

static void *tapfit_new(t_symbol *, int argc, t_atom *argv)
{
    auto *x = (t_tapfit *)pd_new(tapfit_class);
    x->modes = kDefaultModes;
    x->kind = tapfit::body_hardtap;
    x->array = gensym("");
    for (int i = 0; i < argc; i++) {
        if (argv[i].a_type == A_FLOAT)
            tapfit_modes(x, argv[i].a_w.w_float);
        else if (argv[i].a_type == A_SYMBOL && !tapfit::parse_body_kind(argv[i].a_w.w_symbol->s_name, &x->kind))
            x->array = argv[i].a_w.w_symbol;
    }
    x->poll = clock_new(x, (t_method)tapfit_tick);
    x->out_messages = outlet_new(&x->x_obj, gensym("anything"));
    x->out_create = outlet_new(&x->x_obj, gensym("anything"));
    x->out_progress = outlet_new(&x->x_obj, gensym("float"));
    x->out_found = outlet_new(&x->x_obj, gensym("float"));
    return x;
}

// A running analysis is cancelled and let go: its worker frees it when it
// stops, so freeing the object never waits for it.
static void tapfit_free(t_tapfit *x)
{
    tapfit_drop(x);
    clock_free(x->poll);
}

extern "C" TAP_EXPORT void tapfit_setup(void)
{
    tapfit_class = class_new(gensym("tapfit"), (t_newmethod)tapfit_new, (t_method)tapfit_free,
                             sizeof(t_tapfit), CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addbang(tapfit_class, (t_method)tapfit_bang);
    class_addmethod(tapfit_class, (t_method)tapfit_analyse, gensym("analyse"), A_DEFSYM, A_NULL);
    class_addmethod(tapfit_class, (t_method)tapfit_set, gensym("set"), A_SYMBOL, A_NULL);
    class_addmethod(tapfit_class, (t_method)tapfit_modes, gensym("modes"), A_FLOAT, A_NULL);
    class_addmethod(tapfit_class, (t_method)tapfit_object, gensym("object"), A_SYMBOL, A_NULL);
    class_addmethod(tapfit_class, (t_method)tapfit_rate, gensym("rate"), A_FLOAT, A_NULL);
    class_addmethod(tapfit_class, (t_method)tapfit_cancel, gensym("cancel"), A_NULL);
}
