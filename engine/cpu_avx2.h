#ifndef TAP_CPU_AVX2_H
#define TAP_CPU_AVX2_H

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

/* True where the processor has AVX2 and the operating system saves the
   registers it uses: CPUID leaf 1 reports OSXSAVE and AVX, XCR0 has the SSE
   and AVX state bits (1 and 2), and leaf 7 reports AVX2. The answer of the
   compiler's run-time check, without its run-time library, which the macOS
   builds cannot link here. */
inline bool tap_cpu_avx2_by_cpuid()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

#endif
