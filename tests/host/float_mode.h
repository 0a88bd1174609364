// The floating-point mode Pd runs its objects in.
#ifndef TESTS_HOST_FLOAT_MODE_H
#define TESTS_HOST_FLOAT_MODE_H

namespace host {

// Pd runs every object with flush-to-zero (and on x86 denormals-are-zero)
// set; off restores the C library's default. For the calling thread.
void set_pd_float_mode(bool on = true);

} // namespace host

#endif
