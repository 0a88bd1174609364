// What the objects cost in the real Pd, rendered in batch mode: CPU time
// (user + system, best of three runs, an empty patch with the same timers
// subtracted) for SECONDS of audio (default 60) at 44.1 kHz, struck every
// 100 ms.
//   1. One object of N modes against a bank of N [bp~] (Pd's cheapest
//      resonant filter) fed an impulse every 100 ms, N = 64 and 512.
//   2. One 256-mode object in a [block~ 1] subpatch (feedback patches)
//      against the same in [block~ 64], per sample, each less the same
//      subpatch without the object. Given "block" in place of EARLIER_DIR,
//      this case alone; given "block" and earlier builds' folders, this
//      build against those, REPEATS interleaved runs of each.
//   3. Modes one core keeps up with in real time: K objects of N modes,
//      N K = 4096, for the README's table.
//   5. Given "dither" in place of EARLIER_DIR: the dither drawn in batches
//      against a rand() call per sample (bench/plain_rand_shim.cpp
//      preloaded), K objects of N modes, N = 1 to 64, N K about 512.
//   4. Given the folder of an earlier build's plug-ins (EARLIER_DIR), this
//      build against that one: K objects of N modes and P pick-ups each
//      (N K about 512, one object of 512 or 4096; given numbers after the
//      folders, those N alone), REPEATS (default 5) interleaved runs of
//      each with an empty patch.
//   6. Given "targets" (and maybe earlier builds' folders after it): 64
//      objects of 8 and of 3 modes against a bank of as many [bp~], and
//      [block~ 1] against [block~ 64] at N = 256, interleaved likewise;
//      then 4. for each folder, all interleaved.
// Every figure in a line comes from the same run of this program.
#include "bodies.h"
#include "pd_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
    const pd_run::Result r = pd_run::run(pd_run::scratch_dir("realhost_bench"), p, options);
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Runs of several patches (each in its own Pd) interleaved: repeat r runs
// every one once, starting from a different one each repeat, so that a
// change of the machine's load falls on all of them alike. Returns the CPU
// of every run, [patch][repeat].
struct Job {
    Patch patch;
    pd_run::Host host;
};
int g_repeats = 5;
std::vector<std::vector<double>> interleaved(const std::vector<Job> &jobs)
{
    std::vector<std::vector<double>> cpu(jobs.size());
    for (int r = 0; r < g_repeats; r++)
        for (size_t k = 0; k < jobs.size(); k++) {
            const size_t i = (k + (size_t)r) % jobs.size();
            cpu[i].push_back(run_cpu(jobs[i].patch, jobs[i].host));
        }
    return cpu;
}

