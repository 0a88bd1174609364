// The four mode messages, sent as a user would, to both classes.
#include "tap/mode_messages.h"
#include "tap_fixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace tap_test;
using host::floats;

// Builds small bodies of both classes, sends them messages through the host and compares the
// object's fields and the console lines with tables of expected results. Each case gets a freshly
// made object, so nothing a message changes reaches the next case. The console is shared between
// objects: a test empties it after creation, so that what it takes later comes from its messages
// alone. Stored parameters and the coefficients computed from them are looked at separately,
// because a mode message changes only the former. The last test needs no object and checks the
// number formatting directly.
class ModeMessages : public host::Fixture {};

// Two or three modes, two pick-ups, every weight 1 at first.
std::vector<t_atom> body_args(t_class *cls, int modes)
{
    // The classes differ only in these leading contact values, three for springtap and four for
    // hardtap; everything after them has the same layout.
    std::vector<float> a = cls == springtap() ? std::vector<float>{300, 0.2f, 0.05f}
                                              : std::vector<float>{500, 1.5f, 0.1f, 0.05f};
    a.insert(a.end(), {(float)modes, 2, 0, 0, 1, 1, 1});
    for (int i = 0; i < modes; i++)
        a.push_back(100.0f * (i + 1));
    for (int i = 0; i < modes; i++)
        a.push_back(0.5f);
    // Each pick-up's group opens with its index, followed by one weight per mode. With two modes
    // the list ends in 0 1 1, then 1 1 1.
    for (int p = 0; p < 2; p++) {
        a.push_back((float)p);
        for (int i = 0; i < modes; i++)
            a.push_back(1);
    }
    return floats(a);
}

