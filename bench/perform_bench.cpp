// Cost of the audio path per mode and sample, against in-run references:
// the serial path, the dependency limit of a serial engine, the literal
// protocol and a modal bank of STK biquads; and the engine's own choices
// against their alternatives. Every figure that matters is a ratio within
// one run; run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving for medians of interleaved runs.
#include "limit_kernel.h"
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "engine/schedule.h"
#include "tap/tap_reference.h"
#include "tap_fixture.h"

#include <benchmark/benchmark.h>
#include <stk/BiQuad.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>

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

using tap_test::random_body;

enum Scene {
    kFree,     // ringing, the striker at rest far above
    kStruck,   // "strike -1" every 100 ms (69 blocks of 64)
    kExternal, // ringing under an external force signal at the contact point
    kContact,  // the striker pressed into the body: contact in every sample
};
const char *const kSceneNames[] = {"free", "struck", "external", "contact"};

enum Path {
    kEngine,            // the engine as it runs in Pd
    kSerial,            // the engine kept on its serial path
    kReference,         // the literal protocol, tap/tap_reference.h
    kLawThroughPointer, // the engine with its contact law behind a pointer
    kPowPath,           // alpha one float above 1.5: the Hertz law through pow
    kAnyLayout,         // the engine's variant for any number of pick-ups, one float each
    kLanesBelow8,       // below eight modes the sums in vector lanes, not in floats
    kBaseline,          // the engine's portable build where the processor has AVX2
    kPlainRand,         // the engine with every dither drawn by its own rand() call
    kChunked,           // the engine with chunks from 16 processed modes, whatever was measured
    kBaselineSerial,    // the portable build kept on its serial path
    kBaselineChunked,   // the portable build with chunks from 16 processed modes
};
const char *const kPathNames[] = {"engine", "serial", "literal", "law_pointer", "pow", "any_layout",
                                  "lanes_below_8", "baseline", "rand", "chunks", "baseline_serial",
                                  "baseline_chunks"};


template <class Tap>
t_int *perform_law_through_pointer(t_int *w)
{
    return tap_perform<law_through_pointer<Tap>>(w);
}

void set_up(Object &x, Scene scene, int block)
{
    x.dsp(block);
    if (scene == kContact) {
        // pressed into the body at rest: contact in every sample, 2 or 3
        // Newton updates each (bench/newton_stats); with the modes ringing
        // as below, the striker chatters and is apart in most samples
        x.striker()->x = 0;
        std::fill(x.in(0).begin(), x.in(0).end(), -2000.0f);
    } else {
        for (int i = 0; i < x.res()->n_modes; i++)
            x.res()->states[i].x = 1e-3f * (1 + i % 5);
        x.striker()->x = 1000; // above the surface, at rest
    }
    if (scene == kExternal)
        for (int j = 0; j < block; j++)
            x.in(1)[j] = 0.01f * std::sin(0.3f * (float)j);
    host::take_lines();
}

