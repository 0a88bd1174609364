// The time-parallel path against the literal protocol, bit for bit: long
// free ringing, contacts entering at every sample of a chunk, chunks that
// fail and resume, signed zeros, external forces, NaN, infinities and
// denormals at the inputs, the striker's position limits and their console
// lines, one to six pick-ups, every block size from 1 to 300; the console
// lines and the next rand() value are compared after every block.
#include "linear_contact/springtap_res.h"
#include "nonlinear_contact/hardtap_res.h"
#include "engine/chunk_threshold.h"
#include "tap/tap_reference.h"
#include "tap_fixture.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <tuple>

namespace {

using namespace tap_test;
using host::floats;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A body of N modes (a few above half the rate when `switched_off`) read at P
// pick-ups, displacement and velocity in turn.
std::vector<float> body(bool linear, int N, int P, unsigned seed, bool switched_off = false)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    BodyShape b;
    b.modes = N;
    b.picks = P;
    b.freq = [&](int i) { return switched_off && i % 7 == 3 ? uniform(23000, 30000) : uniform(60, 12000); };
    b.decay = [&](int) { return uniform(0.05f, 2); };
    b.weight = [&](int, int) { return uniform(-1, 1); };
    return body_args(linear ? std::vector<float>{2000, 0.3f, 0.05f}
                            : std::vector<float>{1e6f, 1.5f, 0.2f, 0.05f},
                     b);
}

// (class is linear, portable build instead of the processor's best, Pd's
// flush-to-zero mode)
class TimeParallel : public host::Fixture,
                     public ::testing::WithParamInterface<std::tuple<bool, bool, bool>> {
protected:
    bool linear() const { return std::get<0>(GetParam()); }
    void SetUp() override
    {
        host::Fixture::SetUp();
        tap_engine_use_baseline(std::get<1>(GetParam()));
        host::set_pd_float_mode(std::get<2>(GetParam()));
        // chunks from 16 modes, whatever this machine measured, so that
        // every body here runs them
        tap_engine_use_chunk_modes(16);
    }
    void TearDown() override
    {
        tap_engine_use_chunk_modes(0);
        host::set_pd_float_mode(true);
        tap_engine_use_baseline(false);
        host::Fixture::TearDown();
    }
};

TEST_P(TimeParallel, LongFreeRingingRunsInChunks)
{
    EnginePair x(linear(), floats(body(linear(), 64, 1, 7)), 64);
    x.send("strike", {-1});
    ASSERT_TRUE(x.run_blocks(300, no_inputs, "free ringing"));
    // after the contact, the whole ringing in chunks
    EXPECT_GT(x.stats().chunks_kept, 300 * 64 / 16 * 9 / 10);
}

TEST_P(TimeParallel, ContactsEnteringAtEverySampleOfAChunk)
{
    // Each episode puts the striker at rest on the surface ("strike 0"),
    // lowers the surface away from it, and for two samples raises it into
    // the striker: a contact starts at sample `at`, which lands anywhere in
    // a chunk. The last sample's offset is where the next strike puts it.
    EnginePair x(linear(), floats(body(linear(), 48, 2, 11)), 64);
    std::mt19937 rng(5);
    long at = 0, end = 0;
    const InputFn inputs = [&](long j) {
        Inputs in;
        in.surface_offset = j == end - 1 ? 0.0f : j >= at && j < at + 2 ? 0.02f : -0.02f;
        return in;
    };
    for (int episode = 0; episode < 200; episode++) {
        x.send("strike", {0});
        at = x.sample + 64 + std::uniform_int_distribution<int>(0, 63)(rng);
        end = x.sample + 4 * 64;
        ASSERT_TRUE(x.run_blocks(4, inputs, "episode " + std::to_string(episode)));
    }
    for (int m = 0; m < 16; m++)
        EXPECT_GT(x.stats().chunks_failed_at[m], 0) << "no chunk failed at sample " << m;
    EXPECT_GT(x.stats().chunks_kept, 200 * 8);
}

