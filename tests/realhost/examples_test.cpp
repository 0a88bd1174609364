// The example patches in the real Pd: the bodies sound at the pitches
// their tables promise and stay below full scale, the bodies fitted to
// recordings at the recordings' partials, the instrument plays
// eight notes at once, the balls bounce ever faster and come to rest, and
// the demo renders with a fade-out.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>

#ifndef TAP_SOURCE_DIR
#error "TAP_SOURCE_DIR names the source tree"
#endif

namespace {

using pd_run::channel;
using pd_run::Scene;

const double kSr = 44100;
// every analysis here assumes 44.1 kHz, which Pd 0.54 and later no longer default to
const std::string kExamples = " -r 44100 -path '" TAP_SOURCE_DIR "/examples'";

bool clean_run(const pd_run::Result &r)
{
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos || l.find("error") != std::string::npos ||
            l.find("STRIKE_POS") != std::string::npos)
            return false;
    return r.status == 0;
}

double cents(double f, double ref)
{
    return 1200 * std::log2(f / ref);
}

// Magnitude of the component at f in x[from ...], windowed by the falling
// half of a Hann window: the body is at rest before the strike at `from`,
// so this is a Hann window centred on the strike. Its envelope is real and
// positive, so an isolated partial peaks exactly at its frequency.
double onset_magnitude(const std::vector<float> &x, size_t from, double f)
{
    const size_t n = x.size() - from;
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * f / kSr);
    std::complex<double> rot = 1, sum = 0;
    for (size_t i = 0; i < n; i++) {
        const double h = 0.5 + 0.5 * std::cos(M_PI * (double)i / (double)n);
        sum += h * (double)x[from + i] * rot;
        rot *= step;
        if ((i & 1023) == 1023)
            rot /= std::abs(rot);
    }
    return std::abs(sum);
}

struct Peak {
    double cents;    // of the largest magnitude, from the target
    double magnitude;
    bool at_edge;    // largest at the end of the window: no peak inside it
};

// The largest magnitude within +-half_width cents of target: on a 1-cent
// grid, then on a 0.1-cent grid around the best point.
Peak peak_near(const std::vector<float> &x, size_t from, double target, double half_width)
{
    Peak best = {0, -1, false};
    for (double c = -half_width; c <= half_width + 1e-9; c += 1) {
        const double m = onset_magnitude(x, from, target * std::exp2(c / 1200));
        if (m > best.magnitude)
            best = {c, m, false};
    }
    best.at_edge = std::fabs(best.cents) > half_width - 1;
    const double coarse = best.cents;
    for (double c = coarse - 1; c <= coarse + 1 + 1e-9; c += 0.1) {
        const double m = onset_magnitude(x, from, target * std::exp2(c / 1200));
        if (m > best.magnitude) {
            best.cents = c;
            best.magnitude = m;
        }
    }
    return best;
}

// The frequency ratios each body's comment promises, from physics and
// measurements (not from the patch).
std::vector<double> free_bar_ratios()
{
    // roots of cos b cosh b = 1
    const double b[] = {4.7300407, 7.8532046, 10.9956078, 14.1371655, 17.2787597, 20.4203522,
                        23.5619449};
    std::vector<double> r;
    for (double x : b)
        r.push_back((x / b[0]) * (x / b[0]));
    return r;
}

std::vector<double> ring_ratios()
{
    // inextensional ring modes m = 2 ... 6: m (m^2 - 1) / sqrt(m^2 + 1)
    std::vector<double> r;
    auto f = [](double m) { return m * (m * m - 1) / std::sqrt(m * m + 1); };
    for (int m = 2; m <= 6; m++)
        r.push_back(f(m) / f(2));
    return r;
}

std::vector<double> plate_ratios()
{
    // simply supported plate, sides 1 : 1/0.72: the 24 lowest m^2 + 0.5184 n^2
    std::vector<double> r;
    for (int m = 1; m < 12; m++)
        for (int n = 1; n < 16; n++)
            r.push_back((m * m + 0.5184 * n * n) / 1.5184);
    std::sort(r.begin(), r.end());
    r.resize(24);
    return r;
}

