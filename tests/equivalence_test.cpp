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
    BodyShape b;
    b.modes = N;
    b.picks = P;
    b.kind = [&](int) { return chance(0.5) ? 0.0f : 1.0f; };
    const float factor_ranges[3][2] = {{0.5f, 2}, {0.2f, 2}, {0.2f, 3}};
    b.factor = [&](int k) { return uniform(factor_ranges[k][0], factor_ranges[k][1]); };
    // some above half the rate: switched off
    b.freq = [&](int) { return chance(0.1) ? uniform(22100, 40000) : uniform(30, 15000); };
    b.decay = [&](int) { return uniform(0.01f, 3); };
    b.weight = [&](int, int) { return uniform(-1.5f, 1.5f); };
    c.args = body_args(c.args, b);
    const int blocks[] = {0, 1, 64, 37, 5};
    c.block = blocks[std::uniform_int_distribution<int>(0, 4)(rng)];
    return c;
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
        EnginePair x(linear, floats(c.args), c.block);
        ASSERT_NE(x.fast.pd, nullptr);
        const int N = x.fast.res()->n_modes;
        if (chance(0.3))
            x.send("actmodes", {(float)std::uniform_int_distribution<int>(0, N)(rng)});
        float rate = 44100.0f;
        const InputFn inputs = [&](long) {
            Inputs in;
            const auto value = [&](float lo, float hi) { return chance(0.7) ? 0.0f : uniform(lo, hi); };
            in.striker_acceleration = value(-50, 50);
            in.external_force = value(-1, 1);
            in.surface_offset = value(-1e-4f, 1e-4f);
            return in;
        };
        for (int block = 0; block < 12; block++) {
            // messages between blocks, sent to both
            const int what = std::uniform_int_distribution<int>(0, 11)(rng);
            if (what < 4)
                x.send("strike", {-uniform(0.01f, 20)});
            else if (what == 4)
                x.send("strike", {uniform(0, 2)});
            else if (what == 5)
                x.send("base", {uniform(0.5f, 2), uniform(0.2f, 2), uniform(0, 3)});
            else if (what == 6)
                x.send("mode_interact_contribs", {0, uniform(-1, 1), uniform(-1, 1)});
            else if (what == 7)
                x.send("actmodes", {(float)std::uniform_int_distribution<int>(0, N)(rng)});
            else if (what == 8) {
                std::vector<float> freqs, ts;
                for (int i = 0; i < N; i++) {
                    freqs.push_back(chance(0.1) ? uniform(22100, 40000) : uniform(30, 15000));
                    ts.push_back(uniform(0.01f, 3));
                }
                x.send("mode_freqs", freqs);
                x.send("mode_ts", ts);
                x.send("base", {uniform(0.5f, 2), uniform(0.2f, 2), uniform(0, 3)});
            } else if (what == 9) { // a new host rate recomputes every coefficient
                rate = rate == 44100.0f ? 48000.0f : 44100.0f;
                x.dsp(rate);
            }
            ASSERT_TRUE(x.run(inputs, "config " + std::to_string(config) + " N " +
                                          std::to_string(N) + " n " + std::to_string(c.block)));
            contact_blocks += !linear && x.fast.as<t_hardtap_res_tilde>()->ctx->impactor.force != 0.0f;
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
// they live: tap_engine_in_bound notices a state gone NaN, and
// tap_engine_clear zeroes the records and the working copy alike, so that
// the next blocks are those of the literal protocol from a zeroed body.
class EngineStates : public host::Fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineStates, FiniteAndClearSeeTheWorkingCopy)
{
    const bool linear = GetParam();
    EnginePair x(linear, linear ? springtap_example() : hardtap_example(), 64);
    // the whole perform routine, with the object's check after each block
    x.fast.chain.routine = linear ? tap_perform<linear_tap> : tap_perform<nonlinear_tap>;
    tap_engine *engine = x.engine();
    x.send("strike", {-1});
    ASSERT_TRUE(x.run_blocks(4, no_inputs, "before"));
    EXPECT_TRUE(tap_engine_in_bound(engine));

