// The Hertz contact's square root against the law's pow, one float bit
// pattern after the other: what tests/hertz_power_test.cpp runs on every
// Linux C library and tests/platforms/hertz_power_wine.cpp with MinGW-w64's
// under wine.
#ifndef TESTS_HERTZ_POWER_CHECK_H
#define TESTS_HERTZ_POWER_CHECK_H

#include "host/float_mode.h"
#include "nonlinear_contact/nonlinear_contact.h"

#include <cmath>
#include <cstdint>
#include <cstring>

struct HertzMismatch {
    uint64_t count = 0;
    uint32_t first = 0; // bit pattern of the first one found
};

// Every pattern t, t + step, ... below 2^32, in Pd's flush-to-zero mode or
// the C library's default: contact_power (sqrtf for alpha = 1.5) against
// (float)pow((double)X, 0.5) wherever the law reaches the power (X > 0).
inline HertzMismatch check_hertz_patterns(uint32_t t, uint32_t step, bool pd_mode)
{
    host::set_pd_float_mode(pd_mode);
    HertzMismatch m;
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

#endif