std::vector<double> membrane_ratios()
{
    // the 16 lowest zeros j_mn of the Bessel functions J_m
    const double j[] = {2.40483, 3.83171, 5.13562, 5.52008, 6.38016, 7.01559, 7.58834, 8.41724,
                        8.65373, 8.77148, 9.76102, 9.93611, 10.17347, 11.06471, 11.08637, 11.61984};
    std::vector<double> r;
    for (double x : j)
        r.push_back(x / j[0]);
    return r;
}

struct Body {
    const char *name;
    bool nonlinear_contact; // hardtap_res~: a harder strike is brighter
    double fundamental;     // the default
    double high;            // a second fundamental, partials up to 12 kHz
    std::vector<double> ratios;
    // from this fundamental on, partials the level counts on lie above the
    // highest frequency a mode can reach at 44.1 kHz, and the peak falls
    double band_full = 1e9;
};

std::ostream &operator<<(std::ostream &o, const Body &b)
{
    return o << b.name;
}

const std::vector<Body> &bodies()
{
    static const std::vector<Body> all = {
        {"marimba_bar", true, 261.63, 523.25, {1, 4, 10}},
        {"wood_bar", true, 523.25, 1046.5, free_bar_ratios()},
        {"bell", true, 392, 784, {0.5, 1, 1.2, 1.5, 2, 2.5, 2.667, 3, 4}},
        {"glass", false, 880, 1318.5, ring_ratios(), 3000},
        {"metal_plate", false, 220, 440, plate_ratios()},
        {"drum", false, 110, 660, membrane_ratios()},
    };
    return all;
}

// One body at one fundamental: struck at full strength and at 0.1, both
// outlets of the full strike and the pick-up of the soft one recorded.
struct Render {
    std::vector<float> full0, full1, soft1;
    bool clean = false;
};

const size_t kStrikeAt = 64;

// test: a name of its own for the scratch folder, since the tests run in
// parallel
Render render(const std::string &test, const Body &b, double fundamental)
{
    Scene s(66150);
    char args[64];
    snprintf(args, sizeof args, "%s %g", b.name, fundamental);
    const int full = s.add(args), soft = s.add(args);
    s.at(kStrikeAt, "1", full);
    s.at(kStrikeAt, "0.1", soft);
    s.record(full, 0);
    s.record(full, 1);
    s.record(soft, 1);
    const pd_run::Result r =
        s.run(test + "_" + b.name + "_" + std::to_string((int)fundamental), kExamples);
    Render out;
    out.clean = clean_run(r);
    out.full0 = channel(r, "out.wav", 0);
    out.full1 = channel(r, "out.wav", 1);
    out.soft1 = channel(r, "out.wav", 2);
    return out;
}

double peak_of(const std::vector<float> &x)
{
    double p = 0;
    for (float v : x)
        p = std::max(p, (double)std::fabs(v));
    return p;
}

class ExampleBody : public ::testing::TestWithParam<Body> {};

// The strongest partials ring within 10 cents of the targets at two
// fundamentals; a partial whose window rises to its edge must be swamped
// by a stronger neighbour there, not mistuned.
TEST_P(ExampleBody, StrongestPartialsAtTheirTargetsAtTwoFundamentals)
{
    const Body &b = GetParam();
    double highest = 0;
    for (double f0 : {b.fundamental, b.high}) {
        const Render r = render("partials", b, f0);
        ASSERT_TRUE(r.clean) << b.name << " at " << f0;
        ASSERT_EQ(r.full1.size(), 66150u);
        std::vector<double> targets;
        for (double ratio : b.ratios)
            if (ratio * f0 < 0.3195 * kSr) // above, no frequency reaches the target
                targets.push_back(ratio * f0);
        std::vector<Peak> peaks;
        double strongest = 0;
        for (size_t i = 0; i < targets.size(); i++) {
            double gap = 80;
            for (size_t j = 0; j < targets.size(); j++)
                if (j != i)
                    gap = std::min(gap, std::fabs(cents(targets[j], targets[i])));
            peaks.push_back(peak_near(r.full1, kStrikeAt, targets[i], std::min(40.0, gap / 2)));
            if (targets[i] <= 12000)
                strongest = std::max(strongest, peaks.back().magnitude);
        }
        int checked = 0;
        for (size_t i = 0; i < targets.size(); i++) {
            if (targets[i] > 12000 || peaks[i].magnitude < strongest / 100) // 40 dB down
                continue;
            if (!peaks[i].at_edge) {
                EXPECT_LT(std::fabs(peaks[i].cents), 10)
                    << b.name << " at " << f0 << " Hz: partial at " << targets[i] << " Hz";
                checked++;
                highest = std::max(highest, targets[i]);
                continue;
            }
            // rising to the edge: towards a stronger partial next to it
            const int toward = peaks[i].cents > 0 ? 1 : -1;
            const size_t j = i + toward;
            EXPECT_TRUE(j < targets.size() && peaks[j].magnitude > peaks[i].magnitude)
                << b.name << " at " << f0 << " Hz: no peak near " << targets[i] << " Hz";
        }
        EXPECT_GE(checked, 2) << b.name << " at " << f0;
    }
    // a partial high enough that the discretisation alone would have put
    // it more than 10 cents flat
    EXPECT_GT(highest, 2000) << b.name;
}

