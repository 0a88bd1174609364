// Bodies shared by the long runs and the real-host benchmark.
#ifndef TESTS_REALHOST_BODIES_H
#define TESTS_REALHOST_BODIES_H

#include <cmath>
#include <cstdio>
#include <string>

namespace pd_run {

// Creation arguments after N and P for a 64-mode body read at one
// displacement pick-up: kinds, factors, frequencies (100 Hz + 97 Hz steps),
// decay times (1.0 to 1.9 s), weights (0.1 to 0.9) at pick-up 0.
inline std::string body64()
{
    std::string args = "0 1 1 1";
    for (int i = 0; i < 64; i++)
        args += " " + std::to_string(100 + 97 * i);
    for (int i = 0; i < 64; i++)
        args += " 1." + std::to_string(i % 10);
    args += " 0";
    for (int i = 0; i < 64; i++)
        args += " 0." + std::to_string(1 + i % 9);
    return args;
}

// Creation arguments from N on for a body of n modes read at `picks`
// pick-ups (velocity, then displacement and velocity in turn):
// frequencies log-spaced from 50 Hz to 20 kHz (all in band at 44.1 kHz),
// decay times from 1 s down to 0.2 s, weights of alternating sign and mean
// square 1/n, every further pick-up's shifted by one mode.
inline std::string spread_body(int n, int picks = 1)
{
    std::string args = std::to_string(n) + " " + std::to_string(picks);
    for (int p = 0; p < picks; p++)
        args += p % 2 ? " 0" : " 1";
    args += " 1 1 1";
    char number[32];
    for (int i = 0; i < n; i++) {
        std::snprintf(number, sizeof number, " %.6g", 50 * std::pow(400.0, (double)i / n));
        args += number;
    }
    for (int i = 0; i < n; i++) {
        std::snprintf(number, sizeof number, " %.4g", 1 - 0.8 * i / n);
        args += number;
    }
    for (int p = 0; p < picks; p++) {
        args += " " + std::to_string(p);
        for (int i = 0; i < n; i++) {
            std::snprintf(number, sizeof number, " %.4g",
                          ((i + p) % 2 ? -1 : 1) / std::sqrt((double)n));
            args += number;
        }
    }
    return args;
}

} // namespace pd_run

#endif
