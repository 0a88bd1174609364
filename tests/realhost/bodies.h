// Bodies shared by the long runs and the real-host benchmark.
#ifndef TESTS_REALHOST_BODIES_H
#define TESTS_REALHOST_BODIES_H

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

} // namespace pd_run

#endif
