// What the objects cost in the real Pd, rendered in batch mode: CPU time
// (user + system) of Pd processes rendering SECONDS of audio (default 60)
// at 44.1 kHz, struck every 100 ms, an empty patch with the same timers
// subtracted. Every Pd runs pinned to one core (TAP_BENCH_CPU, or else the
// least busy one).
//   1. One object of N modes against a bank of N [bp~] (Pd's cheapest
//      resonant filter) fed an impulse every 100 ms, N = 64 and 512.
//   2. One 256-mode object in a [block~ 1] subpatch (feedback patches)
//      against the same in [block~ 64], per sample, each less the same
//      subpatch without the object. Given "block" in place of EARLIER_DIR,
//      this case alone; given "block" and earlier builds' folders, this
//      build against those, in rounds (below).
//   3. Modes one core keeps up with in real time: K objects of N modes,
//      N K = 4096, for the README's table.
//   5. Given "dither" in place of EARLIER_DIR: the dither drawn in batches
//      against a rand() call per sample (bench/plain_rand_shim.cpp
//      preloaded), K objects of N modes, N = 1 to 64, N K about 512.
//   4. Given the folder of an earlier build's plug-ins (EARLIER_DIR), this
//      build against that one: K objects of N modes and P pick-ups each
//      (N K about 512, one object of 512 or 4096; given numbers after the
//      folders, those N alone), in rounds with an empty patch.
//   6. Given "targets" (and maybe earlier builds' folders after it): 64
//      objects of 8 and of 3 modes against a bank of as many [bp~], and
//      [block~ 1] against [block~ 64] at N = 256, in rounds; then 4. for
//      each folder.
// 1, 2 and 3 alone take the best of three runs of each patch. The others
// run in REPEATS rounds (default 21; more, up to twice as many, while
// fewer than half of them count): a round runs every patch of the
// comparison once, back to back on the pinned core, and gives one ratio;
// a figure is the median of those ratios with a distribution-free 95 %
// interval (round_stats.h). Each round starts with a fixed probe patch.
// Rounds in which some run took over 1.12 times that patch's lower
// quartile, the probe over 1.12 times its fastest run, or the hypervisor
// stole over 1 % of the core, are dropped and counted. Patches whose costliest run takes under
// 0.2 s render proportionally longer, since Pd's start (about 7 ms) would
// otherwise weigh in. Every figure in a line comes from the same run of
// this program.
//
// Why so: on the shared KVM machine (AMD EPYC, Zen 5, 15 vCPUs) the same
// patch on the same pinned core takes 1.0, 1.2-1.4 or up to 2.7 times its
// usual CPU time in phases of seconds to a minute, on any core, the steal
// column at 0 and ASLR off alike, while a chain of dependent float
// multiply-adds timed between the runs moves by 7 % at most: not the
// clock, but contention for the core's shared units. The objects stretch
// more than [bp~] (up to 1.7 times against 1.1), so a run of 30 s that
// takes in a slow phase moves a ratio by up to 30 %; unpinned runs add
// moves between cores. Rounds of a fraction of a second mostly fall within
// one phase, and the phases' rounds are told by their runs' times and the
// probe's. Three runs of "4 targets" on three cores at once gave medians
// within 0-6 % of each other, their intervals overlapping (README, "What
// it costs").
#include "bodies.h"
#include "pd_run.h"
#include "round_stats.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pd_run::Patch;

int g_seconds = 60;

double children_cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// CPU seconds of one run of p.
double run_cpu(const Patch &p, const pd_run::Host &host = pd_run::host_under_test(),
               const std::string &launcher = "")
{
    pd_run::RunOptions options;
    options.timeout_s = 1200;
    options.host = host;
    options.launcher = launcher;
    const double before = children_cpu_seconds();
    // a folder per process, so that benchmarks on several cores can run at
    // once, removed at exit
    static const struct Scratch {
        std::string name = "realhost_bench_" + std::to_string(getpid());
        ~Scratch()
        {
            if (std::system(("rm -rf '" + pd_run::scratch_dir(name) + "'").c_str()) != 0)
                std::fprintf(stderr, "realhost_bench: %s left behind\n", name.c_str());
        }
    } scratch;
    const pd_run::Result r = pd_run::run(pd_run::scratch_dir(scratch.name), p, options);
    const double cpu = children_cpu_seconds() - before;
    if (r.status != 0) {
        std::fprintf(stderr, "realhost_bench: Pd exited with %d\n", r.status);
        std::exit(1);
    }
    for (const auto &l : r.console)
        if (l.find("couldn't create") != std::string::npos) {
            std::fprintf(stderr, "realhost_bench: %s\n", l.c_str());
            std::exit(1);
        }
    return cpu;
}

