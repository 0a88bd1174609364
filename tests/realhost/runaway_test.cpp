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
        EXPECT_EQ(l.find("rest: "), std::string::npos) << l; // no "no method" or argument error
    }
    for (int p = 0; p < 2; p++) {
        const std::vector<float> out = pd_run::channel(r, "out.wav", p);
        const std::vector<float> ref = pd_run::channel(r, "out.wav", 2 + p);
        ASSERT_EQ(out.size(), (size_t)kSamples);
        const double struck = peak(out, kStrike, c.rest);
        ASSERT_GT(struck, 1e-8) << "outlet " << p;
        // what is left is the modes' dither, some 1e-15 and below
        EXPECT_LT(peak(out, c.rest, kAgain), 1e-9 * struck) << "outlet " << p;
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

} // namespace
