// The Hertz contact (alpha = 1.5) takes sqrtf(X) for the power
// X^(alpha - 1) that the law defines as (float)pow((double)X, 0.5). This
// holds for every float that can reach the power, checked here one bit
// pattern after the other (all 2^32, of which about 2^31 reach it), with
// Pd's flush-to-zero mode and without, across every core.
#include "hertz_power_check.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

class HertzPower : public ::testing::TestWithParam<bool> {};

TEST_P(HertzPower, SquareRootEqualsPowForEveryFloat)
{
    const bool pd_mode = GetParam();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<HertzMismatch> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] { found[t] = check_hertz_patterns(t, threads, pd_mode); });
    for (auto &w : workers)
        w.join();
    uint64_t total = 0;
    for (const HertzMismatch &m : found) {
        total += m.count;
        EXPECT_EQ(m.count, 0u) << "first mismatch at bit pattern 0x" << std::hex << m.first;
    }
    EXPECT_EQ(total, 0u);
}

INSTANTIATE_TEST_SUITE_P(FloatModes, HertzPower, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "flush_to_zero" : "ieee");
                         });

} // namespace
