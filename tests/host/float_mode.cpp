#include "float_mode.h"

#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace host {

// What Pd's start-up code (gcc's crtfastmath, linked by -ffast-math) sets on
// each architecture before any object runs; off: the C library's default.
void set_pd_float_mode(bool on)
{
#if defined(__x86_64__) || defined(__i386__)
    const unsigned bits = 0x8040; // flush-to-zero and denormals-are-zero
    _mm_setcsr(on ? _mm_getcsr() | bits : _mm_getcsr() & ~bits);
#elif defined(__aarch64__)
    const uint64_t bit = (uint64_t)1 << 24; // FZ
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = on ? fpcr | bit : fpcr & ~bit;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__)
    const uint32_t bit = (uint32_t)1 << 24; // FZ
    uint32_t fpscr;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(fpscr));
    fpscr = on ? fpscr | bit : fpscr & ~bit;
    __asm__ volatile("vmsr fpscr, %0" : : "r"(fpscr));
#else
#error "set the flush-to-zero mode Pd sets on this architecture"
#endif
}

} // namespace host
