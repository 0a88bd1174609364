// What the striker's upper position limit costs when it is hit in every
// sample: a constant upward acceleration keeps pushing the stopped striker
// past 100000, and each sample posts one line. Renders the same patch in
// the real Pd with and without the push, SECONDS of audio each (default
// 10), and prints the lines and bytes per second of audio and the CPU time
// of the flooded render against the quiet one and per second of audio,
// best of three, measured in this run. Pd's console is its standard error
// here, read through a pipe; the Pd window's console is not measured.
#include "scene.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double children_cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Render {
    double cpu = 0;
    size_t lines = 0, bytes = 0;
};

Render render(const char *object, float push, int samples)
{
    pd_run::Scene s(samples); // ends after its recording
    const int x = s.add(object);
    const int a = s.add("sig~ " + std::to_string(push));
    s.connect(a, 0, x, 0);
    s.record(x, 0);
    Render best;
    for (int run = 0; run < 3; run++) {
        const double before = children_cpu_seconds();
        const pd_run::Result r = s.run("console_flood");
        const double cpu = children_cpu_seconds() - before;
        Render now;
        now.cpu = cpu;
        for (const auto &l : r.console)
            if (l.find("striker stopped at STRIKE_POS_MAX!") != std::string::npos) {
                now.lines++;
                now.bytes += l.size() + 1;
            }
        if (run == 0 || now.cpu < best.cpu)
            best = now;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    const int samples = seconds * 44100;
    for (const char *object : {"springtap_res~ 300 0.2 0.05 2 1 0 1 1 1 440 660 0.5 0.3 0 1 0.8",
                               "hardtap_res~ 500 1.5 0.1 0.05 2 1 1 1 1 1 440 660 0.5 0.3 0 1 0.8"}) {
        // the limit stops the striker, the push (1e9 / (4 sr^2) = 0.13 per
        // sample, more than a float step at 100000) moves it on within the
        // same sample: past the limit again in the next one
        const Render flood = render(object, 1e9f, samples);
        const Render quiet = render(object, 0, samples);
        printf("%.14s: %d s of audio: %.0f lines/s, %.0f bytes/s of console; CPU flooded/quiet %.2f;"
               " CPU per second of audio: flooded %.3f, quiet %.3f\n",
               object, seconds, flood.lines / (double)seconds, flood.bytes / (double)seconds,
               flood.cpu / quiet.cpu, flood.cpu / seconds, quiet.cpu / seconds);
    }
    return 0;
}
