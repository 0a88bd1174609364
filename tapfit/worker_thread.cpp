#include "tapfit/worker_thread.h"


#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <cstdlib>
#endif

namespace tapfit {

namespace {

// The analysis keeps its matrices on the heap, but its recursions and
// Eigen's blocked kernels want more stack than a secondary thread gets on
// some systems (512 KiB on macOS, 1 MiB by default on Windows).
constexpr unsigned long kStackBytes = 8ul << 20;

struct start_record {
    void (*fn)(void *);
    void *arg;
};

}  // namespace

#ifdef _WIN32

static DWORD WINAPI worker_main(LPVOID p)
{
    start_record r = *static_cast<start_record *>(p);
    HeapFree(GetProcessHeap(), 0, p);
    r.fn(r.arg);
    return 0;
}

bool start_worker(void (*fn)(void *), void *arg)
{
    auto *r = static_cast<start_record *>(HeapAlloc(GetProcessHeap(), 0, sizeof(start_record)));
    if (!r)
        return false;
    r->fn = fn;
    r->arg = arg;
    HANDLE h = CreateThread(nullptr, kStackBytes, worker_main, r, STACK_SIZE_PARAM_IS_A_RESERVATION,
                            nullptr);
    if (!h) {
        HeapFree(GetProcessHeap(), 0, r);
        return false;
    }
    CloseHandle(h);  // detached: the thread runs on and ends by itself
    return true;
}

#else

#if defined(__GLIBC__)
// glibc 2.34 moved the thread functions into libc under a new version; the
// versions they had before keep the plug-in loading in older glibcs (the
// Linux builds go back to 2.29), and newer ones still carry them.
#if defined(__x86_64__)
#define TAPFIT_OLD_GLIBC "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define TAPFIT_OLD_GLIBC "GLIBC_2.17"
#elif defined(__arm__)
#define TAPFIT_OLD_GLIBC "GLIBC_2.4"
#endif
#ifdef TAPFIT_OLD_GLIBC
__asm__(".symver pthread_create, pthread_create@" TAPFIT_OLD_GLIBC);
__asm__(".symver pthread_attr_setstacksize, pthread_attr_setstacksize@" TAPFIT_OLD_GLIBC);
#endif
#endif

static void *worker_main(void *p)
{
    start_record r = *static_cast<start_record *>(p);
    std::free(p);
    r.fn(r.arg);
    return nullptr;
}

bool start_worker(void (*fn)(void *), void *arg)
{
    auto *r = static_cast<start_record *>(std::malloc(sizeof(start_record)));
    if (!r)
        return false;
    r->fn = fn;
    r->arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        std::free(r);
        return false;
    }
    pthread_attr_setstacksize(&attr, kStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    const int failed = pthread_create(&t, &attr, worker_main, r);
    pthread_attr_destroy(&attr);
    if (failed) {
        std::free(r);
        return false;
    }
    return true;
}

#endif

}  // namespace tapfit
