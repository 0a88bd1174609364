// What the check of the state at the end of every block costs, against the
// block itself, measured in one run: one object of each class, the check
// alone (a state that is finite: nothing is reset) and the whole block.
// Also what a signal that stays NaN costs: every block is then reset, and
// hardtap_res~'s Newton solve, which meets a NaN compression, runs all 50
// updates in every sample.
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

enum What { kBlockRun, kCheck, kNaNBlock };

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
    typename Tap::object *record = x.as<typename Tap::object>();
    for (auto _ : state) {
        if (what == kCheck)
            tap_rest_if_not_finite<Tap>(record, kBlock);
        else
            x.block();
        benchmark::DoNotOptimize(x.out(0).data());
    }
    host::take_lines();
}

void springtap_block(benchmark::State &s) { run<linear_tap>(s, kBlockRun); }
void springtap_check(benchmark::State &s) { run<linear_tap>(s, kCheck); }
void springtap_nan(benchmark::State &s) { run<linear_tap>(s, kNaNBlock); }
void hardtap_block(benchmark::State &s) { run<nonlinear_tap>(s, kBlockRun); }
void hardtap_check(benchmark::State &s) { run<nonlinear_tap>(s, kCheck); }
void hardtap_nan(benchmark::State &s) { run<nonlinear_tap>(s, kNaNBlock); }

void sizes(benchmark::internal::Benchmark *b)
{
    for (int P : {1, 4})
        for (int N : {1, 8, 64, 512, 4096})
            b->Args({N, P});
}

BENCHMARK(springtap_block)->Apply(sizes);
BENCHMARK(springtap_check)->Apply(sizes);
BENCHMARK(springtap_nan)->Apply(sizes);
BENCHMARK(hardtap_block)->Apply(sizes);
BENCHMARK(hardtap_check)->Apply(sizes);
BENCHMARK(hardtap_nan)->Apply(sizes);

// Console output as usual, then the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            const size_t slash = name.find('/');
            if (slash != std::string::npos)
                ns_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedCPUTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-9s %30s %30s\n", "N/P", "check/block (spring; hard)", "NaN block/block (spring; hard)");
        for (auto &row : ns_) {
            auto &r = row.second;
            printf("%-9s %19.4f; %8.4f %19.2f; %8.2f\n", row.first.c_str(),
                   r["springtap_check"] / r["springtap_block"], r["hardtap_check"] / r["hardtap_block"],
                   r["springtap_nan"] / r["springtap_block"], r["hardtap_nan"] / r["hardtap_block"]);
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