// Median and range over the repeats of (a[r] - a0[r]) / (b[r] - b0[r]),
// where a0 and b0 are the runs to subtract (empty vectors: nothing).
struct Ratio {
    double median, low, high;
};
Ratio paired_ratio(const std::vector<double> &a, const std::vector<double> &a0,
                   const std::vector<double> &b, const std::vector<double> &b0)
{
    std::vector<double> q;
    for (size_t r = 0; r < a.size(); r++)
        q.push_back((a[r] - (a0.empty() ? 0 : a0[r])) / (b[r] - (b0.empty() ? 0 : b0[r])));
    return {median(q), *std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end())};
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
// case interleaved (g_repeats of each), each less an empty patch run in
// the same repeat.
void against_earlier(const std::vector<std::string> &earlier_dirs, std::vector<int> sizes)
{
    if (sizes.empty())
        sizes = {1, 3, 8, 24, 48, 64, 512, 4096};
    const pd_run::Host now = pd_run::host_under_test();
    std::printf("\n| object | modes N | pick-ups P | objects K | CPU s, this build |");
    for (size_t d = 0; d < earlier_dirs.size(); d++)
        std::printf(" earlier %zu | this / earlier %zu (range) |", d + 1, d + 1);
    std::printf("\n|---|---|---|---|---|");
    for (size_t d = 0; d < earlier_dirs.size(); d++)
        std::printf("---|---|");
    std::printf("\n");
    for (bool linear : {true, false})
        for (int n : sizes)
            for (int picks : {1, 4}) {
                const int k = n >= 512 ? 1 : (512 + n / 2) / n;
                const Patch p = struck(linear ? spring(n, picks) : hard(n, picks), k);
                std::vector<Job> jobs = {{empty(), now}, {p, now}};
                for (const std::string &dir : earlier_dirs)
                    jobs.push_back({p, {now.pd, dir}});
                const auto cpu = interleaved(jobs);
                const double base = median(cpu[0]);
                std::printf("| %s | %d | %d | %d | %.2f |", linear ? "springtap_res~" : "hardtap_res~", n,
                            picks, k, median(cpu[1]) - base);
                for (size_t d = 0; d < earlier_dirs.size(); d++) {
                    const Ratio q = paired_ratio(cpu[1], cpu[0], cpu[2 + d], cpu[0]);
                    std::printf(" %.2f | %.2f (%.2f-%.2f) |", median(cpu[2 + d]) - base, q.median, q.low,
                                q.high);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
}

// The targets for many small voices, the runs of each line interleaved:
// K objects of N modes against a bank of the same N K [bp~], and one
// 256-mode object in [block~ 1] against the same in [block~ 64].
void targets()
{
    std::printf("\n| object | modes N | objects K | N K [bp~] | objects / bank (range) |\n"
                "|---|---|---|---|---|\n");
    for (bool linear : {true, false})
        for (int n : {8, 3}) {
            const int k = 64;
            const auto cpu = interleaved(
                {{empty(), pd_run::host_under_test()},
                 {struck(linear ? spring(n) : hard(n), k), pd_run::host_under_test()},
                 {bp_bank(n * k), pd_run::host_under_test()}});
            const Ratio q = paired_ratio(cpu[1], cpu[0], cpu[2], cpu[0]);
            std::printf("| %s | %d | %d | %d | %.2f (%.2f-%.2f) |\n", linear ? "springtap_res~" : "hardtap_res~",
                        n, k, n * k, q.median, q.low, q.high);
            std::fflush(stdout);
        }
    std::printf("\n| 256 modes | [block~ 1] / [block~ 64] per sample (range) |\n|---|---|\n");
    for (bool linear : {true, false}) {
        const std::string object = linear ? spring(256) : hard(256);
        const auto cpu = interleaved({{reblocked("*~", 64), pd_run::host_under_test()},
                                      {reblocked(object, 64), pd_run::host_under_test()},
                                      {reblocked("*~", 1), pd_run::host_under_test()},
                                      {reblocked(object, 1), pd_run::host_under_test()}});
        const Ratio q = paired_ratio(cpu[3], cpu[2], cpu[1], cpu[0]);
        std::printf("| %s | %.2f (%.2f-%.2f) |\n", linear ? "springtap_res~" : "hardtap_res~", q.median,
                    q.low, q.high);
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
    std::printf("\n| 256 modes | build | [block~ 1] / [block~ 64] per sample (range) | "
                "[block~ 1], this / that build (range) |\n|---|---|---|---|\n");
    for (bool linear : {true, false}) {
        const std::string object = linear ? spring(256) : hard(256);
        std::vector<Job> jobs;
        for (const pd_run::Host &h : hosts) {
            jobs.push_back({reblocked("*~", 64), h});
            jobs.push_back({reblocked(object, 64), h});
            jobs.push_back({reblocked("*~", 1), h});
            jobs.push_back({reblocked(object, 1), h});
        }
        const auto cpu = interleaved(jobs);
        for (size_t b = 0; b < hosts.size(); b++) {
            const size_t at = 4 * b;
            const Ratio q = paired_ratio(cpu[at + 3], cpu[at + 2], cpu[at + 1], cpu[at]);
            std::printf("| %s | %s | %.2f (%.2f-%.2f) |", linear ? "springtap_res~" : "hardtap_res~",
                        b == 0 ? "this" : hosts[b].plugin_dir.c_str(), q.median, q.low, q.high);
            if (b == 0) {
                std::printf(" |\n");
            } else {
                const Ratio t = paired_ratio(cpu[3], cpu[2], cpu[at + 3], cpu[at + 2]);
                std::printf(" %.2f (%.2f-%.2f) |\n", t.median, t.low, t.high);
            }
        }
        std::fflush(stdout);
    }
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
    if (argc > 2 && std::string(argv[2]) == "block") {
        if (argc > 3) {
            std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; medians of %d "
                        "interleaved repeats\n",
                        g_seconds, g_repeats);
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
        std::printf("real Pd, %d s of audio at 44.1 kHz, struck every 100 ms; medians of %d "
                    "interleaved repeats, each less an empty patch\n",
                    g_seconds, g_repeats);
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
