/*
 * Counts each call to pow, then forwards it to the next definition dlsym finds.
 */
#include "pow_counter.h"

#include <dlfcn.h>

static long calls = 0;

extern "C" double pow(double x, double y)
{
    static double (*libm_pow)(double, double) =
        (double (*)(double, double))dlsym(RTLD_NEXT, "pow");
    calls++;
    return libm_pow(x, y);
}

long pow_calls()
{
    return calls;
}
