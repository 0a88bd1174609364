// The same patches in two Pds: the Pd under test (TAP_PD, with the
// plug-ins built for it in TAP_PD_DIR) against a reference Pd of the same
// version (TAP_REF_PD, TAP_REF_PD_DIR), e.g. the Windows Pd under wine
// against a Linux Pd built from the same source archive.
//
// springtap_res~ computes every coefficient and every sample with + - * /
// alone, each rounded as IEEE prescribes on every platform, so a body
// struck from rest gives the same bits. Two library functions differ
// between C libraries, and each has a tolerance of its own, relative to the
// largest sample of the recording:
// - rand(): the modes' dither is +-1e-10 by the parity of each draw, and
//   msvcrt's generator is not glibc's. Wherever a mode rings the dither is
//   far below half an ulp of its state and rounds away; a mode at rest holds
//   nothing but its dither, and where it is read beside a ringing one it can
//   tip the rounding of the read-out sum or, once struck, of the contact
//   force: an ulp of a sample. kDitherTolerance is two ulps at the peak.
// - pow(): hardtap_res~ calls it in every Newton update, and MinGW's pow
//   differs from glibc's by an ulp now and then. Each such ulp moves one
//   sample's contact force by 6e-8 of it; the Newton solves of a strike and
//   the linear, decaying resonator carry a few of them on without growing
//   them (at worst 5e-8 of the peak was seen). kPowTolerance allows 16 ulps.
#include "realhost/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using pd_run::Scene;

// A table of how each Pd is started, set before each run.
struct Pd {
    std::string command, plugins, scratch;
};

// Both Pds as the environment named them when the program started: every
// run sets TAP_PD, TAP_PD_DIR and TAP_SCRATCH_DIR for the Pd it starts.
// Each Pd's files go into a folder of its own under TAP_SCRATCH_DIR.
Pd from_env(const char *pd, const char *dir, const char *scratch_name)
{
    const char *c = std::getenv(pd), *d = std::getenv(dir), *s = std::getenv("TAP_SCRATCH_DIR");
    if (!c || !*c || !d || !*d || !s || !*s)
        return {};
    mkdir(s, 0755);
    return {c, d, std::string(s) + "/" + scratch_name};
}

const Pd kTested = from_env("TAP_PD", "TAP_PD_DIR", "test");
const Pd kReference = from_env("TAP_REF_PD", "TAP_REF_PD_DIR", "reference");

pd_run::Result run_in(const Pd &pd, Scene scene, const std::string &name, const std::string &flags)
{
    setenv("TAP_PD", pd.command.c_str(), 1);
    setenv("TAP_PD_DIR", pd.plugins.c_str(), 1);
    setenv("TAP_SCRATCH_DIR", pd.scratch.c_str(), 1);
    return scene.run(name, flags);
}

// Arguments after N and P for n modes read at two pick-ups (displacement at
// the contact point, velocity at a second point), inharmonic partials above
// 150 Hz with decay times and weights that vary from mode to mode.
std::string body(int n)
{
    std::string a = std::to_string(n) + " 2 0 1 1 1 1";
    for (int i = 0; i < n; i++)
        a += " " + std::to_string(150 + 89 * i + (i * i) % 37);
    for (int i = 0; i < n; i++)
        a += " 0." + std::to_string(2 + i % 7);
    a += " 0";
    for (int i = 0; i < n; i++)
        a += " " + std::to_string(1.0 - 0.5 * (i % 3) / 3.0);
    a += " 1";
    for (int i = 0; i < n; i++)
        a += (i % 2 ? " -0." : " 0.") + std::to_string(3 + i % 6);
    return a;
}

struct Case {
    const char *name;
    std::string contact; // class and contact properties, before N
    int modes;
    std::string flags;   // extra Pd flags, e.g. another sample rate
    bool exact;          // the same bits, or within tolerance of the peak
    double tolerance;    // largest difference over the largest |sample|
    bool signals;        // drive the three signal inlets as well
    bool rest;           // all but one mode rest for a while, then are struck
    int samples;
};

const double kDitherTolerance = 0x1p-22;
const double kPowTolerance = 0x1p-20;