double best_cpu(const Patch &p, const pd_run::Host &host = pd_run::host_under_test(),
                const std::string &launcher = "")
{
    double best = 0;
    for (int run = 0; run < 3; run++) {
        const double cpu = run_cpu(p, host, launcher);
        if (run == 0 || cpu < best)
            best = cpu;
    }
    return best;
}

using round_stats::median;

// The core every Pd run is pinned to (the bench pins itself, Pd inherits
// it): TAP_BENCH_CPU, or else the least busy core over half a second.
// Eight runs of one patch took 0.37-0.55 s unpinned, 0.35-0.37 s pinned
// right after.
int g_core = -1;

// The jiffies of every core from /proc/stat: all of them, the idle ones
// (idle and iowait) and those the hypervisor took (steal); none where
// there is no such file.
struct CoreTimes {
    long long total = 0, idle = 0, steal = 0;
};
std::vector<CoreTimes> core_times()
{
    std::vector<CoreTimes> out;
    std::ifstream f("/proc/stat");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit((unsigned char)line[3]))
            continue;
        std::istringstream in(line.substr(3));
        size_t cpu;
        in >> cpu;
        CoreTimes t;
        long long v;
        for (int field = 0; field < 8 && in >> v; field++) {
            t.total += v;
            if (field == 3 || field == 4)
                t.idle += v;
            if (field == 7)
                t.steal = v;
        }
        if (out.size() <= cpu)
            out.resize(cpu + 1);
        out[cpu] = t;
    }
    return out;
}

// Share of g_core's time that the hypervisor took between two readings.
double steal_between(const std::vector<CoreTimes> &before, const std::vector<CoreTimes> &after)
{
    if (g_core < 0 || (size_t)g_core >= before.size() || (size_t)g_core >= after.size())
        return 0;
    const long long total = after[g_core].total - before[g_core].total;
    return total > 0 ? (double)(after[g_core].steal - before[g_core].steal) / (double)total : 0;
}

void pin_to_core()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    if (const char *chosen = std::getenv("TAP_BENCH_CPU"); chosen && *chosen) {
        g_core = std::atoi(chosen);
    } else {
        const auto before = core_times();
        usleep(500000);
        const auto after = core_times();
        double most_idle = -1;
        for (size_t c = 0; c < after.size() && c < before.size(); c++) {
            const long long total = after[c].total - before[c].total;
            const double idle = total > 0 ? (double)(after[c].idle - before[c].idle) / (double)total : 0;
            if (CPU_ISSET(c, &allowed) && idle > most_idle) {
                most_idle = idle;
                g_core = (int)c;
            }
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    if (g_core >= 0)
        CPU_SET(g_core, &one);
    if (g_core < 0 || sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "realhost_bench: cannot pin to core %d, runs unpinned\n", g_core);
        g_core = -1;
    }
}

struct Job {
    Patch patch;
    pd_run::Host host;
};
// The probe: 64 springtap_res~ of 8 modes for 2 s of audio (about 0.07 s
// of CPU), a patch that the slow phases stretch as much as any; its
// fastest run so far in this program.
double g_probe_best = 0;
// The CPU of every run of a comparison, [patch][round], and per round the
// steal and the probe's run. With ROUNDS_LOG set, kept() prints every
// round to stderr: its steal, the probe against its fastest, the CPU
// seconds of each run and whether it counts.
struct Rounds {
    std::vector<std::vector<double>> cpu;
    std::vector<double> steal, probe;
    int seconds = 0; // of audio per run
    std::vector<bool> kept() const
    {
        const std::vector<bool> k = round_stats::kept_rounds(cpu, steal, probe, g_probe_best);
        if (std::getenv("ROUNDS_LOG"))
            for (size_t r = 0; r < k.size(); r++) {
                std::fprintf(stderr, "round %2zu steal %.3f probe %.4f", r, steal[r],
                             probe[r] / g_probe_best);
                for (const auto &job : cpu)
                    std::fprintf(stderr, " %7.4f", job[r]);
                std::fprintf(stderr, "%s\n", k[r] ? "" : " dropped");
            }
        return k;
    }
};
int g_repeats = 21;
// A run of a few hundredths of a second is mostly Pd starting (7 ms,
// give or take a millisecond): the patches of a comparison whose costliest
// run takes less than this render proportionally longer.
constexpr double kShortestRun = 0.2;
Patch probe_patch();
double run_probe()
{
    static const Patch probe = probe_patch();
    const double cpu = run_cpu(probe);
    if (g_probe_best <= 0 || cpu < g_probe_best)
        g_probe_best = cpu;
    return cpu;
}

