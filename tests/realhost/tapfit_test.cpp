// [tapfit] and wav2body in the real Pd: a rendered strike analysed into a
// body that rings at the rendered modes (through the mode messages into an
// existing object and through the creation arguments into a new one), the
// console lines for bad input, objects deleted, restarted and cancelled
// while their analyses run, the scheduler running on meanwhile, the example
// record_your_own, and the patch wav2body writes from a WAV file.
#include "pd_run.h"
#include "tapfit/fitted_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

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

// [loadbang] into [t b b b], whose right outlet switches DSP on.
int start_dsp(Patch &p)
{
    const int lb = p.obj("loadbang");
    const int t = p.obj("t b b b");
    p.connect(lb, 0, t, 0);
    const int dsp = p.msg("\\; pd dsp 1");
    p.connect(t, 2, dsp, 0);
    return t;
}

// DSP on, the source body struck and recorded into `array` (samples long)
// at load time.
// A body of 48 modes from 150 Hz to 9 kHz: an analysis of some length.
std::string rich_body()
{
    std::string f, t, w;
    for (int i = 0; i < 48; i++) {
        f += " " + std::to_string(150 * std::pow(1.09, i));
        t += " " + std::to_string(0.5 + 0.03 * i);
        w += " " + std::to_string(std::pow(0.97, i));
    }
    return "hardtap_res~ 1e9 1.5 0.1 0.05 48 1 1 1 1 1" + f + t + " 0" + w;
}

