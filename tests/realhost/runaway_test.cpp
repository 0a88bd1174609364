// A body that must be brought back to rest, in the real Pd: the "rest"
// message in the middle of a contact and while the body rings.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using pd_run::Scene;

const int kBlock = 64;

const char *cls(bool linear)
{
    return linear ? "springtap_res~" : "hardtap_res~";
}

// Two modes (440 Hz for 0.5 s, 660 Hz for 0.3 s), pick-up 0 reading
// displacement with weights 1, 0.8 and pick-up 1 velocity with 1, -0.7.
std::string body(bool linear)
{
    return std::string(cls(linear)) + (linear ? " 300 0.2 0.05" : " 1e5 1.5 0.1 0.05") +
           " 2 2 0 1 1 1 1 440 660 0.5 0.3 0 1 0.8 1 1 -0.7";
}

double peak(const std::vector<float> &x, size_t from, size_t to)
{
    double p = 0;
    for (size_t j = from; j < to && j < x.size(); j++)
        p = std::max(p, (double)std::fabs(x[j]));
    return p;
}

// Struck at kStrike, put to rest at `rest` (in the contact, which lasts
// a few blocks with these contacts, or while the body rings), struck again
// at kAgain beside an object that was never put to rest: silent from the
// rest message's block on, and the second strike sounds as the other
// object's, since "rest" kept every parameter.
struct RestCase {
    const char *name;
    int rest;
};

const int kStrike = 4 * kBlock, kAgain = 48 * kBlock, kSamples = 64 * kBlock;

class Rest : public ::testing::TestWithParam<std::tuple<bool, RestCase>> {};

TEST_P(Rest, SilentFromItsBlockAndKeepsTheBody)
{
    const bool linear = std::get<0>(GetParam());
    const RestCase &c = std::get<1>(GetParam());
    Scene s(kSamples);
    const int x = s.add(body(linear));
    const int y = s.add(body(linear));
    s.at(kStrike, "strike -1", x);
    s.at(c.rest, "rest", x);
    s.at(kAgain, "strike -1", x);
    s.at(kAgain, "strike -1", y);
    for (int p = 0; p < 2; p++)
        s.record(x, p);
    for (int p = 0; p < 2; p++)
        s.record(y, p);
    const pd_run::Result r = s.run(std::string("rest_") + (linear ? "spring_" : "hard_") + c.name);
    ASSERT_EQ(r.status, 0);
    for (const auto &l : r.console) {
        EXPECT_EQ(l.find("couldn't create"), std::string::npos) << l;
        EXPECT_EQ(l.find("no method"), std::string::npos) << l;
    }
    for (int p = 0; p < 2; p++) {
        const std::vector<float> out = pd_run::channel(r, "out.wav", p);
        const std::vector<float> ref = pd_run::channel(r, "out.wav", 2 + p);
        ASSERT_EQ(out.size(), (size_t)kSamples);
        const double struck = peak(out, kStrike, c.rest);
        ASSERT_GT(struck, 1e-8) << "outlet " << p;
        // what is left is the modes' dither, about 1e-9 of the strike at
        // the most, how much depending on the C library's rand() sequence
        // (with msvcrt's 1.2e-9 at a pick-up where glibc's stays below
        // 1e-9): the bound is 1e-8, 160 dB down
        EXPECT_LT(peak(out, c.rest, kAgain), 1e-8 * struck) << "outlet " << p;
        const double ref_peak = peak(ref, kAgain, kSamples);
        ASSERT_GT(ref_peak, 1e-8) << "outlet " << p;
        double diff = 0;
        for (int j = kAgain; j < kSamples; j++)
            diff = std::max(diff, (double)std::fabs(out[j] - ref[j]));
        EXPECT_LT(diff, 1e-5 * ref_peak) << "outlet " << p;
    }
}

const RestCase kRestCases[] = {
    {"in_contact", kStrike + kBlock},
    {"ringing", 24 * kBlock},
};

INSTANTIATE_TEST_SUITE_P(
    BothObjects, Rest, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kRestCases)),
    [](const ::testing::TestParamInfo<std::tuple<bool, RestCase>> &info) {
        return std::string(std::get<0>(info.param) ? "spring_" : "hard_") + std::get<1>(info.param).name;
    });

// Runaway cases, each after a normal strike, beside an object struck alike
// that meets nothing bad. A state that is NaN, infinite or of magnitude
// 2^64 or more, and a block with a NaN or infinite input sample, start a
// reset: those cases (caught) are back to silence, or at most a normal
// strike's level, within a second, with one console line. Every case,
// caught or not (a finite push that holds the striker deep in the body, a
// gain that makes the contact unstable, a feedback loop), is silent from
// the block of a "rest" message on.
struct Runaway {
    std::string name;
    bool linear;
    enum Kind { kSample, kGain, kFeedback } kind;
    int inlet = 0;         // kSample
    std::string value;     // kSample
    bool caught = false;   // one line, and quiet within a second
    bool regrows = false;  // unstable at rest: grows again from the dither after "rest"
};

void PrintTo(const Runaway &w, std::ostream *os)
{
    *os << w.name;
}

const int kSr = 44100;
// the strike, the bad event 100 ms later, the rest message 1.25 s after it
const int kHit = 4 * kBlock, kBad = 69 * kBlock, kRestAt = kBad + 862 * kBlock;
const int kRunSamples = kRestAt + 8 * kBlock;