template <class Tap>
void run_object(benchmark::State &state, Scene scene, Path path, int block)
{
    const bool linear = std::is_same<Tap, linear_tap>::value;
    const int N = (int)state.range(0), P = (int)state.range(1);
    Object x(linear ? tap_test::springtap() : tap_test::hardtap(), random_body(linear, N, P));
    if (!linear && path == kPowPath)
        x.as<t_hardtap_res_tilde>()->ctx->impactor.alpha = nextafterf(1.5f, 2.0f);
    set_up(x, scene, block);
    if (path == kReference)
        x.chain.routine = tap_reference_perform<Tap>;
    if (path == kLawThroughPointer) {
        law_through_pointer<Tap>::law = law_out_of_line<Tap>;
        x.chain.routine = perform_law_through_pointer<Tap>;
    }
    tap_engine_use_time_parallel(path != kSerial && path != kBaselineSerial);
    dither_use_rand(path == kPlainRand);
    tap_engine_use_baseline(path == kBaseline || path == kBaselineSerial || path == kBaselineChunked);
    tap_engine_use_chunk_modes(path == kChunked || path == kBaselineChunked ? 16 : 0);
    // the neighbour of the usual variant (engine/schedule.h): the same bits
    tap_engine_use_neighbour_variants(path == kAnyLayout, path == kLanesBelow8);
    // strike every 100 ms, with the first strike somewhere in the period
    const long period = 4410 / block;
    long blocks = 0;
    for (auto _ : state) {
        if (scene == kStruck && blocks++ % period == period / 2) {
            host::send(x.pd, "strike", host::floats({-1}));
            host::take_lines();
        }
        x.block();
        benchmark::DoNotOptimize(x.out(0).data());
    }
    tap_engine_use_time_parallel(true);
    dither_use_rand(false);
    tap_engine_use_baseline(false);
    tap_engine_use_chunk_modes(0);
    tap_engine_use_neighbour_variants(false, false);
    state.counters["ns_per_mode_sample"] = benchmark::Counter(
        (double)N * block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host::take_lines();
}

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

// The floor of a sample in contact, in two parts that no engine can
// overlap: the contact reads are ordered sums over the N modes, N dependent
// adds whose terms need the previous sample's force; the Newton solve needs
// both reads and gives that force.

// N dependent adds per sample, each term made from the previous sample's
// sum by one product.
void sum_chain(benchmark::State &state)
{
    const int N = (int)state.range(0), block = 64;
    std::vector<float> weights(N);
    for (int i = 0; i < N; i++)
        weights[i] = (i % 2 ? -1e-3f : 1e-3f) * (1 + i % 7);
    float y = 1;
    for (auto _ : state) {
        for (int j = 0; j < block; j++) {
            float sum = 0;
            for (int i = 0; i < N; i++)
                sum = sum + weights[i] * y;
            y = sum + 1;
        }
        benchmark::DoNotOptimize(y);
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        (double)block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The rest of a contact sample's chain, which the sums alone leave out:
// the force reaches every mode (step 8), their next free half follows from
// it (step 2), then the two ordered sums at the contact point (steps 4 and
// 5) and the compression they give (step 6), with the engine's own
// arithmetic (resonator/sample_steps.h, engine/lanes.h) and nothing else:
// no striker, no pick-up, no bookkeeping. The compression itself stands in
// for the force, so that with the Newton solve alone this counts one
// product per sample twice (the solve's first, from the force before). The
// modes of the limit kernel's bank, pick-up 0 as the contact point.
#if defined(__x86_64__) || defined(__i386__)
#define TAP_BENCH_AVX2 __attribute__((target("avx2"), noinline))
#else
#define TAP_BENCH_AVX2 __attribute__((noinline))
#endif

// The two sums each in a float of its own (lanes false), or side by side
// in the lanes of one vector (true) as the engine runs them from eight modes.
template <bool lanes_sums>
TAP_BENCH_AVX2 void chain_run(limit_bank &b, int samples, const float *in, const float *dithers,
                              float striker)
{
    using namespace tap_engine_detail;
    const int n = b.n;
    float y = b.y, w = b.w;
    for (int j = 0; j < samples; j++) {
        /* the surface, the compression, the force on the resonator */
        const float ye = y + in[j], dx = ye - striker;
        const float u = in[j] - dx, d = dithers[j];
        float y_next = 0.0f, w_next = 0.0f;
        lanes8 acc = splat8(0.0f);
        for (int k = 0; k < n; k += kLanes) {
            const int lanes = n - k < kLanes ? n - k : kLanes;
            const lanes8 b_x = load8(&b.b_x[k]), b_v = load8(&b.b_v[k]);
            const lanes8 f = mode_add_force(splat8(d), load8(&b.fw[k]), splat8(u));
            lanes8 x = load8(&b.x[k]), v = load8(&b.v[k]);
            mode_apply(b_x, b_v, f, x, v);
            mode_free_half(load8(&b.a_xx[k]), load8(&b.a_xv[k]), load8(&b.a_vx[k]),
                           load8(&b.a_vv[k]), b_x, b_v, x, v, f);
            store8(&b.x[k], x);
            store8(&b.v[k], v);
            const lanes8 weight = load8(&b.weights[k]);
            if (lanes_sums) {
                const lanes8 rows[2] = {read_term(weight, x), read_term(weight, v)};
                acc = add_sums(acc, rows, lanes);
            } else {
                y_next = add_terms(y_next, read_term(weight, x), lanes);
                w_next = add_terms(w_next, read_term(weight, v), lanes);
            }
        }
        y = lanes_sums ? acc[0] : y_next;
        w = lanes_sums ? acc[1] : w_next;
    }
    b.y = y;
    b.w = w;
}

template <bool lanes_sums>
void contact_chain(benchmark::State &state)
{
    const int block = 64;
    limit_bank bank((int)state.range(0), 1);
    float in[block], dithers[block];
    for (int j = 0; j < block; j++) {
        in[j] = 0.0f;
        dithers[j] = j % 2 ? 1e-10f : -1e-10f;
    }
    for (auto _ : state) {
        chain_run<lanes_sums>(bank, block, in, dithers, 0.0f);
        benchmark::DoNotOptimize(bank.y);
        benchmark::DoNotOptimize(bank.w);
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        (double)block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The contact law's inputs in the benchmark's sustained contact, recorded
// sample by sample from the literal protocol.
struct law_inputs {
    float x, ye, v, w;
};
std::vector<law_inputs> g_recorded;

struct recording_tap : nonlinear_tap {
    static void force(interactor *c, float x, float ye, float v, float w, float *s, float *q)
    {
        g_recorded.push_back({x, ye, v, w});
        nonlinear_tap::force(c, x, ye, v, w, s, q);
    }
};

// The Newton solve of hardtap_res~ alone over those inputs, each solve
// starting from the one before's force as in the object.
void law_alone(benchmark::State &state)
{
    const int N = (int)state.range(0), block = 64, blocks = 64;
    Object x(tap_test::hardtap(), random_body(false, N, 1));
    set_up(x, kContact, block);
    x.chain.routine = tap_reference_perform<recording_tap>;
    g_recorded.clear();
    for (int n = 0; n < 16 + blocks; n++) {
        if (n == 16)
            g_recorded.clear(); // past the first touch
        x.block();
    }
    const impactor start = x.as<t_hardtap_res_tilde>()->ctx->impactor;
    impactor imp = start;
    size_t at = 0;
    for (auto _ : state) {
        for (int j = 0; j < block; j++) {
            const law_inputs &in = g_recorded[at];
            float s, q;
            impact_force(&s, &q, &imp, in.x, in.ye, in.v, in.w, contact_power());
            benchmark::DoNotOptimize(q);
            if (++at == g_recorded.size()) {
                at = 0;
                imp = start;
            }
        }
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        (double)block, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    host::take_lines();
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

const int kSizes[] = {8, 64, 512, 4096};
const int kDitherSizes[] = {1, 3, 8, 24, 64};
const int kCrossover[] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 4096};

// name: class/scene/path[/block]
void add(const char *cls, Scene scene, Path path, int N, int P, int block = 64)
{
    std::string name = std::string(cls) + "/" + kSceneNames[scene] + "/" + kPathNames[path];
    if (block != 64)
        name += "/block" + std::to_string(block);
    static std::set<std::string> added;
    if (!added.insert(name + "/" + std::to_string(N) + "/" + std::to_string(P)).second)
        return;
    auto fn = [=](benchmark::State &s) {
        if (cls[0] == 's')
            run_object<linear_tap>(s, scene, path, block);
        else
            run_object<nonlinear_tap>(s, scene, path, block);
    };
    benchmark::RegisterBenchmark(name.c_str(), fn)->Args({N, P});
}

void register_all()
{
    for (const char *cls : {"springtap", "hardtap"}) {
        for (int P : {1, 4})
            for (int N : kSizes)
                for (Scene scene : {kFree, kStruck, kExternal, kContact})
                    for (Path path : {kEngine, kSerial})
                        add(cls, scene, path, N, P);
        // the literal protocol, for the engine's speed-up
        for (int P : {1, 4})
            for (int N : kSizes)
                add(cls, kFree, kReference, N, P);
        // where the time-parallel path starts to pay, in either build
        for (int N : kCrossover)
            for (Path path : {kChunked, kSerial, kBaselineChunked, kBaselineSerial})
                add(cls, kFree, path, N, 1);
        // four pick-ups, where chunks pay from fewer modes
        for (int N : {32, 48, 64, 96})
            for (Path path : {kChunked, kSerial})
                add(cls, kFree, path, N, 4);
        // the law through a pointer
        for (int N : {1, 8, 64})
            for (Scene scene : {kFree, kContact})
                for (Path path : {kEngine, kLawThroughPointer})
                    add(cls, scene, path, N, 1);
        // every row of the variant table against its neighbour: a pick-up
        // layout of its own against the generic one, sums in floats below
        // eight modes against sums in lanes
        for (int P : {1, 2, 3, 4})
            for (int N : {8, 64, 512})
                for (Scene scene : {kFree, kContact})
                    for (Path path : {kEngine, kAnyLayout})
                        add(cls, scene, path, N, P);
        for (int P : {1, 4})
            for (int N : {8, 64, 512})
                for (Scene scene : {kFree, kContact})
                    add(cls, scene, kBaseline, N, P);
        for (int N : {1, 4, 7})
            for (int P : {1, 4})
                for (Scene scene : {kFree, kContact})
                    for (Path path : {kEngine, kLanesBelow8})
                        add(cls, scene, path, N, P);
        for (int P : {1, 4}) {
            add(cls, kFree, kEngine, 1, P);
            add(cls, kContact, kEngine, 1, P);
        }
        // arrays a multiple of 4 KiB long
        for (int N : {1000, 1024, 4000})
            add(cls, kFree, kEngine, N, 1);
        // [block~ 1] against blocks of 64
        for (int N : {64, 256})
            for (Path path : {kEngine, kSerial}) {
                add(cls, kFree, path, N, 1);
                add(cls, kFree, path, N, 1, 1);
            }
    }
    for (int N : {1, 8, 64})
        add("hardtap", kContact, kPowPath, N, 1);
    // the dither drawn in batches against a rand() call per sample
    for (const char *cls : {"springtap", "hardtap"})
        for (int N : kDitherSizes)
            for (Path path : {kEngine, kPlainRand})
                add(cls, kStruck, path, N, 1);
    for (int N : {8, 64, 512}) {
        benchmark::RegisterBenchmark("sum_chain", sum_chain)->Args({N, 1});
        benchmark::RegisterBenchmark("contact_chain/floats", contact_chain<false>)->Args({N, 1});
        benchmark::RegisterBenchmark("contact_chain/lanes", contact_chain<true>)->Args({N, 1});
        benchmark::RegisterBenchmark("law_alone", law_alone)->Args({N, 1});
    }
    for (int P : {1, 4})
        for (int N : kSizes) {
            benchmark::RegisterBenchmark("limit", limit)->Args({N, P});
            benchmark::RegisterBenchmark("peer_stk", peer_stk)->Args({N, P});
        }
}

// Console output as usual, and at the end the tables of ns per mode and
// sample with the ratios that the engine's choices rest on.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // single runs, or the median of repetitions
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            if (r.run_type != Run::RT_Aggregate && r.repetitions > 1)
                continue;
            std::string name = r.run_name.function_name, args = r.run_name.args;
            auto it = r.counters.find("ns_per_mode_sample");
            if (it != r.counters.end())
                ns_[name][args] = it->second.value * 1e9;
            it = r.counters.find("ns_per_sample");
            if (it != r.counters.end())
                ns_[name][args] = it->second.value * 1e9;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n=== time-parallel path (engine) against the serial path and the limit kernel, ns "
               "per mode and sample ===\n");
        for (const char *cls : {"springtap", "hardtap"})
            for (const char *scene : kSceneNames) {
                printf("%s, %s\n  %-8s %8s %8s %8s %14s %14s\n", cls, scene, "N/P", "engine",
                       "serial", "limit", "engine/serial", "engine/limit");
                for (int P : {1, 4})
                    for (int N : kSizes) {
                        const std::string a = args(N, P);
                        const double e = get(cls, scene, "engine", a), s = get(cls, scene, "serial", a),
                                     l = ns_["limit"][a];
                        printf("  %-8s %8.3f %8.3f %8.3f %14.2f %14.2f\n", a.c_str(), e, s, l, e / s,
                               e / l);
                    }
            }
        printf("\n=== the literal protocol / the engine (free ringing); the engine / an STK modal "
               "bank ===\n  %-8s %20s %20s %16s %16s\n",
               "N/P", "springtap", "hardtap", "springtap/stk", "hardtap/stk");
        for (int P : {1, 4})
            for (int N : kSizes) {
                const std::string a = args(N, P);
                printf("  %-8s", a.c_str());
                for (const char *cls : {"springtap", "hardtap"})
                    printf(" %20.2f", get(cls, "free", "literal", a) / get(cls, "free", "engine", a));
                for (const char *cls : {"springtap", "hardtap"})
                    printf(" %16.2f", get(cls, "free", "engine", a) / ns_["peer_stk"][a]);
                printf("\n");
            }
        printf("\n=== where the time-parallel path pays: chunks / serial, free ringing, P = 1 "
               "(chunks from %d modes in this process; %d with four pick-ups) ===\n",
               tap_engine_chunk_modes_chosen(1), tap_engine_chunk_modes_chosen(4));
        for (const char *cls : {"springtap", "hardtap"})
            for (const char *build : {"", "baseline_"}) {
                printf("  %-10s %-9s", cls, build[0] ? "portable" : "best");
                for (int N : kCrossover)
                    printf("  N = %d %.2f", N,
                           get(cls, "free", std::string(build) + "chunks", args(N, 1)) /
                               get(cls, "free", std::string(build) + "serial", args(N, 1)));
                printf("\n");
            }
        for (const char *cls : {"springtap", "hardtap"}) {
            printf("  %-10s P = 4    ", cls);
            for (int N : {32, 48, 64, 96})
                printf("  N = %d %.2f", N, get(cls, "free", "chunks", args(N, 4)) / get(cls, "free", "serial", args(N, 4)));
            printf("\n");
        }
        printf("\n=== the dither in batches / a rand() call per sample, struck, P = 1, ns per "
               "sample ===\n");
        for (const char *cls : {"springtap", "hardtap"}) {
            printf("  %-10s", cls);
            for (int N : kDitherSizes) {
                const double e = get(cls, "struck", "engine", args(N, 1)) * N,
                             r = get(cls, "struck", "rand", args(N, 1)) * N;
                printf("  N = %d %.1f / %.1f = %.2f", N, e, r, e / r);
            }
            printf("\n");
        }
        printf("\n=== the contact law through a pointer / inlined, ns per sample ===\n");
        for (const char *cls : {"springtap", "hardtap"})
            for (const char *scene : {"free", "contact"}) {
                printf("  %-10s %-8s", cls, scene);
                for (int N : {1, 8, 64}) {
                    const double p = get(cls, scene, "law_pointer", args(N, 1)) * N,
                                 i = get(cls, scene, "engine", args(N, 1)) * N;
                    printf("  N = %d %.1f / %.1f = %.2f", N, p, i, p / i);
                }
                printf("\n");
            }
        printf("\n=== the Hertz contact through pow / through sqrtf, ns per sample ===\n ");
        for (int N : {1, 8, 64}) {
            const double p = get("hardtap", "contact", "pow", args(N, 1)) * N,
                         s = get("hardtap", "contact", "engine", args(N, 1)) * N;
            printf(" N = %d %.1f / %.1f = %.2f;", N, p, s, p / s);
        }
        printf("\n\n=== hardtap_res~ in sustained contact / free ringing (alpha 1.5), per sample ===\n ");
        for (int N : {8, 64, 512})
            printf(" N = %d %.2f;", N,
                   get("hardtap", "contact", "engine", args(N, 1)) /
                       get("hardtap", "free", "engine", args(N, 1)));
        printf("\n\n=== a sample in sustained contact against its floor (N ordered adds + the "
               "Newton solve alone), ns per sample ===\n  %-5s %9s %7s %7s %7s %13s %18s\n",
               "N", "contact", "adds", "solve", "floor", "contact/floor", "floor/free engine");
        for (int N : {8, 64, 512}) {
            const std::string a = args(N, 1);
            const double c = get("hardtap", "contact", "engine", a) * N,
                         free = get("hardtap", "free", "engine", a) * N;
            const double adds = ns_["sum_chain"][a], solve = ns_["law_alone"][a];
            printf("  %-5d %9.1f %7.1f %7.1f %7.1f %13.2f %18.2f\n", N, c, adds, solve,
                   adds + solve, c / (adds + solve), (adds + solve) / free);
        }
        printf("\n=== the same sample against the whole chain no engine can shorten (the force "
               "on the modes, their next free half, the two sums: contact_chain, the faster of its two ways) "
               "+ the Newton solve alone, ns per sample ===\n  %-5s %9s %7s %7s %7s %13s\n",
               "N", "contact", "chain", "solve", "floor", "contact/floor");
        for (int N : {8, 64, 512}) {
            const std::string a = args(N, 1);
            const double c = get("hardtap", "contact", "engine", a) * N;
            const double chain = std::min(ns_["contact_chain/floats"][a], ns_["contact_chain/lanes"][a]),
                         solve = ns_["law_alone"][a];
            printf("  %-5d %9.1f %7.1f %7.1f %7.1f %13.2f\n", N, c, chain, solve, chain + solve,
                   c / (chain + solve));
        }
        printf("\n=== [block~ 1] / blocks of 64, per sample, free ringing ===\n");
        for (const char *cls : {"springtap", "hardtap"})
            for (const char *path : {"engine", "serial"}) {
                printf("  %-10s %-7s", cls, path);
                for (int N : {64, 256})
                    printf("  N = %d %.2f", N,
                           get(cls, "free", std::string(path) + "/block1", args(N, 1)) /
                               get(cls, "free", path, args(N, 1)));
                printf("\n");
            }
        printf("\n=== per mode: N = 1024 / 1000 and N = 4096 / 4000, free ringing, P = 1 ===\n");
        for (const char *cls : {"springtap", "hardtap"})
            printf("  %-10s %.2f %.2f\n", cls,
                   get(cls, "free", "engine", args(1024, 1)) / get(cls, "free", "engine", args(1000, 1)),
                   get(cls, "free", "engine", args(4096, 1)) / get(cls, "free", "engine", args(4000, 1)));
    }

private:
    static std::string args(int N, int P) { return std::to_string(N) + "/" + std::to_string(P); }
    double get(const std::string &cls, const std::string &scene, const std::string &path,
               const std::string &a)
    {
        auto it = ns_.find(cls + "/" + scene + "/" + path);
        if (it == ns_.end() || !it->second.count(a))
            return NAN;
        return it->second[a];
    }
    std::map<std::string, std::map<std::string, double>> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    host::set_pd_float_mode();
    register_all();
    benchmark::Initialize(&argc, argv);
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