const Case kCases[] = {
    {"spring_2modes", "springtap_res~ 300 0.2 0.05", 2, "", true, 0, false, false, 22050},
    {"spring_64modes", "springtap_res~ 1e7 1 0.05", 64, "", true, 0, false, false, 22050},
    {"spring_13modes_48k", "springtap_res~ 3e5 2 0.02", 13, "-r 48000", true, 0, false, false, 24000},
    {"spring_signal_inlets", "springtap_res~ 300 0.2 0.05", 5, "", true, 0, true, false, 22050},
    {"spring_2modes_rest", "springtap_res~ 300 0.2 0.05", 2, "", false, kDitherTolerance, false,
     true, 22050},
    {"spring_64modes_rest", "springtap_res~ 1e7 1 0.05", 64, "", false, kDitherTolerance, false,
     true, 22050},
    {"spring_13modes_rest", "springtap_res~ 3e5 2 0.02", 13, "-r 48000", false, kDitherTolerance,
     true, true, 24000},
    {"hard_2modes", "hardtap_res~ 1e5 1.5 0.1 0.05", 2, "", false, kPowTolerance, false, false, 22050},
    {"hard_64modes", "hardtap_res~ 1e7 1.5 0.5 0.05", 64, "", false, kPowTolerance, false, false, 22050},
    {"hard_alpha_2.8_48k", "hardtap_res~ 1e9 2.8 0.2 0.02", 13, "-r 48000", false, kPowTolerance,
     false, false, 24000},
    {"hard_signal_inlets", "hardtap_res~ 1e5 1.5 0.1 0.05", 5, "", false, kPowTolerance, true,
     false, 22050},
    // both: the larger tolerance covers the other
    {"hard_2modes_rest", "hardtap_res~ 1e5 1.5 0.1 0.05", 2, "", false, kPowTolerance, false, true,
     22050},
    {"hard_64modes_rest", "hardtap_res~ 1e7 1.5 0.5 0.05", 64, "", false, kPowTolerance, true, true,
     22050},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Strikes at the start and again half-way (into a ringing body), with one
// active mode and a new tuning in between; with signals, a steady
// acceleration, a force burst and a surface offset through [sig~], whose
// values are exact in every Pd.
Scene scene_for(const Case &c)
{
    Scene s(c.samples);
    const int x = s.add(c.contact + " " + body(c.modes));
    s.at(0, "strike -1", x);
    if (c.rest) {
        s.at(4096, "actmodes 1", x);
        s.at(10880, "actmodes " + std::to_string(c.modes), x);
    }
    s.at(8192, "1.5 0.8 1", x, 5);
    s.at(11008, "strike -0.5", x);
    if (c.signals) {
        const int accel = s.add("sig~"), force = s.add("sig~"), surface = s.add("sig~");
        s.connect(accel, 0, x, 0);
        s.connect(force, 0, x, 1);
        s.connect(surface, 0, x, 2);
        s.at(2048, "-50", accel);
        s.at(6144, "20", force);
        s.at(6656, "0", force);
        s.at(14336, "0.0005", surface);
    }
    s.record(x, 0);
    s.record(x, 1);
    return s;
}

class CrossPd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kTested.command.empty()) << "set TAP_PD, TAP_PD_DIR and TAP_SCRATCH_DIR";
        ASSERT_FALSE(kReference.command.empty()) << "set TAP_REF_PD and TAP_REF_PD_DIR";
        // comparing a Pd with itself would prove nothing
        ASSERT_NE(kTested.command + kTested.plugins, kReference.command + kReference.plugins);
    }
};

TEST_P(CrossPd, SameOutputAsTheReferencePd)
{
    const Case &c = GetParam();
    const pd_run::Result a = run_in(kTested, scene_for(c), c.name, c.flags);
    const pd_run::Result b = run_in(kReference, scene_for(c), c.name, c.flags);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    for (int ch = 0; ch < 2; ch++) {
        const std::vector<float> got = pd_run::channel(a, "out.wav", ch);
        const std::vector<float> want = pd_run::channel(b, "out.wav", ch);
        ASSERT_EQ(got.size(), (size_t)c.samples) << "outlet " << ch;
        ASSERT_EQ(want.size(), got.size()) << "outlet " << ch;
        double peak = 0, worst = 0;
        size_t differing = 0, first = got.size();
        for (size_t i = 0; i < got.size(); i++) {
            peak = std::max(peak, std::fabs((double)want[i]));
            const double d = std::fabs((double)got[i] - want[i]);
            worst = std::max(worst, d);
            if (std::memcmp(&got[i], &want[i], sizeof(float))) {
                differing++;
                first = std::min(first, i);
            }
        }
        // a struck body rings: two silent recordings would prove nothing
        ASSERT_GT(peak, 1e-6) << "outlet " << ch;
        if (c.exact) {
            EXPECT_EQ(differing, 0u) << "outlet " << ch << ": first at sample " << first
                                     << ", largest difference " << worst / peak << " of the peak";
        } else {
            EXPECT_LE(worst, c.tolerance * peak)
                << "outlet " << ch << ": " << differing << " samples differ";
        }
        std::printf("%s outlet %d: %zu of %zu samples differ, largest by %.3g of the peak\n", c.name,
                    ch, differing, got.size(), worst / peak);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossPd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

} // namespace
