#include "resonator/dither.h"

#include <m_pd.h>

#include <stdint.h>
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
/* read and written with the compiler's atomic builtins (no C++ library
   header: the macOS builds compile against the C library's alone) */
int g_mode = kUndecided;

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

/* Whether a table handed over by setstate() is of the default type, its
   first word 5 * rear + 3. */
bool default_table(const int32_t *table)
{
    return table[0] >= 0 && table[0] % kTypes == kType && table[0] / kTypes < kDegree;
}

/* Steps a default table (first word and kDegree words) as random() does,
   count values into emit(i, value), and writes its new position back. */
template <class Emit>
void step_words(int32_t *table, int count, Emit emit)
{
    int32_t *words = table + 1;
    int r = table[0] / kTypes, f = (r + kSeparation) % kDegree;
    /* The rear word is the front word written kSeparation steps before:
       from the fourth step on it comes from a register (the values of
       three, two and one steps before: a, b, c) rather than from the store
       just made, which made every third step wait for that store. */
    static_assert(kSeparation == 3, "a, b, c");
    uint32_t a = 0, b = 0, c = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t rear = i < kSeparation ? (uint32_t)words[r] : a;
        const uint32_t value = (uint32_t)words[f] + rear;
        a = b;
        b = c;
        c = value;
        words[f] = (int32_t)value;
        emit(i, (int)(value >> 1));
        f = f + 1 == kDegree ? 0 : f + 1;
        r = r + 1 == kDegree ? 0 : r + 1;
    }
    table[0] = kTypes * r + kType;
}

/* Takes count values of the sequence into emit(i, value), stepping glibc's
   own table, and leaves the generator after them. False, with nothing
   drawn and the generator as it was, where the table is not of the
   default type. */
template <class Emit>
bool step_table(int count, Emit emit)
{
    int32_t *table = (int32_t *)setstate((char *)g_parking);
    if (!table)
        return false;
    const bool stepped = default_table(table);
    if (stepped)
        step_words(table, count, emit);
    setstate((char *)table);
    return stepped;
}

/* While undecided: the values rand() is about to give, foretold from a copy
   of glibc's table, with the generator left as it is. False where the table
   is not of the default type. */
bool foretell(int count, int *values)
{
    int32_t *table = (int32_t *)setstate((char *)g_parking);
    if (!table)
        return false;
    int32_t copy[kDegree + 1];
    const bool foretold = default_table(table);
    if (foretold)
        memcpy(copy, table, sizeof copy);
    setstate((char *)table);
    if (foretold)
        step_words(copy, count, [values](int i, int r) { values[i] = r; });
    return foretold;
}

/* The check, once per process, made on the dithers themselves: until
   kToDecide values in a row came from rand() as the table foretold them
   (over several wraps of the table and across calls), the dithers are
   drawn by rand(); the first value that did not come as foretold decides
   for rand() for good. So the check draws nothing that is not a dither,
   and a process whose rand() is another generator (a library or a test
   that interposes one) keeps its sequence as it is. */
const int kToDecide = 100;
int g_foretold = 0;

void draw_and_check(float *d, int count)
{
    int values[kDitherBatch];
    for (int at = 0; at < count; at += kDitherBatch) {
        const int n = count - at < kDitherBatch ? count - at : kDitherBatch;
        const bool foretold = __atomic_load_n(&g_mode, __ATOMIC_RELAXED) == kUndecided && foretell(n, values);
        bool same = foretold;
        for (int i = 0; i < n; i++) {
            const int r = rand();
            d[at + i] = dither_modalobjb(r);
            same = same && r == values[i];
        }
        if (__atomic_load_n(&g_mode, __ATOMIC_RELAXED) != kUndecided)
            continue;
        if (!same) {
            __atomic_store_n(&g_mode, kPlain, __ATOMIC_RELAXED);
        } else if ((g_foretold += n) >= kToDecide) {
            __atomic_store_n(&g_mode, kFast, __ATOMIC_RELAXED);
        }
    }
}

bool multi_instance_host()
{
    return pdinstance_new != nullptr;
}

#endif

int mode()
{
#if DITHER_GLIBC_TABLE
    if (multi_instance_host())
        return kPlain;
    return __atomic_load_n(&g_mode, __ATOMIC_RELAXED);
#else
    return kPlain;
#endif
}

} // namespace

void draw_dithers(float *d, int count)
{
    /* two values cost rand() no more locks than the setstate() pair */
#if DITHER_GLIBC_TABLE
    const int m = mode();
    if (m == kUndecided) {
        draw_and_check(d, count);
        return;
    }
    /* a value of the generator is never negative: its dither is that of
       its parity */
    const float by_parity[2] = {dither_modalobjb(0), dither_modalobjb(1)};
    if (count > 2 && m == kFast &&
        step_table(count, [d, &by_parity](int i, int r) { d[i] = by_parity[r & 1]; }))
        return;
#endif
    draw_with_rand(d, count);
}

float draw_dither(void)
{
#if DITHER_GLIBC_TABLE
    if (mode() == kUndecided) {
        float d;
        draw_and_check(&d, 1);
        return d;
    }
#endif
    return dither_modalobjb(rand());
}

bool dither_is_fast(void)
{
    return mode() == kFast;
}

void dither_use_rand(bool plain)
{
    __atomic_store_n(&g_mode, plain ? kPlain : kUndecided, __ATOMIC_RELAXED);
#if DITHER_GLIBC_TABLE
    g_foretold = 0;
#endif
}
