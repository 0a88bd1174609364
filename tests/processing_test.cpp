// "dsp" and the perform routine of both classes, through the test host.
#include "tap_fixture.h"

#include <cmath>
#include <cstdlib>

namespace {

using namespace tap_test;
using host::floats;

// Runs for each class, with its example arguments extended to two pick-ups:
// pick-up 0 reads displacement, pick-up 1 velocity.
class Processing : public host::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    // The suite's bool parameter picks the class: true is springtap, false is hardtap. Helpers and
    // class-specific casts branch on this.
    bool linear() const { return GetParam(); }
    t_class *cls() const { return linear() ? springtap() : hardtap(); }
    std::vector<t_atom> args() const
    {
        // The contact values come first and differ in number: three for the linear contact, four
        // for the power-law one, with the striker's mass last in both.
        std::vector<float> props = linear() ? std::vector<float>{300, 0.2f, 0.05f}
                                            : std::vector<float>{1e5f, 1.5f, 0.1f, 0.05f};
        // In order: 2 modes, 2 pick-ups, one kind per pick-up (0 displacement, 1 velocity), three
        // base factors, two frequencies, two decay times, then for each pick-up its index and one
        // weight per mode.
        for (float a : {2.0f, 2.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 440.0f, 660.0f, 0.5f, 0.3f, 0.0f,
                        1.0f, 0.8f, 1.0f, 0.5f, -0.7f})
            props.push_back(a);
        return floats(props);
    }
    const char *limit_line() const
    {
        return linear() ? "springtap~: striker stopped at STRIKE_POS_MAX!"
                        : "hardtap~: striker stopped at STRIKE_POS_MAX!";
    }
};

TEST_P(Processing, EveryDspPostsItsOutletsAndRebinds)
{
    Object x(cls(), args());
    // Drains what creation posted, so that the comparison below sees the lines of dsp alone.
    host::take_lines();
    x.dsp(64);
    EXPECT_EQ(host::take_lines(), (Lines{"outlet0 started.", "outlet1 started."}));
    EXPECT_EQ(x.chain.args.size(), 8u);
    EXPECT_EQ(x.chain.args[7], 64);
    host::send(x.pd, "strike", floats({-1}));
    x.block();
    x.dsp(32); // new buffers, same rate: nothing recomputed
    EXPECT_EQ(host::take_lines(), (Lines{"outlet0 started.", "outlet1 started."}));
    x.block();
    EXPECT_NE(x.out(0)[31], 0.0f);
    // The last sample of the block must match, bit for bit, the pick-up recomputed from the modes'
    // state as the block left it.
    EXPECT_EQ(x.out(0)[31], displ_modalobjb(x.res(), 0));
    EXPECT_EQ(x.out(1)[31], velo_modalobjb(x.res(), 1));
    // a typed "dsp" is refused: only the host may call it
    EXPECT_FALSE(host::send(x.pd, "dsp"));
}

