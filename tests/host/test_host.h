// A small stand-in for the Pd host: the services the plug-ins take from it,
// with bookkeeping that the tests read. getbytes zero-fills and can be made
// to fail at the n-th call; freebytes checks every release against the size
// of its allocation; post captures lines.
#ifndef TESTS_TEST_HOST_H
#define TESTS_TEST_HOST_H

#include <m_pd.h>

#include <gtest/gtest.h>

#include "float_mode.h"

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// Forgets all lines and allocation errors; live blocks stay tracked.
void reset();

// Console lines posted since the last reset() or take_lines().
std::vector<std::string> take_lines();
const std::vector<std::string> &lines();

// Allocation bookkeeping.
size_t live_blocks();
size_t allocation_count();           // getbytes calls since reset()
std::vector<std::string> release_errors(); // mismatched or unknown frees
void fail_allocation(size_t n);      // the n-th getbytes from now fails; 0: none
// Allocations of any kind (getbytes, malloc, new) made while a perform
// routine ran, since reset().
size_t audio_allocations();

// Objects.
t_class *find_class(const char *name);
t_pd *create(t_class *c, const std::vector<t_atom> &args);
void destroy(t_pd *x);
int inlet_count(t_pd *x);            // inlets created with inlet_new
int outlet_count(t_pd *x);
std::vector<std::string> inlet_selectors(t_pd *x);

// Sends a message as Pd would; false when Pd would refuse it (no such
// method, or one declared A_CANT).
bool send(t_pd *x, const char *selector, const std::vector<t_atom> &args = {});

// Calls "dsp" as the host does: three inputs, then one output per pick-up,
// each n samples long at rate sr. Afterwards perform() runs the block.
struct dsp_chain {
    std::vector<t_signal> signals;
    std::vector<t_signal *> pointers;
    t_perfroutine routine = nullptr;
    std::vector<t_int> args;
    t_int *perform();                // returns what the routine returned
};
// Binds the object to the given buffers (3 inputs, then outputs).
void dsp(t_pd *x, dsp_chain &chain, const std::vector<t_sample *> &vectors, int n, float sr);

std::vector<t_atom> floats(const std::vector<float> &values);
t_atom symbol(const char *s);

// Base of every test that uses the host: each test starts with a clean
// console and must give back exactly what it took, with the right sizes.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset();
        baseline_ = live_blocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(live_blocks(), baseline_) << "blocks leaked";
        EXPECT_TRUE(release_errors().empty()) << release_errors().front();
        EXPECT_EQ(audio_allocations(), 0u) << "the audio path allocated";
    }

private:
    size_t baseline_ = 0;
};

} // namespace host

#endif
