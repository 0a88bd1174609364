// Every Newton update of the power-law contact computes one power, so
// counting the calls to pow counts the updates. Linking this file puts its
// pow in place of the C library's for the whole program.
#ifndef TESTS_POW_COUNTER_H
#define TESTS_POW_COUNTER_H

long pow_calls();

#endif
