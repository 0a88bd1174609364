// Bodies shared by the long runs and the real-host benchmark.
#ifndef TESTS_REALHOST_BODIES_H
#define TESTS_REALHOST_BODIES_H

#include "body_args.h"

#include <cmath>
#include <string>

namespace pd_run {

// Creation arguments from N on for a 64-mode body read at one
// displacement pick-up: frequencies 100 Hz + 97 Hz steps, decay times 1.0
// to 1.9 s, weights 0.1 to 0.9.
inline std::string body64()
{
    tap_test::BodyShape b;
    b.modes = 64;
    b.freq = [](int i) { return 100.0f + 97.0f * (float)i; };
    b.decay = [](int i) { return 1.0f + 0.1f * (float)(i % 10); };
    b.weight = [](int, int i) { return 0.1f * (float)(1 + i % 9); };
    return tap_test::args_text(tap_test::body_args({}, b));
}

// Creation arguments from N on for a body of n modes read at `picks`
// pick-ups (velocity, then displacement and velocity in turn):
// frequencies log-spaced from 50 Hz to 20 kHz (all in band at 44.1 kHz),
// decay times from 1 s down to 0.2 s, weights of alternating sign and mean
// square 1/n, every further pick-up's shifted by one mode.
inline std::string spread_body(int n, int picks = 1)
{
    tap_test::BodyShape b;
    b.modes = n;
    b.picks = picks;
    b.kind = [](int p) { return p % 2 ? 0.0f : 1.0f; };
    b.freq = [n](int i) { return (float)(50 * std::pow(400.0, (double)i / n)); };
    b.decay = [n](int i) { return (float)(1 - 0.8 * i / n); };
    b.weight = [n](int p, int i) { return (float)(((i + p) % 2 ? -1 : 1) / std::sqrt((double)n)); };
    return tap_test::args_text(tap_test::body_args({}, b));
}

} // namespace pd_run

#endif
