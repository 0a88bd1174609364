// The same patches in two Pds give the same console lines of both classes
// and the same samples: the Pd under test (TAP_PD, TAP_PD_DIR: an emulated
// ARM Pd, Pd 0.56, pd64, a Windows Pd under wine, or plug-ins unpacked from
// the package) against the reference (TAP_REFERENCE_PD,
// TAP_REFERENCE_PD_DIR: the stock pd with this build's plug-ins, or a Linux
// Pd of the same version as the Pd under test). The patches use only host
// objects whose results are exact on every processor and in every float
// size.
//
// The objects compute every coefficient and sample with + - * / and sqrt,
// each rounded as IEEE prescribes everywhere, and call two functions of the
// C library, so every recording is compared bit for bit:
// - rand(): every sample each mode takes a force of +-1e-10, by the parity
//   of a draw. A mode at rest holds nothing but this dither, and read
//   beside ringing modes it tips the rounding of the read-out sum or of the
//   contact force now and then, so the sequence shows in the samples. A
//   Windows Pd's plug-ins draw msvcrt's sequence, not glibc's: the platform
//   suite then preloads msvcrt's generator into the reference Pd
//   (tests/platforms/msvcrt_rand.cpp, checked against msvcrt under wine).
// - pow(): hardtap_res~ calls it in every Newton update for an exponent
//   other than 1.5. MinGW's pow differs from glibc's by an ulp on a few
//   inputs in a hundred, yet none of the solves below meets one: the
//   Windows Pds give the same bits here too. A difference that shows up
//   after a change is worth a look, not a tolerance.
#include "same_bits.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace {

using pd_run::channel;
using pd_run::Scene;

// One recording of the Pd under test against the reference's: the same
// length, a struck body that rings above min_peak and changes from sample to
// sample (two silent recordings would prove nothing), and the same bits.
void expect_same(const std::vector<float> &got, const std::vector<float> &want, size_t samples,
                 double min_peak, const std::string &what)
{
    ASSERT_EQ(want.size(), samples) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    double peak = 0, worst = 0;
    size_t moving = 0, differing = 0, first = 0;
    for (size_t i = 0; i < want.size(); i++) {
        peak = std::max(peak, std::fabs((double)want[i]));
        worst = std::max(worst, std::fabs((double)got[i] - want[i]));
        if (i > 0 && want[i] != want[i - 1])
            moving++;
        if (!tap_test::same_bits(got[i], want[i]) && differing++ == 0)
            first = i;
    }
    EXPECT_GT(peak, min_peak) << what << " hardly rings";
    EXPECT_GT(moving, want.size() / 2) << what << " hardly moves";
    char found[256];
    if (differing == 0)
        std::snprintf(found, sizeof found, "%s: the same %zu samples (peak %.3g)", what.c_str(),
                      want.size(), peak);
    else
        std::snprintf(found, sizeof found,
                      "%s: %zu of %zu samples differ, the first at %zu (%.9g instead of %.9g), "
                      "at most by %.3g of the peak %.3g",
                      what.c_str(), differing, want.size(), first, got[first], want[first],
                      peak > 0 ? worst / peak : worst, peak);
    EXPECT_EQ(differing, 0u) << found;
    std::printf("%s\n", found);
}

