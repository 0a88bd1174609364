// The audio path against the literal protocol, sample by sample and bit
// for bit, over randomised bodies, inputs, strikes and messages.
#include "tap/tap_reference.h"
#include "linear_contact/springtap_res.h"
#include "engine/tap_engine.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap_fixture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <random>

namespace {

using namespace tap_test;
using host::floats;

struct Config {
    bool linear;
    std::vector<float> args;
    int block;
};

Config random_config(std::mt19937 &rng, bool linear)
{
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    Config c;
    c.linear = linear;
    const int N = std::uniform_int_distribution<int>(1, 300)(rng);
    const int P = std::uniform_int_distribution<int>(1, 5)(rng);
    if (linear)
        c.args = {uniform(10, 1e5f), uniform(0.01f, 5), uniform(0.005f, 0.5f)};
    else
        c.args = {uniform(1e3f, 1e8f), chance(0.2) ? 1.0f : uniform(0.8f, 3), uniform(0, 5e5f),
                  uniform(0.005f, 0.5f)};
    c.args.insert(c.args.end(), {(float)N, (float)P});
    for (int p = 0; p < P; p++)
        c.args.push_back(chance(0.5) ? 0.0f : 1.0f);
    c.args.insert(c.args.end(), {uniform(0.5f, 2), uniform(0.2f, 2), uniform(0.2f, 3)});
    for (int i = 0; i < N; i++) // some above half the rate: switched off
        c.args.push_back(chance(0.1) ? uniform(22100, 40000) : uniform(30, 15000));
    for (int i = 0; i < N; i++)
        c.args.push_back(uniform(0.01f, 3));
    for (int p = 0; p < P; p++) {
        c.args.push_back((float)p);
        for (int i = 0; i < N; i++)
            c.args.push_back(uniform(-1.5f, 1.5f));
    }
    const int blocks[] = {0, 1, 64, 37, 5};
    c.block = blocks[std::uniform_int_distribution<int>(0, 4)(rng)];
    return c;
}

// Everything the two objects must agree on after a block.
void expect_same_state(Object &fast, Object &ref, bool linear, const std::string &where)
{
    const modal_object_b *a = fast.res(), *b = ref.res();
    ASSERT_EQ(a->n_actmodes, b->n_actmodes) << where;
    for (int i = 0; i < a->n_modes; i++) {
        ASSERT_TRUE(same_bits(a->states[i].x, b->states[i].x)) << where << " mode " << i;
        ASSERT_TRUE(same_bits(a->states[i].v, b->states[i].v)) << where << " mode " << i;
        ASSERT_TRUE(same_bits(a->states[i].f, b->states[i].f)) << where << " mode " << i;
    }
    const inertial_object_b *s = fast.striker(), *t = ref.striker();
    ASSERT_TRUE(same_bits(s->x, t->x) && same_bits(s->v, t->v) && same_bits(s->f, t->f)) << where;
    if (linear) {
        ASSERT_TRUE(same_bits(fast.as<t_springtap_res_tilde>()->ctx->offset,
                              ref.as<t_springtap_res_tilde>()->ctx->offset));
    } else {
        ASSERT_TRUE(same_bits(fast.as<t_hardtap_res_tilde>()->ctx->impactor.force,
                              ref.as<t_hardtap_res_tilde>()->ctx->impactor.force))
            << where;
    }
}

// (class is linear, baseline build of the blocks instead of AVX2, serial
// path only)
class Equivalence : public host::Fixture,
                    public ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {
protected:
    void TearDown() override
    {
        tap_engine_use_baseline(false);
        tap_engine_use_time_parallel(true);
        host::Fixture::TearDown();
    }
};

TEST_P(Equivalence, AudioPathMatchesTheLiteralProtocol)
{
    const bool linear = std::get<0>(GetParam());
    tap_engine_use_baseline(std::get<1>(GetParam()));
    tap_engine_use_time_parallel(!std::get<2>(GetParam()));
    std::mt19937 rng(linear ? 1234 : 4321);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    int contact_blocks = 0;
    for (int config = 0; config < 60; config++) {
        const Config c = random_config(rng, linear);
        Object fast(linear ? springtap() : hardtap(), floats(c.args));
        Object ref(linear ? springtap() : hardtap(), floats(c.args));
        ASSERT_NE(fast.pd, nullptr);
        if (chance(0.3)) {
            const float n = (float)std::uniform_int_distribution<int>(0, fast.res()->n_modes)(rng);
            host::send(fast.pd, "actmodes", floats({n}));
            host::send(ref.pd, "actmodes", floats({n}));
        }
        fast.dsp(c.block);
        ref.dsp(c.block);
        const t_perfroutine reference =
            linear ? tap_reference_perform<linear_tap> : tap_reference_perform<nonlinear_tap>;
        ref.chain.routine = reference;
        float rate = 44100.0f;
        host::take_lines();
        for (int block = 0; block < 12; block++) {
            const std::string where = "config " + std::to_string(config) + " block " +
                                      std::to_string(block) + " N " +
                                      std::to_string(fast.res()->n_modes) + " n " +
                                      std::to_string(c.block);
            // messages between blocks, sent to both
            const int what = std::uniform_int_distribution<int>(0, 11)(rng);
            std::vector<std::pair<const char *, std::vector<float>>> msgs;
            if (what < 4)
                msgs.push_back({"strike", {-uniform(0.01f, 20)}});
            else if (what == 4)
                msgs.push_back({"strike", {uniform(0, 2)}});
            else if (what == 5)
                msgs.push_back({"base", {uniform(0.5f, 2), uniform(0.2f, 2), uniform(0, 3)}});
            else if (what == 6)
                msgs.push_back({"mode_interact_contribs", {0, uniform(-1, 1), uniform(-1, 1)}});
            else if (what == 7)
                msgs.push_back(
                    {"actmodes", {(float)std::uniform_int_distribution<int>(0, fast.res()->n_modes)(rng)}});
            else if (what == 8) {
                std::vector<float> freqs, ts;
                for (int i = 0; i < fast.res()->n_modes; i++) {
                    freqs.push_back(chance(0.1) ? uniform(22100, 40000) : uniform(30, 15000));
                    ts.push_back(uniform(0.01f, 3));
                }
                msgs.push_back({"mode_freqs", freqs});
                msgs.push_back({"mode_ts", ts});
                msgs.push_back({"base", {uniform(0.5f, 2), uniform(0.2f, 2), uniform(0, 3)}});
            }
            for (auto &m : msgs) {
                host::send(fast.pd, m.first, floats(m.second));
                host::send(ref.pd, m.first, floats(m.second));
            }
            if (what == 9) { // a new host rate recomputes every coefficient
                rate = rate == 44100.0f ? 48000.0f : 44100.0f;
                fast.dsp(c.block, rate);
                ref.dsp(c.block, rate);
                ref.chain.routine = reference;
            }
            // signal inputs, the same for both
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < c.block; j++) {
                    const float value = chance(0.7) ? 0.0f
                                        : i == 0   ? uniform(-50, 50)
                                        : i == 1   ? uniform(-1, 1)
                                                   : uniform(-1e-4f, 1e-4f);
                    fast.in(i)[j] = ref.in(i)[j] = value;
                }
            host::take_lines();
            const unsigned seed = rng();
            srand(seed);
            fast.block();
            const Lines fast_lines = host::take_lines();
            srand(seed);
            ref.block();
            const Lines ref_lines = host::take_lines();
            ASSERT_EQ(fast_lines, ref_lines) << where;
            for (int p = 0; p < fast.picks; p++)
                for (int j = 0; j < c.block; j++)
                    ASSERT_TRUE(same_bits(fast.out(p)[j], ref.out(p)[j]))
                        << where << " pick " << p << " sample " << j << ": " << fast.out(p)[j]
                        << " vs " << ref.out(p)[j];
            expect_same_state(fast, ref, linear, where);
            if (HasFatalFailure())
                return;
            const float force = linear ? 0.0f : fast.as<t_hardtap_res_tilde>()->ctx->impactor.force;
            contact_blocks += force != 0.0f;
        }
    }
    if (!linear) {
        EXPECT_GT(contact_blocks, 10); // blocks that ended in contact
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothClassesBothBuilds, Equivalence,
    ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<bool, bool, bool>> &info) {
        return std::string(std::get<0>(info.param) ? "springtap" : "hardtap") +
               (std::get<1>(info.param) ? "_baseline" : "_best") +
               (std::get<2>(info.param) ? "_serial" : "");
    });

} // namespace

