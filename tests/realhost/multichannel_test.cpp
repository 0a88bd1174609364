// Multichannel signals in the real Pd: "-mc" puts the pick-ups on one outlet
// in a Pd that has multichannel signals (0.54 and later) and is refused with
// one line in one that has not (Debian's 0.53.1), where the object keeps an
// outlet per pick-up; a signal of several channels into a signal inlet acts
// as the sum of its channels. One binary serves both Pds, so the same tests
// run in each and ask the Pd what it is.
#include "scene.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using pd_run::channel;
using pd_run::Scene;

const int kSamples = 4096;

// Two modes, three pick-ups: displacement at the contact point, velocity
// and displacement elsewhere, so that each channel carries its own signal.
const char *kBody = "2 3 0 1 0 1 1 1 440 660 0.5 0.3 0 1 0.8 1 1 -0.7 2 0.5 0.5";

struct Class {
    const char *name;
    const char *contact;
};
const Class kClasses[] = {{"springtap_res~", "300 0.2 0.05"}, {"hardtap_res~", "1e5 1.5 0.1 0.05"}};

std::string object(const Class &c, bool mc)
{
    return std::string(c.name) + (mc ? " -mc " : " ") + c.contact + " " + kBody;
}

std::string console(const pd_run::Result &r)
{
    std::string s;
    for (const auto &l : r.console)
        s += "\n  " + l;
    return s;
}

bool created_all(const pd_run::Result &r)
{
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos)
            return false;
    return r.status == 0;
}

// Pd's own [snake~] (0.54 and later) splits and joins multichannel signals;
// where it cannot be created, Pd has none.
bool pd_has_multichannel()
{
    static const bool has = [] {
        Scene s(64);
        s.add("snake~ out 1");
        // a folder per process: ctest runs this file's tests side by side,
        // and each one asks
        const pd_run::Result r = s.run("multichannel_probe_" + std::to_string(getpid()));
        EXPECT_EQ(r.status, 0) << console(r);
        return created_all(r);
    }();
    return has;
}

size_t count(const pd_run::Result &r, const std::string &line)
{
    return std::count(r.console.begin(), r.console.end(), line);
}

void expect_same_bits(const std::vector<float> &got, const std::vector<float> &want,
                      const std::string &what)
{
    ASSERT_EQ(want.size(), (size_t)kSamples) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    double peak = 0;
    size_t differing = 0;
    for (size_t i = 0; i < want.size(); i++) {
        peak = std::max(peak, std::fabs((double)want[i]));
        differing += std::memcmp(&got[i], &want[i], sizeof(float)) != 0;
    }
    EXPECT_GT(peak, 1e-8) << what << " hardly rings";
    EXPECT_EQ(differing, 0u) << what;
}

// The same body with and without "-mc", struck alike: every pick-up of the
// multichannel object (a channel of its one outlet, or in Pd 0.53 an outlet
// of its own) carries the same samples as that pick-up's outlet of the plain
// object, and only the -mc object tells of the flag, once, in Pd 0.53.
TEST(Multichannel, PickupsAsChannelsOfOneOutlet)
{
    const bool mc_pd = pd_has_multichannel();
    for (const Class &c : kClasses) {
        Scene s(kSamples);
        const int plain = s.add(object(c, false)), mc = s.add(object(c, true));
        for (int x : {plain, mc})
            s.at(0, "strike -1", x);
        for (int p = 0; p < 3; p++)
            s.record(plain, p);
        if (mc_pd) {
            const int split = s.add("snake~ out 3");
            s.connect(mc, 0, split, 0);
            for (int p = 0; p < 3; p++)
                s.record(split, p);
        } else {
            for (int p = 0; p < 3; p++)
                s.record(mc, p);
        }
        const pd_run::Result r = s.run(std::string("multichannel_out_") + (c.name[0] == 's' ? "spring" : "hard"));
        ASSERT_TRUE(created_all(r)) << console(r);
        for (const auto &l : r.console)
            EXPECT_EQ(l.find("connection failed"), std::string::npos) << l << console(r);
        const std::string refused = std::string(c.name) +
                                    ": -mc needs Pd 0.54 or later; the pick-ups get one outlet each.";
        EXPECT_EQ(count(r, refused), mc_pd ? 0u : 1u) << console(r);
        // both objects report the same body
        EXPECT_EQ(count(r, std::string(c.name) + ": n_modes = 2, n_picks = 3."), 2u) << console(r);
        for (int p = 0; p < 3; p++)
            expect_same_bits(channel(r, "out.wav", 3 + p), channel(r, "out.wav", p),
                             std::string(c.name) + " -mc pick-up " + std::to_string(p));
    }
}

// Each signal inlet given two channels ([snake~ in 2]) moves the body as the
// two signals connected side by side into that inlet do, which Pd sums: the
// object stays in the DSP chain and adds the channels.
TEST(Multichannel, ChannelsIntoAnInletAreSummed)
{
    if (!pd_has_multichannel())
        GTEST_SKIP() << "this Pd has no multichannel signals";
    // striker acceleration, force on the resonator, surface offset
    const char *values[3][2] = {{"-40", "15.5"}, {"3", "-1.25"}, {"0.0001", "0.00025"}};
    for (const Class &c : kClasses)
        for (int inlet = 0; inlet < 3; inlet++) {
            Scene s(kSamples);
            const int summed_by_pd = s.add(object(c, false)), summed_by_object = s.add(object(c, false));
            const int join = s.add("snake~ in 2");
            s.connect(join, 0, summed_by_object, inlet);
            for (int k = 0; k < 2; k++) {
                const int sig = s.add("sig~");
                s.connect(sig, 0, summed_by_pd, inlet);
                s.connect(sig, 0, join, k);
                s.at(256, values[inlet][k], sig);
            }
            const int alone = s.add(object(c, false));
            for (int x : {summed_by_pd, summed_by_object, alone}) {
                s.at(0, "strike -1", x);
                s.record(x, 0);
                s.record(x, 1);
            }
            const std::string what = std::string(c.name) + " inlet " + std::to_string(inlet);
            const pd_run::Result r = s.run("multichannel_in_" + std::to_string(inlet) +
                                           (c.name[0] == 's' ? "_spring" : "_hard"));
            ASSERT_TRUE(created_all(r)) << console(r);
            for (const auto &l : r.console)
                EXPECT_EQ(l.find("multichannel"), std::string::npos) << what << ": " << l;
            for (int p = 0; p < 2; p++) {
                const std::vector<float> by_pd = channel(r, "out.wav", p),
                                         by_object = channel(r, "out.wav", 2 + p);
                expect_same_bits(by_object, by_pd, what + " pick-up " + std::to_string(p));
                // the inlet's signal did move the body
                EXPECT_NE(by_pd, channel(r, "out.wav", 4 + p)) << what << " has no effect";
            }
        }
}

} // namespace
