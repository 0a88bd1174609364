// The same patch in two Pds gives the same console lines of both classes
// and the same samples, bit for bit: the Pd under test (TAP_PD, TAP_PD_DIR:
// an emulated ARM Pd, Pd 0.56, pd64, or plug-ins unpacked from the package)
// against the reference (TAP_REFERENCE_PD, TAP_REFERENCE_PD_DIR: the stock
// pd with this build's plug-ins). The patch uses only host objects whose
// results are exact on every processor and in every float size.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using pd_run::channel;
using pd_run::Scene;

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
// pd64; value() puts the two together again.
struct Recording {
    std::vector<float> plain, scaled;
    float value(size_t i) const
    {
        return plain[i] != 0.0f ? plain[i] : scaled[i] * 0x1p-64f;
    }
};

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

struct Render {
    pd_run::Result result;
    std::vector<Recording> outlets;
    std::vector<std::string> object_lines; // lines of both classes, in order
};

bool ours(const std::string &line)
{
    for (const char *p : {"springtap", "hardtap", "Pickup", "Mode no.", "mode no.", "warning: ",
                          "Overflow", "Are set", "C1, C2", "outlet", "Number of active",
                          "impactor", "Failed", "Something"})
        if (line.rfind(p, 0) == 0)
            return true;
    return false;
}

Render render(const std::string &name, const pd_run::Host &host)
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

    Render r;
    r.result = s.run(name, "-r 44100", host);
    for (int ch = 0; ch < 10; ch += 2)
        r.outlets.push_back({channel(r.result, "out.wav", ch), channel(r.result, "out.wav", ch + 1)});
    for (const auto &l : r.result.console)
        if (ours(l))
            r.object_lines.push_back(l);
    return r;
}

std::string console(const pd_run::Result &r)
{
    std::string s;
    for (const auto &l : r.console)
        s += "\n  " + l;
    return s;
}

TEST(SameOutput, AsInTheReferencePd)
{
    const pd_run::Host host = pd_run::host_under_test(), ref_host = pd_run::reference_host();
    const Render test = render("same_output", host), ref = render("same_output_reference", ref_host);
    ASSERT_EQ(ref.result.status, 0) << ref_host.pd << console(ref.result);
    ASSERT_EQ(test.result.status, 0) << host.pd << console(test.result);
    for (const auto *r : {&test, &ref})
        for (const auto &l : r->result.console)
            ASSERT_EQ(l.find("couldn't create"), std::string::npos) << l;

    // The reference itself shows what is compared: every number of the
    // arguments took effect, and each outlet moved.
    for (const char *l : {"springtap_res~: n_modes = 3, n_picks = 2.",
                          "hardtap_res~: n_modes = 3, n_picks = 2.",
                          "Pickup 0 reads displacement information.", "Number of active modes: 2"})
        EXPECT_NE(std::find(ref.object_lines.begin(), ref.object_lines.end(), l),
                  ref.object_lines.end())
            << l;
    EXPECT_EQ(test.object_lines, ref.object_lines);

    ASSERT_EQ(ref.outlets.size(), 5u);
    for (size_t o = 0; o < ref.outlets.size(); o++) {
        const Recording &t = test.outlets[o], &e = ref.outlets[o];
        ASSERT_EQ(e.plain.size(), (size_t)kSamples) << "outlet " << o;
        ASSERT_EQ(t.plain.size(), e.plain.size()) << "outlet " << o;
        ASSERT_EQ(t.scaled.size(), e.scaled.size()) << "outlet " << o;
        size_t moving = 0, differing = 0, first = 0;
        for (size_t i = 0; i < e.plain.size(); i++) {
            const float tv = t.value(i), ev = e.value(i);
            if (i > 0 && ev != e.value(i - 1))
                moving++;
            if (memcmp(&tv, &ev, sizeof tv) != 0 && differing++ == 0)
                first = i;
        }
        EXPECT_GT(moving, e.plain.size() / 2) << "outlet " << o << " hardly moves";
        EXPECT_EQ(differing, 0u) << "outlet " << o << ": " << differing
                                 << " samples differ, the first at " << first << ": "
                                 << t.value(first) << " instead of " << e.value(first);
    }
}

} // namespace