TEST_P(Processing, NewHostRateRecomputesEveryCoefficient)
{
    // a third mode between the two Nyquist frequencies switches on at 48 kHz
    std::vector<t_atom> a = args();
    Object x(cls(), a);
    host::send(x.pd, "strike", floats({-1}));
    x.dsp(64);
    x.block();
    // Copied by value, because the state behind the pointer changes with later blocks.
    const mode_state kept = x.res()->states[0];
    host::take_lines();
    // No block runs between this dsp and the comparisons, so a difference in the state could only
    // come from dsp itself.
    x.dsp(64, 48000);
    EXPECT_EQ(host::take_lines(), (Lines{"outlet0 started.", "outlet1 started."}));
    EXPECT_EQ(x.res()->states[0].x, kept.x); // states are kept

    // the same as an object whose messages were all sent at 48 kHz
    Object y(cls(), a);
    // The rate has to be set before the messages go out, so that they are handled at 48 kHz. A
    // value that dsp left at the old rate in x then differs from y's.
    y.dsp(64, 48000);
    host::send(y.pd, "interact_and_striker_props",
               linear() ? floats({300, 0.2f, 0.05f}) : floats({1e5f, 1.5f, 0.1f, 0.05f}));
    host::send(y.pd, "base", floats({1, 1, 1}));
    EXPECT_EQ(x.striker()->T, y.striker()->T);
    EXPECT_EQ(x.striker()->b_x, y.striker()->b_x);
    EXPECT_EQ(x.striker()->b_v, y.striker()->b_v);
    EXPECT_EQ(x.striker()->resp->data[1][0], y.striker()->resp->data[1][0]);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(x.res()->coeffs[i].a_vx, y.res()->coeffs[i].a_vx);
        EXPECT_EQ(x.res()->coeffs[i].b_v, y.res()->coeffs[i].b_v);
    }
    if (linear()) {
        EXPECT_EQ(x.as<t_springtap_res_tilde>()->ctx->C1, y.as<t_springtap_res_tilde>()->ctx->C1);
        EXPECT_EQ(x.as<t_springtap_res_tilde>()->ctx->C2, y.as<t_springtap_res_tilde>()->ctx->C2);
    } else {
        EXPECT_EQ(x.as<t_hardtap_res_tilde>()->ctx->impactor.dresp_x,
                  y.as<t_hardtap_res_tilde>()->ctx->impactor.dresp_x);
        EXPECT_EQ(x.as<t_hardtap_res_tilde>()->ctx->impactor.dresp_v,
                  y.as<t_hardtap_res_tilde>()->ctx->impactor.dresp_v);
    }
    host::take_lines();

    // a mode above 22050 Hz but below 24000 Hz comes on with its line
    Object z(cls(), a);
    // Mode no.1 moves from 660 Hz to 23000 Hz, which lies between half of 44100 (22050) and half
    // of 48000 (24000).
    host::send(z.pd, "mode_freqs", floats({440, 23000}));
    host::send(z.pd, "base", floats({1, 1, 1}));
    host::take_lines();
    // The run at 44.1 kHz comes first and its lines are dropped, so the switch-on line can only
    // stem from the change to 48 kHz.
    z.dsp(64, 44100);
    host::take_lines();
    z.dsp(64, 48000);
    EXPECT_EQ(host::take_lines(),
              (Lines{"Mode no.1 switched on.", "outlet0 started.", "outlet1 started."}));
}

TEST_P(Processing, ZeroLengthBlockChangesNothing)
{
    Object x(cls(), args());
    x.dsp(0);
    host::send(x.pd, "strike", floats({-1}));
    // Taken after the strike, which itself changes the striker; the empty block must leave these
    // values as they are.
    const inertial_object_b s = *x.striker();
    // Notes the first draw after seed 5, then seeds again. If the block drew even one number, the
    // rand() after it would return the second draw instead.
    srand(5);
    const int next = rand();
    srand(5);
    t_sample **vecs = linear() ? x.as<t_springtap_res_tilde>()->out_vecs
                               : x.as<t_hardtap_res_tilde>()->out_vecs;
    t_sample *const start = vecs[0];
    x.block();
    EXPECT_EQ(rand(), next); // no dither drawn
    EXPECT_EQ(x.striker()->x, s.x);
    EXPECT_EQ(x.striker()->v, s.v);
    EXPECT_EQ(x.res()->states[0].x, 0.0f);
    EXPECT_EQ(vecs[0], start);
    host::take_lines();
}

TEST_P(Processing, InputsAndOutputsMayShareBuffers)
{
    // the same run twice, once with outputs written over inputs 0 and 1
    auto run = [&](bool shared) {
        Object x(cls(), args());
        const int n = 64;
        std::vector<std::vector<t_sample>> in(3, std::vector<t_sample>(n));
        // The inputs change along the block (input 1 is 0.5 at j = 0, 7, ... 63), so an output
        // written before the input of that sample was read would alter the shared run.
        for (int j = 0; j < n; j++) {
            in[0][j] = 0.01f * j;
            in[1][j] = j % 7 == 0 ? 0.5f : 0.0f;
            in[2][j] = 1e-4f * j;
        }
        std::vector<std::vector<t_sample>> own_out(2, std::vector<t_sample>(n));
        // Three inputs, then two outputs. In the shared run v[3] equals v[0] and v[4] equals v[1].
        // The vectors must not be resized while these pointers are bound.
        std::vector<t_sample *> v = {in[0].data(), in[1].data(), in[2].data(),
                                     shared ? in[0].data() : own_out[0].data(),
                                     shared ? in[1].data() : own_out[1].data()};
        host::dsp(x.pd, x.chain, v, n, 44100);
        host::send(x.pd, "strike", floats({-1}));
        std::vector<t_sample> outs;
        // Both runs need the same dither sequence, or the exact comparison at the end would fail.
        srand(11);
        for (int b = 0; b < 3; b++) {
            // Saved before the block, which in the shared run overwrites in[0] and in[1].
            std::vector<std::vector<t_sample>> fresh = in;
            for (int i = 0; i < 3; i++)
                std::copy(fresh[i].begin(), fresh[i].end(), v[i]);
            x.block();
            // The outputs are collected before the inputs are restored: in the shared run v[3] is
            // in[0], and restoring first would replace the result with the input.
            outs.insert(outs.end(), v[3], v[3] + n);
            outs.insert(outs.end(), v[4], v[4] + n);
            // restore the inputs the shared run overwrote
            for (int i = 0; i < 3; i++)
                std::copy(fresh[i].begin(), fresh[i].end(), in[i].begin());
        }
        host::take_lines();
        return outs;
    };
    const std::vector<t_sample> separate = run(false), shared = run(true);
    // Each run gives 3 blocks of 2 outlets of 64 samples, 384 in all. A failing index of 200 is
    // block 1, outlet 1, sample 8 (200 - 128 - 64).
    ASSERT_EQ(separate.size(), shared.size());
    for (size_t i = 0; i < separate.size(); i++)
        ASSERT_EQ(separate[i], shared[i]) << i;
}