// The jobs of a comparison, made for the render length g_seconds.
using Jobs = std::function<std::vector<Job>()>;
// Runs of several patches (each in its own Pd) in rounds: round r runs the
// probe, then every patch once, starting from a different one each round,
// so that a change of the core's speed falls on all of them alike.
Rounds interleaved(const Jobs &make)
{
    if (g_probe_best <= 0)
        for (int run = 0; run < 10; run++)
            run_probe();
    std::vector<Job> jobs = make();
    // one run of each first: it finds the render length, and the first run
    // of a patch (files not yet in the page cache) is often slow anyway
    double costliest = 0;
    for (const Job &job : jobs)
        costliest = std::max(costliest, run_cpu(job.patch, job.host));
    const int seconds = g_seconds;
    if (costliest < kShortestRun) {
        g_seconds = (int)std::min(16.0, std::ceil(kShortestRun / std::max(costliest, 1e-3))) * seconds;
        jobs = make();
    }
    if (std::getenv("ROUNDS_LOG"))
        std::fprintf(stderr, "%d s of audio per run\n", g_seconds);
    Rounds out;
    out.seconds = g_seconds;
    g_seconds = seconds;
    out.cpu.resize(jobs.size());
    // g_repeats rounds, and more while fewer than half of them count (a
    // busy machine), up to twice as many
    for (int r = 0; r < 2 * g_repeats; r++) {
        if (r >= g_repeats) {
            const std::vector<bool> k = round_stats::kept_rounds(out.cpu, out.steal, out.probe, g_probe_best);
            if (2 * std::count(k.begin(), k.end(), true) >= g_repeats)
                break;
        }
        const auto before = core_times();
        out.probe.push_back(run_probe());
        for (size_t k = 0; k < jobs.size(); k++) {
            const size_t i = (k + (size_t)r) % jobs.size();
            out.cpu[i].push_back(run_cpu(jobs[i].patch, jobs[i].host));
        }
        out.steal.push_back(steal_between(before, core_times()));
    }
    return out;
}

// "median (low-high, kept/rounds)": low-high the 95 % interval of the
// median, or the range (marked "range") when too few rounds were kept.
std::string shown(const round_stats::Ratio &q)
{
    char text[96];
    if (q.kept == 0)
        std::snprintf(text, sizeof text, "no round kept (0/%d)", q.rounds);
    else
        std::snprintf(text, sizeof text, "%.3f (%s%.3f-%.3f, %d/%d)", q.median,
                      q.interval ? "" : "range ", q.low, q.high, q.kept, q.rounds);
    return text;
}

// DSP on, quit after the render; returns the [metro 100] that strikes.
int frame(Patch &p)
{
    const int lb = p.obj("loadbang");
    p.connect(lb, 0, p.msg("\\; pd dsp 1"), 0);
    const int end = p.obj("delay " + std::to_string(g_seconds * 1000));
    p.connect(lb, 0, end, 0);
    p.connect(end, 0, p.msg("\\; pd quit"), 0);
    const int strikes = p.obj("metro 100");
    p.connect(lb, 0, strikes, 0);
    return strikes;
}

std::string spring(int n, int picks = 1)
{
    return "springtap_res~ 1e7 1 0.05 " + pd_run::spread_body(n, picks);
}
std::string hard(int n, int picks = 1)
{
    return "hardtap_res~ 1e9 1.5 0.1 0.05 " + pd_run::spread_body(n, picks);
}

Patch empty()
{
    Patch p;
    frame(p);
    return p;
}

// count objects, each struck every 100 ms and sounding into [dac~]
Patch struck(const std::string &object, int count)
{
    Patch p;
    const int strikes = frame(p);
    const int strike = p.msg("strike -1");
    p.connect(strikes, 0, strike, 0);
    const int dac = p.obj("dac~");
    for (int i = 0; i < count; i++) {
        const int x = p.obj(object);
        p.connect(strike, 0, x, 0);
        p.connect(x, 0, dac, 0);
    }
    return p;
}

