// The measure the recordings report trusts, on sums of decaying sinusoids
// whose partials are known exactly: it must be far finer than the
// tolerances it checks (1 cent, 15 %, 3 dB).
#include "measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>

namespace {

const double kSr = 44100;

struct Partial {
    double freq, decay_s, amplitude, phase;
};

std::vector<float> render(const std::vector<Partial> &partials, double seconds, size_t silence)
{
    std::vector<float> x(silence + (size_t)(seconds * kSr), 0.0f);
    for (const Partial &p : partials)
        for (size_t i = silence; i < x.size(); i++) {
            const double t = (double)(i - silence) / kSr;
            x[i] += (float)(p.amplitude * std::exp(-t / p.decay_s) *
                            std::sin(2 * M_PI * p.freq * t + p.phase));
        }
    return x;
}

double cents(double f, double ref)
{
    return 1200 * std::log2(f / ref);
}

struct Case {
    const char *name;
    std::vector<Partial> partials;
    double seconds;
    double max_cents, max_decay_error, max_db; // for every partial
};

std::ostream &operator<<(std::ostream &o, const Case &c)
{
    return o << c.name;
}

class MeasureCase : public ::testing::TestWithParam<Case> {};

// Every partial is found among the strongest, at its frequency, with its
// decay time and its level relative to the first partial.
TEST_P(MeasureCase, FindsEveryPartialWithItsDecayAndLevel)
{
    const Case &c = GetParam();
    const size_t silence = 300;
    const std::vector<float> x = render(c.partials, c.seconds, silence);
    ASSERT_NEAR((double)measure::onset(x), (double)silence, 2);
    const size_t from = silence + 441, to = x.size();
    const measure::Spectrum spectrum(x, kSr, from, to);
    const std::vector<double> found =
        spectrum.strongest((int)c.partials.size(), 15, 20, 20000);
    ASSERT_EQ(found.size(), c.partials.size());
    double reference = 0;
    for (size_t i = 0; i < c.partials.size(); i++) {
        const Partial &p = c.partials[i];
        double f = -1;
        for (double g : found)
            if (std::fabs(g - p.freq) < 7.5)
                f = g;
        ASSERT_GT(f, 0) << c.name << ": no peak near " << p.freq;
        EXPECT_LT(std::fabs(cents(f, p.freq)), c.max_cents) << c.name << " " << p.freq;
        const measure::Envelope e =
            measure::envelope(x, kSr, from, to, f, measure::window_for(to - from), 40, 1e-6);
        ASSERT_TRUE(e.ok) << c.name << " " << p.freq;
        EXPECT_LT(std::fabs(e.decay_s / p.decay_s - 1), c.max_decay_error) << c.name << " " << p.freq;
        // the amplitude at `from`, 10 ms after the start
        const double expected = p.amplitude * std::exp(-0.01 / p.decay_s);
        if (i == 0)
            reference = e.amplitude / expected;
        EXPECT_LT(std::fabs(20 * std::log10(e.amplitude / expected / reference)), c.max_db)
            << c.name << " " << p.freq;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, MeasureCase,
    ::testing::Values(
        // isolated partials, long and short decays, 40 dB apart
        Case{"bar",
             {{261.6, 1.2, 1, 0}, {1046.5, 0.4, 0.3, 1}, {2617, 0.15, 0.1, 2}, {7800, 0.05, 0.01, 3}},
             1.5, 0.05, 0.01, 0.05},
        // a partial as short as a woodblock's, in a short segment
        Case{"block", {{850, 0.03, 1, 0.5}, {2300, 0.02, 0.5, 0}}, 0.3, 0.3, 0.02, 0.1},
        // neighbours 20 Hz apart (just outside one partial) and a weak one
        // between two strong ones
        Case{"crowded",
             {{523, 0.8, 1, 0}, {543, 0.6, 0.5, 2}, {1400, 0.5, 0.8, 0}, {1440, 0.3, 0.03, 1},
              {1480, 0.5, 0.8, 2}},
             1.5, 0.2, 0.1, 0.5}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Each partial in a window of its own: a 20-ms partial in a 1.5-s segment
// under noise 60 dB down, which the segment's one long window loses in the
// noise, and a 30-ms partial 25 Hz from a long one, whose window stays long
// enough to keep the neighbour out of its main lobe.
TEST(Measure, EachPartialInAWindowOfItsOwn)
{
    const size_t silence = 300;
    std::vector<float> x = render({{261.6, 1.2, 1, 0}, {5200, 0.02, 0.3, 1}, {1000, 0.03, 0.5, 0},
                                   {1025, 0.4, 0.15, 2}},
                                  1.5, silence);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 1e-3f);
    for (float &v : x)
        v += noise(rng);
    const size_t from = silence + 441, to = x.size();
    const measure::Spectrum spectrum(x, kSr, from, to);
    const measure::Envelope one_window =
        measure::envelope(x, kSr, from, to, 5200, measure::window_for(to - from), 40, 1e-5);
    EXPECT_TRUE(!one_window.ok || std::fabs(one_window.decay_s / 0.02 - 1) > 0.5);
    const struct {
        double freq, decay_s, max_error;
        size_t shortest, longest;
    } cases[] = {{261.6, 1.2, 0.01, 16384, 16384},
                 {5200, 0.02, 0.03, 1024, 2048},
                 {1000, 0.03, 0.1, 8192, 8192},
                 {1025, 0.4, 0.03, 8192, 16384}};
    for (const auto &c : cases) {
        size_t window = 0;
        const measure::Envelope e = measure::partial_envelope(
            x, kSr, from, to, c.freq, spectrum.nearest_peak_hz(c.freq, 20, 200), 40, 1e-5, &window);
        ASSERT_TRUE(e.ok) << c.freq;
        EXPECT_LT(std::fabs(e.decay_s / c.decay_s - 1), c.max_error) << c.freq << " in " << window;
        EXPECT_GE(window, c.shortest) << c.freq;
        EXPECT_LE(window, c.longest) << c.freq;
    }
}

// Two peaks 8 Hz apart count as one partial: the stronger, whose decay
// beats with its neighbour's but still comes out near its own.
TEST(Measure, PeaksWithinTheMergeWidthAreOnePartial)
{
    const std::vector<float> x = render({{440, 1.0, 1, 0}, {448, 1.0, 0.5, 1}, {900, 0.5, 0.5, 0}}, 1.5, 0);
    const measure::Spectrum spectrum(x, kSr, 441, x.size());
    const std::vector<double> found = spectrum.strongest(3, 15, 20, 20000);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_LT(std::fabs(cents(found[0], 440)), 1);
    EXPECT_LT(std::fabs(cents(found[1], 900)), 1);
    EXPECT_GT(std::fabs(found[2] - 440), 15); // a third partial, not the neighbour
    EXPECT_TRUE(spectrum.has_neighbour(440, 15, 15));
    EXPECT_FALSE(spectrum.has_neighbour(900, 15, 15));
}

// No peak inside a range that holds only a flank: peak_near says so.
TEST(Measure, NoPeakInAFlank)
{
    const std::vector<float> x = render({{1000, 0.5, 1, 0}}, 1, 0);
    const measure::Spectrum spectrum(x, kSr, 441, x.size());
    EXPECT_LT(spectrum.peak_near(1030, 10), 0);
    EXPECT_GT(spectrum.peak_near(1003, 10), 0);
}

// A weak partial 7 Hz from a 14 dB stronger one, both within the range
// searched: the peak nearest the frequency asked is the weak partial's, not
// the stronger one's, whose flank holds the largest magnitude in the range.
TEST(Measure, PeakNearIsTheNearestPeak)
{
    const std::vector<float> x = render({{1033, 0.5, 0.2, 0}, {1040, 0.5, 1, 1}}, 1.5, 0);
    const measure::Spectrum spectrum(x, kSr, 441, x.size());
    EXPECT_LT(std::fabs(cents(spectrum.peak_near(1033.5, 7.5), 1033)), 1);
    EXPECT_LT(std::fabs(cents(spectrum.peak_near(1039, 7.5), 1040)), 1);
}

} // namespace

namespace {

// The free decay starts 10 ms after a sharp onset, and 5 ms after the
// loudest 5 ms of a note that swells in for 50 ms.
TEST(Measure, DecayStartsAfterTheMalletOrTheSwell)
{
    const size_t silence = 1000;
    std::vector<float> sharp = render({{440, 0.5, 1, 0.5}}, 1, silence), swell = sharp;
    const size_t rise = (size_t)(0.05 * kSr);
    for (size_t i = 0; i < rise; i++)
        swell[silence + i] *= (float)((double)i / (double)rise);
    EXPECT_NEAR((double)measure::decay_start(sharp, kSr), silence + 0.01 * kSr, 2);
    // the loudest 5 ms end where the swell's rise and the decay balance, a
    // few ms after the rise: the start comes 5 ms after their middle
    const double start = (double)measure::decay_start(swell, kSr);
    EXPECT_GT(start, silence + 0.05 * kSr);
    EXPECT_LT(start, silence + 0.06 * kSr);
}

} // namespace
