// The macOS builds choose the AVX2 blocks by CPUID and XGETBV themselves;
// on this machine that must agree with the compiler's run-time check, which
// the Linux and Windows builds use.
#include "engine/cpu_avx2.h"

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuAvx2, CpuidAgreesWithTheCompilersCheck)
{
    __builtin_cpu_init();
    EXPECT_EQ(tap_cpu_avx2_by_cpuid(), (bool)__builtin_cpu_supports("avx2"));
}
#endif
