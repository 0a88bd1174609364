// Cost of the audio path per mode and sample, against in-run references:
// the literal protocol, the dependency limit, and a modal bank of STK
// biquads. Every figure that matters is a ratio within one run.
#include "limit_kernel.h"
#include "tap/tap_reference.h"
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap_fixture.h"

#include <benchmark/benchmark.h>
#include <stk/BiQuad.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace {

using tap_test::Object;
const int kBlock = 64;

// N modes from 100 Hz to 15 kHz, P pick-ups alternating displacement and
// velocity, factors 1.
std::vector<t_atom> body(bool linear, int N, int P)
{
    std::mt19937 rng(N * 31 + P);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> a = linear ? std::vector<float>{3000, 0.5f, 0.05f}
                                  : std::vector<float>{1e6f, 1.5f, 0.1f, 0.05f};
    a.insert(a.end(), {(float)N, (float)P});
    for (int p = 0; p < P; p++)
        a.push_back((float)(p % 2));
    a.insert(a.end(), {1, 1, 1});
    for (int i = 0; i < N; i++)
        a.push_back(100 + 14900 * u(rng));
    for (int i = 0; i < N; i++)
        a.push_back(0.5f + 2 * u(rng));
    for (int p = 0; p < P; p++) {
        a.push_back((float)p);
        for (int i = 0; i < N; i++)
            a.push_back(u(rng) * 2 - 1);
    }
    return host::floats(a);
}

enum Mode { kFree, kContact };

void set_up(Object &x, Mode mode)
{
    x.dsp(kBlock);
    for (int i = 0; i < x.res()->n_modes; i++)
        x.res()->states[i].x = 1e-3f * (1 + i % 5);
    if (mode == kFree) {
        x.striker()->x = 1000; // above the surface, at rest
    } else {
        x.striker()->x = 0; // pressed into the body: contact every sample
        std::fill(x.in(0).begin(), x.in(0).end(), -2000.0f);
    }
    host::take_lines();
}

template <class Tap>
void run_object(benchmark::State &state, bool linear, Mode mode, bool literal)
{
    const int N = (int)state.range(0), P = (int)state.range(1);
    Object x(linear ? tap_test::springtap() : tap_test::hardtap(), body(linear, N, P));
    set_up(x, mode);
    if (literal)
        x.chain.routine = tap_reference_perform<Tap>;
    for (auto _ : state) {
        x.block();
        benchmark::DoNotOptimize(x.out(0).data());
    }
    state.counters["ns_per_mode_sample"] = benchmark::Counter(
        (double)N * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host::take_lines();
}

void literal(benchmark::State &s) { run_object<linear_tap>(s, true, kFree, true); }
void literal_hardtap(benchmark::State &s) { run_object<nonlinear_tap>(s, false, kFree, true); }
void springtap_free(benchmark::State &s) { run_object<linear_tap>(s, true, kFree, false); }
void springtap_contact(benchmark::State &s) { run_object<linear_tap>(s, true, kContact, false); }
void hardtap_free(benchmark::State &s) { run_object<nonlinear_tap>(s, false, kFree, false); }
void hardtap_contact(benchmark::State &s) { run_object<nonlinear_tap>(s, false, kContact, false); }

void limit(benchmark::State &state)
{
    limit_bank bank((int)state.range(0), (int)state.range(1));
    float out[kBlock];
    for (auto _ : state) {
        limit_run(bank, kBlock, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["ns_per_mode_sample"] =
        benchmark::Counter((double)state.range(0) * kBlock,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// How a C++ user builds a modal bank: one two-pole resonator per mode,
// each pick-up a weighted sum of their outputs.
void peer_stk(benchmark::State &state)
{
    const int N = (int)state.range(0), P = (int)state.range(1);
    stk::Stk::setSampleRate(44100);
    std::vector<stk::BiQuad> bank(N);
    std::vector<std::vector<float>> weights(P, std::vector<float>(N));
    for (int i = 0; i < N; i++) {
        bank[i].setResonance(100 + 37.0 * i, 0.9999, true);
        for (int p = 0; p < P; p++)
            weights[p][i] = 1.0f / (1 + p + i % 3);
    }
    std::vector<float> out((size_t)P * kBlock);
    stk::StkFloat in = 1;
    for (auto _ : state) {
        for (int j = 0; j < kBlock; j++) {
            float sums[8] = {0};
            for (int i = 0; i < N; i++) {
                const float yi = (float)bank[i].tick(in);
                for (int p = 0; p < P; p++)
                    sums[p] += weights[p][i] * yi;
            }
            for (int p = 0; p < P; p++)
                out[(size_t)p * kBlock + j] = sums[p];
            in = 0;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_mode_sample"] = benchmark::Counter(
        (double)N * kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int P : {1, 4})
        for (int N : {1, 8, 64, 512, 4096})
            b->Args({N, P});
}

BENCHMARK(literal)->Apply(sizes);
BENCHMARK(literal_hardtap)->Apply(sizes);
BENCHMARK(limit)->Apply(sizes);
BENCHMARK(peer_stk)->Apply(sizes);
BENCHMARK(springtap_free)->Apply(sizes);
BENCHMARK(springtap_contact)->Apply(sizes);
BENCHMARK(hardtap_free)->Apply(sizes);
BENCHMARK(hardtap_contact)->Apply(sizes);

// Console output as usual, and at the end a table of ns per mode and
// sample with the ratios that the targets speak of.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            const size_t slash = name.find('/');
            auto it = r.counters.find("ns_per_mode_sample");
            if (slash == std::string::npos || it == r.counters.end())
                continue;
            ns_[name.substr(slash + 1)][name.substr(0, slash)] = it->second.value * 1e9;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const char *cols[] = {"literal", "literal_hardtap", "limit", "peer_stk", "springtap_free", "springtap_contact",
                              "hardtap_free", "hardtap_contact"};
        printf("\nns per mode per sample\n%-9s", "N/P");
        for (const char *c : cols)
            printf(" %17s", c);
        printf("\n");
        for (auto &row : ns_) {
            printf("%-9s", row.first.c_str());
            for (const char *c : cols) {
                auto it = row.second.find(c);
                if (it == row.second.end())
                    printf(" %17s", "-");
                else
                    printf(" %17.3f", it->second);
            }
            printf("\n");
        }
        printf("\nratios (springtap_free; hardtap_free)\n%-9s %16s %16s %16s\n", "N/P",
               "literal/perform", "perform/limit", "perform/peer_stk");
        for (auto &row : ns_) {
            auto &r = row.second;
            printf("%-9s %7.2f; %6.2f  %7.2f; %6.2f  %7.2f; %6.2f\n", row.first.c_str(),
                   r["literal"] / r["springtap_free"], r["literal_hardtap"] / r["hardtap_free"],
                   r["springtap_free"] / r["limit"], r["hardtap_free"] / r["limit"],
                   r["springtap_free"] / r["peer_stk"], r["hardtap_free"] / r["peer_stk"]);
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
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
