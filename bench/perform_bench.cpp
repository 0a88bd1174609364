// Cost of the audio path per mode and sample, against in-run references:
// the literal protocol, the dependency limit, and a modal bank of STK
// biquads; and the engine's own choices against their alternatives. Every
// figure that matters is a ratio within one run.
#include "limit_kernel.h"
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "tap/tap_engine_impl.h"
#include "tap/tap_reference.h"
#include "tap_fixture.h"

#include <benchmark/benchmark.h>
#include <stk/BiQuad.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

// The contact law called through a pointer instead of inlined: the engine
// compiled once more, here, for this stand-in class.
template <class Tap>
struct law_through_pointer : Tap {
    typedef void (*law_fn)(typename Tap::interactor *, float, float, float, float, float *, float *);
    static law_fn law;
    static void force(typename Tap::interactor *c, float x, float ye, float v, float w, float *s,
                      float *q)
    {
        law(c, x, ye, v, w, s, q);
    }
};

template <class Tap>
__attribute__((noinline)) void law_out_of_line(typename Tap::interactor *c, float x, float ye,
                                               float v, float w, float *s, float *q)
{
    Tap::force(c, x, ye, v, w, s, q);
}

template <class Tap>
typename law_through_pointer<Tap>::law_fn law_through_pointer<Tap>::law = nullptr;

template void tap_engine_run<law_through_pointer<linear_tap>>(tap_engine *, const tap_block *);
template void tap_engine_run<law_through_pointer<nonlinear_tap>>(tap_engine *, const tap_block *);

