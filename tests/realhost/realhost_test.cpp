// Both plug-ins in the real Pd, run headless in batch mode.
#include "bodies.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using pd_run::amplitude_at;
using pd_run::channel;
using pd_run::rms;
using pd_run::Scene;
using Lines = std::vector<std::string>;

const double kSr = 44100;

const char *kSpringExample = "springtap_res~ 300 0.2 0.05 2 1 0 1 1 1 440 660 0.5 0.3 0 1 0.8";
const char *kHardExample = "hardtap_res~ 500 1.5 0.1 0.05 2 1 1 1 1 1 440 660 0.5 0.3 0 1 0.8";

// Two modes (440 Hz for 0.5 s, 660 Hz for 0.3 s), pick-up 0 reading
// displacement with weights 1, 0.8 and pick-up 1 velocity with 1, -0.7.
std::string two_pickups(bool linear)
{
    return std::string(linear ? "springtap_res~ 300 0.2 0.05" : "hardtap_res~ 1e5 1.5 0.1 0.05") +
           " 2 2 0 1 1 1 1 440 660 0.5 0.3 0 1 0.8 1 1 -0.7";
}

// expected appears in console in this order, other lines between allowed
::testing::AssertionResult in_order(const Lines &console, const Lines &expected)
{
    size_t at = 0;
    for (const auto &e : expected) {
        auto it = std::find(console.begin() + at, console.end(), e);
        if (it == console.end()) {
            std::string all;
            for (const auto &l : console)
                all += "\n  " + l;
            return ::testing::AssertionFailure() << "missing or out of order: \"" << e
                                                 << "\" in:" << all;
        }
        at = it - console.begin() + 1;
    }
    return ::testing::AssertionSuccess();
}

bool no_errors(const pd_run::Result &r)
{
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos || l.rfind("error:", 0) == 0)
            return false;
    return r.status == 0;
}

TEST(RealHost, ConstructionConsoleInOrder)
{
    Scene s(64);
    s.record(s.add(kSpringExample), 0);
    s.add("springtap_res~");
    s.add(kHardExample);
    s.add("hardtap_res~");
    const pd_run::Result r = s.run("construction");
    EXPECT_TRUE(no_errors(r));
    const Lines spring_no_args = {
        "springtap_res~: n_modes = 1, n_picks = 1.",
        "warning: Freq00 = 0.",
        "warning: t_e of mode no.0 <= 0?! Is set to 0.000000.",
        "springtap_res~: inertia <= 0 ?!! ...is set to minimum.",
        "springtapper: elasticity k <= 0 ?!! ...is set to 0!",
        "Overflow of internal parameters of linear impact interactor: C1, C2 = 0.000000, 0.000000.",
        "Are set to 0!",
        "Pickup 0 reads displacement information.",
        "Mode no.0 switched on.",
        "Overflow of internal parameters of linear impact interactor: C1, C2 = 0.000000, 0.000000.",
        "Are set to 0!"};
    Lines expected = {"springtap_res~: n_modes = 2, n_picks = 1.",
                      "Pickup 0 reads displacement information.", "Mode no.0 switched on.",
                      "Mode no.1 switched on."};
    expected.insert(expected.end(), spring_no_args.begin(), spring_no_args.end());
    for (const char *l : {"hardtap_res~: n_modes = 2, n_picks = 1.",
                          "Pickup 0 reads velocity information.", "Mode no.0 switched on.",
                          "Mode no.1 switched on.", "hardtap_res~: n_modes = 1, n_picks = 1.",
                          "warning: Freq00 = 0.",
                          "warning: t_e of mode no.0 <= 0?! Is set to 0.000000.",
                          "hardtap_res~: inertia <= 0 ?!! ...is set to minimum.",
                          "impactor: mass <= 0 ?!! ...is set to 0!",
                          "Pickup 0 reads displacement information.", "Mode no.0 switched on."})
        expected.push_back(l);
    for (int i = 0; i < 4; i++)
        expected.push_back("outlet0 started.");
    const Lines ours(r.console.begin(),
                     r.console.begin() + std::min(r.console.size(), expected.size()));
    EXPECT_EQ(ours, expected);
}

