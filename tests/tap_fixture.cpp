/*
 * Builds real objects of the two classes in the test host and drives them in pairs, one through
 * the engine and one through the reference routine. Object owns a host object, its signal buffers
 * and its DSP chain, and dsp() has to come before in(), out() or block(), since it sizes the
 * buffers and hands their addresses to the chain. EnginePair sends both objects the same messages,
 * inputs and rand() seed, then compares what they produced and the state they hold. The functions
 * at the end make creation arguments for the tests.
 */
#include "tap_fixture.h"

#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap/tap_reference.h"

#include <random>

namespace tap_test {

namespace {
// Registers both classes whichever one is asked for first; the static flag makes later calls do
// nothing.
void setup_once()
{
    static bool done = false;
    if (!done) {
        springtap_res_tilde_setup();
        hardtap_res_tilde_setup();
        done = true;
    }
}
} // namespace

t_class *springtap()
{
    setup_once();
    return host::find_class("springtap_res~");
}

t_class *hardtap()
{
    setup_once();
    return host::find_class("hardtap_res~");
}

Object::Object(t_class *c, const std::vector<t_atom> &args)
{
    // When creation fails, pd stays null and picks stays 0. The count is read through the records,
    // so it needs a live object.
    pd = host::create(c, args);
    if (pd)
        picks = res()->n_picks;
}

Object::~Object()
{
    if (pd)
        host::destroy(pd);
}

modal_object_b *Object::records()
{
    // The first word of a Pd object is its class pointer, which tells which record type the cast
    // may use.
    if (*pd == springtap())
        return as<t_springtap_res_tilde>()->ctx->res;
    return as<t_hardtap_res_tilde>()->ctx->res;
}

tap_engine *Object::engine()
{
    if (*pd == springtap())
        return as<t_springtap_res_tilde>()->engine;
    return as<t_hardtap_res_tilde>()->engine;
}

modal_object_b *Object::res()
{
    tap_engine_write_back(engine());
    return records();
}

inertial_object_b *Object::striker()
{
    if (*pd == springtap())
        return as<t_springtap_res_tilde>()->ctx->striker;
    return as<t_hardtap_res_tilde>()->ctx->striker;
}

void Object::dsp(int n, float sr)
{
    // Resizing can move the samples, so the addresses are collected afterwards and the chain is
    // set up anew each time. The contents restart at zero.
    buffers.assign(3 + picks, std::vector<t_sample>(n, 0.0f));
    std::vector<t_sample *> vectors;
    for (auto &b : buffers)
        vectors.push_back(b.data());
    host::dsp(pd, chain, vectors, n, sr);
}

void Object::block()
{
    chain.perform();
}

Inputs no_inputs(long)
{
    return {};
}

EnginePair::EnginePair(bool lin, const std::vector<t_atom> &args, int n)
    : linear(lin), block(n), fast(lin ? springtap() : hardtap(), args),
      ref(lin ? springtap() : hardtap(), args)
{
    fast.dsp(n);
    ref.dsp(n);
    // The routines are chosen after both dsp calls, which set up the chains; dsp(float) repeats
    // this order.
    route();
    host::take_lines();
}

void EnginePair::route()
{
    ref.chain.routine = linear ? tap_reference_perform<linear_tap> : tap_reference_perform<nonlinear_tap>;
    fast.chain.routine = linear ? tap_perform<linear_tap, false> : tap_perform<nonlinear_tap, false>;
}

void EnginePair::send(const char *selector, const std::vector<float> &args)
{
    host::send(fast.pd, selector, host::floats(args));
    host::send(ref.pd, selector, host::floats(args));
}

void EnginePair::dsp(float sr)
{
    fast.dsp(block, sr);
    ref.dsp(block, sr);
    route();
}

tap_engine *EnginePair::engine()
{
    return fast.engine();
}

const tap_engine_stats &EnginePair::stats()
{
    return *tap_engine_get_stats(engine());
}

bool EnginePair::run(const InputFn &inputs, const std::string &what)
{
    for (int j = 0; j < block; j++) {
        const Inputs in = inputs(sample + j);
        fast.in(0)[j] = ref.in(0)[j] = in.striker_acceleration;
        fast.in(1)[j] = ref.in(1)[j] = in.external_force;
        fast.in(2)[j] = ref.in(2)[j] = in.surface_offset;
    }
    // Drops lines posted by messages since the last block, so that just this block's output is
    // compared.
    host::take_lines();
    // Unsigned arithmetic wraps, giving a new repeatable seed per block: 1 becomes 1103527590.
    seed = seed * 1103515245u + 12345u;
    srand(seed);
    fast.block();
    // The value drawn after the block shows whether both sides consumed the same number of rand()
    // calls.
    const int fast_next = rand();
    const Lines fast_lines = host::take_lines();
    lines += fast_lines.size();
    srand(seed);
    ref.block();
    const int ref_next = rand();
    const Lines ref_lines = host::take_lines();
    const std::string where = what + ", block from sample " + std::to_string(sample);
    // Advanced before the comparisons, so an early return still leaves the index at the next
    // block.
    sample += block;
    // These two checks do not stop the comparison; the last line folds them into the result.
    EXPECT_EQ(fast_next, ref_next) << where << ": the rand() sequence";
    EXPECT_EQ(fast_lines, ref_lines) << where;
    for (int p = 0; p < fast.picks; p++)
        for (int j = 0; j < block; j++)
            if (!same_bits(fast.out(p)[j], ref.out(p)[j])) {
                ADD_FAILURE() << where << ", pick-up " << p << ", sample " << j << ": "
                              << fast.out(p)[j] << " vs " << ref.out(p)[j];
                return false;
            }
    const modal_object_b *a = fast.records(), *b = ref.records();
    if (a->n_actmodes != b->n_actmodes) {
        ADD_FAILURE() << where << ": n_actmodes";
        return false;
    }
    std::vector<mode_state> states((size_t)a->n_modes);
    tap_engine_read_states(engine(), a, states.data());
    // Covers all n_modes, including those beyond n_actmodes.
    for (int i = 0; i < a->n_modes; i++) {
        const mode_state &s = states[i], &t = b->states[i];
        if (!same_bits(s.x, t.x) || !same_bits(s.v, t.v) || !same_bits(s.f, t.f)) {
            ADD_FAILURE() << where << ": state of mode " << i;
            return false;
        }
    }
    const inertial_object_b *s = fast.striker(), *t = ref.striker();
    if (!same_bits(s->x, t->x) || !same_bits(s->v, t->v) || !same_bits(s->f, t->f)) {
        ADD_FAILURE() << where << ": striker";
        return false;
    }
    // The linear class carries its offset between blocks, the nonlinear one its impactor's force.
    const bool same_contact =
        linear ? same_bits(fast.as<t_springtap_res_tilde>()->ctx->offset,
                           ref.as<t_springtap_res_tilde>()->ctx->offset)
               : same_bits(fast.as<t_hardtap_res_tilde>()->ctx->impactor.force,
                           ref.as<t_hardtap_res_tilde>()->ctx->impactor.force);
    if (!same_contact) {
        ADD_FAILURE() << where << (linear ? ": surface offset" : ": carried contact force");
        return false;
    }
    return fast_next == ref_next && fast_lines == ref_lines;
}

bool EnginePair::run_blocks(int count, const InputFn &inputs, const std::string &what)
{
    for (int i = 0; i < count; i++)
        if (!run(inputs, what))
            return false;
    return true;
}

std::vector<t_atom> random_body(bool linear, int N, int P)
{
    // The lambdas share this generator, so the drawn values depend on the order in which body_args
    // calls them. For N = 64 and P = 2 the seed is 1986.
    std::mt19937 rng(N * 31 + P);
    std::uniform_real_distribution<float> u(0, 1);
    BodyShape b;
    b.modes = N;
    b.picks = P;
    b.freq = [&](int) { return 100 + 14900 * u(rng); };
    b.decay = [&](int) { return 0.5f + 2 * u(rng); };
    b.weight = [&](int, int) { return u(rng) * 2 - 1; };
    return host::floats(body_args(linear ? std::vector<float>{3000, 0.5f, 0.05f}
                                         : std::vector<float>{1e6f, 1.5f, 0.1f, 0.05f},
                                  b));
}

std::vector<t_atom> springtap_example()
{
    return host::floats({300, 0.2f, 0.05f, 2, 1, 0, 1, 1, 1, 440, 660, 0.5f, 0.3f, 0, 1, 0.8f});
}

std::vector<t_atom> hardtap_example()
{
    // Four values lead here against three for springtap, as in random_body; the lists agree from
    // 440 on.
    return host::floats(
        {500, 1.5f, 0.1f, 0.05f, 2, 1, 1, 1, 1, 1, 440, 660, 0.5f, 0.3f, 0, 1, 0.8f});
}

} // namespace tap_test
