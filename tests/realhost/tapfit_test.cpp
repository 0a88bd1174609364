// [tapfit] and wav2body in the real Pd: a rendered strike analysed into a
// body that rings at the rendered modes (through the mode messages into an
// existing object and through the creation arguments into a new one), the
// console lines for bad input, objects deleted, restarted and cancelled
// while their analyses run, the scheduler running on meanwhile, the example
// record_your_own, and the patch wav2body writes from a WAV file.
#include "pd_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef TAP_SOURCE_DIR
#error "TAP_SOURCE_DIR names the source tree"
#endif
#ifndef TAP_WAV2BODY
#error "TAP_WAV2BODY names the wav2body program"
#endif

namespace {

using pd_run::Patch;

const double kSr = 44100;
const std::string kRate = " -r 44100";

// The body that is recorded: a driving-point body of four modes.
struct Mode {
    double freq, decay, weight;
};
const Mode kModes[] = {{330, 0.8, 1}, {871, 0.6, 0.8}, {1702, 0.4, 0.6}, {2811, 0.3, 0.5}};

std::string source_body()
{
    std::string f, t, w;
    for (const Mode &m : kModes) {
        f += " " + std::to_string(m.freq);
        t += " " + std::to_string(m.decay);
        w += " " + std::to_string(m.weight);
    }
    return "hardtap_res~ 1e9 1.5 0.1 0.05 4 1 1 1 1 1" + f + t + " 0" + w;
}

// A body of n modes to be re-tuned: silent (weights 0) until then.
std::string blank_body(int n)
{
    std::string f, t, w;
    for (int i = 0; i < n; i++) {
        f += " " + std::to_string(100 * (i + 1));
        t += " 0.1";
        w += " 0";
    }
    return "hardtap_res~ 1e10 1.5 0 0.05 " + std::to_string(n) + " 1 1 1 1 1" + f + t + " 0" + w;
}

struct Recording {
    int loadbang_trigger; // [t b b b]: 0 after the strike and the recorder are started
};

// DSP on, the source body struck and recorded into `array` (samples long)
// at load time.
Recording record_source(Patch &p, const std::string &array, int samples)
{
    const int lb = p.obj("loadbang");
    const int t = p.obj("t b b b");
    p.connect(lb, 0, t, 0);
    const int dsp = p.msg("\\; pd dsp 1");
    p.connect(t, 2, dsp, 0);
    p.obj("array define " + array + " " + std::to_string(samples));
    const int tw = p.obj("tabwrite~ " + array);
    p.connect(t, 1, tw, 0);
    const int hit = p.msg("strike -1");
    p.connect(t, 0, hit, 0);
    const int src = p.obj(source_body());
    p.connect(hit, 0, src, 0);
    p.connect(src, 0, tw, 0);
    return {t};
}

// A delay of `ms` of Pd's logical time after the recording started.
int after(Patch &p, const Recording &r, int ms)
{
    const int d = p.obj("delay " + std::to_string(ms));
    p.connect(r.loadbang_trigger, 0, d, 0);
    return d;
}

int quit_on(Patch &p, int from, int outlet)
{
    const int q = p.msg("\\; pd quit");
    p.connect(from, outlet, q, 0);
    return q;
}

bool clean(const pd_run::Result &r)
{
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos || l.find("error") != std::string::npos)
            return false;
    return r.status == 0;
}

std::string console_text(const pd_run::Result &r)
{
    std::string s;
    for (const auto &l : r.console)
        s += l + "\n";
    return s;
}