// The starting values from body_args show through wherever a message leaves a mode alone:
// frequencies 100, 200, 300, decay times 0.5 and weights 1.
TEST_F(ModeMessages, ParametersAndWarnings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The console lines are compared in every case, so an empty list demands silence. w1 must be
    // as long as w0, since one loop over w0's length indexes both.
    struct Case {
        const char *what;
        int modes;
        const char *selector;
        std::vector<t_atom> args;
        Lines lines;
        std::vector<float> freq, t_e, w0, w1; // empty: not checked
    };
    // The first value of mode_interact_contribs picks the pick-up and is cut toward zero, so 1.7
    // means 1 and -0.4 means 0. Missing weights and frequencies count as 0, but only the
    // frequencies warn. A pick-up that does not exist gives one line per mode, even where fewer
    // weights were sent: nan with the single weight -2 gives two lines for two modes.
    const Case cases[] = {
        {"freqs, zero and negative", 3, "mode_freqs", floats({440, 0, -3}),
         {"warning: Freq01 = 0.", "warning: Freq02 = 0."}, {440, 0, 0}},
        {"freqs, one too many", 3, "mode_freqs", floats({100, 200, 300, 400}), {}, {100, 200, 300}},
        {"freqs, none", 3, "mode_freqs", {},
         {"warning: Freq00 = 0.", "warning: Freq01 = 0.", "warning: Freq02 = 0."}, {0, 0, 0}},
        {"decay times", 2, "mode_ts", floats({0.5f, -1}),
         {"warning: t_e of mode no.1 <= 0?! Is set to 0.000000."}, {}, {0.5f, 1e-10f}},
        {"weights at pick-up 1", 2, "mode_interact_contribs", floats({1, 0.5f, 0.25f}), {}, {}, {},
         {1, 1}, {0.5f, 0.25f}},
        {"pick-up 1.7 is 1", 2, "mode_interact_contribs", floats({1.7f, 3, 4}), {}, {}, {},
         {1, 1}, {3, 4}},
        {"pick-up -0.4 is 0", 2, "mode_interact_contribs", floats({-0.4f, 3, 4}), {}, {}, {},
         {3, 4}, {1, 1}},
        {"pick-up NaN does not exist", 2, "mode_interact_contribs", floats({nan, -2}),
         {"mode no.0 or pick no.nan do not exist!", "mode no.1 or pick no.nan do not exist!"}, {},
         {}, {1, 1}, {1, 1}},
        {"pick-up inf does not exist", 1, "mode_interact_contribs", floats({inf, 3}),
         {"mode no.0 or pick no.inf do not exist!"}, {}, {}, {1}, {1}},
        {"pick-up 0 without weights", 2, "mode_interact_contribs", floats({0}), {}, {}, {}, {0, 0},
         {1, 1}},
        {"pick-up 2 does not exist", 2, "mode_interact_contribs", floats({2, 3, 4}),
         {"mode no.0 or pick no.2 do not exist!", "mode no.1 or pick no.2 do not exist!"}, {}, {},
         {1, 1}, {1, 1}},
        {"pick-up -1 does not exist", 2, "mode_interact_contribs", floats({-1, 3}),
         {"mode no.0 or pick no.-1 do not exist!", "mode no.1 or pick no.-1 do not exist!"}, {},
         {}, {1, 1}, {1, 1}},
        {"pick-up 1e30 is named as given", 1, "mode_interact_contribs", floats({1e30f, 3}),
         {"mode no.0 or pick no.1e+30 do not exist!"}, {}, {}, {1}, {1}},
        {"pick-up -3e9 is named as given", 1, "mode_interact_contribs", floats({-3e9f, 3}),
         {"mode no.0 or pick no.-3e+09 do not exist!"}, {}, {}, {1}, {1}},
        // values that are not finite keep the ones before; the usual checks follow
        {"freqs, not finite", 3, "mode_freqs", floats({nan, 250, -inf}),
         {"springtap_res~: mode no.0 frequency = nan is not a finite number; keeps 100.",
          "springtap_res~: mode no.2 frequency = -inf is not a finite number; keeps 300."},
         {100, 250, 300}},
        {"decay times, not finite", 2, "mode_ts", floats({inf, nan}),
         {"springtap_res~: mode no.0 decay time = inf is not a finite number; keeps 0.5.",
          "springtap_res~: mode no.1 decay time = nan is not a finite number; keeps 0.5."},
         {}, {0.5f, 0.5f}},
        {"weights, not finite", 2, "mode_interact_contribs", floats({1, 0.25f, -inf}),
         {"springtap_res~: mode no.1 weight at pick no.1 = -inf is not a finite number; keeps 1."},
         {}, {}, {1, 1}, {0.25f, 1}},
    };
    for (t_class *cls : {springtap(), hardtap()})
        for (const Case &c : cases) {
            // The object is made anew for each case because the expected "keeps 100" and the
            // untouched weights of 1 rely on the creation values.
            Object x(cls, body_args(cls, c.modes));
            host::take_lines();
            // The send must succeed even where the values are refused; a refusal shows only in the
            // console and in the fields kept.
            EXPECT_TRUE(host::send(x.pd, c.selector, c.args));
            // A copy, as the table serves both classes and the prefix may be rewritten below.
            Lines lines = c.lines;
            if (cls == hardtap()) // the refusals name the class
                for (auto &l : lines)
                    if (l.rfind("springtap_res~: ", 0) == 0)
                        l = "hardtap_res~: " + l.substr(16);
            EXPECT_EQ(host::take_lines(), lines) << c.what;
            const modal_object_b *res = x.res();
            // The loop runs over the expected values, so an empty vector checks nothing. The
            // comparison is exact, and a NaN that got stored would fail it, since NaN equals
            // nothing.
            for (size_t i = 0; i < c.freq.size(); i++)
                EXPECT_EQ(res->params[i].freq, c.freq[i]) << c.what << " mode " << i;
            for (size_t i = 0; i < c.t_e.size(); i++)
                EXPECT_EQ(res->params[i].t_e, c.t_e[i]) << c.what << " mode " << i;
            for (size_t i = 0; i < c.w0.size(); i++) {
                EXPECT_EQ(res->params[i].contribs[0], c.w0[i]) << c.what << " mode " << i;
                EXPECT_EQ(res->params[i].contribs[1], c.w1[i]) << c.what << " mode " << i;
            }
        }
}

