// What the check of the state at the end of every block costs, against the
// block itself, measured in one run: one object of each class, the check
// alone (a state within its bound: nothing is reset), the look at the
// block's inputs for non-finite samples before it, and the whole block.
// Also what bad stretches cost, against the block of a body that rings: a
// signal that stays NaN on the acceleration inlet (every block is then
// reset, and hardtap_res~'s Newton solve meets a NaN compression in every
// sample), and one that stays at -1e30 there (the striker held at its
// lower limit, deep inside the body: finite, the loud response it asks
// for).
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap/tap_object.h"
#include "tap_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <map>
#include <random>

namespace {

using tap_test::Object;
const int kBlock = 64;

using tap_test::random_body;

enum What { kBlockRun, kCheck, kInputs, kNaNBlock, kHugeBlock };

template <class Tap>
void run(benchmark::State &state, What what)
{
    const bool linear = std::is_same<Tap, linear_tap>::value;
    const int N = (int)state.range(0), P = (int)state.range(1);
    Object x(linear ? tap_test::springtap() : tap_test::hardtap(), random_body(linear, N, P));
    x.dsp(kBlock);
    host::send(x.pd, "strike", host::floats({-1})); // ringing, in contact at first
    x.block();
    if (what == kNaNBlock)
        std::fill(x.in(0).begin(), x.in(0).end(), std::numeric_limits<float>::quiet_NaN());
    if (what == kHugeBlock)
        std::fill(x.in(0).begin(), x.in(0).end(), -1e30f);
    typename Tap::object *record = x.as<typename Tap::object>();
    for (auto _ : state) {
        if (what == kCheck) {
            tap_rest_if_runaway<Tap>(record, kBlock, false);
        } else if (what == kInputs) {
            const t_sample *const in[3] = {x.in(0).data(), x.in(1).data(), x.in(2).data()};
            benchmark::DoNotOptimize(tap_inputs_bad(in, kBlock));
        } else {
            x.block();
        }
        benchmark::DoNotOptimize(x.out(0).data());
    }
    host::take_lines();
}

void springtap_block(benchmark::State &s) { run<linear_tap>(s, kBlockRun); }
void springtap_check(benchmark::State &s) { run<linear_tap>(s, kCheck); }
void springtap_inputs(benchmark::State &s) { run<linear_tap>(s, kInputs); }
void springtap_nan(benchmark::State &s) { run<linear_tap>(s, kNaNBlock); }
void springtap_huge(benchmark::State &s) { run<linear_tap>(s, kHugeBlock); }
void hardtap_block(benchmark::State &s) { run<nonlinear_tap>(s, kBlockRun); }
void hardtap_check(benchmark::State &s) { run<nonlinear_tap>(s, kCheck); }
void hardtap_nan(benchmark::State &s) { run<nonlinear_tap>(s, kNaNBlock); }
void hardtap_huge(benchmark::State &s) { run<nonlinear_tap>(s, kHugeBlock); }

void sizes(benchmark::internal::Benchmark *b)
{
    for (int P : {1, 4})
        for (int N : {1, 4, 8, 64, 512, 4096})
            b->Args({N, P});
}

BENCHMARK(springtap_block)->Apply(sizes);
BENCHMARK(springtap_check)->Apply(sizes);
BENCHMARK(springtap_inputs)->Apply(sizes);
BENCHMARK(springtap_nan)->Apply(sizes);
BENCHMARK(springtap_huge)->Apply(sizes);
BENCHMARK(hardtap_block)->Apply(sizes);
BENCHMARK(hardtap_check)->Apply(sizes);
BENCHMARK(hardtap_nan)->Apply(sizes);
BENCHMARK(hardtap_huge)->Apply(sizes);

// The largest object, 65536 modes and 256 pick-ups, in milliseconds: a
// block with the striker moving away from the body (every mode costs the
// same whether it rings or rests), "base" (every coefficient again), and
// the block after "base", which packs the working copy again. All three
// run in Pd's audio thread.
enum Largest { kLargestBlock, kLargestBase, kLargestRepack };

void largest(benchmark::State &state, Largest what)
{
    Object x(tap_test::springtap(), random_body(true, TAP_MAX_MODES, TAP_MAX_PICKS));
    x.dsp(kBlock);
    host::send(x.pd, "strike", host::floats({1}));
    x.block();
    for (auto _ : state) {
        if (what == kLargestRepack) {
            state.PauseTiming();
            host::send(x.pd, "base", host::floats({1, 1, 1}));
            state.ResumeTiming();
        }
        if (what == kLargestBase)
            host::send(x.pd, "base", host::floats({1, 1, 1}));
        else
            x.block();
        benchmark::DoNotOptimize(x.out(0).data());
    }
    host::take_lines();
}

void largest_block(benchmark::State &s) { largest(s, kLargestBlock); }
void largest_base(benchmark::State &s) { largest(s, kLargestBase); }
void largest_repack(benchmark::State &s) { largest(s, kLargestRepack); }

BENCHMARK(largest_block)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(largest_base)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(largest_repack)->Unit(benchmark::kMillisecond)->Iterations(5);

// Console output as usual, then the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            const size_t slash = name.find('/');
            if (slash != std::string::npos && name.rfind("largest", 0) != 0)
                ns_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-9s %30s %14s %30s %32s\n", "N/P", "check/block (spring; hard)", "inputs/block",
               "NaN block/block (spring; hard)", "-1e30 block/block (spring; hard)");
        for (auto &row : ns_) {
            auto &r = row.second;
            printf("%-9s %19.4f; %8.4f %14.4f %19.2f; %8.2f %21.2f; %8.2f\n", row.first.c_str(),
                   r["springtap_check"] / r["springtap_block"], r["hardtap_check"] / r["hardtap_block"],
                   r["springtap_inputs"] / r["springtap_block"],
                   r["springtap_nan"] / r["springtap_block"], r["hardtap_nan"] / r["hardtap_block"],
                   r["springtap_huge"] / r["springtap_block"], r["hardtap_huge"] / r["hardtap_block"]);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    host::set_pd_float_mode();
    benchmark::Initialize(&argc, argv);
    RatioReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
