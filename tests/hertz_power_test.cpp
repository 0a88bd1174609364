// The Hertz contact (alpha = 1.5) takes sqrtf(X) for the power
// X^(alpha - 1) that the law defines as (float)pow((double)X, 0.5). This
// holds for every float that can reach the power, checked here one bit
// pattern after the other (all 2^32, of which about 2^31 reach it), with
// Pd's flush-to-zero mode and without, across every core.
//
// TAP_EXHAUSTIVE_STRIDE=S checks one pattern in S (0, S, 2S, ...) instead,
// for a machine where all of them would take too long (under emulation on
// few cores); S is odd, so the low mantissa bits, where pow's rounding
// could part from sqrtf's, still take every value.
#include "hertz_power_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The stride from the environment: 1 (every pattern) when unset, 0 when it
// is not an odd number from 1 to 65535.
uint32_t pattern_stride()
{
    const char *text = getenv("TAP_EXHAUSTIVE_STRIDE");
    if (!text || !*text)
        return 1;
    char *end = nullptr;
    const long stride = strtol(text, &end, 10);
    if (*end != '\0' || stride < 1 || stride > 65535 || stride % 2 == 0)
        return 0;
    return (uint32_t)stride;
}

class HertzPower : public ::testing::TestWithParam<bool> {};

TEST_P(HertzPower, SquareRootEqualsPowForEveryFloat)
{
    const bool pd_mode = GetParam();
    const uint32_t stride = pattern_stride();
    ASSERT_NE(stride, 0u) << "TAP_EXHAUSTIVE_STRIDE is \"" << getenv("TAP_EXHAUSTIVE_STRIDE")
                          << "\", not an odd number from 1 to 65535";
    if (stride == 1)
        printf("every float bit pattern checked\n");
    else
        printf("part: one float bit pattern in %u checked (TAP_EXHAUSTIVE_STRIDE)\n", stride);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<HertzMismatch> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back(
            [&, t] { found[t] = check_hertz_patterns(t * stride, threads * stride, pd_mode); });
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
