/*
 * Implements in memory the Pd calls that a plug-in links against, and the host functions with
 * which tests drive it. Class setup fills a table of constructors and typed methods; create, send
 * and dsp call the function pointers stored there. dsp_add leaves its routine and arguments in the
 * dsp_chain that host::dsp has made current, and perform() then runs them. Blocks, console lines,
 * symbols and objects sit in one shared state that reset() clears only in part, so registered
 * classes stay usable from one test to the next.
 */
#include "test_host.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

struct _class {
    std::string name;
    t_newmethod new_method;
    t_method free_method;
    size_t size;
    int signal_onset = -1;
    struct method {
        t_symbol *selector;
        t_method fn;
        std::vector<t_atomtype> types;
    };
    std::vector<method> methods;
};

namespace {

struct object_info {
    std::vector<std::string> inlets;
    int outlets = 0;
};

struct state {
    std::vector<std::string> lines;
    // Maps each block to the size asked for, which freebytes compares with the size it is given.
    std::map<void *, size_t> live;
    std::vector<std::string> release_errors;
    size_t allocations = 0;
    // Countdown to the getbytes call that fails; 0 means none is due.
    size_t fail_at = 0;
    struct symbol_entry {
        std::string text;
        t_symbol symbol;
    };
    // Entries are held by pointer, so a t_symbol keeps its address and s_name keeps pointing into
    // its own entry's text.
    std::map<std::string, std::unique_ptr<symbol_entry>> symbols;
    std::vector<std::unique_ptr<_class>> classes;
    std::map<t_object *, object_info> objects;
    host::dsp_chain *chain = nullptr;
};

// Built on first use, so code that runs during static initialisation can already call it.
state &S()
{
    static state s;
    return s;
}

void *raw_alloc(size_t n)
{
    // A request for 0 bytes still takes one, so it gets an address of its own to track; the
    // recorded size stays 0.
    void *p = calloc(1, n ? n : 1);
    S().live[p] = n;
    return p;
}

// Allocations while a perform routine runs. Plain globals: the allocator
// hooks below may run before any constructor.
bool g_in_perform = false;
size_t g_audio_allocations = 0;

} // namespace

// Every allocation of the process is seen: the C allocator is interposed
// here (operator new of the C++ library goes through it), or, under the
// address sanitizer, which owns malloc, its allocation hook counts.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAP_HOST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAP_HOST_ASAN 1
#endif

#ifdef TAP_HOST_ASAN
#include <sanitizer/allocator_interface.h>
namespace {
void count_malloc(const volatile void *, size_t)
{
    if (g_in_perform)
        g_audio_allocations++;
}
void ignore_free(const volatile void *) {}
// The constructor installs the hooks during static initialisation, before any test runs.
struct install_hooks {
    install_hooks() { __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free); }
} hooks;
} // namespace
#else
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n)
{
    if (g_in_perform)
        g_audio_allocations++;
    // Goes straight to glibc's own entry point; calling malloc by name here would re-enter this
    // function.
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size)
{
    if (g_in_perform)
        g_audio_allocations++;
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n)
{
    if (g_in_perform)
        g_audio_allocations++;
    return __libc_realloc(p, n);
}
}
#endif

// Pd's own symbols for "signal", "float" and "list".
t_symbol s_signal = {"signal", nullptr, nullptr};
t_symbol s_float = {"float", nullptr, nullptr};
t_symbol s_list = {"list", nullptr, nullptr};