double db(double x)
{
    return 20 * std::log10(x);
}

struct Brightening {
    double most, least; // of the upper partials' rises over the fundamental's, dB
};

// From strength 0.1 to 1, how much more (or less) the upper partials rise
// than the fundamental; partials above 12 kHz or 60 dB below the strongest
// are left out.
Brightening brightening(const Body &b, const Render &r, double fundamental)
{
    std::vector<double> full, rise;
    double strongest = 0;
    for (double ratio : b.ratios) {
        const double f = ratio * fundamental;
        if (f > 12000 || f > 0.3195 * kSr)
            break;
        full.push_back(onset_magnitude(r.full1, kStrikeAt, f));
        rise.push_back(db(full.back() / onset_magnitude(r.soft1, kStrikeAt, f)));
        strongest = std::max(strongest, full.back());
    }
    Brightening out = {-1e9, 1e9};
    for (size_t i = 1; i < rise.size(); i++)
        if (full[i] >= strongest / 1000) {
            out.most = std::max(out.most, rise[i] - rise[0]);
            out.least = std::min(out.least, rise[i] - rise[0]);
        }
    return out;
}

// At strength 1 the peak of the louder outlet is -3 dBFS within 1.5 dB at
// five fundamentals from two octaves below the default to two above (a
// body that loses partials to the top of the band there is quieter, down
// to -7.5 dBFS, as its patch says). The
// power-law contact brightens a harder strike at every one of them, the
// linear contact scales every partial alike. The table goes to the log.
TEST_P(ExampleBody, LevelAndBrightnessAtFiveFundamentals)
{
    const Body &b = GetParam();
    std::string table = std::string(b.name) + ": fundamental (Hz), peak (dBFS), brightening (dB)";
    for (int octave = -2; octave <= 2; octave++) {
        const double f0 = b.fundamental * std::exp2(octave);
        const Render r = render("level", b, f0);
        ASSERT_TRUE(r.clean) << b.name << " at " << f0;
        const double peak = db(std::max(peak_of(r.full0), peak_of(r.full1)));
        const Brightening bright = brightening(b, r, f0);
        char row[96];
        snprintf(row, sizeof row, "\n  %8.1f %6.1f %6.1f", f0, peak, bright.most);
        table += row;
        if (f0 < b.band_full) {
            EXPECT_NEAR(peak, -3, 1.5) << b.name << " at " << f0 << " Hz";
        } else {
            EXPECT_LT(peak, -1.5) << b.name << " at " << f0 << " Hz";
            EXPECT_GT(peak, -7.5) << b.name << " at " << f0 << " Hz";
        }
        if (b.nonlinear_contact) {
            EXPECT_GT(bright.most, 3) << b.name << " at " << f0 << " Hz";
        } else {
            EXPECT_LT(std::max(bright.most, -bright.least), 0.1) << b.name << " at " << f0 << " Hz";
        }
    }
    std::printf("%s\n", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(Bodies, ExampleBody, ::testing::ValuesIn(bodies()),
                         [](const ::testing::TestParamInfo<Body> &info) {
                             return std::string(info.param.name);
                         });

// The bodies fitted to recordings: strong partials of the recorded notes
// (the soundfont's renders, measured by the recordings report's own
// method, not by the fit).
struct RecordedBody {
    const char *name;
    std::vector<double> partials; // Hz
};

std::ostream &operator<<(std::ostream &o, const RecordedBody &b)
{
    return o << b.name;
}

class RecordedExample : public ::testing::TestWithParam<RecordedBody> {};

// Struck at full strength the body rings at the recording's partials
// within 2 cents and stays below the -6 dBFS its patch promises; a soft
// strike is quieter.
TEST_P(RecordedExample, RingsAtTheRecordedPartialsBelowFullScale)
{
    const RecordedBody &b = GetParam();
    Scene s(88200);
    const int full = s.add(b.name), soft = s.add(b.name);
    s.at(kStrikeAt, "1", full);
    s.at(kStrikeAt, "0.1", soft);
    s.record(full, 0);
    s.record(soft, 0);
    const pd_run::Result r = s.run(std::string("recorded_") + b.name, kExamples);
    ASSERT_TRUE(clean_run(r)) << b.name;
    const std::vector<float> loud = channel(r, "out.wav", 0), quiet = channel(r, "out.wav", 1);
    ASSERT_EQ(loud.size(), 88200u);
    EXPECT_LT(db(peak_of(loud)), -5.5) << b.name;
    EXPECT_GT(db(peak_of(loud)), -30) << b.name;
    EXPECT_LT(db(peak_of(quiet)), db(peak_of(loud)) - 10) << b.name;
    for (double f : b.partials) {
        const Peak p = peak_near(loud, kStrikeAt, f, 10);
        EXPECT_FALSE(p.at_edge) << b.name << ": no peak near " << f << " Hz";
        EXPECT_LT(std::fabs(p.cents), 2) << b.name << " at " << f << " Hz: " << p.cents;
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, RecordedExample,
                         ::testing::Values(RecordedBody{"tubular_bell_rec", {1371.840, 518.496}},
                                           RecordedBody{"xylophone_rec", {523.282, 3032.235}},
                                           RecordedBody{"steel_drum_rec", {523.425, 1571.010}}),
                         [](const ::testing::TestParamInfo<RecordedBody> &info) {
                             return std::string(info.param.name);
                         });

// Eight notes 100 ms apart from the instrument's inlet: all eight pitches
// ring together once the last has started.
TEST(Instrument, PlaysEightOverlappingNotesAtEightPitches)
{
    Scene s(88200);
    const int inst = s.add("instrument");
    const int notes[8] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int k = 0; k < 8; k++)
        s.at(64 + 4416 * k, std::to_string(notes[k]) + " 100", inst);
    s.record(inst, 0);
    s.record(inst, 1);
    const pd_run::Result r = s.run("instrument", kExamples);
    ASSERT_TRUE(clean_run(r));
    const std::vector<float> left = channel(r, "out.wav", 0);
    ASSERT_EQ(left.size(), 88200u);
    EXPECT_LT(peak_of(left), 1.0);
    const std::vector<float> tail(left.begin() + 64 + 4416 * 7, left.end());
    double loudest = 0;
    std::vector<Peak> found;
    for (int n : notes) {
        const double f = 440 * std::exp2((n - 69) / 12.0);
        found.push_back(peak_near(tail, 0, f, 40));
        loudest = std::max(loudest, found.back().magnitude);
    }
    for (int k = 0; k < 8; k++) {
        EXPECT_FALSE(found[k].at_edge) << "note " << notes[k];
        EXPECT_LT(std::fabs(found[k].cents), 10) << "note " << notes[k];
        EXPECT_GT(found[k].magnitude, loudest / 30) << "note " << notes[k] << " is not ringing";
    }
}

// Forty notes 60 ms apart at full velocity, each from the ninth on stealing
// a voice that still rings: eight low notes, then eight high ones, and so
// on, so that every high note re-tunes a ringing low voice by up to four
// octaves. A stolen voice starts from rest, so the mix stays below full
// scale.
TEST(Instrument, StolenVoicesStartFromRest)
{
    const int step = 2646, n = 40 * step + 44100;
    Scene s(n);
    const int inst = s.add("instrument");
    for (int k = 0; k < 40; k++) {
        const int note = (k / 8) % 2 ? 88 + k % 8 : 36 + k % 8 + k / 8;
        s.at(64 + step * k, std::to_string(note) + " 127", inst);
    }
    s.record(inst, 0);
    s.record(inst, 1);
    const pd_run::Result r = s.run("stealing", kExamples);
    ASSERT_TRUE(clean_run(r));
    const std::vector<float> left = channel(r, "out.wav", 0), right = channel(r, "out.wav", 1);
    ASSERT_EQ(left.size(), (size_t)n);
    const double loudest = std::max(peak_of(left), peak_of(right));
    EXPECT_LT(loudest, 1.0);
    EXPECT_GT(loudest, 0.1) << "the notes sound";
    std::printf("loudest sample of the stealing run: %.1f dBFS\n", db(loudest));
}

// The hardtap_res~ help patch opens on a mallet whose harder strikes sound
// brighter: from strike -0.3 to strike -3 the centroid of its four modes'
// levels rises by more than a sixth (a Hertz contact there rises by about
// 3 %).
TEST(HelpPatch, HardtapExampleBrightensWithStrength)
{
    std::ifstream help(TAP_SOURCE_DIR "/help/hardtap_res~-help.pd");
    std::string line, args;
    while (std::getline(help, line))
        if (line.rfind("#X obj 20 550 hardtap_res~ ", 0) == 0)
            args = line.substr(14, line.find(", f ") - 14);
    ASSERT_FALSE(args.empty()) << "the example object of the help patch";
    Scene s(22050);
    const int soft = s.add(args), hard = s.add(args);
    s.at(64, "strike -0.3", soft);
    s.at(64, "strike -3", hard);
    s.record(soft, 0);
    s.record(hard, 0);
    const pd_run::Result r = s.run("help_brightening", kExamples);
    ASSERT_TRUE(clean_run(r));
    auto centroid = [](const std::vector<float> &x) {
        double num = 0, den = 0;
        for (double f : {220.0, 606.0, 1189.0, 1965.0}) {
            const double a = pd_run::amplitude_at(x, f, kSr, 64, x.size());
            num += f * a;
            den += a;
        }
        return num / den;
    };
    const double c_soft = centroid(channel(r, "out.wav", 0)), c_hard = centroid(channel(r, "out.wav", 1));
    EXPECT_GT(c_hard, c_soft * 7 / 6) << c_soft << " Hz to " << c_hard << " Hz";
    std::printf("hardtap_res~ help: centroid %.0f Hz at strike -0.3, %.0f Hz at strike -3\n", c_soft,
                c_hard);
}

// Impacts show as bursts in the second difference of a velocity pick-up:
// the contact force is a short pulse, the free ringing smooth. An impact
// is a frame whose level is four times the loudest of the 5 to 20 ms
// before it.
std::vector<double> impact_times(const std::vector<float> &x)
{
    std::vector<double> level(x.size(), 0);
    const size_t frame = 32;
    double acc = 0;
    std::vector<double> d2(x.size(), 0);
    for (size_t i = 2; i < x.size(); i++)
        d2[i] = (double)x[i] - 2.0 * x[i - 1] + x[i - 2];
    for (size_t i = 0; i < x.size(); i++) {
        acc += d2[i] * d2[i];
        if (i >= frame)
            acc -= d2[i - frame] * d2[i - frame];
        level[i] = std::sqrt(std::max(acc, 0.0) / frame);
    }
    const double floor = 1e-3 * *std::max_element(level.begin(), level.end());
    std::vector<double> times;
    const size_t near = (size_t)(0.005 * kSr), far = (size_t)(0.02 * kSr);
    for (size_t i = far; i < level.size();) {
        const double before = *std::max_element(level.begin() + (i - far), level.begin() + (i - near));
        if (level[i] > floor && level[i] > 4 * before) {
            times.push_back(i / kSr);
            i += (size_t)(0.01 * kSr);
        } else {
            i += 8;
        }
    }
    return times;
}

// A computer key held down plays one note: the auto-repeat of X11 (a
// release and a press at once) and of other systems (presses while the key
// is down) are ignored, and a new press after a real release plays again.
TEST(Instrument, AHeldComputerKeyPlaysOnce)
{
    const int n = (int)(2.2 * kSr);
    Scene s(n);
    const int inst = s.add("instrument");
    auto at_ms = [](double ms) { return (int)(ms * kSr / 1000); };
    const std::string press = "\\; pd key 1 97 0", release = "\\; pd key 0 97 0";
    s.at(at_ms(50), press, inst);
    for (double t = 550; t < 1000; t += 40)
        s.at(at_ms(t), release + " " + press, inst);
    s.at(at_ms(1000), release, inst);
    s.at(at_ms(1200), press, inst);
    for (double t = 1400; t < 1800; t += 40)
        s.at(at_ms(t), press, inst);
    s.at(at_ms(1800), release, inst);
    s.record(inst, 0);
    const pd_run::Result r = s.run("held_key", kExamples);
    ASSERT_TRUE(clean_run(r));
    const std::vector<double> t = impact_times(channel(r, "out.wav", 0));
    ASSERT_EQ(t.size(), 2u) << "strikes";
    EXPECT_NEAR(t[0], 0.05, 0.01);
    EXPECT_NEAR(t[1], 1.2, 0.01);
}

// Dropped from 10 cm, both balls bounce ever faster and come to rest on
// their bars: finite output, silence at the end, no striker limit line.
TEST(Bounce, IntervalsShrinkAndTheBallsComeToRest)
{
    const int n = 4 * 44100;
    Scene s(n);
    const int bounce = s.add("bounce");
    s.at(64, "0.1", bounce);
    s.record(bounce, 0);
    s.record(bounce, 1);
    const pd_run::Result r = s.run("bounce", kExamples);
    ASSERT_TRUE(clean_run(r));
    for (int ch = 0; ch < 2; ch++) {
        const std::vector<float> x = channel(r, "out.wav", ch);
        ASSERT_EQ(x.size(), (size_t)n);
        for (float v : x)
            ASSERT_TRUE(std::isfinite(v)) << "outlet " << ch;
        const std::vector<double> t = impact_times(x);
        ASSERT_GE(t.size(), 5u) << "outlet " << ch;
        // first impact after the fall from 10 cm: 2 sqrt(2 g h) / g
        EXPECT_NEAR(t[0], 64 / kSr + 2 * std::sqrt(2 * 9.81 * 0.1) / 9.81, 0.01) << "outlet " << ch;
        for (size_t k = 2; k < 5; k++)
            EXPECT_LT(t[k] - t[k - 1], t[k - 1] - t[k - 2]) << "outlet " << ch << ", bounce " << k;
        EXPECT_LT(t.back(), 3.0) << "outlet " << ch << ": still bouncing";
        double tail = 0, all = 0;
        for (int i = 0; i < n; i++) {
            all = std::max(all, (double)std::fabs(x[i]));
            if (i >= n - 22050)
                tail = std::max(tail, (double)std::fabs(x[i]));
        }
        EXPECT_LT(tail, 1e-4 * all) << "outlet " << ch << ": not at rest";
    }
}

// The demo renders as "make demo" does: below full scale, long enough for
// the whole score, and fading out instead of stopping with a click.
TEST(Demo, RendersTheWholeScoreWithAFadeOut)
{
    const std::string dir = pd_run::scratch_dir("demo");
    const char *pd_dir = std::getenv("TAP_PD_DIR");
    const std::string cmd = "cd '" + dir + "' && timeout 300 " +
                            (std::getenv("TAP_PD") ? std::getenv("TAP_PD") : "pd") +
                            " -nogui -noaudio -nrt -noprefs -batch -stderr -path '" +
                            (pd_dir && *pd_dir ? pd_dir : TAP_PD_DIR) + "'" + kExamples +
                            " -send 'demo-out symbol " + dir + "/demo.wav' -open '" TAP_SOURCE_DIR
                            "/examples/demo.pd' > demo.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream log(dir + "/demo.log");
    std::string line;
    while (std::getline(log, line))
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
    pd_run::Result r = pd_run::read_dir(dir);
    const std::vector<float> left = channel(r, "demo.wav", 0), right = channel(r, "demo.wav", 1);
    ASSERT_GT(left.size(), (size_t)(25 * kSr)) << "the whole score";
    EXPECT_LT(std::max(peak_of(left), peak_of(right)), 1.0);
    EXPECT_GT(peak_of(left), 0.25);
    const size_t end = left.size(), last = (size_t)(0.1 * kSr);
    double tail = 0;
    for (size_t i = end - last; i < end; i++)
        tail = std::max(tail, (double)std::max(std::fabs(left[i]), std::fabs(right[i])));
    EXPECT_LT(tail, 1e-3 * peak_of(left)) << "the end fades out";
}

} // namespace