namespace {

// The two calls the object makes after each block see the states where
// they live: tap_engine_finite notices a state gone NaN, and
// tap_engine_clear zeroes the records and the working copy alike, so that
// the next blocks are those of the literal protocol from a zeroed body.
class EngineStates : public host::Fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineStates, FiniteAndClearSeeTheWorkingCopy)
{
    const bool linear = GetParam();
    Object fast(linear ? springtap() : hardtap(),
                linear ? springtap_example() : hardtap_example());
    Object ref(linear ? springtap() : hardtap(), linear ? springtap_example() : hardtap_example());
    fast.dsp(64);
    ref.dsp(64);
    ref.chain.routine = linear ? tap_reference_perform<linear_tap> : tap_reference_perform<nonlinear_tap>;
    tap_engine *engine = linear ? fast.as<t_springtap_res_tilde>()->engine
                                : fast.as<t_hardtap_res_tilde>()->engine;
    auto both = [&](unsigned seed) {
        srand(seed);
        fast.block();
        srand(seed);
        ref.block();
    };
    host::send(fast.pd, "strike", floats({-1}));
    host::send(ref.pd, "strike", floats({-1}));
    for (int b = 0; b < 4; b++)
        both(b);
    EXPECT_TRUE(tap_engine_finite(engine));

