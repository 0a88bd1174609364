// The Hertz contact (alpha = 1.5) takes sqrtf(X) for the power
// X^(alpha - 1) that the law defines as (float)pow((double)X, 0.5). This
// holds for every float that can reach the power, checked here one bit
// pattern after the other (all 2^32, of which about 2^31 reach it), with
// Pd's flush-to-zero mode and without, across every core.
#include "host/float_mode.h"
#include "nonlinear_contact/nonlinear_contact.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct Mismatch {
    uint64_t count = 0;
    uint32_t first = 0; // bit pattern of the first one found
};

// Every pattern t, t + step, ... below 2^32.
Mismatch check_patterns(uint32_t t, uint32_t step, bool pd_mode)
{
    host::set_pd_float_mode(pd_mode);
    Mismatch m;
    for (uint64_t u = t; u < ((uint64_t)1 << 32); u += step) {
        const uint32_t bits = (uint32_t)u;
        float X;
        memcpy(&X, &bits, sizeof X);
        if (X <= 0.0f) // the law's apart test comes first
            continue;
        const float fast = contact_power()(X, 1.5f);
        const float literal = (float)pow((double)X, (double)1.5f - 1.0);
        if (memcmp(&fast, &literal, sizeof fast) != 0 && m.count++ == 0)
            m.first = bits;
    }
    return m;
}

class HertzPower : public ::testing::TestWithParam<bool> {};

TEST_P(HertzPower, SquareRootEqualsPowForEveryFloat)
{
    const bool pd_mode = GetParam();
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Mismatch> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++)
        workers.emplace_back([&, t] { found[t] = check_patterns(t, threads, pd_mode); });
    for (auto &w : workers)
        w.join();
    uint64_t total = 0;
    for (const Mismatch &m : found) {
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
