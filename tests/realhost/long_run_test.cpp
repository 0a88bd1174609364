// Long runs in the real Pd: a soak of many seconds of audio with strikes and
// parameter changes, and objects made and deleted by dynamic patching under
// valgrind. TAP_SOAK_SECONDS sets the soak's length (default 120 s).
#include "bodies.h"
#include "pd_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using pd_run::Patch;

int count_lines(const pd_run::Result &r, const std::string &line)
{
    return (int)std::count(r.console.begin(), r.console.end(), line);
}

bool created_everything(const pd_run::Result &r)
{
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos)
            return false;
    return true;
}

// One 64-mode object of each class struck every 100 ms with varying
// velocity, base factors and active modes changed every second. Every
// 100 ms both outputs are sampled: "BAD" for a sample that is not finite or
// beyond 1000. Six times over the run "STRETCH_MS" prints the wall clock,
// which must grow evenly (no denormal slow-down once the sound has decayed).
Patch soak_patch(int ms)
{
    Patch p;
    const int lb = p.obj("loadbang");
    p.connect(lb, 0, p.msg("\\; pd dsp 1"), 0);
    const int start = p.obj("t b b b b");
    p.connect(lb, 0, start, 0);

    const std::string body = pd_run::body64();
    const int spring = p.obj("springtap_res~ 3000 0.5 0.05 " + body);
    const int hard = p.obj("hardtap_res~ 1e6 1.5 0.1 0.05 " + body);

    // strikes with velocities -0.04 to -4
    const int strikes = p.obj("metro 100");
    p.connect(start, 2, strikes, 0);
    const int velocity = p.obj("random 100");
    const int scaled = p.obj("expr -(\\$f1 + 1) / 25");
    const int strike = p.msg("strike \\$1");
    p.connect(strikes, 0, velocity, 0);
    p.connect(velocity, 0, scaled, 0);
    p.connect(scaled, 0, strike, 0);
    p.connect(strike, 0, spring, 0);
    p.connect(strike, 0, hard, 0);

    // every second: a frequency factor of 0.75 to 1.24, 40 or 64 active modes
    const int changes = p.obj("metro 1000");
    p.connect(start, 1, changes, 0);
    const int factor = p.obj("random 50");
    const int freq_fact = p.obj("expr 0.75 + \\$f1 / 100");
    const int count = p.obj("f 0");
    const int next = p.obj("+ 1");
    const int modes = p.obj("expr if(\\$f1 % 2 \\, 40 \\, 64)");
    const int both = p.obj("pack f f");
    const int change = p.msg("base \\$1 1 1 \\, actmodes \\$2");
    p.connect(changes, 0, factor, 0);
    p.connect(factor, 0, freq_fact, 0);
    p.connect(changes, 0, count, 0);
    p.connect(count, 0, next, 0);
    p.connect(next, 0, count, 1);
    p.connect(count, 0, modes, 0);
    p.connect(modes, 0, both, 1);
    p.connect(freq_fact, 0, both, 0);
    p.connect(both, 0, change, 0);
    p.connect(change, 0, spring, 0);
    p.connect(change, 0, hard, 0);

    const int bad = p.obj("print BAD");
    const int only_bad = p.obj("sel 1");
    p.connect(only_bad, 0, bad, 0);
    for (int object : {spring, hard}) {
        const int snap = p.obj("snapshot~");
        const int check = p.obj("expr if(\\$f1 == \\$f1 && abs(\\$f1) < 1000 \\, 0 \\, 1)");
        p.connect(object, 0, snap, 0);
        p.connect(strikes, 0, snap, 0);
        p.connect(snap, 0, check, 0);
        p.connect(check, 0, only_bad, 0);
    }

    const int stretches = p.obj("metro " + std::to_string(ms / 6));
    p.connect(start, 0, stretches, 0);
    const int clock = p.obj("realtime");
    const int order = p.obj("t b b");
    const int print = p.obj("print STRETCH_MS");
    p.connect(stretches, 0, order, 0);
    p.connect(order, 1, clock, 1);
    p.connect(order, 0, clock, 0);
    p.connect(clock, 0, print, 0);

    const int end = p.obj("delay " + std::to_string(ms));
    p.connect(start, 3, end, 0);
    const int done = p.obj("print DONE");
    p.connect(end, 0, done, 0);
    p.connect(end, 0, p.msg("\\; pd quit"), 0);
    return p;
}

