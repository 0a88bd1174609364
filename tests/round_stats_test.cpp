// The real-host benchmark's figures: the median of per-round ratios, its
// 95 % interval, and which rounds count.
#include "round_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using round_stats::interval_rank;
using round_stats::kept_rounds;
using round_stats::ratio;

// Fewer than k of n fair coin tosses come up heads with probability at
// most 2.5 %, and k + 1 would exceed it (from the binomial tables).
TEST(RoundStats, IntervalRanksAreTheBinomialOnes)
{
    const struct {
        int n, k;
    } cases[] = {{1, 0}, {5, 0}, {6, 1}, {8, 1}, {9, 2}, {12, 3}, {15, 4}, {21, 6}, {30, 10}, {100, 40}};
    for (const auto &c : cases)
        EXPECT_EQ(interval_rank(c.n), c.k) << "n = " << c.n;
}

// Each round's ratio uses that round's runs alone, less that round's
// runs to subtract; the interval is the k-th smallest and largest ratio.
TEST(RoundStats, MedianAndIntervalOfPerRoundRatios)
{
    // ratios (a - a0) / (b - b0) of 1.00, 1.01, ... 1.14 in shuffled order,
    // with the subtracted runs and the scale differing in every round
    const int order[15] = {7, 3, 12, 0, 9, 14, 5, 1, 10, 6, 13, 2, 8, 11, 4};
    std::vector<double> a, a0, b, b0;
    for (int r = 0; r < 15; r++) {
        const double scale = 1 + 0.01 * (r % 4), base = 0.01 + 0.001 * r;
        b0.push_back(0.5 * base);
        b.push_back(b0.back() + 0.2 * scale);
        a0.push_back(base);
        a.push_back(a0.back() + 0.2 * scale * (1 + 0.01 * order[r]));
    }
    const std::vector<bool> all(15, true);
    const auto q = ratio(a, a0, b, b0, all);
    EXPECT_NEAR(q.median, 1.07, 1e-12);
    EXPECT_NEAR(q.low, 1.03, 1e-12); // 4th smallest
    EXPECT_NEAR(q.high, 1.11, 1e-12); // 4th largest
    EXPECT_TRUE(q.interval);
    EXPECT_EQ(q.kept, 15);
    EXPECT_EQ(q.rounds, 15);

    // nothing subtracted, and too few rounds for an interval: the range
    const auto few = ratio({2, 3, 4}, {}, {1, 1, 2}, {}, {true, true, true});
    EXPECT_DOUBLE_EQ(few.median, 2);
    EXPECT_DOUBLE_EQ(few.low, 2);
    EXPECT_DOUBLE_EQ(few.high, 3);
    EXPECT_FALSE(few.interval);

    const auto none = ratio({2, 3}, {}, {1, 1}, {}, {false, false});
    EXPECT_EQ(none.kept, 0);
    EXPECT_TRUE(std::isnan(none.median));
}

// A round counts when every judged run in it took at most 1.12 times its
// patch's lower quartile, its probe run at most 1.12 times the fastest
// probe run, and the hypervisor took at most 1 % of the core.
TEST(RoundStats, SlowOrStolenRoundsAreDropped)
{
    // 8 rounds: quartile of a = 0.20 (its 2nd smallest), of b = 0.30
    const std::vector<double> start = {0.007, 0.008, 0.006, 0.020, 0.007, 0.007, 0.007, 0.007};
    const std::vector<double> a = {0.20, 0.22, 0.23, 0.20, 0.19, 0.21, 0.20, 0.21};
    const std::vector<double> b = {0.30, 0.30, 0.31, 0.30, 0.33, 0.34, 0.30, 0.30};
    const std::vector<double> steal = {0, 0, 0, 0, 0, 0, 0.02, 0.01};
    const std::vector<bool> kept = kept_rounds({start, a, b}, steal);
    // round 2: a 1.15 times its quartile; round 5: b 1.13 times; round 6:
    // 2 % steal. Round 3's start-up run (20 ms, three times the others) is
    // below the judged length; round 1 (1.10) and round 7 (1 % steal) stay.
    const std::vector<bool> expected = {true, true, false, true, true, false, false, true};
    EXPECT_EQ(kept, expected);

    // a slow phase over every round of the comparison leaves the quartiles
    // slow too: the probe run in each round, against its fastest run in the
    // program, tells it (1.12 times stays, 1.13 times goes)
    const std::vector<double> probe = {0.070, 0.0784, 0.0791, 0.10, 0.07, 0.07, 0.07, 0.07};
    const std::vector<bool> probed = {true, true, false, false, true, false, false, true};
    EXPECT_EQ(kept_rounds({start, a, b}, steal, probe, 0.07), probed);

    // no steal known, every run within 12 % of its quartile: all count
    const std::vector<double> even = {0.20, 0.21, 0.22, 0.20, 0.21, 0.20, 0.21, 0.22};
    EXPECT_EQ(kept_rounds({start, even}, {}), std::vector<bool>(8, true));
}

} // namespace
