// Prints the C library's rand() sequence from its start, condensed: the first
// draws and a digest of 2^24 of them, after srand(1) and again after
// srand(12345). Built with MinGW-w64 and run under wine it shows msvcrt's
// sequence; built natively and run with msvcrt_rand.so preloaded it must
// print the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

static void sequence(const char *what)
{
    std::printf("%s:", what);
    uint64_t digest = 1469598103934665603u; // FNV-1a over the draws
    for (int i = 0; i < (1 << 24); i++) {
        const int r = rand();
        if (i < 8)
            std::printf(" %d", r);
        digest = (digest ^ (uint64_t)(unsigned)r) * 1099511628211u;
    }
    std::printf(" digest %016llx\n", (unsigned long long)digest);
}

int main()
{
    sequence("from the start");
    srand(1);
    sequence("srand(1)");
    srand(12345);
    sequence("srand(12345)");
    return 0;
}