Patch probe_patch()
{
    const int seconds = g_seconds;
    g_seconds = 2;
    const Patch p = struck(spring(8), 64);
    g_seconds = seconds;
    return p;
}

// n [bp~] at the same frequencies, each fed an impulse every 100 ms
Patch bp_bank(int n)
{
    Patch p;
    const int strikes = frame(p);
    const int impulse = p.msg("1 \\, 0 0 0.03");
    p.connect(strikes, 0, impulse, 0);
    const int line = p.obj("vline~");
    p.connect(impulse, 0, line, 0);
    const int dac = p.obj("dac~");
    for (int i = 0; i < n; i++) {
        char f[32];
        std::snprintf(f, sizeof f, "%.6g", 50 * std::pow(400.0, (double)i / n));
        const int bp = p.obj(std::string("bp~ ") + f + " 50");
        p.connect(line, 0, bp, 0);
        p.connect(bp, 0, dac, 0);
    }
    return p;
}

// one object struck every 100 ms inside a subpatch reblocked to block
Patch reblocked(const std::string &object, int block)
{
    Patch inside;
    inside.obj("block~ " + std::to_string(block));
    const int in = inside.obj("inlet");
    const int x = inside.obj(object);
    const int out = inside.obj("outlet~");
    inside.connect(in, 0, x, 0);
    inside.connect(x, 0, out, 0);
    Patch p;
    const int strikes = frame(p);
    const int strike = p.msg("strike -1");
    p.connect(strikes, 0, strike, 0);
    const int sub = p.subpatch("body", inside);
    p.connect(strike, 0, sub, 0);
    const int dac = p.obj("dac~");
    p.connect(sub, 0, dac, 0);
    return p;
}

} // namespace

// This build against earlier ones, all in the same Pd, the runs of each
// case in g_repeats rounds, each less an empty patch run in the same round.
void against_earlier(const std::vector<std::string> &earlier_dirs, std::vector<int> sizes)
{
    if (sizes.empty())
        sizes = {1, 3, 8, 24, 48, 64, 512, 4096};
    const pd_run::Host now = pd_run::host_under_test();
    std::printf("\n| object | modes N | pick-ups P | objects K | s of audio | CPU s, this build |");
    for (size_t d = 0; d < earlier_dirs.size(); d++)
        std::printf(" earlier %zu | this / earlier %zu (95 %% interval, rounds kept) |", d + 1, d + 1);
    std::printf("\n|---|---|---|---|---|---|");
    for (size_t d = 0; d < earlier_dirs.size(); d++)
        std::printf("---|---|");
    std::printf("\n");
    for (bool linear : {true, false})
        for (int n : sizes)
            for (int picks : {1, 4}) {
                const int k = n >= 512 ? 1 : (512 + n / 2) / n;
                const Rounds runs = interleaved([&] {
                    const Patch p = struck(linear ? spring(n, picks) : hard(n, picks), k);
                    std::vector<Job> jobs = {{empty(), now}, {p, now}};
                    for (const std::string &dir : earlier_dirs)
                        jobs.push_back({p, {now.pd, dir}});
                    return jobs;
                });
                const auto &cpu = runs.cpu;
                const std::vector<bool> kept = runs.kept();
                const double base = median(cpu[0]);
                std::printf("| %s | %d | %d | %d | %d | %.3f |", linear ? "springtap_res~" : "hardtap_res~",
                            n, picks, k, runs.seconds, median(cpu[1]) - base);
                for (size_t d = 0; d < earlier_dirs.size(); d++)
                    std::printf(" %.3f | %s |", median(cpu[2 + d]) - base,
                                shown(round_stats::ratio(cpu[1], cpu[0], cpu[2 + d], cpu[0], kept)).c_str());
                std::printf("\n");
                std::fflush(stdout);
            }
}