// Numbers in console lines as glibc's printf writes them, from any Pd: an
// infinite response in the object's own line and Pd's own printing of
// small and large numbers (three exponent digits in the Windows Pd).
TEST(RealHost, ConsoleNumbersReadAlikeInEveryPd)
{
    Scene s(64);
    const int x = s.add("springtap_res~ 3e38 3e38 1e-30 1 1 0 1 1 1 440 1 0 1");
    s.record(x, 0);
    const int p = s.add("print n");
    s.at(0, "1e-05 2.5e+20 -1e-30 123456789", p);
    const pd_run::Result r = s.run("console_numbers");
    EXPECT_TRUE(no_errors(r));
    EXPECT_TRUE(in_order(r.console, {"Overflow of internal parameters of linear impact interactor: C = inf.",
                                     "C1, C2 are set to 0!", "n: 1e-05 2.5e+20 -1e-30 1.23457e+08"}));
}

class EachClass : public ::testing::TestWithParam<bool> {};

TEST_P(EachClass, StrikeRingsAtTheModeFrequenciesAtEveryOutlet)
{
    Scene s(44100);
    const int x = s.add(two_pickups(GetParam()));
    s.at(0, "strike -1", x);
    s.record(x, 0);
    s.record(x, 1);
    const pd_run::Result r = s.run(GetParam() ? "strike_spring" : "strike_hard");
    ASSERT_TRUE(no_errors(r));
    const std::vector<float> displ = channel(r, "out.wav", 0), velo = channel(r, "out.wav", 1);
    ASSERT_EQ(displ.size(), 44100u);
    const size_t q = 11025; // a quarter second
    for (const auto *sig : {&displ, &velo}) {
        const double a440 = amplitude_at(*sig, 440, kSr, 0, q);
        const double a660 = amplitude_at(*sig, 660, kSr, 0, q);
        ASSERT_GT(a440, 0);
        for (double off : {300.0, 550.0, 1000.0, 2000.0}) {
            EXPECT_LT(amplitude_at(*sig, off, kSr, 0, q), a440 / 20) << off;
            EXPECT_LT(amplitude_at(*sig, off, kSr, 0, q), a660 / 20) << off;
        }
        // mode 0 decays by 1/e in 0.5 s, mode 1 in 0.3 s
        EXPECT_NEAR(amplitude_at(*sig, 440, kSr, 22050, 22050 + q) / a440, std::exp(-1.0), 0.03);
        EXPECT_NEAR(amplitude_at(*sig, 660, kSr, 13230, 13230 + q) / a660, std::exp(-1.0), 0.03);
    }
    // velocity read-out: 2 pi f times the displacement, with pick-up 1's weights
    EXPECT_NEAR(amplitude_at(velo, 440, kSr, 0, q) / amplitude_at(displ, 440, kSr, 0, q),
                2 * M_PI * 440 * (1.0 / 1.0), 2 * M_PI * 440 * 0.03);
    EXPECT_NEAR(amplitude_at(velo, 660, kSr, 0, q) / amplitude_at(displ, 660, kSr, 0, q),
                2 * M_PI * 660 * (0.7 / 0.8), 2 * M_PI * 660 * 0.03);
}

TEST_P(EachClass, RingsInTuneAtAnotherSampleRate)
{
    const double sr = 48000;
    Scene s(24000);
    const int x = s.add(GetParam() ? kSpringExample : kHardExample);
    s.at(0, "strike -1", x);
    s.record(x, 0);
    const pd_run::Result r = s.run(GetParam() ? "rate_spring" : "rate_hard", "-r 48000");
    ASSERT_TRUE(no_errors(r));
    const std::vector<float> out = channel(r, "out.wav", 0);
    ASSERT_EQ(out.size(), 24000u);
    const double in_tune = amplitude_at(out, 440, sr, 0, 12000);
    // coefficients still at 44.1 kHz would ring 48/44.1 sharp, at 479 Hz
    EXPECT_GT(in_tune, 10 * amplitude_at(out, 440 * sr / 44100, sr, 0, 12000));
    EXPECT_GT(in_tune, 0);
}

