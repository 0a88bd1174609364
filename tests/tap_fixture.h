// Objects of both classes built and run through the test host.
#ifndef TESTS_TAP_FIXTURE_H
#define TESTS_TAP_FIXTURE_H

#include "host/test_host.h"
#include "linear_contact/linear_contact.h"
#include "nonlinear_contact/nonlinear_contact.h"
#include "same_bits.h"

#include <string>
#include <vector>

namespace tap_test {

using Lines = std::vector<std::string>;

// Registers both classes once.
t_class *springtap();
t_class *hardtap();

// One object with its signal buffers: inputs 0..2, then one per pick-up.
struct Object {
    t_pd *pd = nullptr;
    int picks = 0;
    std::vector<std::vector<t_sample>> buffers;
    host::dsp_chain chain;

    Object(t_class *c, const std::vector<t_atom> &args);
    ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    // Runs "dsp" for blocks of n samples at sr (buffers resized to n).
    void dsp(int n = 64, float sr = 44100.0f);
    // One block; the outputs are left in out(i).
    void block();
    std::vector<t_sample> &in(int i) { return buffers[i]; }
    std::vector<t_sample> &out(int i) { return buffers[3 + i]; }

    template <class Record>
    Record *as() { return (Record *)pd; }
    modal_object_b *res();
    inertial_object_b *striker();
};

// Creation arguments of a body of N modes from 100 Hz to 15 kHz, drawn
// from a seed made of N and P, with P pick-ups alternating displacement and
// velocity and factors 1 (the benchmarks' bodies).
std::vector<t_atom> random_body(bool linear, int N, int P);

// The two example argument lists.
std::vector<t_atom> springtap_example();
std::vector<t_atom> hardtap_example();

} // namespace tap_test

#endif