// The targets for many small voices, the runs of each line in rounds:
// K objects of N modes against a bank of the same N K [bp~], and one
// 256-mode object in [block~ 1] against the same in [block~ 64].
void targets()
{
    std::printf("\n| object | modes N | objects K | N K [bp~] | objects / bank (95 %% interval, "
                "rounds kept) |\n|---|---|---|---|---|\n");
    for (bool linear : {true, false})
        for (int n : {8, 3}) {
            const int k = 64;
            const Rounds runs = interleaved([&] {
                return std::vector<Job>{{empty(), pd_run::host_under_test()},
                                        {struck(linear ? spring(n) : hard(n), k), pd_run::host_under_test()},
                                        {bp_bank(n * k), pd_run::host_under_test()}};
            });
            const auto &cpu = runs.cpu;
            const auto q = round_stats::ratio(cpu[1], cpu[0], cpu[2], cpu[0], runs.kept());
            std::printf("| %s | %d | %d | %d | %s |\n", linear ? "springtap_res~" : "hardtap_res~", n, k,
                        n * k, shown(q).c_str());
            std::fflush(stdout);
        }
    std::printf("\n| 256 modes | [block~ 1] / [block~ 64] per sample (95 %% interval, rounds kept) |\n"
                "|---|---|\n");
    for (bool linear : {true, false}) {
        const std::string object = linear ? spring(256) : hard(256);
        const Rounds runs = interleaved([&] {
            return std::vector<Job>{{reblocked("*~", 64), pd_run::host_under_test()},
                                    {reblocked(object, 64), pd_run::host_under_test()},
                                    {reblocked("*~", 1), pd_run::host_under_test()},
                                    {reblocked(object, 1), pd_run::host_under_test()}};
        });
        const auto &cpu = runs.cpu;
        const auto q = round_stats::ratio(cpu[3], cpu[2], cpu[1], cpu[0], runs.kept());
        std::printf("| %s | %s |\n", linear ? "springtap_res~" : "hardtap_res~", shown(q).c_str());
        std::fflush(stdout);
    }
}

// The plug-ins drawing their dither in batches against the same plug-ins
// calling rand() for every sample, runs interleaved.
void against_plain_rand(double base)
{
    const pd_run::Host host = pd_run::host_under_test();
    const std::string plain = std::string("env LD_PRELOAD=") + TAP_PLAIN_RAND_SHIM;
    std::printf("\n| object | modes N | objects K | CPU s, batches | rand() per sample "
                "| batches / rand() |\n|---|---|---|---|---|---|\n");
    for (bool linear : {true, false})
        for (int n : {1, 3, 8, 24, 64}) {
            const int k = (512 + n / 2) / n;
            const Patch p = struck(linear ? spring(n) : hard(n), k);
            const double a = best_cpu(p, host) - base, b = best_cpu(p, host, plain) - base;
            std::printf("| %s | %d | %d | %.2f | %.2f | %.2f |\n",
                        linear ? "springtap_res~" : "hardtap_res~", n, k, a, b, a / b);
            std::fflush(stdout);
        }
}

// Case 2: each against the same subpatch with a [*~] in the object's
// place, so that Pd's own cost of running a subpatch sample by sample
// drops out.
void one_sample_blocks()
{
    const double pd64 = best_cpu(reblocked("*~", 64)), pd1 = best_cpu(reblocked("*~", 1));
    std::printf("\n| 256 modes | [block~ 64] | [block~ 1] | block~ 1 / block~ 64 |\n"
                "|---|---|---|---|\n");
    for (bool linear : {true, false}) {
        const std::string object = linear ? spring(256) : hard(256);
        const double b64 = best_cpu(reblocked(object, 64)) - pd64;
        const double b1 = best_cpu(reblocked(object, 1)) - pd1;
        std::printf("| %s | %.2f s | %.2f s | %.2f |\n", linear ? "springtap_res~" : "hardtap_res~",
                    b64, b1, b1 / b64);
        std::fflush(stdout);
    }
}

// Case 2 for this build and earlier ones, every run interleaved: per build
// the ratio [block~ 1] / [block~ 64] per sample (each less the subpatch
// with a [*~]), and each earlier build's [block~ 1] cost against this one's.
void one_sample_blocks_against(const std::vector<std::string> &earlier_dirs)
{
    const pd_run::Host now = pd_run::host_under_test();
    std::vector<pd_run::Host> hosts = {now};
    for (const std::string &dir : earlier_dirs)
        hosts.push_back({now.pd, dir});
    std::printf("\n| 256 modes | build | [block~ 1] / [block~ 64] per sample (95 %% interval, rounds "
                "kept) | [block~ 1], this / that build (likewise) |\n|---|---|---|---|\n");
    for (bool linear : {true, false}) {
        const std::string object = linear ? spring(256) : hard(256);
        const Rounds runs = interleaved([&] {
            std::vector<Job> jobs;
            for (const pd_run::Host &h : hosts) {
                jobs.push_back({reblocked("*~", 64), h});
                jobs.push_back({reblocked(object, 64), h});
                jobs.push_back({reblocked("*~", 1), h});
                jobs.push_back({reblocked(object, 1), h});
            }
            return jobs;
        });
        const auto &cpu = runs.cpu;
        const std::vector<bool> kept = runs.kept();
        for (size_t b = 0; b < hosts.size(); b++) {
            const size_t at = 4 * b;
            const auto q = round_stats::ratio(cpu[at + 3], cpu[at + 2], cpu[at + 1], cpu[at], kept);
            std::printf("| %s | %s | %s |", linear ? "springtap_res~" : "hardtap_res~",
                        b == 0 ? "this" : hosts[b].plugin_dir.c_str(), shown(q).c_str());
            if (b == 0)
                std::printf(" |\n");
            else
                std::printf(" %s |\n",
                            shown(round_stats::ratio(cpu[3], cpu[2], cpu[at + 3], cpu[at + 2], kept)).c_str());
        }
        std::fflush(stdout);
    }
}