// The lines both classes print (construction, pick-ups, modes, warnings,
// DSP start), in order.
std::vector<std::string> object_lines(const pd_run::Result &r)
{
    std::vector<std::string> out;
    for (const auto &l : r.console)
        for (const char *p : {"springtap", "hardtap", "Pickup", "Mode no.", "mode no.", "warning: ",
                              "Overflow", "Are set", "C1, C2", "outlet", "Number of active",
                              "impactor", "Failed", "Something"})
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

// Whether the float that "%f" printed as the six-decimal numbers a and b
// (same sign, b one unit further from zero, a's last digit even) may lie
// exactly half-way between them: glibc rounds such a tie to the even
// neighbour, msvcrt away from zero (58671.7890625: 58671.789062 against
// 58671.789063). Any other float prints the same in both, so nothing else
// passes: the half-way point must be a float itself.
bool halfway_spellings(const std::string &a, const std::string &b)
{
    const bool negative = a[0] == '-';
    if (negative != (b[0] == '-'))
        return false;
    const auto units = [&](const std::string &t) { // millionths, without the sign
        std::string digits;
        for (char ch : t)
            if (ch != '-' && ch != '.')
                digits += ch;
        return std::stoll(digits);
    };
    const long long ua = units(a), ub = units(b);
    if (ub != ua + 1 || ua % 2 != 0)
        return false;
    char half[64], exact[96], mid_text[96];
    std::snprintf(half, sizeof half, "%s%lld.%06lld5", negative ? "-" : "", ua / 1000000,
                  ua % 1000000);
    const float mid = std::strtof(half, nullptr);
    std::snprintf(exact, sizeof exact, "%.40f", (double)mid); // glibc prints it exactly
    std::snprintf(mid_text, sizeof mid_text, "%s%s", half, std::string(33, '0').c_str());
    return std::strcmp(exact, mid_text) == 0;
}

// The same console line from two Pds: the same text, but for a number lying
// exactly half-way at six decimals, which the reference (glibc) may spell
// as the even neighbour and a Windows Pd as the one further from zero.
bool same_line(const std::string &got, const std::string &want)
{
    if (got == want)
        return true;
    static const std::regex six_decimals("-?[0-9]+\\.[0-9]{6}(?![0-9])");
    std::sregex_iterator g(got.begin(), got.end(), six_decimals), w(want.begin(), want.end(),
                                                                     six_decimals), end;
    size_t got_at = 0, want_at = 0;
    for (; g != end && w != end; ++g, ++w) {
        if (got.compare(got_at, g->position() - got_at, want, want_at, w->position() - want_at))
            return false;
        if (g->str() != w->str() && !halfway_spellings(w->str(), g->str()))
            return false;
        got_at = g->position() + g->length();
        want_at = w->position() + w->length();
    }
    return g == end && w == end && got.substr(got_at) == want.substr(want_at);
}

::testing::AssertionResult same_lines(const std::vector<std::string> &got,
                                      const std::vector<std::string> &want)
{
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (!same_line(got[i], want[i]))
            return ::testing::AssertionFailure()
                   << "line " << i << ": \"" << got[i] << "\" in the Pd under test, \"" << want[i]
                   << "\" in the reference";
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " lines in the Pd under test, "
                                             << want.size() << " in the reference";
    return ::testing::AssertionSuccess();
}

TEST(SameOutput, HalfwayNumbersAsEitherLibraryRoundsThem)
{
    // 58671.7890625 and -0.0078125 are floats; 58671.789062 and
    // 58671.789063 are the two roundings of the first, 0.007812 and
    // 0.007813 of the second
    EXPECT_TRUE(same_line("f = 58671.789063, g = 1", "f = 58671.789062, g = 1"));
    EXPECT_TRUE(same_line("C1, C2 = -0.007813, 0.5", "C1, C2 = -0.007812, 0.5"));
    const struct {
        const char *got, *want;
    } differ[] = {
        {"f = 58671.789064", "f = 58671.789063"},  // b odd: no tie rounds to it in glibc
        {"f = 58671.789062", "f = 58671.789063"},  // toward zero is glibc's side
        {"f = 0.000003", "f = 0.000002"},          // 0.0000025 is no float
        {"f = 58671.789063", "f = 58671.789060"},  // more than one unit apart
        {"f = 58671.789063 x", "f = 58671.789062 y"}, // other text
        {"f = 58671.789063", "f = 58671.789062, 1.000000"},
    };
    for (const auto &d : differ)
        EXPECT_FALSE(same_line(d.got, d.want)) << d.got << " against " << d.want;
}

std::string console(const pd_run::Result &r)
{
    std::string s;
    for (const auto &l : r.console)
        s += "\n  " + l;
    return s;
}

// The scene rendered in the Pd under test and in the reference, both
// finished without a creation failure.
struct Pair {
    pd_run::Result test, ref;
};

Pair render_in_both(Scene scene, const std::string &name, const std::string &flags)
{
    const pd_run::Host host = pd_run::host_under_test(), ref_host = pd_run::reference_host();
    Pair p{scene.run(name, flags, host), scene.run(name + "_reference", flags, ref_host)};
    EXPECT_EQ(p.ref.status, 0) << ref_host.pd << console(p.ref);
    EXPECT_EQ(p.test.status, 0) << host.pd << console(p.test);
    for (const auto *r : {&p.test, &p.ref})
        for (const auto &l : r->console)
            EXPECT_EQ(l.find("couldn't create"), std::string::npos) << l;
    return p;
}

// ---- One patch that reaches every edge of both classes

const int kSamples = 8192;

// Numbers that need more digits than a float holds, so that a Pd with
// double-precision atoms and signals sees other values than one with
// float ones until the object rounds them; counts and a pick-up kind just
// beside an integer, 0 and 1.
const char *kSpring = "springtap_res~ 300.00000001 0.2000000001 0.05 2.9999999999 2 1e-50 1 "
                      "1.0000000001 1 1 440.0000001 660.3333333333 1234.56789012 0.5 0.3 0.2 "
                      "0 1 0.8 -0.6 0.99999999999 0.5 -0.7 0.3";
const char *kHard = "hardtap_res~ 1e5 1.5000000001 0.1 0.05 2.9999999999 2 1e-50 1 1 1 1 "
                    "440.0000001 660.3333333333 1234.56789012 0.5 0.3 0.2 0 1 0.8 -0.6 "
                    "0.99999999999 0.5 -0.7 0.3";
// at rest: its outlets carry the response to the dither alone, far below
// what [tabwrite~] keeps, until the raised surface meets the striker
const char *kResting = "springtap_res~ 300 0.2 0.05 1 1 0 1 1 1 440 1 0 1";

// Every outlet is recorded as it is and times 2^64 (four exact products),
// since [tabwrite~] stores 0 for |x| < 2^-64 in Pd and only far lower in
// pd64; exact_channel() puts the two together again.
void record_exactly(Scene &s, int object, int outlet)
{
    s.record(object, outlet);
    int from = object, out = outlet;
    for (int i = 0; i < 4; i++) {
        const int m = s.add("*~ 65536");
        s.connect(from, out, m, 0);
        from = m;
        out = 0;
    }
    s.record(from, 0);
}

std::vector<float> exact_channel(const pd_run::Result &r, int outlet)
{
    const std::vector<float> plain = channel(r, "out.wav", 2 * outlet),
                             scaled = channel(r, "out.wav", 2 * outlet + 1);
    EXPECT_EQ(scaled.size(), plain.size()) << "outlet " << outlet << " times 2^64";
    std::vector<float> out(plain.size());
    for (size_t i = 0; i < plain.size() && i < scaled.size(); i++)
        out[i] = plain[i] != 0.0f ? plain[i] : scaled[i] * 0x1p-64f;
    return out;
}

Scene every_edge()
{
    Scene s(kSamples);
    const int a = s.add(kSpring), b = s.add(kHard), c = s.add(kResting);
    int in[3][2];
    for (int k = 0; k < 3; k++)
        for (int o = 0; o < 2; o++) {
            in[k][o] = s.add("sig~");
            s.connect(in[k][o], 0, o ? b : a, k);
        }
    const int lift = s.add("sig~");
    s.connect(lift, 0, c, 2);
    s.at(0, "0.0001234567", lift);
    for (int o = 0; o < 2; o++) {
        const int x = o ? b : a;
        s.at(0, "strike -0.7777777777", x);
        s.at(2048, "0.1234567891", in[0][o]);
        s.at(3072, "base 1.0000000001 0.9999999 1.0000001", x);
        s.at(4096, "0.3456789123", in[1][o]);
        s.at(4160, "0", in[1][o]);
        s.at(5120, o ? "1e5 1.6 0.1 0.0500001" : "300.0000001 0.3 0.05000001", x, 4);
        s.at(6144, "1.23456789e-6", in[2][o]);
        s.at(7168, "-0.3333333333", x, 3);
    }
    s.at(3008, "mode_freqs 441.00000001 661.1111111 1235.5555555", a);
    s.at(3136, "actmodes 1.9999999999", b);
    for (int x : {a, b})
        for (int outlet = 0; outlet < 2; outlet++)
            record_exactly(s, x, outlet);
    record_exactly(s, c, 0);
    return s;
}

TEST(SameOutput, AsInTheReferencePd)
{
    const Pair p = render_in_both(every_edge(), "same_output", "-r 44100");
    // The reference itself shows what is compared: every number of the
    // arguments took effect, and each outlet moved.
    const std::vector<std::string> test_lines = object_lines(p.test), ref_lines = object_lines(p.ref);
    for (const char *l : {"springtap_res~: n_modes = 3, n_picks = 2.",
                          "hardtap_res~: n_modes = 3, n_picks = 2.",
                          "Pickup 0 reads displacement information.", "Number of active modes: 2"})
        EXPECT_NE(std::find(ref_lines.begin(), ref_lines.end(), l), ref_lines.end()) << l;
    EXPECT_TRUE(same_lines(test_lines, ref_lines));

    // The bodies move by 1e-8 to 1e-4 only, so that their modes' dither
    // shows now and then (one sample of outlet 1 where the sequence is
    // another); hardtap_res~ also goes down to one active mode of three at
    // 3136.
    for (int o = 0; o < 5; o++)
        expect_same(exact_channel(p.test, o), exact_channel(p.ref, o), kSamples, 0,
                    "outlet " + std::to_string(o));
}

// ---- Struck bodies of many sizes, rates and contacts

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
    std::string flags;   // Pd's flags: the sample rate
    bool signals;        // drive the three signal inlets as well
    bool rest;           // all but one mode rest for a while, then are struck
    int samples;
};