Recording record_source(Patch &p, const std::string &array, int samples, bool define = true,
                        const std::string &body = source_body())
{
    const int t = start_dsp(p);
    if (define)
        p.obj("array define " + array + " " + std::to_string(samples));
    const int tw = p.obj("tabwrite~ " + array);
    p.connect(t, 1, tw, 0);
    const int hit = p.msg("strike -1");
    p.connect(t, 0, hit, 0);
    const int src = p.obj(body);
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

// `ms` of logical time after a message from outlet of `from`: the arrays
// (written as "-nframes N out.wav a b", say) go to out.wav and Pd quits.
void write_then_quit(Patch &p, int from, int outlet, int ms, const std::string &arrays)
{
    const int wait = p.obj("delay " + std::to_string(ms));
    p.connect(from, outlet, wait, 0);
    const int write = p.msg("write -wave -bytes 4 " + arrays);
    const int sf = p.obj("soundfiler");
    p.connect(wait, 0, write, 0);
    p.connect(write, 0, sf, 0);
    quit_on(p, sf, 0);
}

// A counter of bangs into `f`: [f] and [+ 1] in a loop; `plus` gives the
// count after each bang.
struct Counter {
    int f, plus;
};
Counter counter(Patch &p)
{
    const Counter c{p.obj("f"), p.obj("+ 1")};
    p.connect(c.f, 0, c.plus, 0);
    p.connect(c.plus, 0, c.f, 1);
    return c;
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
    write_then_quit(p, go, 0, 1100, "out.wav rec old fresh-out");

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
    // sqrt(weight), times the trapezoidal rule's gain at the mode taken back,
    // all scaled alike until their squares sum to tapfit::kMaxMobility at
    // most, then corrected for the new body's contact by at most 12 dB of
    // level (a factor of 2); the strongest keeps its own (the console
    // prints six digits)
    const auto gain = [&](int i) {
        const double warp = 3.14159265358979323846 * args[10 + i] / kSr;
        return std::sqrt(1 + warp * warp);
    };
    double sum_w2 = 0;
    for (int i = 0; i < n; i++) {
        const double w = args[11 + 2 * n + i];
        EXPECT_GT(w, 0) << "mode " << i;
        EXPECT_LE(w, gain(i) * 2 * (1 + 1e-5)) << "mode " << i;
        sum_w2 += w * w;
    }
    EXPECT_LE(sum_w2, 4 * tapfit::kMaxMobility * (1 + 1e-5));
    const double scale = std::min(1.0, std::sqrt(tapfit::kMaxMobility / sum_w2));
    EXPECT_LE(args[11 + 2 * n], gain(0) * (1 + 1e-5)) << "the strongest mode first, at weight 1 or less";
    EXPECT_GE(args[11 + 2 * n], gain(0) * scale / 2 * (1 - 1e-5)) << "scaled down with the others";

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

// A recording cut off 30 ms into the strike of a body that rings for a
// second: a line, and 0 modes.
TEST(Tapfit, ARecordingShorterThanTheDecayGetsALine)
{
    Patch p;
    const Recording rec = record_source(p, "cut", 1323);
    const int fit = p.obj("tapfit cut");
    p.connect(after(p, rec, 100), 0, fit, 0);
    const int found = p.obj("print found");
    p.connect(fit, 3, found, 0);
    quit_on(p, fit, 3);
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_cut"), p, kRate);
    ASSERT_TRUE(clean(r)) << console_text(r);
    EXPECT_EQ(count_lines(r, "tapfit: cut: the recording ends before the body's free decay can be analysed."), 1)
        << console_text(r);
    EXPECT_EQ(numbers_after(r, "found:"), std::vector<double>({0}));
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
// banged twice) and cancelled (D); B and C run to their ends, then Pd quits.
// A metro counts its ticks between B's start and B's result: a scheduler
// that stood still while B analysed would count those of one look at the
// worker (25 ms, 2 or 3 ticks) however long the analysis took.
Patch threads_patch(int seconds, const std::string &body)
{
    Patch p;
    const int samples = seconds * (int)kSr;
    const Recording rec = record_source(p, "rec", samples, true, body);
    Patch inside;
    const int ra = inside.obj("r a-go");
    const int fa = inside.obj("tapfit rec 32");
    const int pa = inside.obj("print A");
    inside.connect(ra, 0, fa, 0);
    inside.connect(fa, 3, pa, 0);
    p.subpatch("del", inside);
    const int start = after(p, rec, seconds * 1000 + 100);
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
    const int metro = p.obj("metro 10");
    const Counter tick = counter(p);
    p.connect(go, 0, metro, 0);
    p.connect(metro, 0, tick.f, 0);
    const int latest = p.obj("f");
    p.connect(tick.plus, 0, latest, 1);
    const int ticks = p.obj("print ticks");
    const int b_done = p.obj("t b");
    p.connect(fb, 3, b_done, 0);
    p.connect(b_done, 0, latest, 0);
    p.connect(latest, 0, ticks, 0);
    // quits when both B and C have sent their results
    const int results = p.obj("t b");
    p.connect(fb, 3, results, 0);
    p.connect(fc, 3, results, 0);
    const Counter result = counter(p);
    p.connect(results, 0, result.f, 0);
    const int second = p.obj("sel 2");
    p.connect(result.plus, 0, second, 0);
    quit_on(p, second, 0);
    return p;
}

void expect_one_result_each(const pd_run::Result &r)
{
    EXPECT_EQ(count_lines(r, "A:"), 0) << "a deleted object sent its result";
    EXPECT_EQ(count_lines(r, "D:"), 0) << "a cancelled analysis sent its result";
    EXPECT_EQ(count_lines(r, "C:"), 1) << "a restarted analysis sends one result";
    EXPECT_EQ(count_lines(r, "tapfit: analysis of rec cancelled."), 1) << console_text(r);
}

TEST(Tapfit, AnalysesRunBesideTheSchedulerAndSurviveDeleteCancelAndRestart)
{
    pd_run::RunOptions options;
    options.pd_flags = kRate;
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_threads"), threads_patch(5, rich_body()), options);
    ASSERT_TRUE(clean(r)) << console_text(r);
    expect_one_result_each(r);
    const std::vector<double> t = numbers_after(r, "ticks:");
    ASSERT_EQ(t.size(), 1u) << console_text(r);
    EXPECT_GT(t[0], 50) << "the scheduler stood still while B analysed";
}

// The same under valgrind: no worker touches memory that was freed, no
// analysis is leaked. valgrind runs one thread at a time; without its fair
// scheduling Pd's batch loop holds the lock for long stretches and the
// workers starve, so the run's length depends on the machine's load.
TEST(Tapfit, DeleteCancelAndRestartUnderValgrind)
{
    if (std::system("valgrind --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    pd_run::RunOptions options;
    options.pd_flags = kRate;
    options.launcher = "valgrind --tool=memcheck --fair-sched=yes --leak-check=full --show-leak-kinds=definite "
                       "--errors-for-leak-kinds=definite --error-exitcode=3 --num-callers=30";
    options.timeout_s = 280;
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_threads_valgrind"), threads_patch(3, source_body()), options);
    std::string summary;
    for (const auto &l : r.console)
        if (l.find("ERROR SUMMARY") != std::string::npos || l.find("definitely lost") != std::string::npos ||
            l.find("Invalid") != std::string::npos)
            summary += l + "\n";
    EXPECT_EQ(r.status, 0) << summary << console_text(r);
    expect_one_result_each(r);
}

// The example record_your_own as an abstraction, its array filled with a
// rendered strike: analysed through its names, the body it re-tunes
// strikes itself and rings at the rendered modes.
TEST(Tapfit, RecordYourOwnPlaysABodyFromItsArray)
{
    Patch p;
    p.obj("record_your_own");
    const Recording rec = record_source(p, "ryo-strike", 132300, false);
    const int go = p.msg("\\; ryo-analyse bang");
    p.connect(after(p, rec, 3100), 0, go, 0);
    const int fitted = p.obj("r ryo-fitted");
    const int print = p.obj("print fitted");
    p.connect(fitted, 0, print, 0);
    const int t = p.obj("t b b");
    p.connect(fitted, 0, t, 0);
    p.obj("array define sound 44100");
    const int sound = p.obj("r~ ryo-sound");
    const int tw = p.obj("tabwrite~ sound");
    p.connect(sound, 0, tw, 0);
    p.connect(t, 1, tw, 0);
    write_then_quit(p, t, 0, 1100, "-nframes 44100 out.wav ryo-strike sound");
    const auto r = pd_run::run(pd_run::scratch_dir("tapfit_record_your_own"), p,
                               kRate + " -path '" TAP_SOURCE_DIR "/examples'");
    ASSERT_TRUE(clean(r)) << console_text(r);
    const std::vector<double> n = numbers_after(r, "fitted:");
    ASSERT_EQ(n.size(), 1u) << console_text(r);
    EXPECT_GE(n[0], 4);
    expect_rings_at_source_modes(pd_run::channel(r, "out.wav", 1), pd_run::channel(r, "out.wav", 0),
                                 "record_your_own");
}

struct Command {
    int status;
    std::string output;
};

Command run_command(const std::string &cmd)
{
    Command c{-1, ""};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p))
        c.output += buf;
    const int st = p ? pclose(p) : -1;
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

// A mono 32-bit float WAV file.
void write_wav(const std::string &path, const std::vector<float> &x)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t bytes = (uint32_t)(x.size() * 4);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32((uint32_t)kSr);
    u32((uint32_t)kSr * 4);
    u16(4);
    u16(32);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char *>(x.data()), bytes);
}

// A strike as a microphone hears it: 50 ms of quiet, then the modes of the
// source body decaying from the levels they start at, where that body
// rings; a faint noise throughout.
std::vector<float> synthetic_strike()
{
    const double levels[] = {0.3, 0.2, 0.1, 0.06};
    std::vector<float> x((size_t)(2 * kSr));
    uint32_t seed = 12345;
    for (size_t i = 0; i < x.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        double v = 1e-5 * ((double)(seed >> 8) / (1 << 24) - 0.5);
        const double t = ((double)i - 0.05 * kSr) / kSr;
        if (t >= 0)
            for (int m = 0; m < 4; m++)
                v += levels[m] * std::exp(-t / kModes[m].decay) * std::sin(2 * M_PI * rung(kModes[m].freq) * t);
        x[i] = (float)v;
    }
    return x;
}

// wav2body on a WAV file the test writes, for either object: the patch it
// writes is an abstraction that plays the recorded modes when struck.
TEST(Wav2body, WritesABodyThatPlaysTheRecording)
{
    if (!*TAP_WAV2BODY)
        GTEST_SKIP() << "wav2body is built natively only";
    for (const std::string kind : {"hardtap", "springtap"}) {
        SCOPED_TRACE(kind);
        const std::string dir = pd_run::scratch_dir("wav2body_" + kind);
        const std::vector<float> strike = synthetic_strike();
        write_wav(dir + "/strike.wav", strike);
        const Command c = run_command("'" TAP_WAV2BODY "' '" + dir + "/strike.wav' '" + dir +
                                      "/fitted.pd' --modes 8 --object " + kind);
        ASSERT_EQ(c.status, 0) << c.output;
        std::ifstream written(dir + "/fitted.pd");
        std::stringstream text;
        text << written.rdbuf();
        EXPECT_NE(text.str().find("#X obj 20 200 " + kind + "_res~ "), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("strike.wav"), std::string::npos) << "names its recording";

        Patch p;
        const int t = start_dsp(p);
        const int full = p.msg("1");
        const int body = p.obj("fitted");
        p.connect(t, 1, full, 0);
        p.connect(full, 0, body, 0);
        p.obj("array define sound 44100");
        const int tw = p.obj("tabwrite~ sound");
        p.connect(body, 0, tw, 0);
        p.connect(t, 1, tw, 0);
        write_then_quit(p, t, 0, 1100, "out.wav sound");
        const auto r = pd_run::run(dir, p, kRate);
        ASSERT_TRUE(clean(r)) << console_text(r);
        const std::vector<float> played = pd_run::channel(r, "out.wav", 0);
        const std::vector<float> recorded(strike.begin() + (size_t)(0.05 * kSr), strike.end());
        expect_rings_at_source_modes(played, recorded, kind + " body");
        float peak = 0;
        for (float v : played)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.05f) << "too quiet to play";
    }
}

// Bad input: a line naming the problem and a non-zero exit.
TEST(Wav2body, BadInputGetsALineAndAFailingExit)
{
    if (!*TAP_WAV2BODY)
        GTEST_SKIP() << "wav2body is built natively only";
    const std::string dir = pd_run::scratch_dir("wav2body_bad");
    write_wav(dir + "/silent.wav", std::vector<float>(44100, 0.0f));
    write_wav(dir + "/strike.wav", synthetic_strike());
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {"", 2, "usage: wav2body"},
        {"missing.wav out.pd", 1, "wav2body: cannot read missing.wav"},
        {"silent.wav out.pd", 1, "wav2body: silent.wav: the recording is silent"},
        {"strike.wav out.txt", 2, "is not a .pd file"},
        {"strike.wav out.pd --modes 0", 2, "--modes 0 is not a count from 1 to 1024"},
        {"strike.wav out.pd --modes", 2, "--modes needs a value"},
        {"strike.wav out.pd --object bonk", 2, "--object bonk is neither hardtap nor springtap"},
        {"strike.wav out.pd --loud", 2, "unknown option --loud"},
        {"strike.wav nodir/out.pd", 1, "cannot write nodir/out.pd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const Command r = run_command("cd '" + dir + "' && '" TAP_WAV2BODY "' " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_NE(std::ifstream(dir + "/out.pd").good(), true) << "no patch from bad input";
}

}  // namespace