extern "C" {

// One call during perform can add more than one to the audio count, since the calloc and the map
// node behind raw_alloc may be counted too. Tests should therefore compare that count with zero.
void *getbytes(size_t nbytes)
{
    if (g_in_perform)
        g_audio_allocations++;
    state &s = S();
    s.allocations++;
    // With fail_at = 2 the first call lowers it to 1 and succeeds; the second reaches 0 and
    // returns null. Later calls succeed again, because 0 switches the countdown off.
    if (s.fail_at && --s.fail_at == 0)
        return nullptr;
    return raw_alloc(nbytes);
}

// An unknown pointer, null included, is only recorded and never passed to free. A wrong size is
// recorded too, but the block is still released, so one mistake does not also show up as a leak.
void freebytes(void *x, size_t nbytes)
{
    state &s = S();
    auto it = s.live.find(x);
    if (it == s.live.end()) {
        s.release_errors.push_back("freebytes of an unknown block");
        return;
    }
    if (it->second != nbytes)
        s.release_errors.push_back("freebytes with " + std::to_string(nbytes) +
                                   " bytes of a block of " + std::to_string(it->second));
    s.live.erase(it);
    free(x);
}

void post(const char *fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // what the host's console does with the line is not the plug-in's
    const bool in_perform = g_in_perform;
    g_in_perform = false;
    S().lines.push_back(buf);
    g_in_perform = in_perform;
}

// the Pd whose header the unit tests compile against, without multichannel
// signals
void sys_getversion(int *major, int *minor, int *bugfix)
{
    *major = 0;
    *minor = 53;
    *bugfix = 1;
}

// Equal names give the same pointer, which send relies on when it compares selectors by address.
// The three built-in names must yield the globals, since outlet_new compares with &s_signal.
t_symbol *gensym(const char *name)
{
    if (!strcmp(name, "signal"))
        return &s_signal;
    if (!strcmp(name, "float"))
        return &s_float;
    if (!strcmp(name, "list"))
        return &s_list;
    auto &slot = S().symbols[name];
    if (!slot) {
        slot.reset(new state::symbol_entry{name, {}});
        slot->symbol.s_name = slot->text.c_str();
    }
    return &slot->symbol;
}

t_float atom_getfloatarg(int which, int argc, const t_atom *argv)
{
    if (which < 0 || which >= argc)
        return 0;
    return argv[which].a_type == A_FLOAT ? argv[which].a_w.w_float : 0;
}

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod, size_t size,
                   int, t_atomtype, ...)
{
    auto c = std::make_unique<_class>();
    c->name = name->s_name;
    c->new_method = newmethod;
    c->free_method = freemethod;
    c->size = size;
    S().classes.push_back(std::move(c));
    return S().classes.back().get();
}

void class_domainsignalin(t_class *c, int onset)
{
    c->signal_onset = onset;
}

#ifdef __clang__
// Pd's own signature: the first argument type is an enum before the "..."
#pragma clang diagnostic ignored "-Wvarargs"
#endif
void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1, ...)
{
    _class::method m{sel, fn, {}};
    va_list ap;
    va_start(ap, arg1);
    // Enum arguments arrive through the ellipsis as int. A first type of A_NULL leaves the list
    // empty, meaning a method without arguments.
    for (t_atomtype t = arg1; t != A_NULL; t = (t_atomtype)va_arg(ap, int))
        m.types.push_back(t);
    va_end(ap);
    c->methods.push_back(m);
}

t_pd *pd_new(t_class *c)
{
    // Taken from raw_alloc, so fail_allocation cannot hit the object itself and allocation_count
    // leaves it out. The class pointer must be the first word: destroy, send and dsp read it from
    // there.
    t_pd *x = (t_pd *)raw_alloc(c->size);
    *x = c;
    S().objects[(t_object *)x];
    return x;
}

void pd_free(t_pd *x)
{
    t_class *c = *x;
    // The free method runs first, while the object's memory and its entry are still there.
    if (c->free_method)
        ((void (*)(t_pd *))c->free_method)(x);
    S().objects.erase((t_object *)x);
    freebytes(x, c->size);
}

t_inlet *inlet_new(t_object *owner, t_pd *, t_symbol *s1, t_symbol *s2)
{
    auto &info = S().objects[owner];
    info.inlets.push_back(std::string(s1->s_name) + ">" + (s2 ? s2->s_name : ""));
    // The handle is just the inlet's running number, 1 for the first, and must not be
    // dereferenced.
    return (t_inlet *)(uintptr_t)info.inlets.size();
}

t_outlet *outlet_new(t_object *owner, t_symbol *s)
{
    if (s != &s_signal)
        S().lines.push_back("test host: outlet_new of a non-signal outlet");
    return (t_outlet *)(uintptr_t)++S().objects[owner].outlets;
}

// Valid only while host::dsp runs, which sets the chain. A second call replaces the first routine.
void dsp_add(t_perfroutine f, int n, ...)
{
    host::dsp_chain *chain = S().chain;
    chain->routine = f;
    // Slot 0 stands where Pd keeps the routine's own address, so arguments start at index 1. For n
    // = 7 the array has 8 entries, and a routine that returns the position after its last argument
    // returns args.data() + 8.
    chain->args.assign(1, 0);
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++)
        chain->args.push_back(va_arg(ap, t_int));
    va_end(ap);
}

} // extern "C"