// Half a second each, struck loudly. 64 modes take the engine's widest
// blocks, 13 a remainder beside them, 48 kHz other coefficients; two modes
// and the three signal inlets of hardtap_res~ are in the patch above.
const Case kCases[] = {
    {"spring_2modes", "springtap_res~ 300 0.2 0.05", 2, "-r 44100", false,
     false, 22050},
    {"spring_64modes", "springtap_res~ 1e7 1 0.05", 64, "-r 44100", false,
     false, 22050},
    {"spring_13modes_48k", "springtap_res~ 3e5 2 0.02", 13, "-r 48000", false,
     false, 24000},
    {"spring_signal_inlets", "springtap_res~ 300 0.2 0.05", 5, "-r 44100", true, false, 22050},
    {"spring_2modes_rest", "springtap_res~ 300 0.2 0.05", 2, "-r 44100", false,
     true, 22050},
    {"spring_64modes_rest", "springtap_res~ 1e7 1 0.05", 64, "-r 44100", false,
     true, 22050},
    {"spring_13modes_rest_48k", "springtap_res~ 3e5 2 0.02", 13, "-r 48000", true,
     true, 24000},
    {"hard_64modes", "hardtap_res~ 1e7 1.5 0.5 0.05", 64, "-r 44100", false, false,
     22050},
    {"hard_alpha_2.8_48k", "hardtap_res~ 1e9 2.8 0.2 0.02", 13, "-r 48000", false,
     false, 24000},
    {"hard_2modes_rest", "hardtap_res~ 1e5 1.5 0.1 0.05", 2, "-r 44100", false, true,
     22050},
    {"hard_64modes_rest", "hardtap_res~ 1e7 1.5 0.5 0.05", 64, "-r 44100", true, true,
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

class StruckBody : public ::testing::TestWithParam<Case> {};

TEST_P(StruckBody, AsInTheReferencePd)
{
    const Case &c = GetParam();
    const Pair p = render_in_both(scene_for(c), c.name, c.flags);
    EXPECT_TRUE(same_lines(object_lines(p.test), object_lines(p.ref)));
    for (int ch = 0; ch < 2; ch++)
        expect_same(channel(p.test, "out.wav", ch), channel(p.ref, "out.wav", ch), c.samples, 1e-6,
                    std::string(c.name) + " outlet " + std::to_string(ch));
}

INSTANTIATE_TEST_SUITE_P(SameOutput, StruckBody, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return n;
                         });

} // namespace