// How the figures below came about, and the machine's state.
std::string method()
{
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0)
        load[0] = load[1] = load[2] = NAN;
    char text[256];
    std::snprintf(text, sizeof text,
                  "medians of the ratios of %d rounds on core %d, each ratio from one round; rounds "
                  "with a run or the probe over %.2f times its usual or %.0f %% steal dropped; "
                  "load %.1f %.1f %.1f at the start",
                  g_repeats, g_core, round_stats::kSlowRound, 100 * round_stats::kMaxSteal, load[0],
                  load[1], load[2]);
    return text;
}

int main(int argc, char **argv)
{
    if (argc > 1)
        g_seconds = std::atoi(argv[1]);
    if (g_seconds <= 0) {
        std::fprintf(stderr, "usage: realhost_bench [SECONDS [dither | block [EARLIER_DIR...] | [targets] "
                             "[EARLIER_DIR... [N...]]]]\n");
        return 2;
    }
    if (const char *repeats = std::getenv("REPEATS"))
        g_repeats = std::max(1, std::atoi(repeats));
    pin_to_core();
    if (argc > 2 && std::string(argv[2]) == "block") {
        if (argc > 3) {
            std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; %s\n", g_seconds,
                        method().c_str());
            one_sample_blocks_against(std::vector<std::string>(argv + 3, argv + argc));
            return 0;
        }
        std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms\n", g_seconds);
        one_sample_blocks();
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "dither") {
        const double base = best_cpu(empty());
        std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; CPU s of an empty "
                    "patch %.2f (subtracted below)\n",
                    g_seconds, base);
        against_plain_rand(base);
        return 0;
    }
    if (argc > 2) {
        std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; %s, each less an "
                    "empty patch\n",
                    g_seconds, method().c_str());
        /* [targets] folders, then the sizes N to compare alone */
        int at = 2;
        if (std::string(argv[at]) == "targets") {
            targets();
            at++;
        }
        std::vector<std::string> earlier;
        std::vector<int> sizes;
        for (; at < argc; at++)
            if (std::isdigit((unsigned char)argv[at][0]))
                sizes.push_back(std::atoi(argv[at]));
            else
                earlier.push_back(argv[at]);
        if (!earlier.empty())
            against_earlier(earlier, sizes);
        return 0;
    }
    const double base = best_cpu(empty());
    std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; CPU s of an empty patch "
                "%.2f (subtracted below)\n\n",
                g_seconds, base);

    std::printf("| modes N | N [bp~] | springtap_res~ / bank | hardtap_res~ / bank |\n"
                "|---|---|---|---|\n");
    for (int n : {64, 512}) {
        const double bank = best_cpu(bp_bank(n)) - base;
        const double s = best_cpu(struck(spring(n), 1)) - base;
        const double h = best_cpu(struck(hard(n), 1)) - base;
        std::printf("| %d | %.2f s | %.2f | %.2f |\n", n, bank, s / bank, h / bank);
    }

    one_sample_blocks();

    std::printf("\n| object | modes N | objects K | CPU s | modes per core in real time |\n"
                "|---|---|---|---|---|\n");
    for (int n : {64, 512}) {
        const int k = 4096 / n;
        for (bool linear : {true, false}) {
            const double cpu = best_cpu(struck(linear ? spring(n) : hard(n), k)) - base;
            std::printf("| %s | %d | %d | %.2f | %.0f |\n", linear ? "springtap_res~" : "hardtap_res~",
                        n, k, cpu, n * k * g_seconds / cpu);
        }
    }
    return 0;
}