int count_lines(const pd_run::Result &r, const std::string &part)
{
    return (int)std::count_if(r.console.begin(), r.console.end(),
                              [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// The numbers of the first console line that starts with prefix.
std::vector<double> numbers_after(const pd_run::Result &r, const std::string &prefix)
{
    std::vector<double> out;
    for (const auto &l : r.console)
        if (l.rfind(prefix, 0) == 0) {
            std::istringstream in(l.substr(prefix.size()));
            double v;
            while (in >> v)
                out.push_back(v);
            break;
        }
    return out;
}

double cents(double f, double ref)
{
    return 1200 * std::log2(f / ref);
}

// Where a mode typed as f rings: the objects' trapezoidal rule maps it to
// sr/pi atan(pi f/sr), 8.6 Hz flat at 1702 Hz. A body fitted to a recording
// rings where the recorded one did.
double rung(double f)
{
    return kSr / M_PI * std::atan(M_PI * f / kSr);
}

// Every source mode stands out of the recording of a fitted body, at the
// frequency where the source body rang: at least ten times its level a
// tenth of its frequency away, and at the level the source had relative to
// the strongest mode (the modes' weights squared, the contact's force
// spectrum, the decay over the window) within a factor of 2.
void expect_rings_at_source_modes(const std::vector<float> &x, const std::vector<float> &source,
                                  const std::string &what)
{
    ASSERT_GT(x.size(), 4096u) << what;
    const size_t n = std::min(x.size(), source.size());
    const double top = pd_run::amplitude_at(x, rung(kModes[0].freq), kSr, 0, n);
    const double source_top = pd_run::amplitude_at(source, rung(kModes[0].freq), kSr, 0, n);
    for (const Mode &m : kModes) {
        const double f = rung(m.freq);
        const double at = pd_run::amplitude_at(x, f, kSr, 0, n);
        const double off = std::max(pd_run::amplitude_at(x, f * 1.1, kSr, 0, n),
                                    pd_run::amplitude_at(x, f / 1.1, kSr, 0, n));
        EXPECT_GT(at, 10 * off) << what << ": no partial at " << f << " Hz";
        const double ratio = (at / top) / (pd_run::amplitude_at(source, f, kSr, 0, n) / source_top);
        EXPECT_GT(ratio, 0.5) << what << " at " << f << " Hz";
        EXPECT_LT(ratio, 2.0) << what << " at " << f << " Hz";
    }
    float peak = 0;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 1.0f) << what;
}

// The fitted frequencies and decay times against the source body's: each
// source mode has a fitted one within 1 cent and 5 %.
void expect_fitted_modes(const std::vector<double> &freqs, const std::vector<double> &decays)
{
    ASSERT_EQ(freqs.size(), decays.size());
    for (const Mode &m : kModes) {
        size_t best = 0;
        for (size_t i = 1; i < freqs.size(); i++)
            if (std::fabs(cents(freqs[i], m.freq)) < std::fabs(cents(freqs[best], m.freq)))
                best = i;
        ASSERT_FALSE(freqs.empty());
        EXPECT_LT(std::fabs(cents(freqs[best], m.freq)), 1.0) << m.freq << " Hz fitted as " << freqs[best];
        EXPECT_NEAR(decays[best], m.decay, 0.05 * m.decay) << m.freq << " Hz";
    }
}

// The recording analysed; its results re-tune an existing body of 16 modes
// and, through the creation arguments, make a new one in [pd fresh]; both
// are struck and recorded for 1 s.
TEST(Tapfit, BodiesFromARecordingRingAtItsModes)
{
    Patch p;
    const Recording rec = record_source(p, "rec", 88200);
    const int fit = p.obj("tapfit rec 16");
    p.connect(after(p, rec, 2100), 0, fit, 0);
    const int existing = p.obj(blank_body(16));
    p.connect(fit, 0, existing, 0);
    const int prepend = p.obj("list prepend obj 10 10");
    const int trim = p.obj("list trim");
    const int to_fresh = p.obj("s pd-fresh");
    p.connect(fit, 1, prepend, 0);
    p.connect(prepend, 0, trim, 0);
    p.connect(trim, 0, to_fresh, 0);
    p.subpatch("fresh");
    const int print_create = p.obj("print create");
    p.connect(fit, 1, print_create, 0);
    const int print_found = p.obj("print found");
    p.connect(fit, 3, print_found, 0);
    // found: the fresh body is wired up, both are struck and recorded
    const int go = p.obj("t b b b");
    p.connect(fit, 3, go, 0);
    const int wire = p.msg("\\; pd-fresh obj 10 60 tabwrite~ fresh-out \\; pd-fresh obj 10 110 r fresh-in "
                           "\\; pd-fresh obj 10 160 r fresh-go \\; pd-fresh connect 0 0 1 0 "
                           "\\; pd-fresh connect 2 0 0 0 \\; pd-fresh connect 3 0 1 0");
    p.connect(go, 2, wire, 0);
    p.obj("array define fresh-out 44100");
    p.obj("array define old 44100");
    const int old_rec = p.obj("tabwrite~ old");
    p.connect(existing, 0, old_rec, 0);
    p.connect(go, 1, old_rec, 0);
    const int hit = p.msg("strike -1");
    p.connect(go, 1, hit, 0);
    p.connect(hit, 0, existing, 0);
    const int hit_fresh = p.msg("\\; fresh-in strike -1 \\; fresh-go bang");
    p.connect(go, 1, hit_fresh, 0);
    const int wait = p.obj("delay 1100");
    p.connect(go, 0, wait, 0);
    const int write = p.msg("write -wave -bytes 4 out.wav rec old fresh-out");
    const int sf = p.obj("soundfiler");
    p.connect(wait, 0, write, 0);
    p.connect(write, 0, sf, 0);
    quit_on(p, sf, 0);

    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_round_trip"), p, kRate);
    ASSERT_TRUE(clean(r)) << console_text(r);
    const std::vector<double> found = numbers_after(r, "found:");
    ASSERT_EQ(found.size(), 1u) << console_text(r);
    const int n = (int)found[0];
    ASSERT_GE(n, 4) << console_text(r);
    ASSERT_LE(n, 16);

    // hardtap_res~ k alpha lambda mass N P kind 1 1 1, freqs, ts, 0, weights
    const std::vector<double> args = numbers_after(r, "create: hardtap_res~");
    ASSERT_EQ((int)args.size(), 10 + 3 * n + 1) << console_text(r);
    EXPECT_EQ(args[4], n);
    EXPECT_EQ(args[5], 1);
    EXPECT_EQ(args[6], 1) << "a velocity pick-up";
    EXPECT_EQ(args[10 + 2 * n], 0) << "pick-up 0";
    expect_fitted_modes(std::vector<double>(args.begin() + 10, args.begin() + 10 + n),
                        std::vector<double>(args.begin() + 10 + n, args.begin() + 10 + 2 * n));
    for (int i = 0; i < n; i++) {
        const double w = args[11 + 2 * n + i];
        EXPECT_GT(w, 0) << "mode " << i;
        EXPECT_LE(w, 1) << "mode " << i;
    }
    EXPECT_EQ(args[11 + 2 * n], 1) << "the strongest mode first, at weight 1";

    const std::vector<float> source = pd_run::channel(r, "out.wav", 0);
    expect_rings_at_source_modes(pd_run::channel(r, "out.wav", 1), source, "re-tuned body");
    expect_rings_at_source_modes(pd_run::channel(r, "out.wav", 2), source, "new body");
}

// Bad input gets one line and no result. An analysis that fails still
// reports 0 modes found (which quits Pd here); a refusal on Pd's thread
// reports nothing.
TEST(Tapfit, BadInputGetsOneLine)
{
    struct Case {
        const char *name;
        std::string setup;   // objects and messages before the analysis
        std::string object;  // the [tapfit] box
        std::string before;  // sent to it before the bang
        std::string line;    // the console line expected
        bool runs;           // the analysis starts (and ends with 0 found)
    };
    const Case cases[] = {
        {"no_array_given", "", "tapfit", "", "tapfit: no array to analyse: give its name (set <array>).",
         false},
        {"no_such_array", "", "tapfit nothere", "", "tapfit: no array named nothere.", false},
        {"not_finite", "array define bad 1000", "tapfit bad", "\\; bad 5 1e39",
         "tapfit: array bad holds a value that is not a finite number (sample 5).", false},
        {"modes_out_of_range", "array define z 1000", "tapfit z", "modes 0",
         "tapfit: modes = 0 is not a count from 1 to 1024; keeps 32.", false},
        {"unknown_object", "array define z 1000", "tapfit z", "object bonk",
         "tapfit: object bonk is neither hardtap nor springtap; keeps hardtap_res~.", false},
        {"silent", "array define z 44100", "tapfit z", "",
         "tapfit: z: the recording is silent: nothing rises above its noise.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Patch p;
        if (!c.setup.empty())
            p.obj(c.setup);
        const int lb = p.obj("loadbang");
        const int t = p.obj("t b b b");
        p.connect(lb, 0, t, 0);
        const int fit = p.obj(c.object);
        if (!c.before.empty()) {
            const int m = p.msg(c.before);
            p.connect(t, 2, m, 0);
            p.connect(m, 0, fit, 0);
        }
        p.connect(t, 1, fit, 0);
        const int found = p.obj("print found");
        p.connect(fit, 3, found, 0);
        if (c.runs)
            quit_on(p, fit, 3);
        else
            quit_on(p, t, 0);
        const auto r = pd_run::run(pd_run::scratch_dir(std::string("tapfit_bad_") + c.name), p, kRate);
        EXPECT_EQ(r.status, 0) << console_text(r);
        EXPECT_EQ(count_lines(r, c.line), 1) << console_text(r);
        EXPECT_EQ(count_lines(r, "tapfit:"), 1) << console_text(r);
        EXPECT_EQ(count_lines(r, "found: 0"), c.runs ? 1 : 0) << console_text(r);
    }
}

// More modes asked than the recording holds: those found, with a line.
TEST(Tapfit, FewerModesThanAskedAreSentWithALine)
{
    Patch p;
    const Recording rec = record_source(p, "rec", 88200);
    const int fit = p.obj("tapfit rec 64");
    p.connect(after(p, rec, 2100), 0, fit, 0);
    const int found = p.obj("print found");
    p.connect(fit, 3, found, 0);
    const int messages = p.obj("print messages");
    p.connect(fit, 0, messages, 0);
    quit_on(p, fit, 3);
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_fewer"), p, kRate);
    ASSERT_TRUE(clean(r)) << console_text(r);
    const std::vector<double> n = numbers_after(r, "found:");
    ASSERT_EQ(n.size(), 1u) << console_text(r);
    EXPECT_GE(n[0], 4);
    EXPECT_LT(n[0], 64);
    EXPECT_EQ(count_lines(r, "tapfit: rec: 64 modes asked, the recording resolves "), 1) << console_text(r);
    // the messages fill a body of 64 modes and switch on those found
    EXPECT_EQ(numbers_after(r, "messages: mode_freqs").size(), 64u);
    EXPECT_EQ(numbers_after(r, "messages: mode_interact_contribs").size(), 65u);
    EXPECT_EQ(numbers_after(r, "messages: actmodes"), n);
    EXPECT_EQ(numbers_after(r, "messages: base"), std::vector<double>({1, 1, 1}));
}

// While analyses run, objects are deleted (A, in [pd del]), restarted (C is
// banged twice) and cancelled (D); B runs to its end and quits Pd. A metro
// counts the ticks between B's start and its result: the scheduler runs on.
TEST(Tapfit, AnalysesRunBesideTheSchedulerAndSurviveDeleteCancelAndRestart)
{
    Patch p;
    const Recording rec = record_source(p, "rec", 441000);
    Patch inside;
    const int ra = inside.obj("r a-go");
    const int fa = inside.obj("tapfit rec 32");
    const int pa = inside.obj("print A");
    inside.connect(ra, 0, fa, 0);
    inside.connect(fa, 3, pa, 0);
    p.subpatch("del", inside);
    const int start = after(p, rec, 10100);
    const int go = p.obj("t b b b b");
    p.connect(start, 0, go, 0);
    const int del = p.msg("\\; a-go bang \\; pd-del clear");
    p.connect(go, 3, del, 0);
    const int fc = p.obj("tapfit rec 32");
    const int twice = p.msg("bang \\, bang");
    p.connect(go, 2, twice, 0);
    p.connect(twice, 0, fc, 0);
    const int pc = p.obj("print C");
    p.connect(fc, 3, pc, 0);
    const int fd = p.obj("tapfit rec 32");
    const int cancel = p.msg("bang \\, cancel");
    p.connect(go, 1, cancel, 0);
    p.connect(cancel, 0, fd, 0);
    const int pd_ = p.obj("print D");
    p.connect(fd, 3, pd_, 0);
    const int fb = p.obj("tapfit rec 32");
    p.connect(go, 0, fb, 0);
    // ticks of a 10 ms metro from B's start to its result
    const int metro = p.obj("metro 10");
    const int count = p.obj("f");
    const int plus = p.obj("+ 1");
    p.connect(go, 0, metro, 0);
    p.connect(metro, 0, count, 0);
    p.connect(count, 0, plus, 0);
    p.connect(plus, 0, count, 1);
    const int done = p.obj("t b b");
    p.connect(fb, 3, done, 0);
    const int latest = p.obj("f");
    p.connect(plus, 0, latest, 1);
    const int ticks = p.obj("print ticks");
    p.connect(done, 1, latest, 0);
    p.connect(latest, 0, ticks, 0);
    // quits when both B and C have sent their results
    const int results = p.obj("t b");
    p.connect(fb, 3, results, 0);
    p.connect(fc, 3, results, 0);
    const int n = p.obj("f");
    const int next = p.obj("+ 1");
    p.connect(results, 0, n, 0);
    p.connect(n, 0, next, 0);
    p.connect(next, 0, n, 1);
    const int second = p.obj("sel 1");
    p.connect(n, 0, second, 0);
    quit_on(p, second, 0);

    pd_run::RunOptions options;
    options.pd_flags = kRate;
    options.timeout_s = 200;
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_threads"), p, options);
    ASSERT_TRUE(clean(r)) << console_text(r);
    EXPECT_EQ(count_lines(r, "A:"), 0) << "a deleted object sent its result";
    EXPECT_EQ(count_lines(r, "D:"), 0) << "a cancelled analysis sent its result";
    EXPECT_EQ(count_lines(r, "C:"), 1) << "a restarted analysis sends one result";
    EXPECT_EQ(count_lines(r, "tapfit: analysis of rec cancelled."), 1) << console_text(r);
    const std::vector<double> t = numbers_after(r, "ticks:");
    ASSERT_EQ(t.size(), 1u) << console_text(r);
    EXPECT_GT(t[0], 10) << "the scheduler stood still while B analysed";
}

}  // namespace