TEST(LongRun, SoakStaysFiniteAndItsCostFlat)
{
    const char *env = std::getenv("TAP_SOAK_SECONDS");
    const int seconds = env && *env ? std::atoi(env) : 120;
    ASSERT_GT(seconds, 0);
    pd_run::RunOptions options;
    options.timeout_s = 7200;
    const auto t0 = std::chrono::steady_clock::now();
    const pd_run::Result r =
        pd_run::run(pd_run::scratch_dir("soak"), soak_patch(seconds * 1000), options);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(created_everything(r));
    ASSERT_EQ(count_lines(r, "DONE: bang"), 1) << "the patch did not run to its end";
    int bad = 0;
    std::vector<double> stretch_ms;
    for (const auto &l : r.console) {
        if (l.rfind("BAD", 0) == 0)
            bad++;
        if (l.rfind("STRETCH_MS: ", 0) == 0)
            stretch_ms.push_back(std::atof(l.c_str() + 12));
    }
    EXPECT_EQ(bad, 0);
    // the first line times no stretch
    ASSERT_GE(stretch_ms.size(), 5u);
    stretch_ms.erase(stretch_ms.begin());
    const auto [lo, hi] = std::minmax_element(stretch_ms.begin(), stretch_ms.end());
    std::string all;
    for (double s : stretch_ms)
        all += " " + std::to_string((int)s);
    std::printf("soak: %d s of audio in %.1f s wall time; ms per sixth of the run:%s\n", seconds,
                wall, all.c_str());
    // flat: no stretch more than three times the fastest (plus scheduling noise)
    EXPECT_LE(*hi, 3 * *lo + 5) << all;
}

// Every 20 ms a third of a cycle: make one object of each class in [pd sub]
// and connect them, strike and change them, or clear the subpatch; 600 steps.
Patch churn_patch()
{
    Patch p;
    const int lb = p.obj("loadbang");
    p.connect(lb, 0, p.msg("\\; pd dsp 1"), 0);
    const int clock = p.obj("metro 20");
    p.connect(lb, 0, clock, 0);
    const int step = p.obj("f");
    const int next = p.obj("+ 1");
    p.connect(clock, 0, step, 0);
    p.connect(step, 0, next, 0);
    p.connect(next, 0, step, 1);
    const int phase = p.obj("mod 3");
    const int which = p.obj("sel 0 1 2");
    p.connect(step, 0, phase, 0);
    p.connect(phase, 0, which, 0);
    const int make = p.msg(
        "\\; pd-sub obj 10 10 springtap_res~ 300 0.2 0.05 2 2 0 1 1 1 1 440 660 0.5 0.3 0 1 0.8 1 "
        "1 -0.7 \\; pd-sub obj 10 60 hardtap_res~ 1e5 1.5 0.1 0.05 3 1 1 1 1 1 220 330 990 1 0.5 "
        "0.2 0 1 0.5 0.25 \\; pd-sub obj 10 110 r hit \\; pd-sub connect 2 0 0 0 \\; pd-sub "
        "connect 2 0 1 0 \\; pd-sub obj 10 160 sig~ 0.001 \\; pd-sub connect 3 0 0 2 \\; pd-sub "
        "obj 10 210 dac~ \\; pd-sub connect 0 0 4 0 \\; pd-sub connect 0 1 4 1 \\; pd-sub connect "
        "1 0 4 0");
    const int play = p.msg("\\; hit strike -1 \\; hit actmodes 1 \\; hit base 1.5 1 1");
    const int clear = p.msg("\\; pd-sub clear");
    p.connect(which, 0, make, 0);
    p.connect(which, 1, play, 0);
    p.connect(which, 2, clear, 0);
    const int last = p.obj("sel 600");
    p.connect(step, 0, last, 0);
    p.connect(last, 0, p.msg("\\; pd quit"), 0);
    p.subpatch("sub");
    return p;
}

TEST(LongRun, ObjectsMadeAndDeletedUnderValgrind)
{
    pd_run::RunOptions options;
    options.launcher = "valgrind --tool=memcheck --fair-sched=yes --leak-check=full --show-leak-kinds=definite "
                       "--errors-for-leak-kinds=definite --error-exitcode=3 --num-callers=30";
    options.timeout_s = 900;
    const pd_run::Result r = pd_run::run(pd_run::scratch_dir("churn"), churn_patch(), options);
    std::string summary;
    for (const auto &l : r.console)
        if (l.find("ERROR SUMMARY") != std::string::npos ||
            l.find("definitely lost") != std::string::npos)
            summary += l + "\n";
    EXPECT_EQ(r.status, 0) << summary;
    EXPECT_TRUE(created_everything(r));
    EXPECT_EQ(count_lines(r, "springtap_res~: n_modes = 2, n_picks = 2."), 201);
    EXPECT_EQ(count_lines(r, "hardtap_res~: n_modes = 3, n_picks = 1."), 201);
    EXPECT_EQ(count_lines(r, "Number of active modes: 1"), 400);
    std::printf("%s", summary.c_str());
}

} // namespace