class RunawayCase : public ::testing::TestWithParam<Runaway> {};

TEST_P(RunawayCase, CaughtOrPutToRest)
{
    const Runaway &c = GetParam();
    Scene s(kRunSamples);
    const int x = s.add(body(c.linear));
    const int y = s.add(body(c.linear));
    s.at(kHit, "strike -1", x);
    s.at(kHit, "strike -1", y);
    switch (c.kind) {
    case Runaway::kSample:
        s.one_sample_at(kBad, c.value, x, c.inlet);
        break;
    case Runaway::kGain:
        // a stiff contact, and a gain far from 1: k x gain x (sum of the
        // squared weights at pick-up 0) is 1e5 times 4 sr^2
        s.at(kBad, std::string("interact_and_striker_props ") + (c.linear ? "6e8 0.1 1" : "1e12 1.5 1 0.1") +
                       " \\, base 1 1 1000 \\, strike -1", x);
        break;
    case Runaway::kFeedback: {
        // pick-up 1 back into the force inlet, a block later, for 0.5 s
        const int gain = s.add("*~ 0");
        const int out = s.add("s~ runaway_fb");
        const int in = s.add("r~ runaway_fb");
        s.connect(x, 1, gain, 0);
        s.connect(gain, 0, out, 0);
        s.connect(in, 0, x, 1);
        s.at(kBad, "1000", gain, 1);
        s.at(kBad + 345 * kBlock, "0", gain, 1);
        break;
    }
    }
    s.at(kRestAt, "rest", x);
    for (int p = 0; p < 2; p++)
        s.record_marked(x, p);
    for (int p = 0; p < 2; p++)
        s.record_marked(y, p);
    const pd_run::Result r = s.run("runaway_" + c.name);
    ASSERT_EQ(r.status, 0);
    const std::string reset_line =
        std::string(cls(c.linear)) + ": state became NaN or infinite; striker and modes reset to rest.";
    int resets = 0;
    for (const auto &l : r.console) {
        EXPECT_EQ(l.find("couldn't create"), std::string::npos) << l;
        EXPECT_EQ(l.find("no method"), std::string::npos) << l;
        resets += l == reset_line;
    }
    if (c.caught) {
        EXPECT_EQ(resets, 1);
    }
    // a second after the bad event, to the rest message
    const int second = kBad + (kSr + kBlock - 1) / kBlock * kBlock;
    for (int p = 0; p < 2; p++) {
        const std::vector<float> out = pd_run::channel(r, "out.wav", p);
        const std::vector<float> ref = pd_run::channel(r, "out.wav", 2 + p);
        ASSERT_EQ(out.size(), (size_t)kRunSamples);
        const double normal = peak(ref, kHit, kBad);
        ASSERT_GT(normal, 1e-8) << "outlet " << p;
        if (c.caught) {
            EXPECT_LE(peak(out, second, kRestAt), peak(ref, second, kRestAt)) << "outlet " << p;
        }
        // 120 dB below a normal strike: the modes' dither (and an unstable
        // body's first growth from it) is all that is left
        EXPECT_LT(peak(out, kRestAt, kRestAt + kBlock), 1e-6 * normal) << "outlet " << p;
        if (!c.regrows) {
            EXPECT_LT(peak(out, kRestAt, kRunSamples), 1e-6 * normal) << "outlet " << p;
        }
    }
}

std::vector<Runaway> runaways()
{
    struct Sample {
        int inlet;
        const char *name, *value;
        bool caught;
    };
    const Sample samples[] = {
        {0, "acc_nan", "nan", true}, {0, "acc_inf", "inf", true}, {0, "acc_minus_inf", "-inf", true},
        // the striker held at a position limit: above the body, or deep
        // inside it, which rings enormously, finite, as asked
        {0, "acc_1e30", "1e30", false}, {0, "acc_minus_1e30", "-1e30", false},
        {1, "force_nan", "nan", true}, {1, "force_inf", "inf", true}, {1, "force_minus_inf", "-inf", true},
        // the modes' pending forces past 2^64
        {1, "force_1e30", "1e30", true}, {1, "force_minus_1e30", "-1e30", true},
        {2, "offset_nan", "nan", true}, {2, "offset_inf", "inf", true}, {2, "offset_minus_inf", "-inf", true},
        // a contact force past 2^64; the surface sunk out of reach for a sample
        {2, "offset_1e30", "1e30", true}, {2, "offset_minus_1e30", "-1e30", false},
    };
    std::vector<Runaway> out;
    for (bool linear : {true, false}) {
        const std::string prefix = linear ? "spring_" : "hard_";
        for (const Sample &g : samples) {
            Runaway w{prefix + g.name, linear, Runaway::kSample};
            w.inlet = g.inlet;
            w.value = g.value;
            w.caught = g.caught;
            out.push_back(w);
        }
        // runs away past 2^64 and is reset, but the linear contact stays
        // unstable with the striker resting on the body
        Runaway gain{prefix + "unstable_gain", linear, Runaway::kGain};
        gain.regrows = linear;
        out.push_back(gain);
        // rings finite after the loop is cut (springtap_res~'s is reset
        // while the loop runs)
        out.push_back(Runaway{prefix + "feedback", linear, Runaway::kFeedback});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, RunawayCase, ::testing::ValuesIn(runaways()),
                         [](const ::testing::TestParamInfo<Runaway> &info) { return info.param.name; });

} // namespace