TEST_P(TimeParallel, InputsOfEveryKind)
{
    struct Case {
        const char *what;
        InputFn inputs;
        bool posts = false; // the striker is driven past its upper limit
    };
    const float denormal = 1e-40f;
    const Case cases[] = {
        {"signed zeros at the contact point",
         [](long j) {
             Inputs in;
             in.external_force = j % 3 ? -0.0f : 0.0f;
             return in;
         }},
        {"an external force signal",
         [](long j) {
             Inputs in;
             in.external_force = 0.3f * std::sin(0.01f * (float)j);
             return in;
         }},
        {"external force in bursts",
         [](long j) {
             Inputs in;
             in.external_force = j % 200 < 20 ? 0.5f : 0.0f;
             return in;
         }},
        {"denormal inputs",
         [=](long j) {
             Inputs in;
             in.external_force = j % 2 ? denormal : -denormal;
             in.surface_offset = -denormal;
             in.striker_acceleration = denormal;
             return in;
         }},
        {"the striker driven past its upper limit",
         [](long j) {
             Inputs in;
             in.striker_acceleration = j >= 300 && j < 2000 ? 1e12f : 0.0f;
             return in;
         },
         true},
        {"the striker driven past its lower limit",
         [](long j) {
             Inputs in;
             in.striker_acceleration = j >= 300 && j < 2000 ? -1e12f : 0.0f;
             return in;
         }},
        {"an infinite acceleration",
         [](long j) {
             Inputs in;
             in.striker_acceleration = j == 700 ? kInf : 0.0f;
             return in;
         },
         true},
        {"a NaN surface offset",
         [](long j) {
             Inputs in;
             in.surface_offset = j == 900 ? kNaN : -1e-3f;
             return in;
         }},
        {"a NaN force at the contact point",
         [](long j) {
             Inputs in;
             in.external_force = j == 1000 ? kNaN : 0.0f;
             return in;
         }},
        {"an infinite force at the contact point",
         [](long j) {
             Inputs in;
             in.external_force = j == 1100 ? -kInf : 0.0f;
             return in;
         }},
    };
    for (const Case &c : cases) {
        EnginePair x(linear(), floats(body(linear(), 40, 3, 3)), 64);
        x.send("strike", {-0.5f});
        if (!x.run_blocks(60, c.inputs, c.what))
            return;
        EXPECT_GT(x.stats().chunks_kept, 0) << c.what;
        if (c.posts) {
            EXPECT_GT(x.lines, 0u) << c.what;
        }
    }
}

TEST_P(TimeParallel, OneToSixPickUpsWithModesSwitchedOffAndInactive)
{
    for (int P = 1; P <= 6; P++) {
        EnginePair x(linear(), floats(body(linear(), 70, P, 20 + P, true)), 64);
        x.send("actmodes", {(float)(70 - 3 * P)});
        const std::string what = std::to_string(P) + " pick-ups";
        for (int strike = 0; strike < 6; strike++) {
            x.send("strike", {-0.2f - 0.3f * (float)strike});
            if (!x.run_blocks(25, no_inputs, what))
                return;
        }
        EXPECT_GT(x.stats().chunks_kept, 0) << what;
    }
}

TEST_P(TimeParallel, PaddingLanesNeverEnterASum)
{
    // 36 modes fill four lanes of their last eight. An infinite force makes
    // every mode's displacement +inf, and every read with positive weights
    // +inf; a padding lane would add 0 * NaN. The striker stays clear of the
    // surface, so the sample lies in a chunk.
    std::vector<float> a = body(linear(), 36, 1, 9);
    const size_t weights = a.size() - 36;
    for (size_t i = weights; i < a.size(); i++)
        a[i] = 0.5f + 0.01f * (float)(i - weights);
    EnginePair x(linear(), floats(a), 64);
    const long at = 4 * 64 + 20;
    const InputFn inputs = [&](long j) {
        Inputs in;
        in.surface_offset = -0.01f;
        in.external_force = j == at ? kInf : 0.0f;
        return in;
    };
    ASSERT_TRUE(x.run_blocks(4, inputs, "before"));
    const long kept = x.stats().chunks_kept;
    ASSERT_TRUE(x.run(inputs, "an infinite force"));
    EXPECT_EQ(x.fast.out(0)[20], kInf);
    EXPECT_GT(x.stats().chunks_kept, kept);
}

TEST_P(TimeParallel, EveryBlockSize)
{
    for (int n = 1; n <= 300; n++) {
        EnginePair x(linear(), floats(body(linear(), 36, 2, 40)), n);
        x.send("strike", {-1});
        const int blocks = (600 + n - 1) / n;
        for (int b = 0; b < blocks; b++) {
            if (b == blocks / 2)
                x.send("strike", {-0.3f});
            if (!x.run(no_inputs, "blocks of " + std::to_string(n)))
                return;
        }
    }
}