namespace {

using tap_test::Object;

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

enum Scene { kFree, kContact };

// How a block is computed.
enum Path { kEngine, kReference, kLawThroughPointer };

template <class Tap>
t_int *perform_law_through_pointer(t_int *w)
{
    return tap_perform<law_through_pointer<Tap>>(w);
}

void set_up(Object &x, Scene scene, int block)
{
    x.dsp(block);
    for (int i = 0; i < x.res()->n_modes; i++)
        x.res()->states[i].x = 1e-3f * (1 + i % 5);
    if (scene == kFree) {
        x.striker()->x = 1000; // above the surface, at rest
    } else {
        x.striker()->x = 0; // pressed into the body: contact every sample
        std::fill(x.in(0).begin(), x.in(0).end(), -2000.0f);
    }
    host::take_lines();
}

template <class Tap>
void run_object(benchmark::State &state, Scene scene, Path path, int block = 64,
                float alpha = 1.5f)
{
    const bool linear = std::is_same<Tap, linear_tap>::value;
    const int N = (int)state.range(0), P = (int)state.range(1);
    Object x(linear ? tap_test::springtap() : tap_test::hardtap(), body(linear, N, P));
    if (!linear)
        x.as<t_hardtap_res_tilde>()->ctx->impactor.alpha = alpha;
    set_up(x, scene, block);
    if (path == kReference)
        x.chain.routine = tap_reference_perform<Tap>;
    if (path == kLawThroughPointer) {
        law_through_pointer<Tap>::law = law_out_of_line<Tap>;
        x.chain.routine = perform_law_through_pointer<Tap>;
    }
    for (auto _ : state) {
        x.block();
        benchmark::DoNotOptimize(x.out(0).data());
    }
    state.counters["ns_per_mode_sample"] = benchmark::Counter(
        (double)N * block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host::take_lines();
}

void literal(benchmark::State &s) { run_object<linear_tap>(s, kFree, kReference); }
void literal_hardtap(benchmark::State &s) { run_object<nonlinear_tap>(s, kFree, kReference); }
void springtap_free(benchmark::State &s) { run_object<linear_tap>(s, kFree, kEngine); }
void springtap_contact(benchmark::State &s) { run_object<linear_tap>(s, kContact, kEngine); }
void hardtap_free(benchmark::State &s) { run_object<nonlinear_tap>(s, kFree, kEngine); }
void hardtap_contact(benchmark::State &s) { run_object<nonlinear_tap>(s, kContact, kEngine); }
void springtap_free_law_ptr(benchmark::State &s) { run_object<linear_tap>(s, kFree, kLawThroughPointer); }
void springtap_contact_law_ptr(benchmark::State &s) { run_object<linear_tap>(s, kContact, kLawThroughPointer); }
void hardtap_free_law_ptr(benchmark::State &s) { run_object<nonlinear_tap>(s, kFree, kLawThroughPointer); }
void hardtap_contact_law_ptr(benchmark::State &s) { run_object<nonlinear_tap>(s, kContact, kLawThroughPointer); }
// the Hertz law through pow: alpha one float above 1.5
void hardtap_contact_pow(benchmark::State &s)
{
    run_object<nonlinear_tap>(s, kContact, kEngine, 64, nextafterf(1.5f, 2.0f));
}
void springtap_free_block1(benchmark::State &s) { run_object<linear_tap>(s, kFree, kEngine, 1); }
void hardtap_free_block1(benchmark::State &s) { run_object<nonlinear_tap>(s, kFree, kEngine, 1); }

void limit(benchmark::State &state)
{
    const int block = 64;
    limit_bank bank((int)state.range(0), (int)state.range(1));
    float out[block];
    for (auto _ : state) {
        limit_run(bank, block, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["ns_per_mode_sample"] =
        benchmark::Counter((double)state.range(0) * block,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// How a C++ user builds a modal bank: one two-pole resonator per mode,
// each pick-up a weighted sum of their outputs.
void peer_stk(benchmark::State &state)
{
    const int N = (int)state.range(0), P = (int)state.range(1), block = 64;
    stk::Stk::setSampleRate(44100);
    std::vector<stk::BiQuad> bank(N);
    std::vector<std::vector<float>> weights(P, std::vector<float>(N));
    for (int i = 0; i < N; i++) {
        bank[i].setResonance(100 + 37.0 * i, 0.9999, true);
        for (int p = 0; p < P; p++)
            weights[p][i] = 1.0f / (1 + p + i % 3);
    }
    std::vector<float> out((size_t)P * block);
    stk::StkFloat in = 1;
    for (auto _ : state) {
        for (int j = 0; j < block; j++) {
            float sums[8] = {0};
            for (int i = 0; i < N; i++) {
                const float yi = (float)bank[i].tick(in);
                for (int p = 0; p < P; p++)
                    sums[p] += weights[p][i] * yi;
            }
            for (int p = 0; p < P; p++)
                out[(size_t)p * block + j] = sums[p];
            in = 0;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ns_per_mode_sample"] = benchmark::Counter(
        (double)N * block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int P : {1, 4})
        for (int N : {1, 8, 64, 512, 4096})
            b->Args({N, P});
}

void small_sizes(benchmark::internal::Benchmark *b)
{
    for (int N : {1, 8, 64})
        b->Args({N, 1});
}

void aliasing_sizes(benchmark::internal::Benchmark *b)
{
    for (int N : {1000, 1024, 4000, 4096})
        b->Args({N, 1});
}

BENCHMARK(literal)->Apply(sizes);
BENCHMARK(literal_hardtap)->Apply(sizes);
BENCHMARK(limit)->Apply(sizes);
BENCHMARK(peer_stk)->Apply(sizes);
BENCHMARK(springtap_free)->Apply(sizes)->Apply(aliasing_sizes)->Args({256, 1});
BENCHMARK(springtap_contact)->Apply(sizes);
BENCHMARK(hardtap_free)->Apply(sizes)->Apply(aliasing_sizes)->Args({256, 1});
BENCHMARK(hardtap_contact)->Apply(sizes);
BENCHMARK(springtap_free_law_ptr)->Apply(small_sizes);
BENCHMARK(springtap_contact_law_ptr)->Apply(small_sizes);
BENCHMARK(hardtap_free_law_ptr)->Apply(small_sizes);
BENCHMARK(hardtap_contact_law_ptr)->Apply(small_sizes);
BENCHMARK(hardtap_contact_pow)->Apply(small_sizes);
BENCHMARK(springtap_free_block1)->Args({256, 1})->Args({64, 1});
BENCHMARK(hardtap_free_block1)->Args({256, 1})->Args({64, 1});

// Console output as usual, and at the end tables of ns per mode and sample
// with the ratios that the engine's choices rest on.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // single runs, or the median of repetitions
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Aggregate)
                name = name.substr(0, name.rfind('_'));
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
        const char *cols[] = {"literal",        "literal_hardtap",   "limit",
                              "peer_stk",       "springtap_free",    "springtap_contact",
                              "hardtap_free",   "hardtap_contact"};
        printf("\nns per mode per sample\n%-9s", "N/P");
        for (const char *c : cols)
            printf(" %17s", c);
        printf("\n");
        for (auto &row : ns_) {
            if (!row.second.count("literal"))
                continue;
            printf("%-9s", row.first.c_str());
            for (const char *c : cols)
                printf(" %17.3f", row.second[c]);
            printf("\n");
        }
        printf("\nratios (springtap_free; hardtap_free)\n%-9s %16s %16s %16s\n", "N/P",
               "literal/perform", "perform/limit", "perform/peer_stk");
        for (auto &row : ns_) {
            auto &r = row.second;
            if (!r.count("literal"))
                continue;
            printf("%-9s %7.2f; %6.2f  %7.2f; %6.2f  %7.2f; %6.2f\n", row.first.c_str(),
                   r["literal"] / r["springtap_free"], r["literal_hardtap"] / r["hardtap_free"],
                   r["springtap_free"] / r["limit"], r["hardtap_free"] / r["limit"],
                   r["springtap_free"] / r["peer_stk"], r["hardtap_free"] / r["peer_stk"]);
        }
        printf("\nthe contact law through a pointer / inlined, ns per sample\n%-9s %22s %22s "
               "%22s %22s\n",
               "N/P", "springtap free", "springtap contact", "hardtap free", "hardtap contact");
        for (auto &row : ns_) {
            auto &r = row.second;
            if (!r.count("springtap_free_law_ptr"))
                continue;
            const double N = atof(row.first.c_str());
            printf("%-9s", row.first.c_str());
            for (const char *c : {"springtap_free", "springtap_contact", "hardtap_free",
                                  "hardtap_contact"}) {
                const std::string p = std::string(c) + "_law_ptr";
                printf(" %7.1f / %5.1f = %4.2f", r[p] * N, r[c] * N, r[p] / r[c]);
            }
            printf("\n");
        }
        printf("\nHertz contact through pow / through sqrtf, ns per sample:");
        for (const char *n : {"1/1", "8/1", "64/1"})
            printf(" N = %.*s %.1f / %.1f = %.2f;", (int)(strchr(n, '/') - n), n,
                   ns_[n]["hardtap_contact_pow"] * atof(n), ns_[n]["hardtap_contact"] * atof(n),
                   ns_[n]["hardtap_contact_pow"] / ns_[n]["hardtap_contact"]);
        printf("\nper sample, [block~ 1] / [block~ 64]: springtap %s, hardtap %s\n",
               block_ratios("springtap_free").c_str(), block_ratios("hardtap_free").c_str());
        printf("per mode, N = 1024 / 1000: springtap %.2f, hardtap %.2f; N = 4096 / 4000: "
               "springtap %.2f, hardtap %.2f\n",
               ns_["1024/1"]["springtap_free"] / ns_["1000/1"]["springtap_free"],
               ns_["1024/1"]["hardtap_free"] / ns_["1000/1"]["hardtap_free"],
               ns_["4096/1"]["springtap_free"] / ns_["4000/1"]["springtap_free"],
               ns_["4096/1"]["hardtap_free"] / ns_["4000/1"]["hardtap_free"]);
    }

private:
    std::string block_ratios(const std::string &c)
    {
        std::string out;
        for (const char *n : {"64/1", "256/1"}) {
            char buf[64];
            snprintf(buf, sizeof buf, "%sN = %.*s %.2f", out.empty() ? "" : ", ",
                     (int)(strchr(n, '/') - n), n, ns_[n][c + "_block1"] / ns_[n][c]);
            out += buf;
        }
        return out;
    }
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
