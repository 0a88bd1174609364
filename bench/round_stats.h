// Ratios of CPU times measured in rounds: every round runs each patch of a
// comparison once, one after the other on one core, and gives one ratio.
//
// On the shared KVM machine the benchmarks run on, a core's speed changes
// in phases of a few seconds (the same patch on the same pinned core takes
// 1.0, 1.4 or 1.8 times its usual time), with no trace in the guest: the
// steal column of /proc/stat stays at 0. The slow phases stretch the
// objects more than a [bp~] bank, so a ratio from a slow round lies wrong.
// Noise of this kind only ever adds time. A round is counted only when
// every run in it took about its patch's usual time, that is at most
// kSlowRound times the lower quartile of that patch's runs over all the
// rounds of the comparison; when a fixed probe patch run at the start of
// the round took at most kSlowRound times its fastest run so far (a slow
// phase can outlast all the rounds of one comparison); and when the
// hypervisor took (almost) nothing from the core while it ran.
#ifndef BENCH_ROUND_STATS_H
#define BENCH_ROUND_STATS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace round_stats {

// Within a phase the runs of one patch lie within 3-5 % of each other;
// the next slower phase is 20 % or more above.
constexpr double kSlowRound = 1.12;
// Runs shorter than this are mostly Pd starting and quitting, a few ms
// that vary by a tick: they are subtracted, but not judged.
constexpr double kJudgedSeconds = 0.05;
// Share of the core's time that the hypervisor may take during a round.
constexpr double kMaxSteal = 0.01;

inline double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The value a quarter of v lies below (v not empty).
inline double lower_quartile(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 4];
}

// A distribution-free 95 % interval for the median of n values: the k-th
// smallest and the k-th largest, with k the largest rank for which fewer
// than k of n fair coin tosses come up heads with probability at most
// 2.5 %. Returns k (counted from 1), or 0 when n is too small for any
// (n < 6): then the whole range is all there is.
inline int interval_rank(int n)
{
    // P(X <= j) for X ~ Binomial(n, 1/2), accumulated
    double p = std::pow(0.5, n), cumulative = 0;
    int k = 0;
    for (int j = 0; j < n; j++) {
        cumulative += p;
        if (cumulative > 0.025)
            break;
        k = j + 1;
        p = p * (double)(n - j) / (double)(j + 1);
    }
    return k;
}

struct Ratio {
    double median = NAN, low = NAN, high = NAN; // low-high: 95 % interval of the median
    int kept = 0, rounds = 0;
    bool interval = false; // false: too few rounds kept, low-high is the range
};

// Which rounds count: runs[job][round] are the CPU seconds of every patch
// of the comparison, steal[round] the share of the core's time taken by
// the hypervisor during that round, probe[round] the CPU seconds of the
// probe run in that round and probe_best its fastest run (steal or probe
// empty: not known).
inline std::vector<bool> kept_rounds(const std::vector<std::vector<double>> &runs,
                                     const std::vector<double> &steal,
                                     const std::vector<double> &probe = {}, double probe_best = 0)
{
    const size_t rounds = runs.empty() ? 0 : runs[0].size();
    std::vector<bool> kept(rounds, true);
    for (size_t r = 0; r < rounds && r < steal.size(); r++)
        if (steal[r] > kMaxSteal)
            kept[r] = false;
    for (size_t r = 0; r < rounds && r < probe.size(); r++)
        if (probe[r] > kSlowRound * probe_best)
            kept[r] = false;
    for (const auto &job : runs) {
        const double usual = lower_quartile(job);
        if (usual < kJudgedSeconds)
            continue;
        for (size_t r = 0; r < rounds; r++)
            if (job[r] > kSlowRound * usual)
                kept[r] = false;
    }
    return kept;
}

// The median over the kept rounds of (a - a0) / (b - b0), each from the
// same round (a0, b0 empty: nothing subtracted), with its 95 % interval.
inline Ratio ratio(const std::vector<double> &a, const std::vector<double> &a0,
                   const std::vector<double> &b, const std::vector<double> &b0,
                   const std::vector<bool> &kept)
{
    std::vector<double> q;
    for (size_t r = 0; r < a.size(); r++)
        if (kept[r])
            q.push_back((a[r] - (a0.empty() ? 0 : a0[r])) / (b[r] - (b0.empty() ? 0 : b0[r])));
    Ratio out;
    out.rounds = (int)a.size();
    out.kept = (int)q.size();
    if (q.empty())
        return out;
    std::sort(q.begin(), q.end());
    out.median = median(q);
    const int k = interval_rank(out.kept);
    out.interval = k > 0;
    out.low = k > 0 ? q[k - 1] : q.front();
    out.high = k > 0 ? q[q.size() - k] : q.back();
    return out;
}

} // namespace round_stats

#endif