    // a NaN force at the contact point reaches every mode
    fast.in(1)[10] = ref.in(1)[10] = std::numeric_limits<float>::quiet_NaN();
    host::take_lines();
    both(9);
    fast.in(1)[10] = ref.in(1)[10] = 0.0f;
    // the object's check after the block found it (tap_engine_finite) and
    // put the modes to rest (tap_engine_clear)
    const std::vector<std::string> lines = host::take_lines();
    const std::string reset = std::string(linear ? "springtap_res~" : "hardtap_res~") +
                              ": state became NaN or infinite; striker and modes reset to rest.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), reset), lines.end());
    EXPECT_TRUE(tap_engine_finite(engine));
    for (int i = 0; i < fast.res()->n_modes; i++) {
        const mode_state &s = fast.res()->states[i];
        EXPECT_TRUE(same_bits(s.x, 0.0f) && same_bits(s.v, 0.0f) && same_bits(s.f, 0.0f));
        ref.res()->states[i] = s;
    }
    // the striker and the carried contact force went NaN too: both start
    // again from a strike
    if (!linear)
        fast.as<t_hardtap_res_tilde>()->ctx->impactor.force =
            ref.as<t_hardtap_res_tilde>()->ctx->impactor.force = 0.0f;
    host::send(fast.pd, "strike", floats({-1}));
    host::send(ref.pd, "strike", floats({-1}));
    for (int b = 0; b < 4; b++) {
        both(20 + b);
        for (int p = 0; p < fast.picks; p++)
            for (int j = 0; j < 64; j++)
                ASSERT_TRUE(same_bits(fast.out(p)[j], ref.out(p)[j])) << "block " << b;
        expect_same_state(fast, ref, linear, "after clear");
    }
    EXPECT_TRUE(tap_engine_finite(engine));
    host::take_lines();
}

// A change by every handler that changes what the working copy holds
// reaches the output at the next block, as the literal protocol has it:
// an object that did not get the change sounds different, so a handler
// that forgot to mark the working copy (tap_records_to_change) would go on
// with the old copy and fail here.
TEST_P(EngineStates, EveryHandlersChangeReachesTheOutput)
{
    const bool linear = GetParam();
    const std::vector<t_atom> args = random_body(linear, 5, 2);
    struct Change {
        const char *what;
        std::vector<std::pair<const char *, std::vector<float>>> msgs;
        float rate; // a new host rate, or 0
    };
    const Change changes[] = {
        {"gain and factors", {{"base", {1.1f, 0.8f, 1.5f}}}, 0},
        {"contact weights", {{"mode_interact_contribs", {0, 0.3f, -0.2f, 0.5f, 0.1f, -0.7f}}}, 0},
        {"pick-up weights", {{"mode_interact_contribs", {1, 0.9f, 0.1f, -0.4f, 0.2f, 0.6f}}}, 0},
        {"active modes", {{"actmodes", {2}}}, 0},
        {"frequencies, then base", {{"mode_freqs", {300, 700, 1500, 2200, 3100}}, {"base", {1, 1, 1}}}, 0},
        {"host rate", {}, 48000},
    };
    for (const Change &c : changes) {
        Object fast(linear ? springtap() : hardtap(), args);
        Object ref(linear ? springtap() : hardtap(), args);
        Object unchanged(linear ? springtap() : hardtap(), args);
        Object *all[] = {&fast, &ref, &unchanged};
        for (Object *o : all) {
            o->dsp(64);
            host::send(o->pd, "strike", floats({-1}));
        }
        const t_perfroutine reference =
            linear ? tap_reference_perform<linear_tap> : tap_reference_perform<nonlinear_tap>;
        ref.chain.routine = reference;
        bool differs = false;
        for (int b = 0; b < 5; b++) {
            if (b == 2) {
                for (Object *o : {&fast, &ref}) {
                    for (auto &m : c.msgs)
                        host::send(o->pd, m.first, floats(m.second));
                    if (c.rate > 0)
                        o->dsp(64, c.rate);
                }
                ref.chain.routine = reference;
            }
            for (Object *o : all) {
                srand(100 + b);
                o->block();
            }
            for (int p = 0; p < fast.picks; p++)
                for (int j = 0; j < 64; j++) {
                    ASSERT_TRUE(same_bits(fast.out(p)[j], ref.out(p)[j]))
                        << c.what << ": block " << b << " pick " << p << " sample " << j;
                    differs = differs || !same_bits(fast.out(p)[j], unchanged.out(p)[j]);
                }
        }
        EXPECT_TRUE(differs) << c.what << " changed nothing that is heard";
    }
    host::take_lines();
}

INSTANTIATE_TEST_SUITE_P(BothClasses, EngineStates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "springtap" : "hardtap");
                         });

} // namespace