TEST_P(Processing, StrikerPositionLimits)
{
    // Start position, expected position once the limits are applied, and whether a console line is
    // expected.
    struct Case {
        float x;
        float after;
        bool line;
    };
    // A position exactly on a limit is allowed. Half a unit beyond either one is clamped, but only
    // the upper limit posts a line.
    const Case cases[] = {
        {100000.0f, 100000.0f, false}, {100000.5f, 100000.0f, true},
        {-10000.0f, -10000.0f, false}, {-10000.5f, -10000.0f, false},
    };
    for (const Case &c : cases) {
        Object x(cls(), args());
        // A block of one sample, so the striker makes a single step and at most one line is due.
        x.dsp(1);
        // an inert contact, so that only the limits move the striker
        host::send(x.pd, "interact_and_striker_props",
                   linear() ? floats({0, 0, 0.05f}) : floats({0, 1.5f, 0, 0.05f}));
        host::take_lines();
        x.striker()->x = c.x;
        x.striker()->v = 3; // stopped only when clamped
        x.striker()->f = 0;
        const float v_free = 3;
        x.block();
        const Lines lines = host::take_lines();
        EXPECT_EQ(lines.size(), c.line ? 1u : 0u) << c.x;
        if (c.line) {
            EXPECT_EQ(lines[0], limit_line());
        }
        const bool clamped = c.after != c.x;
        EXPECT_EQ(x.striker()->v, clamped ? 0.0f : v_free) << c.x;
        // An unclamped striker moves by 3 / 44100, about 6.8e-5. At 100000 neighbouring floats are
        // 0.0078 apart, so the sum rounds back to 100000 and stays within the limit.
        EXPECT_EQ(x.striker()->x, clamped ? c.after : c.x + 3 * (1 / 44100.0f)) << c.x;
    }
}

TEST_P(Processing, ConstantAccelerationWithoutContact)
{
    Object x(cls(), args());
    x.dsp(64);
    host::send(x.pd, "strike", floats({1})); // moving away: no contact
    std::fill(x.in(0).begin(), x.in(0).end(), 2.0f);
    x.block();
    // Measured from the end of the first block, since the force sets in there and its first sample
    // has no predecessor still acting.
    const float v0 = x.striker()->v;
    x.block();
    // each force acts in two samples with b_v = T / 2m: a T per sample
    EXPECT_NEAR(x.striker()->v - v0, 64 * 2.0 / 44100, 1e-5);
    host::take_lines();
}

TEST_P(Processing, ExternalForceAndOffsetReachTheResonator)
{
    Object x(cls(), args());
    x.dsp(64);
    x.striker()->x = -1000; // far away
    x.in(1)[0] = 1.0f;      // a force impulse at the contact point
    std::fill(x.in(2).begin(), x.in(2).end(), 0.125f);
    x.block();
    EXPECT_NE(x.out(0)[10], 0.0f);
    EXPECT_EQ(linear() ? x.as<t_springtap_res_tilde>()->ctx->offset
                       : x.as<t_hardtap_res_tilde>()->ctx->offset,
              0.125f);
    host::take_lines();
}

INSTANTIATE_TEST_SUITE_P(BothClasses, Processing, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             // Names the instances by class, as in
                             // StrikerPositionLimits/springtap, where the default would be a bare
                             // index. GoogleTest accepts only letters, digits and underscores
                             // here.
                             return info.param ? "springtap" : "hardtap";
                         });

} // namespace
