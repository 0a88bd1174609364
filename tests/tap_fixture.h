// Objects of both classes built and run through the test host.
#ifndef TESTS_TAP_FIXTURE_H
#define TESTS_TAP_FIXTURE_H

#include "host/test_host.h"
#include "linear_contact/linear_contact.h"
#include "body_args.h"
#include "engine/tap_engine.h"
#include "nonlinear_contact/nonlinear_contact.h"
#include "same_bits.h"

#include <functional>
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
    // The records as a handler sees them: with the engine's latest states
    // written back (tap_engine_write_back).
    modal_object_b *res();
    // The records as they stand, without a write-back.
    modal_object_b *records();
    tap_engine *engine();
    inertial_object_b *striker();
};

// The three inputs of absolute sample j.
struct Inputs {
    float striker_acceleration = 0, external_force = 0, surface_offset = 0;
};
using InputFn = std::function<Inputs(long j)>;
Inputs no_inputs(long j);

// The engine and the literal protocol (tap/tap_reference.h) in two objects
// of one class, driven alike and compared after every block: every output
// sample, mode state (as the engine would write it back, without writing
// it back: the handlers have to), the striker, the carried contact force, the console
// lines and the next rand() value (same_bits). The engine runs the
// protocol alone, without the object's check after each block, which puts
// a non-finite state to rest and has tests of its own.
struct EnginePair {
    bool linear;
    int block;
    Object fast, ref;
    long sample = 0;  // absolute index of the next block's first sample
    unsigned seed = 1;
    size_t lines = 0; // console lines of the engine so far

    EnginePair(bool linear, const std::vector<t_atom> &args, int block);
    // A message to both.
    void send(const char *selector, const std::vector<float> &args);
    // "dsp" at another host rate, for both.
    void dsp(float sr);
    tap_engine *engine();
    const tap_engine_stats &stats();
    // Runs one block of both and compares; false after the first difference.
    bool run(const InputFn &inputs, const std::string &what);
    bool run_blocks(int count, const InputFn &inputs, const std::string &what);

private:
    void route();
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
