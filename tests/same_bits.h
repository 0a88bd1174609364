// The one comparison of the engine's floats with the literal protocol's:
// every value that is not a NaN has the very same bits (signed zeros,
// denormals and infinities included); a NaN equals any NaN, whatever its
// sign and payload, which the engine does not promise (engine/fp_contract.h).
#ifndef TESTS_SAME_BITS_H
#define TESTS_SAME_BITS_H

#include <cmath>
#include <cstring>

namespace tap_test {

inline bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace tap_test

#endif
