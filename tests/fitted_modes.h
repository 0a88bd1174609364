// Modes as a fit would give them, for the tests of the body made from a
// fit: 100 Hz to 13.3 kHz, the strongest first, at 7.2 kHz (like the
// glockenspiel's), levels down to -20 dB.
#ifndef TESTS_FITTED_MODES_H
#define TESTS_FITTED_MODES_H

#include "analysis/modal_fit.h"

#include <cmath>
#include <vector>

namespace tap_test {

inline std::vector<modal_fit::mode> known_fitted_modes()
{
    const double f[] = {7226, 104, 262, 1050, 2877, 5554, 9107, 11016, 13340};
    const double t[] = {0.15, 1.2, 0.9, 0.7, 0.15, 0.065, 0.05, 0.09, 0.1};
    const double level_db[] = {0, -20, -8, -17, -13, -5, -6.5, -6.3, -17};
    std::vector<modal_fit::mode> m;
    for (size_t i = 0; i < sizeof f / sizeof f[0]; i++)
        m.push_back({f[i], t[i], std::pow(10.0, level_db[i] / 20), 0});
    return m;
}

} // namespace tap_test

#endif
