// Two Pd instances in one process, as multi-instance hosts embed Pd (libpd
// built with PDINSTANCE and PDTHREADS): each opens struck.pd, which strikes
// both classes twice and records one outlet of each into the arrays
// "spring" and "hard".
//
//   two_instances PLUGINS PATCHES [REFERENCE]
//
// PLUGINS holds the plug-ins, or is - in a build that links them in
// (TWO_INSTANCES_LINKED), as an app compiles them in: then the program
// calls both setup functions itself. PATCHES holds struck.pd; REFERENCE,
// where given, holds spring.wav and hard.wav, the same patch recorded by a
// single Pd of the same version (render.pd).
// 1. Instance one alone, first in the process (the C library's generator at
//    its start, as in a fresh Pd): bit for bit the reference.
// 2. Both instances from rest, struck in turn, a block of one, then of the
//    other: each within the dither's reach of the first recording (the two
//    draw from one rand() sequence, so neither gets the sequence a single
//    Pd would give it), finite and sounding.
// 3. The same with each instance in a thread of its own, both at once.
// Exit status 0 when everything holds; every failure is one line.
#include <z_libpd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef TWO_INSTANCES_LINKED
extern "C" void springtap_res_tilde_setup(void);
extern "C" void hardtap_res_tilde_setup(void);
#endif

namespace {

const int kLength = 8192;             // samples each array records
const int kTicks = kLength / 64 + 2;  // blocks of 64 to fill them
const int kRate = 44100;
const char *const kArrays[] = {"spring", "hard"};

int g_failures = 0;

void fail(const std::string &what)
{
    std::fprintf(stderr, "two_instances: FAILED: %s\n", what.c_str());
    g_failures++;
}

std::mutex g_console_lock;
std::string g_console;

void print_hook(const char *s)
{
    std::lock_guard<std::mutex> hold(g_console_lock);
    g_console += s;
}

struct Instance {
    t_pdinstance *pd = nullptr;
    void *patch = nullptr;
};

typedef std::vector<float> Recording[2];

// Pd's own float WAV (soundfiler write -wave -bytes 4): the data chunk's
// floats, or nothing.
std::vector<float> read_wav(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (!std::memcmp(&bytes[at], "data", 4) && at + 8 + size <= bytes.size()) {
            samples.resize(size / 4);
            std::memcpy(samples.data(), &bytes[at + 8], samples.size() * 4);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

void open_patch(Instance &x, const char *plugins, const char *patches)
{
    libpd_set_instance(x.pd);
    if (x.patch)
        libpd_closefile(x.patch);
    else {
        libpd_set_printhook(print_hook);
        libpd_add_to_search_path(plugins);
        libpd_init_audio(0, 2, kRate);
    }
    x.patch = libpd_openfile("struck.pd", patches);
    if (!x.patch)
        fail(std::string("could not open ") + patches + "/struck.pd");
}

void run_ticks(Instance &x, int ticks)
{
    libpd_set_instance(x.pd);
    float in[64] = {0}, out[128];
    for (int t = 0; t < ticks; t++)
        libpd_process_float(1, in, out);
}

void read_arrays(Instance &x, Recording &r)
{
    libpd_set_instance(x.pd);
    for (int a = 0; a < 2; a++) {
        r[a].assign(kLength, 0.0f);
        if (libpd_arraysize(kArrays[a]) != kLength ||
            libpd_read_array(r[a].data(), kArrays[a], 0, kLength))
            fail(std::string("no array ") + kArrays[a] + " of " + std::to_string(kLength));
    }
}

double peak(const std::vector<float> &s)
{
    double p = 0;
    for (float v : s)
        p = std::fmax(p, std::fabs((double)v));
    return p;
}

// Finite, sounding, and within the dither's reach of the recording alone:
// the dither is a force of 1e-10 per mode and sample, whose effect on these
// bodies stays many orders below their strike.
void check_near(const Recording &got, const Recording &alone, const std::string &what)
{
    for (int a = 0; a < 2; a++) {
        const std::string name = what + ", " + kArrays[a];
        const double top = peak(alone[a]);
        double worst = 0;
        for (int j = 0; j < kLength; j++) {
            if (!std::isfinite(got[a][j])) {
                fail(name + ": sample " + std::to_string(j) + " not finite");
                return;
            }
            worst = std::fmax(worst, std::fabs((double)got[a][j] - alone[a][j]));
        }
        if (top < 1e-3)
            fail(name + ": silent (peak " + std::to_string(top) + ")");
        if (worst > 1e-5 * top)
            fail(name + ": differs from the instance alone by " + std::to_string(worst / top) +
                 " of the peak");
        std::printf("%s: peak %g, off the instance alone by %g of it\n", name.c_str(), top,
                    worst / top);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: two_instances PLUGINS PATCHES [REFERENCE]\n");
        return 2;
    }
    const char *plugins = argv[1], *patches = argv[2];
    libpd_init();
#ifdef TWO_INSTANCES_LINKED
    springtap_res_tilde_setup();
    hardtap_res_tilde_setup();
#endif
    Instance one, two;
    one.pd = libpd_new_instance();
    two.pd = libpd_new_instance();
    if (!one.pd || !two.pd || libpd_num_instances() < 3) {
        fail("libpd made no second instance: not built with PDINSTANCE");
        return 1;
    }

    // 1. one alone
    open_patch(one, plugins, patches);
    open_patch(two, plugins, patches);
    Recording alone;
    run_ticks(one, kTicks);
    read_arrays(one, alone);
    if (argc > 3) {
        for (int a = 0; a < 2; a++) {
            const std::vector<float> want = read_wav(std::string(argv[3]) + "/" + kArrays[a] + ".wav");
            if (want.size() != (size_t)kLength)
                fail(std::string("reference ") + kArrays[a] + ".wav: " + std::to_string(want.size()) +
                     " samples");
            else if (std::memcmp(want.data(), alone[a].data(), sizeof(float) * kLength))
                fail(std::string("instance alone, ") + kArrays[a] + ": not the single Pd's bits");
            else
                std::printf("instance alone, %s: the single Pd's bits\n", kArrays[a]);
        }
    }

    // 2. in turn
    open_patch(one, plugins, patches);
    open_patch(two, plugins, patches);
    for (int t = 0; t < kTicks; t++) {
        run_ticks(one, 1);
        run_ticks(two, 1);
    }
    Recording turn_one, turn_two;
    read_arrays(one, turn_one);
    read_arrays(two, turn_two);
    check_near(turn_one, alone, "in turn, instance one");
    check_near(turn_two, alone, "in turn, instance two");

    // 3. at once
    open_patch(one, plugins, patches);
    open_patch(two, plugins, patches);
    std::thread first([&] { run_ticks(one, kTicks); });
    std::thread second([&] { run_ticks(two, kTicks); });
    first.join();
    second.join();
    Recording both_one, both_two;
    read_arrays(one, both_one);
    read_arrays(two, both_two);
    check_near(both_one, alone, "in threads, instance one");
    check_near(both_two, alone, "in threads, instance two");

    libpd_set_instance(one.pd);
    libpd_closefile(one.patch);
    libpd_set_instance(two.pd);
    libpd_closefile(two.patch);
    libpd_free_instance(one.pd);
    libpd_free_instance(two.pd);

    if (g_console.find("couldn't create") != std::string::npos ||
        g_console.find("error") != std::string::npos)
        fail("console:\n" + g_console);
    if (g_failures)
        return 1;
    std::printf("two_instances: both classes in two instances, in turn and at once\n");
    return 0;
}