// The same body struck now and then, run once with chunks from 16 modes
// and once never in chunks, from the same rand() seeds: the same bits.
TEST_P(TimeParallel, EitherThresholdGivesTheSameBits)
{
    struct Run {
        std::vector<t_sample> out;
        std::vector<int> next_rand;
        long chunks_kept;
    };
    for (int N : {16, 24, 48}) {
        const std::vector<float> args = body(linear(), N, 2, 50 + N);
        auto run = [&](int chunk_modes) {
            tap_engine_use_chunk_modes(chunk_modes);
            Object x(linear() ? springtap() : hardtap(), floats(args));
            x.dsp(64);
            Run r;
            for (int b = 0; b < 120; b++) {
                if (b % 40 == 3)
                    host::send(x.pd, "strike", floats({-0.2f - 0.01f * (float)b}));
                srand(1000u + (unsigned)b);
                x.block();
                r.next_rand.push_back(rand());
                for (int p = 0; p < x.picks; p++)
                    r.out.insert(r.out.end(), x.out(p).begin(), x.out(p).end());
            }
            tap_engine *e = linear() ? x.as<t_springtap_res_tilde>()->engine
                                     : x.as<t_hardtap_res_tilde>()->engine;
            r.chunks_kept = tap_engine_get_stats(e)->chunks_kept;
            host::take_lines();
            return r;
        };
        const Run chunked = run(16), serial = run(1 << 30);
        const std::string what = std::to_string(N) + " modes";
        EXPECT_GT(chunked.chunks_kept, 0) << what;
        EXPECT_EQ(serial.chunks_kept, 0) << what;
        EXPECT_EQ(chunked.next_rand, serial.next_rand) << what;
        ASSERT_EQ(chunked.out.size(), serial.out.size());
        for (size_t j = 0; j < chunked.out.size(); j++)
            if (!same_bits(chunked.out[j], serial.out[j])) {
                ADD_FAILURE() << what << ", output sample " << j;
                break;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClassBuildFloatMode, TimeParallel,
    ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<bool, bool, bool>> &info) {
        return std::string(std::get<0>(info.param) ? "springtap" : "hardtap") +
               (std::get<1>(info.param) ? "_portable" : "_best") +
               (std::get<2>(info.param) ? "_ftz" : "_ieee");
    });

// Measuring where chunks pay draws no dither, posts nothing, leaves the
// model's law as it was, and settles on one of the sizes it times.
class ChunkThreshold : public host::Fixture {};

TEST_F(ChunkThreshold, MeasuredWithoutDrawingOrTouchingTheModel)
{
    Object x(hardtap(), floats(body(false, 8, 1, 5)));
    x.dsp(64);
    host::take_lines();
    const nonlinear_interactor before = *x.as<t_hardtap_res_tilde>()->ctx;
    const int build = tap_engine_avx2 ? 0 : 1;
    tap_engine_calibration_tries[0] = tap_engine_calibration_tries[1] = 0;
    srand(11);
    const int want = rand();
    srand(11);
    tap_engine_calibrate<nonlinear_tap>(x.as<t_hardtap_res_tilde>()->ctx);
    EXPECT_EQ(rand(), want);
    EXPECT_TRUE(host::take_lines().empty());
    EXPECT_EQ(std::memcmp(&before, x.as<t_hardtap_res_tilde>()->ctx, sizeof before), 0);
    // one threshold for one or two pick-ups, one for more
    for (int picks : {1, 2, 3, 4, 7}) {
        const int chosen = tap_engine_chunk_modes_chosen(picks);
        SCOPED_TRACE(picks);
#if defined(__x86_64__) || defined(__i386__)
        EXPECT_EQ(tap_engine_calibration_tries[build], tap_engine_detail::kCalibrationTries);
        // eight modes at a time, within twice the largest size timed, or never
        EXPECT_TRUE(chosen == tap_engine_detail::kChunkModesNever ||
                    (chosen % 8 == 0 && chosen >= 16 && chosen <= 256))
            << chosen;
        EXPECT_EQ(chosen, tap_engine_chunk_modes[build][picks <= 2 ? 0 : 1]);
#else
        (void)build;
        EXPECT_EQ(chosen, tap_engine_detail::kChunkModesFixed[1]);
#endif
    }
}

// The size chosen from the times measured at 16, 24, 32, 48, 64, 96 and
// 128 modes: where lines through them cross, with a margin.
TEST_F(ChunkThreshold, WhereLinesThroughTheTimesCross)
{
    const int sizes[] = {16, 24, 32, 48, 64, 96, 128};
    struct Case {
        const char *what;
        double chunks_fixed, chunks_per_mode, serial_fixed, serial_per_mode;
        int modes;
    };
    const Case cases[] = {
        // 300 + 6 N <= 0.95 (100 + 10 N) from N = 58.6 on
        {"crossing at 58.6", 300, 6, 100, 10, 64},
        {"crossing at 30", 200, 6, 100, 10, 32},
        {"crossing at 15.7", 150, 6, 100, 10, 16},
        {"chunks cheaper everywhere", 50, 5, 100, 10, 16},
        {"the same slope: never", 300, 9.5, 100, 10, tap_engine_detail::kChunkModesNever},
        {"steeper: never", 100, 12, 100, 10, tap_engine_detail::kChunkModesNever},
        // crossing at 484, beyond twice the largest size timed
        {"crossing far out: never", 1400, 8, 1000, 9.4, tap_engine_detail::kChunkModesNever},
    };
    for (const Case &c : cases) {
        double chunks[7], serial[7];
        for (int k = 0; k < 7; k++) {
            chunks[k] = c.chunks_fixed + c.chunks_per_mode * sizes[k];
            serial[k] = c.serial_fixed + c.serial_per_mode * sizes[k];
        }
        EXPECT_EQ(tap_engine_detail::chunk_modes_from(chunks, serial), c.modes) << c.what;
    }
}

} // namespace
