// A double-precision Pd hands the objects double arguments and double
// signal vectors. They round every value to float where it enters, so a
// patch gives exactly the samples it gives in a single-precision Pd.
// Built only for TAP_PD_FLOATSIZE=64, against the test host built the same way.
#include "tap_fixture.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(t_float) == sizeof(double) && sizeof(t_sample) == sizeof(double),
              "these tests are for the double-precision build");

namespace {

using namespace tap_test;

std::vector<t_atom> doubles(const std::vector<double> &values)
{
    std::vector<t_atom> out(values.size());
    for (size_t i = 0; i < values.size(); i++)
        SETFLOAT(&out[i], values[i]);
    return out;
}

bool has_line(const Lines &lines, const std::string &line)
{
    for (const auto &l : lines)
        if (l == line)
            return true;
    return false;
}

std::string all(const Lines &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += "\n  " + l;
    return s;
}

// Each value sits on the other side of a test (> 0, == 0, a count's
// truncation, a pick-up index) as a double than it does once rounded to
// float, which is what a single-precision Pd has parsed from the same text.
struct ArgumentCase {
    const char *what;
    bool linear;
    std::vector<double> args;
    const char *selector; // then sent with message_args, or null
    std::vector<double> message_args;
    const char *line;     // the line a single-precision Pd posts
};

const ArgumentCase kArgumentCases[] = {
    {"pick-up kind 1e-50 is 0: displacement", true,
     {300, 0.2, 0.05, 1, 1, 1e-50, 1, 1, 1, 440, 1, 0, 1}, nullptr, {},
     "Pickup 0 reads displacement information."},
    {"2.9999999999 modes are 3", true, {300, 0.2, 0.05, 2.9999999999, 1}, nullptr, {},
     "springtap_res~: n_modes = 3, n_picks = 1."},
    {"1.99999999999 pick-ups are 2", false, {1e5, 1.5, 0.1, 0.05, 1, 1.99999999999}, nullptr, {},
     "hardtap_res~: n_modes = 1, n_picks = 2."},
    {"frequency 1e-50 is 0", true, {300, 0.2, 0.05, 1, 1, 0, 1, 1, 1, 1e-50, 1, 0, 1}, nullptr, {},
     "warning: Freq00 = 0."},
    {"decay time 1e-50 is 0", false, {1e5, 1.5, 0.1, 0.05, 1, 1, 0, 1, 1, 1, 440, 1e-50, 0, 1},
     nullptr, {}, "warning: t_e of mode no.0 <= 0?! Is set to 0.000000."},
    {"elasticity 1e-50 is 0", true, {300, 0.2, 0.05, 1, 1, 0, 1, 1, 1, 440, 1, 0, 1},
     "interact_and_striker_props", {1e-50, 0.2, 0.05},
     "springtapper: elasticity k <= 0 ?!! ...is set to 0!"},
    {"striker mass 1e-50 is 0", false, {1e5, 1.5, 0.1, 0.05, 1, 1, 0, 1, 1, 1, 440, 1, 0, 1},
     "interact_and_striker_props", {1e5, 1.5, 0.1, 1e-50},
     "hardtap_res~: inertia <= 0 ?!! ...is set to minimum."},
    {"1.9999999999 active modes are 2", true,
     {300, 0.2, 0.05, 3, 1, 0, 1, 1, 1, 440, 660, 880, 1, 1, 1, 0, 1, 1, 1}, "actmodes",
     {1.9999999999}, "Number of active modes: 2"},
    {"pick-up index 0.99999999999 is 1", false,
     {1e5, 1.5, 0.1, 0.05, 1, 1, 0, 1, 1, 1, 440, 1, 0, 1}, "mode_interact_contribs",
     {0.99999999999, 0.5}, "mode no.0 or pick no.1 do not exist!"},
};

void PrintTo(const ArgumentCase &c, std::ostream *os)
{
    *os << c.what;
}

class DoubleHostArguments : public host::Fixture,
                            public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(DoubleHostArguments, RoundToFloatFirst)
{
    const ArgumentCase &c = GetParam();
    Object x(c.linear ? springtap() : hardtap(), doubles(c.args));
    ASSERT_NE(x.pd, nullptr);
    if (c.selector)
        host::send(x.pd, c.selector, doubles(c.message_args));
    const Lines lines = host::take_lines();
    EXPECT_TRUE(has_line(lines, c.line)) << c.what << ": no \"" << c.line << "\" in" << all(lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleHostArguments, ::testing::ValuesIn(kArgumentCases));

class DoubleHostSignals : public host::Fixture, public ::testing::WithParamInterface<bool> {
protected:
    t_class *cls() const { return GetParam() ? springtap() : hardtap(); }
    // two pick-ups: displacement and velocity
    std::vector<t_atom> args() const
    {
        std::vector<double> a = GetParam() ? std::vector<double>{300, 0.2, 0.05}
                                           : std::vector<double>{1e5, 1.5, 0.1, 0.05};
        for (double v : {2.0, 2.0, 0.0, 1.0, 1.0, 1.0, 1.0, 440.0, 660.0, 0.5, 0.3, 0.0, 1.0, 0.8,
                         1.0, 0.5, -0.7})
            a.push_back(v);
        return doubles(a);
    }

    // Strikes, then pushes with all three inputs, in blocks of the given
    // lengths; the inputs come as doubles, or as the floats nearest to them.
    std::vector<double> render(const std::vector<int> &blocks, bool float_inputs)
    {
        srand(7);
        Object x(cls(), args());
        host::send(x.pd, "strike", doubles({-0.7777777777}));
        std::vector<double> out;
        int at = 0;
        int n_now = 0;
        for (int n : blocks) {
            if (n != n_now)
                x.dsp(n);
            n_now = n;
            for (int j = 0; j < n; j++, at++) {
                // values that need every bit of a double, new each sample
                const double r = (double)((at * 7919) % 1009) / 1013.0;
                const double in[3] = {at >= 100 ? 0.1 + 0.2 * r : 0.0,
                                      at >= 200 && at < 260 ? 0.3 * r : 0.0, 1e-5 * r};
                for (int k = 0; k < 3; k++)
                    x.in(k)[j] = float_inputs ? (double)(float)in[k] : in[k];
            }
            x.block();
            for (int j = 0; j < n; j++)
                for (int p = 0; p < x.picks; p++)
                    out.push_back(x.out(p)[j]);
        }
        return out;
    }
};

TEST_P(DoubleHostSignals, InputsRoundToFloatAndOutputsAreFloats)
{
    const std::vector<int> blocks(6, 64);
    const std::vector<double> wide = render(blocks, false), narrow = render(blocks, true);
    ASSERT_EQ(wide.size(), narrow.size());
    double peak = 0;
    for (size_t i = 0; i < wide.size(); i++) {
        ASSERT_EQ(memcmp(&wide[i], &narrow[i], sizeof(double)), 0)
            << "sample " << i / 2 << " pick-up " << i % 2 << ": " << wide[i] << " != " << narrow[i];
        ASSERT_EQ((double)(float)wide[i], wide[i]) << "not a float at " << i;
        peak = std::max(peak, std::abs(wide[i]));
    }
    EXPECT_GT(peak, 1e-6);
}

TEST_P(DoubleHostSignals, BlockLengthChangesKeepEverySample)
{
    const std::vector<double> steady = render({128, 128, 128}, false);
    const std::vector<double> changing = render({64, 64, 32, 32, 32, 32, 128}, false);
    ASSERT_EQ(steady.size(), changing.size());
    for (size_t i = 0; i < steady.size(); i++)
        ASSERT_EQ(memcmp(&steady[i], &changing[i], sizeof(double)), 0) << "at " << i;
}

TEST_P(DoubleHostSignals, NoCopiesMeansSilenceUntilTheNextDsp)
{
    Object x(cls(), args());
    host::send(x.pd, "strike", doubles({-1}));
    host::take_lines();
    host::fail_allocation(1);
    x.dsp(64);
    const std::string name = GetParam() ? "springtap_res~" : "hardtap_res~";
    EXPECT_TRUE(has_line(host::lines(),
                         name + ": Something wrong with creation of the float signal copies; silent."))
        << all(host::lines());
    for (int p = 0; p < x.picks; p++)
        std::fill(x.out(p).begin(), x.out(p).end(), 7.0);
    x.block();
    for (int p = 0; p < x.picks; p++)
        for (double v : x.out(p))
            ASSERT_EQ(v, 0.0);
    x.dsp(64);
    x.block();
    EXPECT_NE(x.out(0)[63], 0.0);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, DoubleHostSignals, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "springtap" : "hardtap";
                         });

} // namespace