    // a NaN force at the contact point reaches every mode
    x.fast.in(1)[10] = x.ref.in(1)[10] = std::numeric_limits<float>::quiet_NaN();
    host::take_lines();
    srand(9);
    x.fast.block();
    srand(9);
    x.ref.block();
    // the object's check after the block found it (tap_engine_in_bound) and
    // put the modes to rest (tap_engine_clear)
    const std::vector<std::string> lines = host::take_lines();
    const std::string reset = std::string(linear ? "springtap_res~" : "hardtap_res~") +
                              ": state became NaN or infinite; striker and modes reset to rest.";
    EXPECT_NE(std::find(lines.begin(), lines.end(), reset), lines.end());
    EXPECT_TRUE(tap_engine_in_bound(engine));
    for (int i = 0; i < x.fast.res()->n_modes; i++) {
        const mode_state &s = x.fast.res()->states[i];
        EXPECT_TRUE(same_bits(s.x, 0.0f) && same_bits(s.v, 0.0f) && same_bits(s.f, 0.0f));
        x.ref.res()->states[i] = s;
    }
    // the striker and the carried contact force went NaN too: both start
    // again from a strike, and from here the two agree again
    if (!linear)
        x.fast.as<t_hardtap_res_tilde>()->ctx->impactor.force =
            x.ref.as<t_hardtap_res_tilde>()->ctx->impactor.force = 0.0f;
    x.send("strike", {-1});
    ASSERT_TRUE(x.run_blocks(4, no_inputs, "after clear"));
    EXPECT_TRUE(tap_engine_in_bound(engine));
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
        EnginePair x(linear, args, 64);
        Object unchanged(linear ? springtap() : hardtap(), args);
        unchanged.dsp(64);
        x.send("strike", {-1});
        host::send(unchanged.pd, "strike", floats({-1}));
        bool differs = false;
        for (int b = 0; b < 5; b++) {
            if (b == 2) {
                for (auto &m : c.msgs)
                    x.send(m.first, m.second);
                if (c.rate > 0)
                    x.dsp(c.rate);
            }
            ASSERT_TRUE(x.run(no_inputs, c.what));
            srand(x.seed);
            unchanged.block();
            for (int p = 0; p < x.fast.picks; p++)
                for (int j = 0; j < 64; j++)
                    differs = differs || !same_bits(x.fast.out(p)[j], unchanged.out(p)[j]);
        }
        EXPECT_TRUE(differs) << c.what << " changed nothing that is heard";
    }
    host::take_lines();
}

// A block keeps its completed mode states in the working copy; the
// records receive them only when something reads or changes them. After
// many blocks with no write-back, every handler that reads the states
// ("strike" puts the striker at the surface's displacement) or changes what
// is packed (packed again from the records' states) has to see the latest
// ones, as the literal protocol's records hold them: one that took the
// records as they stood would work from states many blocks old, and "rest"
// has to drop what is kept, or a later write-back would undo it. The pair
// compares the states as the engine would write them back, without
// writing them back itself.
TEST_P(EngineStates, HandlersSeeTheLatestBlocksStates)
{
    const bool linear = GetParam();
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::vector<float>>> msgs;
        float rate; // a new host rate, or 0
    };
    const Case cases[] = {
        {"strike", {{"strike", {-0.5f}}}, 0},
        {"strike at rest speed", {{"strike", {0}}}, 0},
        {"base", {{"base", {1.1f, 0.9f, 1.2f}}}, 0},
        {"contact weights", {{"mode_interact_contribs", {0, 0.5f}}}, 0},
        {"fewer active modes", {{"actmodes", {3}}}, 0},
        {"frequencies, then base", {{"mode_freqs", {500, 900}}, {"base", {1, 1, 1}}}, 0},
        {"host rate", {}, 48000},
        {"rest, then base", {{"rest", {}}, {"base", {1, 1, 1}}}, 0},
        {"rest, then a strike", {{"rest", {}}, {"strike", {-1}}}, 0},
    };
    // a few modes on the serial path; many, whose quiet blocks end in chunks
    // (from 16 modes, whatever this machine measured)
    tap_engine_use_chunk_modes(16);
    for (int N : {5, 80})
        for (int block : {1, 64})
            for (const Case &c : cases) {
                const std::string what = std::string(c.what) + ", N " + std::to_string(N) +
                                         ", block " + std::to_string(block);
                EnginePair x(linear, random_body(linear, N, 2), block);
                x.send("strike", {-1});
                ASSERT_TRUE(x.run_blocks(4096 / block, no_inputs, what + ", before"));
                for (auto &m : c.msgs)
                    x.send(m.first, m.second);
                if (c.rate > 0)
                    x.dsp(c.rate);
                ASSERT_TRUE(x.run_blocks(256 / block, no_inputs, what + ", after"));
                if (N == 80 && block == 64) {
                    EXPECT_GT(x.stats().chunks_kept, 0) << what;
                }
            }
    tap_engine_use_chunk_modes(0);
    host::take_lines();
}

INSTANTIATE_TEST_SUITE_P(BothClasses, EngineStates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "springtap" : "hardtap");
                         });

} // namespace
