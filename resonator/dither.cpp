#include "resonator/dither.h"

#include <m_pd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* glibc's rand() is random(), an additive feedback generator over a table
   of 31 words (TYPE_3, the default) whose front and rear positions sit 3
   apart. setstate() hands over the table the generator ran on, with the
   rear position and type written into its first word (5 * rear + 3), and
   takes a table in the same form. A Pd built for several instances (libpd,
   as multi-instance hosts embed it) exports pdinstance_new; there perform
   routines may run in several threads at once, and between its two
   setstate() calls a draw would take the generator from under another
   thread, so such a host, and a build for one, always call rand(). */
#if defined(__GLIBC__) && !defined(PDINSTANCE)
#define DITHER_GLIBC_TABLE 1
extern "C" struct _pdinstance *pdinstance_new(void) __attribute__((weak));
#endif

namespace {

enum { kUndecided, kPlain, kFast };
std::atomic<int> g_mode{kUndecided};

void draw_with_rand(float *d, int count)
{
    for (int i = 0; i < count; i++)
        d[i] = dither_modalobjb(rand());
}

#if DITHER_GLIBC_TABLE

const int kDegree = 31, kSeparation = 3, kType = 3, kTypes = 5;

/* What setstate() switches to while the table is stepped: a one-word
   generator (TYPE_0), valid in case anything draws meanwhile. */
int32_t g_parking[2] = {0, 1};

/* Takes count values of the sequence into emit(value), stepping glibc's
   table as random() does, and leaves the generator after them. False,
   with nothing drawn and the generator as it was, where the table is not
   of the default type. */
template <class Emit>
bool step_table(int count, Emit emit)
{
    int32_t *table = (int32_t *)setstate((char *)g_parking);
    if (!table)
        return false;
    const int32_t word = table[0];
    const int rear = word / kTypes;
    if (word < 0 || word % kTypes != kType || rear >= kDegree) {
        setstate((char *)table);
        return false;
    }
    int32_t *words = table + 1;
    int r = rear, f = (rear + kSeparation) % kDegree;
    for (int i = 0; i < count; i++) {
        const uint32_t value = (uint32_t)words[f] + (uint32_t)words[r];
        words[f] = (int32_t)value;
        emit(i, (int)(value >> 1));
        f = f + 1 == kDegree ? 0 : f + 1;
        r = r + 1 == kDegree ? 0 : r + 1;
    }
    table[0] = kTypes * r + kType;
    setstate((char *)table);
    return true;
}

/* Puts the generator back into the state saved (table and first word). */
void restore_table(int32_t *table, const int32_t *saved)
{
    setstate((char *)g_parking);
    memcpy(table, saved, sizeof(int32_t) * (kDegree + 1));
    setstate((char *)table);
}

/* Once per process: the table stepped here gives the values and the next
   value rand() gives, over several wraps of the table and across two
   calls; the generator is left as it was. */
bool table_matches_rand()
{
    const int kDraws = 100, kFirst = 37;
    int32_t *table = (int32_t *)setstate((char *)g_parking);
    if (!table)
        return false;
    setstate((char *)table);
    if (table[0] % kTypes != kType)
        return false;
    int32_t saved[kDegree + 1];
    memcpy(saved, table, sizeof saved);
    int expected[kDraws + 1];
    for (int i = 0; i <= kDraws; i++)
        expected[i] = rand();
    restore_table(table, saved);
    int got[kDraws];
    const bool stepped =
        step_table(kFirst, [&](int i, int r) { got[i] = r; }) &&
        step_table(kDraws - kFirst, [&](int i, int r) { got[kFirst + i] = r; });
    const bool same = stepped && !memcmp(got, expected, sizeof got) && rand() == expected[kDraws];
    restore_table(table, saved);
    return same;
}

bool multi_instance_host()
{
    return pdinstance_new != nullptr;
}

#endif

int mode()
{
    int m = g_mode.load(std::memory_order_relaxed);
    if (m != kUndecided)
        return m;
#if DITHER_GLIBC_TABLE
    m = !multi_instance_host() && table_matches_rand() ? kFast : kPlain;
#else
    m = kPlain;
#endif
    g_mode.store(m, std::memory_order_relaxed);
    return m;
}

} // namespace

void draw_dithers(float *d, int count)
{
    /* two values cost rand() no more locks than the setstate() pair */
#if DITHER_GLIBC_TABLE
    if (count > 2 && mode() == kFast &&
        step_table(count, [d](int i, int r) { d[i] = dither_modalobjb(r); }))
        return;
#endif
    draw_with_rand(d, count);
}

bool dither_is_fast(void)
{
    return mode() == kFast;
}

void dither_use_rand(bool plain)
{
    g_mode.store(plain ? kPlain : kUndecided, std::memory_order_relaxed);
}