TEST_P(EachClass, MessagesThroughTheirInlets)
{
    const bool linear = GetParam();
    Scene s(8820);
    const int x = s.add(two_pickups(linear));
    s.at(0, "-1", x, 3); // strike
    s.record(x, 0);
    s.at(4410, linear ? "0 0.2 0.05" : "0 1.5 0.1 0.05", x, 4);
    s.at(4480, "100 1 1", x, 5);
    s.at(4544, "440 0", x, 6);
    s.at(4608, "0.5 -1", x, 7);
    s.at(4672, "5 1 1", x, 8);
    s.at(4736, "dsp", x, 0); // a typed "dsp" is refused
    const pd_run::Result r = s.run(linear ? "inlets_spring" : "inlets_hard");
    EXPECT_EQ(r.status, 0);
    const std::vector<float> out = channel(r, "out.wav", 0);
    EXPECT_GT(rms(out, 0, 4410), 0); // struck through the float inlet
    const Lines expected = {
        linear ? "springtapper: elasticity k <= 0 ?!! ...is set to 0!"
               : "impactor: mass <= 0 ?!! ...is set to 0!",
        "Mode no.0 switched off.",
        "Mode no.1 switched off.",
        "warning: Freq01 = 0.",
        "warning: t_e of mode no.1 <= 0?! Is set to 0.000000.",
        "mode no.0 or pick no.5 do not exist!",
        "mode no.1 or pick no.5 do not exist!",
    };
    EXPECT_TRUE(in_order(r.console, expected));
    bool refused = false;
    for (const auto &l : r.console)
        refused |= l.find("bad arguments for message 'dsp'") != std::string::npos;
    EXPECT_TRUE(refused);
    // both modes are off after "base 100 1 1": only silence is left
    EXPECT_EQ(rms(out, 4608, 8820), 0);
}

TEST_P(EachClass, ActiveModesAndBaseAtRunTime)
{
    const bool linear = GetParam();
    Scene s(66150);
    const int x = s.add(std::string(linear ? "springtap_res~ 300 0.2 0.05" : "hardtap_res~ 1e5 1.5 0.1 0.05") +
                        " 2 1 0 1 1 1 440 660 2 2 0 1 1");
    s.at(0, "strike -1", x);
    s.at(22016, "actmodes 1", x);
    s.at(44032, "2 1 1", x, 5);
    s.record(x, 0);
    const pd_run::Result r = s.run(linear ? "runtime_spring" : "runtime_hard");
    ASSERT_TRUE(no_errors(r));
    const std::vector<float> out = channel(r, "out.wav", 0);
    ASSERT_EQ(out.size(), 66150u);
    const size_t w = 16384;
    const double a440 = amplitude_at(out, 440, kSr, 4096, 4096 + w);
    const double a660 = amplitude_at(out, 660, kSr, 4096, 4096 + w);
    EXPECT_GT(a660, a440 / 10);
    // one active mode: 660 Hz is gone, 440 Hz rings on
    EXPECT_LT(amplitude_at(out, 660, kSr, 23000, 23000 + w), a660 / 1000);
    EXPECT_GT(amplitude_at(out, 440, kSr, 23000, 23000 + w), a440 / 2);
    // twice the frequency factor: the same mode now rings at 880 Hz
    // (the same state at twice the stiffness: between half and all the amplitude)
    EXPECT_GT(amplitude_at(out, 880, kSr, 45000, 45000 + w), a440 / 8);
    EXPECT_LT(amplitude_at(out, 440, kSr, 45000, 45000 + w), a440 / 100);
    EXPECT_TRUE(in_order(r.console, {"Number of active modes: 1"}));
}

TEST_P(EachClass, SignalInletsDriveTheContact)
{
    const bool linear = GetParam();
    const std::string body = std::string(linear ? "springtap_res~ 300 0.2 0.05" : "hardtap_res~ 1e5 1.5 0.1 0.05") +
                             " 1 1 0 1 1 1 440 1 0 1";
    Scene s(8192);
    int objects[4], inputs[3];
    for (int i = 0; i < 4; i++) {
        objects[i] = s.add(body);
        s.record(objects[i], 0);
    }
    for (int i = 0; i < 3; i++) {
        inputs[i] = s.add("sig~");
        s.connect(inputs[i], 0, objects[i], i);
    }
    s.at(0, "-200", inputs[0]);  // accelerates the resting striker into the body
    s.at(0, "1000", inputs[1]);  // pushes the body at the contact point
    s.at(512, "0", inputs[1]);
    s.at(0, "0.001", inputs[2]); // raises the surface into the striker
    const pd_run::Result r = s.run(linear ? "signals_spring" : "signals_hard");
    ASSERT_TRUE(no_errors(r));
    for (int i = 0; i < 3; i++)
        EXPECT_GT(amplitude_at(channel(r, "out.wav", i), 440, kSr, 1024, 8192), 1e-9) << "inlet " << i;
    // the object with no input only carries the dither
    EXPECT_LT(rms(channel(r, "out.wav", 3), 0, 8192), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Classes, EachClass, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "springtap" : "hardtap";
                         });