// Frequencies and weights may be sent one after the other without touching the running
// coefficients; the base message then brings both into effect.
TEST_F(ModeMessages, NewParametersWaitForBase)
{
    Object x(springtap(), body_args(springtap(), 2));
    host::take_lines();
    // Taken by value: a reference would follow the object and compare the coefficients with
    // themselves.
    const mode_coeff before = x.res()->coeffs[0];
    const float resp_before = x.res()->pick_resp[0]->data[0][0];
    host::send(x.pd, "mode_freqs", floats({1000, 2000}));
    host::send(x.pd, "mode_interact_contribs", floats({0, 0.5f, 0.5f}));
    // Exact equality is right here, because nothing may have been recomputed yet.
    EXPECT_EQ(x.res()->coeffs[0].a_vx, before.a_vx);
    EXPECT_EQ(x.res()->pick_resp[0]->data[0][0], resp_before);
    host::send(x.pd, "base", floats({1, 1, 1}));
    EXPECT_NE(x.res()->coeffs[0].a_vx, before.a_vx);
    EXPECT_NE(x.res()->pick_resp[0]->data[0][0], resp_before);
    // Covers all three messages, as the console was last emptied before the first of them.
    EXPECT_TRUE(host::take_lines().empty());
}

// The count is cut toward zero before its range is checked, so 3.5 passes as 3 and -0.9 as 0,
// while 4 and -1 are refused. After a refusal all three modes are active: -1 is not clamped to 0.
TEST_F(ModeMessages, ActiveModes)
{
    struct Case {
        std::vector<t_atom> args;
        int actmodes;
        Lines lines;
    };
    const std::string refused = "Modal object has 3 modes. You can not activate more at runtime.";
    // a refusal names the number given first ("..." is the class name)
    const std::string given = "...: actmodes = ";
    const std::string range = " is not a count from 0 to 3.";
    const Case cases[] = {
        {floats({2.9f}), 2, {"Number of active modes: 2"}},
        {floats({3}), 3, {"Number of active modes: 3"}},
        {{}, 0, {"Number of active modes: 0"}},
        {floats({-0.9f}), 0, {"Number of active modes: 0"}},
        {floats({3.5f}), 3, {"Number of active modes: 3"}},
        {floats({4}), 3, {given + "4" + range, refused, "Number of active modes: 3"}},
        {floats({-1}), 3, {given + "-1" + range, refused, "Number of active modes: 3"}},
        {floats({std::numeric_limits<float>::quiet_NaN()}), 3,
         {given + "nan" + range, refused, "Number of active modes: 3"}},
        {floats({std::numeric_limits<float>::infinity()}), 3,
         {given + "inf" + range, refused, "Number of active modes: 3"}},
        {floats({1e30f}), 3, {given + "1e+30" + range, refused, "Number of active modes: 3"}},
        {floats({-1e30f}), 3, {given + "-1e+30" + range, refused, "Number of active modes: 3"}},
    };
    for (t_class *cls : {springtap(), hardtap()})
        for (const Case &c : cases) {
            Object x(cls, body_args(cls, 3));
            host::take_lines();
            EXPECT_TRUE(host::send(x.pd, "actmodes", c.args));
            EXPECT_EQ(x.res()->n_actmodes, c.actmodes);
            Lines expected = c.lines;
            // Only the first line can hold the placeholder, and every case expects at least one
            // line, so expected[0] exists.
            if (expected[0].rfind("...", 0) == 0)
                expected[0].replace(0, 3, cls == springtap() ? "springtap_res~" : "hardtap_res~");
            EXPECT_EQ(host::take_lines(), expected);
        }
}

// Numbers in console lines read the same with every C library.
TEST(NumberText, AsConsoleLinesShowThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // count is the value cut to a whole number where that fits a 32-bit int, and otherwise the
    // same text as number. So -2147483648 is written out in full, while 2147483648, one past the
    // largest int, stays 2.14748e+09.
    struct Case {
        float value;
        const char *number, *count;
    };
    const Case cases[] = {
        {nan, "nan", "nan"},
        {-nan, "nan", "nan"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
        {300, "300", "300"},
        {0.05f, "0.05", "0"},
        {-0.0f, "-0", "0"},
        {2.9f, "2.9", "2"},
        {-1.5f, "-1.5", "-1"},
        {1e-10f, "1e-10", "0"},
        {1e30f, "1e+30", "1e+30"},
        {3.4e38f, "3.4e+38", "3.4e+38"},
        {1e-45f, "0", "0"}, // Pd runs with denormals read as 0
        {2147483648.0f, "2.14748e+09", "2.14748e+09"},
        {-2147483648.0f, "-2.14748e+09", "-2147483648"},
        {2147483520.0f, "2.14748e+09", "2147483520"}, // the last float below 2^31
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(format_number(c.value).s, c.number) << c.number;
        EXPECT_STREQ(format_count(c.value).s, c.count) << c.number;
    }
}

} // namespace
