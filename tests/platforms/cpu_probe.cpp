// Prints what the compiler's run-time processor check reports, the check
// the engine uses once at load time to take its AVX2 build of the blocks.
// Built natively and with MinGW-w64 (run under wine) on the same machine,
// the two answers must agree: the Windows plug-ins then take the same path.
#include <cstdio>

int main()
{
    __builtin_cpu_init();
    std::printf("sse2 %d avx %d avx2 %d fma %d\n", __builtin_cpu_supports("sse2") ? 1 : 0,
                __builtin_cpu_supports("avx") ? 1 : 0, __builtin_cpu_supports("avx2") ? 1 : 0,
                __builtin_cpu_supports("fma") ? 1 : 0);
    return 0;
}
