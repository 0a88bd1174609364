// Construction of both classes from creation arguments, through the test host.
#include "tap_fixture.h"

#include <cmath>
#include <limits>

namespace {

using namespace tap_test;
using host::floats;

// Makes springtap_res~ and hardtap_res~ objects from lists of creation arguments and checks the
// result: console lines, counts, inlets and outlets, pick-up functions, weights, refused counts
// and failed allocations. Several tests are tables of cases run through one loop, which makes an
// Object and inspects it. Posted lines gather in the host until take_lines fetches them, so a test
// either compares them or drops them once it is done.
class Construction : public host::Fixture {};

// r = 0: C2 is 0, below its lower bound, and takes C1 (k / C) with it
const std::string kOverflowC1Only =
    "Overflow of internal parameters of linear impact interactor: C1, C2 = 299.999786, 0.000000.";
// Without arguments the elasticity k is 0 too, so C1 prints as 0 where k = 300 prints about 300.
const std::string kOverflowC12 =
    "Overflow of internal parameters of linear impact interactor: C1, C2 = 0.000000, 0.000000.";

// The whole list is compared, so a missing, additional or reordered line fails the case. With a
// friction of 0 the overflow pair is expected twice: before the pick-up lines and again after the
// modes are switched on.
TEST_F(Construction, ConsoleLinesInOrder)
{
    struct Case {
        const char *what;
        t_class *cls;
        std::vector<t_atom> args;
        Lines lines;
    };
    // Corrected counts also decide where the later arguments lie. In the case with counts -3 and
    // 0, both become 1, so 7 is the one pick-up's kind (not 0: velocity), three factors follow,
    // then 440 Hz, 0.5 s and the list "0, 1". A list for a pick-up that does not exist costs one
    // line per mode, and the object is still made.
    const Case cases[] = {
        {"springtap example", springtap(), springtap_example(),
         {"springtap_res~: n_modes = 2, n_picks = 1.", "Pickup 0 reads displacement information.",
          "Mode no.0 switched on.", "Mode no.1 switched on."}},
        {"hardtap example", hardtap(), hardtap_example(),
         {"hardtap_res~: n_modes = 2, n_picks = 1.", "Pickup 0 reads velocity information.",
          "Mode no.0 switched on.", "Mode no.1 switched on."}},
        {"springtap without arguments", springtap(), {},
         {"springtap_res~: n_modes = 1, n_picks = 1.", "warning: Freq00 = 0.",
          "warning: t_e of mode no.0 <= 0?! Is set to 0.000000.",
          "springtap_res~: inertia <= 0 ?!! ...is set to minimum.",
          "springtapper: elasticity k <= 0 ?!! ...is set to 0!", kOverflowC12, "Are set to 0!",
          "Pickup 0 reads displacement information.", "Mode no.0 switched on.", kOverflowC12,
          "Are set to 0!"}},
        {"hardtap without arguments", hardtap(), {},
         {"hardtap_res~: n_modes = 1, n_picks = 1.", "warning: Freq00 = 0.",
          "warning: t_e of mode no.0 <= 0?! Is set to 0.000000.",
          "hardtap_res~: inertia <= 0 ?!! ...is set to minimum.",
          "impactor: mass <= 0 ?!! ...is set to 0!", "Pickup 0 reads displacement information.",
          "Mode no.0 switched on."}},
        {"springtap, counts corrected, friction negative", springtap(),
         floats({300, -1, 0.05f, -3, 0, 7, 1, 1, 1, 440, 0.5f, 0, 1}),
         {"springtap_res~: n_modes <= 0 ?!! is set to 1.",
          "springtap_res~: n_picks <= 0 ?!! is set to 1.",
          "springtap_res~: n_modes = 1, n_picks = 1.",
          "springtapper: friction r < 0 ?!! ...is set to 0!", kOverflowC1Only, "Are set to 0!",
          "Pickup 0 reads velocity information.", "Mode no.0 switched on.", kOverflowC1Only,
          "Are set to 0!"}},
        {"hardtap, four arguments", hardtap(), floats({500, -1.5f, -0.1f, 0.05f}),
         {"hardtap_res~: n_modes = 1, n_picks = 1.", "warning: Freq00 = 0.",
          "warning: t_e of mode no.0 <= 0?! Is set to 0.000000.",
          "impactor: alpha <= 0 ?!! ...is set 0!",
          "impactor: lambda <= 0 ?!! ...is set to minimum.",
          "Pickup 0 reads displacement information.", "Mode no.0 switched on."}},
        {"hardtap, pick-up list names a missing pick-up", hardtap(),
         floats({500, 1.5f, 0.1f, 0.05f, 2, 1, 0, 1, 1, 1, 440, 660, 0.5f, 0.3f, 3, 1, 1}),
         {"hardtap_res~: n_modes = 2, n_picks = 1.", "mode no.0 or pick no.3 do not exist!",
          "mode no.1 or pick no.3 do not exist!", "Pickup 0 reads displacement information.",
          "Mode no.0 switched on.", "Mode no.1 switched on."}},
    };
    for (const Case &c : cases) {
        Object x(c.cls, c.args);
        ASSERT_NE(x.pd, nullptr) << c.what;
        // Taking the lines also empties the record; otherwise the next case would find this one's
        // lines in front of its own.
        EXPECT_EQ(host::take_lines(), c.lines) << c.what;
    }
}

// The mode count stands right behind the contact and striker properties: at index 3 for
// springtap_res~, which has three, and at index 4 for hardtap_res~, which has four. The pick-up
// count follows it, and a count that is left out becomes 1.
TEST_F(Construction, CountsArePositionedByTheNumberOfProperties)
{
    auto sym = host::symbol("many");
    struct Case {
        const char *what;
        t_class *cls;
        std::vector<t_atom> args;
        int modes, picks;
    };
    // The symbol takes the place of the mode count and has to be appended as an atom of its own,
    // since floats makes numbers only.
    std::vector<t_atom> with_symbol = floats({300, 0.2f, 0.05f});
    with_symbol.push_back(sym);
    // Fractions are cut towards zero before the lower bound applies: 2.9 gives 2, while -0.5 gives
    // 0 and is then raised to 1. A symbol, NaN or minus infinity ends at 1 as well, without
    // disturbing the pick-up count behind it.
    const Case cases[] = {
        {"four arguments", springtap(), floats({300, 0.2f, 0.05f, 3}), 3, 1},
        {"five arguments, hardtap", hardtap(), floats({500, 1.5f, 0.1f, 0.05f, 3}), 3, 1},
        {"modes 2.9", springtap(), floats({300, 0.2f, 0.05f, 2.9f, 2}), 2, 2},
        {"modes -0.5", springtap(), floats({300, 0.2f, 0.05f, -0.5f, 2}), 1, 2},
        {"modes a symbol", springtap(), with_symbol, 1, 1},
        {"modes NaN", hardtap(),
         floats({500, 1.5f, 0.1f, 0.05f, std::numeric_limits<float>::quiet_NaN(), 3}), 1, 3},
        {"modes -inf", hardtap(), floats({500, 1.5f, 0.1f, 0.05f, -INFINITY, 3}), 1, 3},
    };
    for (const Case &c : cases) {
        Object x(c.cls, c.args);
        ASSERT_NE(x.pd, nullptr) << c.what;
        EXPECT_EQ(x.res()->n_modes, c.modes) << c.what;
        EXPECT_EQ(x.res()->n_picks, c.picks) << c.what;
        // Outlets follow the pick-up count, one each, whereas the inlets stay at eight for every
        // body.
        EXPECT_EQ(host::outlet_count(x.pd), c.picks) << c.what;
        EXPECT_EQ(host::inlet_count(x.pd), 8) << c.what;
    }
    host::take_lines();
}

// Pd patches store their connections by inlet number, so a changed order would silently rewire
// saved patches.
TEST_F(Construction, InletsInOrder)
{
    Object x(springtap(), springtap_example());
    EXPECT_EQ(host::inlet_selectors(x.pd),
              (Lines{"signal>signal", "signal>signal", "float>strike",
                     "list>interact_and_striker_props", "list>base", "list>mode_freqs",
                     "list>mode_ts", "list>mode_interact_contribs"}));
    host::take_lines();
}

TEST_F(Construction, PickupKindsAndListsFromTheArguments)
{
    // N = 2, P = 4: kinds at 5..8, base at 9..11, freqs 12, 13, t_e 14, 15,
    // lists from 16, each 3 long; the last list is cut short.
    Object x(springtap(), floats({300, 0.2f, 0.05f, 2, 4, 0, 1, -1, 0.5f, 1, 1, 1, 440, 660, 0.5f,
                                  0.3f, 2, 0.1f, 0.2f, 0, 0.3f, 0.4f, 2, 0.5f, 0.6f, 3, 0.7f}));
    ASSERT_NE(x.pd, nullptr);
    const linear_interactor *c = x.as<t_springtap_res_tilde>()->ctx;
    // Only a kind of exactly 0 reads displacement. The -1 and the 0.5 both select velocity, and
    // 0.5 would come out wrong if the kind were cut to an integer before the comparison.
    EXPECT_EQ(c->pick_fns[0], displ_modalobjb);
    EXPECT_EQ(c->pick_fns[1], velo_modalobjb);
    EXPECT_EQ(c->pick_fns[2], velo_modalobjb);
    EXPECT_EQ(c->pick_fns[3], velo_modalobjb);
    const modal_object_b *res = x.res();
    // the later list for pick-up 2 wins; pick-up 1 is named by no list
    const float expected[2][4] = {{0.3f, 0, 0.5f, 0.7f}, {0.4f, 0, 0.6f, 0}};
    // The arguments list weights by pick-up, but they are stored by mode: the list "0, 0.3, 0.4"
    // fills contribs[0] of modes 0 and 1. The last list stops after 0.7, so mode 1 keeps 0 at
    // pick-up 3.
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(res->params[i].contribs[j], expected[i][j]) << i << ", " << j;
    EXPECT_EQ(res->params[1].freq, 660);
    EXPECT_EQ(res->params[1].t_e, 0.3f);
    // the state is at rest after construction, the contact inert or not
    EXPECT_EQ(x.striker()->x + x.striker()->v + x.striker()->f, 0.0f);
    host::take_lines();

    // a pick-up whose kind lies beyond the arguments reads displacement
    Object y(springtap(), floats({300, 0.2f, 0.05f, 1, 3, 1}));
    // Three pick-ups but a single kind, at index 5: the kinds for pick-ups 1 and 2 would be at 6
    // and 7, past the end.
    const linear_interactor *d = y.as<t_springtap_res_tilde>()->ctx;
    EXPECT_EQ(d->pick_fns[0], velo_modalobjb);
    EXPECT_EQ(d->pick_fns[1], displ_modalobjb);
    EXPECT_EQ(d->pick_fns[2], displ_modalobjb);
    host::take_lines();
}

// Counts that are too small are corrected, but counts that are too large give no object and
// exactly one line, which begins with the class name.
TEST_F(Construction, CountsAboveTheLimitsAreRefused)
{
    struct Case {
        t_class *cls;
        std::vector<t_atom> args;
        const char *prefix;
    };
    // 1e30 and infinity fit in no int, and converting them would be undefined in C++, so the limit
    // has to be applied while the count is still a float.
    const Case cases[] = {
        {springtap(), floats({300, 0.2f, 0.05f, 65537, 1}), "springtap_res~: "},
        {springtap(), floats({300, 0.2f, 0.05f, 1, 257}), "springtap_res~: "},
        {hardtap(), floats({500, 1.5f, 0.1f, 0.05f, 1e30f, 1}), "hardtap_res~: "},
        {hardtap(), floats({500, 1.5f, 0.1f, 0.05f, 1, INFINITY}), "hardtap_res~: "},
    };
    for (const Case &c : cases) {
        Object x(c.cls, c.args);
        EXPECT_EQ(x.pd, nullptr);
        const Lines lines = host::take_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.prefix, 0), 0u) << lines[0];
    }
    // the limits themselves are accepted
    Object big(springtap(), floats({300, 0.2f, 0.05f, 8192, 64}));
    EXPECT_NE(big.pd, nullptr);
    EXPECT_EQ(big.res()->n_modes, 8192);
    host::take_lines();
}

