// The exhaustive Hertz-contact check (tests/hertz_power_check.h) with
// MinGW-w64's sqrtf and pow, for the Windows plug-ins, run under wine by the
// platform suite: every float, in the C library's default mode and Pd's
// flush-to-zero mode, and with the x87 unit (which MinGW's pow may use)
// rounding to 24, 53 and 64 bits. Prints one line per mode; exits 1 on any
// mismatch.
#include "hertz_power_check.h"

#include <cstdio>
#include <windows.h>

namespace {

const unsigned kThreads = 4;

struct Mode {
    const char *name;
    bool pd_mode;
    unsigned x87_precision; // control-word bits 8-9: 0 24 bits, 2 53 bits, 3 64 bits
};
const Mode kModes[] = {
    {"ieee, x87 64 bits", false, 3}, {"flush-to-zero, x87 64 bits", true, 3},
    {"flush-to-zero, x87 53 bits", true, 2}, {"flush-to-zero, x87 24 bits", true, 0},
    {"ieee, x87 24 bits", false, 0},
};

struct Job {
    const Mode *mode;
    uint32_t first;
    HertzMismatch found;
};

void set_x87_precision(unsigned pc)
{
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = (unsigned short)((cw & ~0x300u) | (pc << 8));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

DWORD WINAPI run(LPVOID arg)
{
    Job *job = (Job *)arg;
    set_x87_precision(job->mode->x87_precision);
    job->found = check_hertz_patterns(job->first, kThreads, job->mode->pd_mode);
    return 0;
}

} // namespace

int main()
{
    int status = 0;
    for (const Mode &mode : kModes) {
        Job jobs[kThreads];
        HANDLE threads[kThreads];
        for (unsigned t = 0; t < kThreads; t++) {
            jobs[t] = {&mode, t, {}};
            threads[t] = CreateThread(nullptr, 0, run, &jobs[t], 0, nullptr);
            if (!threads[t]) {
                std::printf("no thread\n");
                return 2;
            }
        }
        WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
        uint64_t total = 0;
        uint32_t first = 0;
        for (unsigned t = 0; t < kThreads; t++) {
            CloseHandle(threads[t]);
            if (jobs[t].found.count && !total)
                first = jobs[t].found.first;
            total += jobs[t].found.count;
        }
        if (total) {
            std::printf("%s: %llu floats differ, one is the bit pattern 0x%08x\n", mode.name,
                        (unsigned long long)total, (unsigned)first);
            status = 1;
        } else {
            std::printf("%s: sqrtf equals pow(x, 0.5) for every float\n", mode.name);
        }
        std::fflush(stdout);
    }
    return status;
}