namespace host {

void reset()
{
    S().lines.clear();
    S().release_errors.clear();
    S().allocations = 0;
    // Also cancels a failure that was requested but has not happened yet.
    S().fail_at = 0;
    g_audio_allocations = 0;
}

std::vector<std::string> take_lines()
{
    std::vector<std::string> out;
    out.swap(S().lines);
    return out;
}

const std::vector<std::string> &lines()
{
    return S().lines;
}

size_t live_blocks()
{
    return S().live.size();
}

size_t allocation_count()
{
    return S().allocations;
}

std::vector<std::string> release_errors()
{
    return S().release_errors;
}

void fail_allocation(size_t n)
{
    S().fail_at = n;
}

t_class *find_class(const char *name)
{
    for (auto &c : S().classes)
        if (c->name == name)
            return c.get();
    return nullptr;
}

t_pd *create(t_class *c, const std::vector<t_atom> &args)
{
    typedef void *(*gimme_new)(t_symbol *, int, t_atom *);
    // The constructor takes a mutable atom pointer, so it gets a copy and the caller's arguments
    // stay as they were. Its result is passed on unchanged, null included.
    std::vector<t_atom> copy = args;
    return (t_pd *)((gimme_new)c->new_method)(gensym(c->name.c_str()), (int)copy.size(),
                                              copy.data());
}

void destroy(t_pd *x)
{
    pd_free(x);
}

int inlet_count(t_pd *x)
{
    return (int)S().objects[(t_object *)x].inlets.size();
}

int outlet_count(t_pd *x)
{
    return S().objects[(t_object *)x].outlets;
}

std::vector<std::string> inlet_selectors(t_pd *x)
{
    return S().objects[(t_object *)x].inlets;
}

bool send(t_pd *x, const char *selector, const std::vector<t_atom> &args)
{
    t_class *c = *x;
    t_symbol *sel = gensym(selector);
    for (auto &m : c->methods) {
        if (m.selector != sel)
            continue;
        std::vector<t_atom> copy = args;
        if (m.types.size() == 1 && m.types[0] == A_GIMME) {
            ((void (*)(t_pd *, t_symbol *, int, t_atom *))m.fn)(x, sel, (int)copy.size(),
                                                               copy.data());
            return true;
        }
        // Missing arguments stay 0 and surplus ones are ignored: {5} sent to a method with three
        // floats calls it with 5, 0, 0. A method may declare at most four.
        t_floatarg f[4] = {0, 0, 0, 0};
        size_t nf = 0;
        for (auto t : m.types) {
            if (t != A_DEFFLOAT && t != A_FLOAT)
                return false; // A_CANT and anything else a user cannot send
            if (nf < copy.size()) {
                if (copy[nf].a_type != A_FLOAT)
                    return false;
                f[nf] = copy[nf].a_w.w_float;
            }
            nf++;
        }
        // The cast must have exactly as many float parameters as the method declared, as the
        // stored pointer has lost its real signature.
        switch (nf) {
        case 0: ((void (*)(t_pd *))m.fn)(x); break;
        case 1: ((void (*)(t_pd *, t_floatarg))m.fn)(x, f[0]); break;
        case 2: ((void (*)(t_pd *, t_floatarg, t_floatarg))m.fn)(x, f[0], f[1]); break;
        case 3:
            ((void (*)(t_pd *, t_floatarg, t_floatarg, t_floatarg))m.fn)(x, f[0], f[1], f[2]);
            break;
        default:
            ((void (*)(t_pd *, t_floatarg, t_floatarg, t_floatarg, t_floatarg))m.fn)(
                x, f[0], f[1], f[2], f[3]);
        }
        return true;
    }
    return false;
}

t_int *dsp_chain::perform()
{
    // The flag covers the routine alone, so what a test allocates between blocks is not counted.
    g_in_perform = true;
    t_int *end = routine(args.data());
    g_in_perform = false;
    return end;
}

size_t audio_allocations()
{
    return g_audio_allocations;
}

void dsp(t_pd *x, dsp_chain &chain, const std::vector<t_sample *> &vectors, int n, float sr)
{
    t_class *c = *x;
    // Sized in full before any address is taken; growing the vector later would leave the pointers
    // dangling.
    chain.signals.assign(vectors.size(), t_signal{});
    chain.pointers.clear();
    for (size_t i = 0; i < vectors.size(); i++) {
        chain.signals[i].s_n = n;
        chain.signals[i].s_vec = vectors[i];
        chain.signals[i].s_sr = sr;
        chain.pointers.push_back(&chain.signals[i]);
    }
    S().chain = &chain;
    // Calls the method directly, because send refuses one declared A_CANT. If the handler adds
    // nothing, the chain keeps its earlier routine and arguments.
    for (auto &m : c->methods)
        if (!strcmp(m.selector->s_name, "dsp"))
            ((void (*)(t_pd *, t_signal **))m.fn)(x, chain.pointers.data());
    S().chain = nullptr;
}

std::vector<t_atom> floats(const std::vector<float> &values)
{
    std::vector<t_atom> out(values.size());
    for (size_t i = 0; i < values.size(); i++) {
        out[i].a_type = A_FLOAT;
        out[i].a_w.w_float = values[i];
    }
    return out;
}

t_atom symbol(const char *s)
{
    t_atom a;
    a.a_type = A_SYMBOL;
    a.a_w.w_symbol = gensym(s);
    return a;
}

} // namespace host