// Every allocation of a construction fails in turn: the object is not made,
// the specified line is posted, and nothing leaks (checked by the fixture).
TEST_F(Construction, EveryAllocationFailureGivesNoObject)
{
    // Matched letter for letter against the last line posted, spelling included, so a reworded
    // message has to be changed here too.
    const Lines failures = {"Failed to create new inertial object.",
                            "Failed to create new modal_object.",
                            "Something wrong with creation of oulets.",
                            "Something wrong with creation of ouletts.",
                            "Something wrong with pointer to pickup_signal functions."};
    // Only the beginning of this message is fixed, so it is searched for within the line instead
    // of compared whole.
    const std::string working_memory = "Something wrong with creation of the working memory for ";
    struct Case {
        t_class *cls;
        std::vector<t_atom> args;
        // The number of allocations one construction makes. For the examples, with two modes and
        // one pick-up, it is 21; three modes and two pick-ups make 26, one mode and three pick-ups
        // 28.
        size_t sites;
    };
    // striker 5, resonator 5 + N + 4 P, arrays 3, working memory 2
    const Case cases[] = {
        {springtap(), springtap_example(), 5 + 5 + 2 + 4 + 3 + 2},
        {hardtap(), hardtap_example(), 5 + 5 + 2 + 4 + 3 + 2},
        {springtap(), floats({300, 0.2f, 0.05f, 3, 2}), 5 + 5 + 3 + 8 + 3 + 2},
        {hardtap(), floats({500, 1.5f, 0.1f, 0.05f, 1, 3}), 5 + 5 + 1 + 12 + 3 + 2},
    };
    for (const Case &c : cases) {
        for (size_t n = 1; n <= c.sites; n++) {
            host::reset();
            host::fail_allocation(n);
            Object x(c.cls, c.args);
            // Switched off again before the checks, so that the failure is confined to the
            // construction.
            host::fail_allocation(0);
            EXPECT_EQ(x.pd, nullptr) << "allocation " << n;
            const Lines lines = host::take_lines();
            // Stops the test here if nothing was posted, because back() on an empty vector is
            // undefined.
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(std::find(failures.begin(), failures.end(), lines.back()) !=
                            failures.end() ||
                        lines.back().find(working_memory) != std::string::npos)
                << "allocation " << n << ": " << lines.back();
        }
        // Moves the failure one past the expected count, where construction must succeed. Together
        // with the loop this pins the number exactly: an allocation added to a constructor fails
        // here until sites is raised, and one removed makes the loop's last round produce an
        // object.
        host::fail_allocation(c.sites + 1);
        Object x(c.cls, c.args);
        host::fail_allocation(0);
        EXPECT_NE(x.pd, nullptr) << "all " << c.sites << " allocations counted";
        host::take_lines();
    }
}

} // namespace
