// The dither drawn in batches takes the values rand() gives and leaves the
// process-wide generator where as many rand() calls leave it, whatever
// else draws, seeds or swaps the generator between batches; two objects
// with a third party drawing between and among their blocks give the same
// bits with the fast draw as with plain rand() calls.
#include "resonator/dither.h"
#include "tap_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace tap_test;
using host::floats;

// What a third party may do to the generator between two batches.
struct Party {
    const char *name;
    std::function<void()> act;
};

// Buffers a third party hands to initstate and setstate: TYPE_4 (256
// bytes) and TYPE_1 (32 bytes), kept for the whole process as glibc wants.
alignas(8) char g_wide_state[256], g_narrow_state[32];

// The generator's whole state: the table it runs on, with its position.
struct Snapshot {
    char *table;
    std::vector<char> words;

    // setstate() writes the position into the table's first word, whose
    // type gives the table's length
    static char *park()
    {
        alignas(8) static int32_t parking[2] = {0, 1};
        return setstate((char *)parking);
    }
    Snapshot() : table(park())
    {
        int32_t type;
        std::memcpy(&type, table, sizeof type);
        const int degrees[] = {1, 7, 15, 31, 63};
        words.assign(table, table + sizeof(int32_t) * (1 + degrees[type % 5]));
        setstate(table);
    }
    void restore() const
    {
        park();
        std::memcpy(table, words.data(), words.size());
        setstate(table);
    }
};

const std::vector<Party> &parties()
{
    static const std::vector<Party> p = {
        {"nothing", [] {}},
        {"three rand() calls", [] { rand(), rand(), rand(); }},
        {"srand(9)", [] { srand(9); }},
        {"a generator of its own (TYPE_4)", [] { initstate(4, g_wide_state, sizeof g_wide_state); }},
        {"a generator of its own (TYPE_1)",
         [] { initstate(5, g_narrow_state, sizeof g_narrow_state); }},
    };
    return p;
}

// Every later batch on the default generator again.
void default_generator()
{
    static char table[128];
    static bool made = false;
    if (!made) {
        initstate(1, table, sizeof table);
        made = true;
    } else {
        setstate(table);
    }
}

// The check before the fast way is made on dithers that rand() itself
// gives; here enough of them to decide.
void decide_fast_way()
{
    dither_use_rand(false);
    default_generator();
    float d[kDitherBatch];
    for (int i = 0; i < 4; i++)
        draw_dithers(d, kDitherBatch);
}

TEST(Dither, BatchesTakeRandsValuesAndLeaveItsPosition)
{
    decide_fast_way();
#ifdef __GLIBC__
    ASSERT_TRUE(dither_is_fast()) << "glibc: the fast draw is expected to pass its check";
#endif
    const int counts[] = {1, 2, 3, 30, 31, 32, 64, 100, 1000};
    for (const Party &party : parties()) {
        for (int count : counts) {
            SCOPED_TRACE(std::string(party.name) + ", count " + std::to_string(count));
            default_generator();
            srand(3u + (unsigned)count);
            rand(); // somewhere inside the table
            party.act();
            // the reference: the same state, drawn by rand()
            const Snapshot before;
            std::vector<float> want(count);
            for (int i = 0; i < count; i++)
                want[i] = dither_modalobjb(rand());
            const int next = rand();
            // back to the same state, drawn in one batch
            before.restore();
            std::vector<float> got(count);
            draw_dithers(got.data(), count);
            EXPECT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * count));
            EXPECT_EQ(rand(), next) << "the generator's position after the batch";
        }
    }
    default_generator();
}

// One body with many modes (its quiet stretches run in chunks) and one
// with few; each runs blocks of several sizes, one after the other per
// tick, with the third party acting before, between and after them.
struct Recording {
    std::vector<float> out;
    int next_rand = 0;
    bool fast = false; // the batches took the fast way by the end
};

Recording two_objects_and_a_third_party(bool plain)
{
    dither_use_rand(plain);
    default_generator();
    srand(21);
    Object a(springtap(), random_body(true, 40, 2));
    Object b(hardtap(), random_body(false, 5, 1));
    Recording r;
    const int blocks[] = {64, 1, 17, 300, 64, 2, 128};
    int tick = 0;
    for (int n : blocks) {
        a.dsp(n);
        b.dsp(n);
        for (int repeat = 0; repeat < 4; repeat++, tick++) {
            if (tick % 5 == 1) {
                host::send(a.pd, "strike", floats({-1}));
                host::send(b.pd, "strike", floats({-0.5f}));
            }
            rand();
            a.block();
            for (int k = 0; k < tick % 3; k++)
                rand();
            b.block();
            for (int p = 0; p < 2; p++)
                r.out.insert(r.out.end(), a.out(p).begin(), a.out(p).end());
            r.out.insert(r.out.end(), b.out(0).begin(), b.out(0).end());
        }
    }
    r.next_rand = rand();
    r.fast = dither_is_fast();
    dither_use_rand(false);
    return r;
}

TEST(Dither, TwoObjectsAndAThirdPartyGiveTheBitsOfPlainRand)
{
    const Recording fast = two_objects_and_a_third_party(false);
#ifdef __GLIBC__
    ASSERT_TRUE(fast.fast) << "decided on the objects' own first dithers";
#endif
    const Recording plain = two_objects_and_a_third_party(true);
    ASSERT_EQ(fast.out.size(), plain.out.size());
    EXPECT_EQ(0, std::memcmp(fast.out.data(), plain.out.data(), sizeof(float) * fast.out.size()));
    EXPECT_EQ(fast.next_rand, plain.next_rand);
    float peak = 0;
    for (float s : fast.out)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 1e-4f) << "the strikes sound";
}

} // namespace