TEST(RealHost, ObjectsAreIndependentAndBothClassesLoadTogether)
{
    Scene s(22050);
    const int a = s.add("springtap_res~ 300 0.2 0.05 1 1 0 1 1 1 440 1 0 1");
    const int b = s.add("springtap_res~ 300 0.2 0.05 1 1 0 1 1 1 660 1 0 1");
    const int c = s.add("hardtap_res~ 1e5 1.5 0.1 0.05 1 1 0 1 1 1 880 1 0 1");
    s.at(0, "strike -1", a);
    s.at(11008, "strike -1", b);
    s.at(11008, "strike -1", c);
    s.record(a, 0);
    s.record(b, 0);
    s.record(c, 0);
    const pd_run::Result r = s.run("independent");
    ASSERT_TRUE(no_errors(r));
    const auto ya = channel(r, "out.wav", 0), yb = channel(r, "out.wav", 1),
               yc = channel(r, "out.wav", 2);
    EXPECT_LT(rms(yb, 0, 11008), 1e-12); // untouched by its neighbour's strike
    EXPECT_LT(rms(yc, 0, 11008), 1e-12);
    EXPECT_GT(amplitude_at(yb, 660, kSr, 11100, 22050), 1e-9);
    EXPECT_GT(amplitude_at(yc, 880, kSr, 11100, 22050), 1e-9);
    EXPECT_LT(amplitude_at(ya, 660, kSr, 11100, 22050), amplitude_at(ya, 440, kSr, 11100, 22050) / 1000);
}

// The dither drawn in batches keeps rand()'s sequence while another object
// draws from it between the two objects' blocks ([expr~ random()] calls
// rand() in its own perform routine, and its values reach the second
// object as a force): the same scene with the plug-ins made to call rand()
// for every sample, as in a Pd with several instances (a preloaded
// pdinstance_new), gives the same bits. The first object is never struck:
// its outlet carries nothing but the response to its dither, 16 samples at
// a time while it rests. For the stock Linux Pd, whose process the
// preloaded library enters.
TEST(RealHost, DitherInBatchesKeepsRandsSequenceAmongOtherDraws)
{
    const char *pd = std::getenv("TAP_PD");
    if (pd && *pd)
        GTEST_SKIP() << "for the stock pd (TAP_PD is " << pd << ")";
    Scene s(8192);
    const int resting = s.add("springtap_res~ 1e7 1 0.05 " + pd_run::spread_body(40));
    const int third = s.add("expr~ $v1 * 0 + random(0 \\, 2) * 0.001");
    const int struck = s.add("hardtap_res~ 1e9 1.5 0.1 0.05 " + pd_run::spread_body(5));
    s.connect(resting, 0, third, 0);
    s.connect(third, 0, struck, 1);
    s.at(2048, "strike -1", struck);
    s.record(resting, 0);
    s.record(struck, 0);
    const pd_run::Result batches = s.run("dither_batches");
    pd_run::Host plain = pd_run::host_under_test();
    plain.pd = std::string("env LD_PRELOAD=") + TAP_PLAIN_RAND_SHIM + " " + plain.pd;
    const pd_run::Result each = s.run("dither_each", "", plain);
    ASSERT_TRUE(no_errors(batches));
    ASSERT_TRUE(no_errors(each));
    for (int c = 0; c < 2; c++) {
        const auto a = channel(batches, "out.wav", c), b = channel(each, "out.wav", c);
        ASSERT_EQ(a.size(), 8192u);
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof a[0] * a.size())) << "channel " << c;
        EXPECT_GT(rms(a, 0, 8192), 0) << "channel " << c << " carries the dither";
    }
}

} // namespace
