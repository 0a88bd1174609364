/*
 * Turns a patch built in memory into text, runs it in a Pd process through the shell, and hands
 * back the exit status, the console lines and the recorded samples. The scratch folder is what
 * links the steps: run() writes patch.pd there, Pd starts with it as its working folder, and the
 * WAV files found there afterwards become the result. scratch_dir() has to come before run(),
 * which does not create the folder. The remaining functions pick lines or channels out of a result
 * and measure the samples.
 */
#include "pd_run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#ifndef TAP_PD_DIR
#error "TAP_PD_DIR names the folder with the built plug-ins"
#endif
#ifndef TAP_SCRATCH_DIR
#error "TAP_SCRATCH_DIR names the folder for test files"
#endif

namespace pd_run {

namespace {

int y_of(int index)
{
    return 10 + 30 * index;
}

uint32_t u32(const unsigned char *p)
{
    // Little-endian. The top byte is widened first because shifting a byte of 128 or more by 24
    // would overflow an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// 32-bit float WAV, as [soundfiler] writes it (WAVE_FORMAT_EXTENSIBLE):
// walk the RIFF chunks to 'fmt ' and 'data'.
bool read_wav(const std::string &path, std::vector<float> *samples, int *channels)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty buffer, which the size check below turns into false.
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4))
        return false;
    size_t at = 12;
    int bits = 0;
    *channels = 0;
    while (at + 8 <= b.size()) {
        const uint32_t size = u32(&b[at + 4]);
        const unsigned char *body = &b[at + 8];
        if (!memcmp(&b[at], "fmt ", 4)) {
            *channels = body[2] | (body[3] << 8);
            bits = body[14] | (body[15] << 8);
        } else if (!memcmp(&b[at], "data", 4)) {
            // bits stays 0 until a 'fmt ' chunk has been read, so a 'data' chunk that comes first
            // is refused as well.
            if (bits != 32 || *channels < 1)
                return false;
            // The length in the header is capped by the bytes really present, so a truncated file
            // yields the whole samples it still holds.
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 4;
            samples->resize(n);
            memcpy(samples->data(), body, n * 4);
            return true;
        }
        // RIFF pads chunks of odd length to an even one: a chunk of size 5 takes 8 + 5 + 1 = 14
        // bytes.
        at += 8 + size + (size & 1);
    }
    return false;
}

} // namespace

// Returns the index that connect() takes. Objects, messages and subpatches share one counter, in
// the order they are added; connections do not count.
int Patch::obj(const std::string &text)
{
    lines_.push_back("#X obj 10 " + std::to_string(y_of(count_)) + " " + text + ";");
    return count_++;
}

int Patch::msg(const std::string &text)
{
    lines_.push_back("#X msg 10 " + std::to_string(y_of(count_)) + " " + text + ";");
    return count_++;
}

void Patch::connect(int from, int outlet, int to, int inlet)
{
    lines_.push_back("#X connect " + std::to_string(from) + " " + std::to_string(outlet) + " " +
                     std::to_string(to) + " " + std::to_string(inlet) + ";");
}

// Adds two objects, so the next index goes up by two. The signal and the trigger's message both
// enter the left inlet of [tabwrite~].
void Patch::record(const std::string &name, int samples, int from, int outlet, int trigger)
{
    obj("table " + name + " " + std::to_string(samples));
    const int w = obj("tabwrite~ " + name);
    connect(from, outlet, w, 0);
    connect(trigger, 0, w, 0);
}

int Patch::subpatch(const std::string &name)
{
    return subpatch(name, Patch());
}

int Patch::subpatch(const std::string &name, const Patch &inside)
{
    // one entry, so that the inner connections stay inside the subpatch
    std::string body = inside.text();
    // Drops the inner patch's own canvas line, as the named one below takes its place. The entry
    // then starts with "#N canvas", so text() keeps it among the objects although it holds "#X
    // connect" lines of its own.
    body = body.substr(body.find('\n') + 1);
    lines_.push_back("#N canvas 0 0 300 200 " + name + " 0;\n" + body + "#X restore 10 " +
                     std::to_string(y_of(count_)) + " pd " + name + ";");
    return count_++;
}

std::string Patch::text() const
{
    std::string out = "#N canvas 0 0 800 600 12;\n";
    // objects first, then the connections, as Pd saves them
    for (const auto &l : lines_)
        if (l.rfind("#X connect", 0) != 0)
            out += l + "\n";
    for (const auto &l : lines_)
        if (l.rfind("#X connect", 0) == 0)
            out += l + "\n";
    return out;
}

namespace {

// The Windows Pd prints numbers through msvcrt's printf, which writes three
// exponent digits (1e-005 where glibc writes 1e-05) and spells infinity and
// NaN its own way (1.#INF00, -1.#IND00, 1.#QNAN0). Console lines are
// compared in glibc's spelling, so that one expectation serves every Pd.
std::string glibc_numbers(const std::string &line)
{
    // 1e-005 becomes 1e-05, while 1e-05 and 1e+100 stay as they are: the pattern needs a zero
    // followed by exactly two more digits.
    static const std::regex exponent("([0-9.])e([+-])0([0-9][0-9])\\b");
    static const std::regex inf("1\\.#INF0*");
    // A sign in front is not part of the match, so -1.#IND00 becomes -nan.
    static const std::regex nan("1\\.#(QNAN|IND|SNAN)0*");
    std::string out = std::regex_replace(line, exponent, "$1e$2$3");
    out = std::regex_replace(out, inf, "inf");
    return std::regex_replace(out, nan, "nan");
}

// The build's folders, or another Pd's: the platform suite runs the same
// tests in other Pds (an emulated ARM Pd, Pd 0.56, pd64, Windows Pd) by
// setting TAP_PD (the command that starts Pd, default "pd"), TAP_PD_DIR
// (the folder with the plug-ins built for it) and TAP_SCRATCH_DIR.
std::string setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

std::string scratch_dir(const std::string &name)
{
    // Tests that run at the same time need different names, since each call deletes the folder's
    // old contents. That deletion also keeps recordings of an earlier run out of the next result.
    const std::string scratch = setting("TAP_SCRATCH_DIR", TAP_SCRATCH_DIR);
    const std::string dir = scratch + "/" + name;
    mkdir(scratch.c_str(), 0755);
    std::system(("rm -rf '" + dir + "'").c_str());
    mkdir(dir.c_str(), 0755);
    return dir;
}

Host host_under_test()
{
    return {setting("TAP_PD", "pd"), setting("TAP_PD_DIR", TAP_PD_DIR)};
}

Host reference_host()
{
    return {setting("TAP_REFERENCE_PD", "pd"), setting("TAP_REFERENCE_PD_DIR", TAP_PD_DIR)};
}

Result run(const std::string &dir, const Patch &patch, const std::string &pd_flags)
{
    RunOptions options;
    options.pd_flags = pd_flags;
    return run(dir, patch, options);
}

Result run(const std::string &dir, const Patch &patch, const std::string &pd_flags,
           const Host &host)
{
    RunOptions options;
    options.pd_flags = pd_flags;
    options.host = host;
    return run(dir, patch, options);
}

Result run(const std::string &dir, const Patch &patch, const RunOptions &options)
{
    {
        std::ofstream f(dir + "/patch.pd");
        f << patch.text();
    }
    // The cd lets relative file names in the patch land in dir. The launcher runs inside timeout,
    // so its overhead counts towards the limit, and the Pd command is left unquoted because it may
    // be several words. Standard error joins the pipe, or the console lines Pd sends there would
    // be missed.
    const std::string cmd = "cd '" + dir + "' && timeout " + std::to_string(options.timeout_s) +
                            " " + options.launcher + " " + options.host.pd +
                            " -nogui -noaudio -nrt -noprefs -batch -stderr " + options.pd_flags +
                            " -path '" + options.host.plugin_dir + "' -open '" + dir +
                            "/patch.pd' 2>&1";
    Result r;
    FILE *p = popen(cmd.c_str(), "r");
    char line[8192];
    while (p && fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        r.console.push_back(glibc_numbers(s));
    }
    // pclose waits for the command to end, so the WAV files are read only after Pd has finished
    // with them. If popen failed, the -1 does not count as a normal exit and the status comes out
    // as -1 too.
    const int status = p ? pclose(p) : -1;
    Result wavs = read_dir(dir);
    r.wav = wavs.wav;
    r.channels = wavs.channels;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A folder that cannot be opened gives an empty result, and WAV files that read_wav() refuses are
// left out without a message.
Result read_dir(const std::string &dir)
{
    Result r;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") {
                int ch = 0;
                std::vector<float> samples;
                if (read_wav(dir + "/" + name, &samples, &ch)) {
                    r.wav[name] = samples;
                    r.channels[name] = ch;
                }
            }
        }
        closedir(d);
    }
    return r;
}

std::vector<std::string> lines_starting_with(const std::vector<std::string> &console,
                                             const std::vector<std::string> &prefixes)
{
    std::vector<std::string> out;
    for (const auto &l : console)
        for (const auto &p : prefixes)
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                // A line that matches several prefixes is listed once.
                break;
            }
    return out;
}

// Takes every n-th sample from ch on: channel 1 of 2 is samples 1, 3, 5 and so on. ch must be
// below the file's channel count, or samples of another channel are returned. An unknown file
// gives an empty vector.
std::vector<float> channel(const Result &r, const std::string &file, int ch)
{
    std::vector<float> out;
    auto it = r.wav.find(file);
    if (it == r.wav.end())
        return out;
    const int n = r.channels.at(file);
    for (size_t i = ch; i < it->second.size(); i += n)
        out.push_back(it->second[i]);
    return out;
}

// Correlates the windowed samples with a cosine and a sine, so the phase does not matter. A sine
// of amplitude A gives A * gain / 2, hence the factor 2 and the division by gain; at freq 0 this
// would report twice the offset. The window's main lobe reaches 2 * sr / n to each side: 4800
// samples at 48000 Hz separate modes more than 20 Hz apart. An empty range gives 0.
double amplitude_at(const std::vector<float> &x, double freq, double sr, size_t from, size_t to)
{
    to = std::min(to, x.size());
    const double w = 2 * M_PI * freq / sr;
    // Hann window: leakage from a neighbouring mode falls off fast
    const double n = (double)(to - from);
    double re = 0, im = 0, gain = 0;
    for (size_t i = from; i < to; i++) {
        const double h = 0.5 - 0.5 * std::cos(2 * M_PI * (i - from + 0.5) / n);
        re += h * x[i] * std::cos(w * (i - from));
        im -= h * x[i] * std::sin(w * (i - from));
        gain += h;
    }
    return to > from ? 2 * std::hypot(re, im) / gain : 0;
}

double rms(const std::vector<float> &x, size_t from, size_t to)
{
    // A range past the end is shortened, and the mean is taken over the samples that are left;
    // with none left the result is 0.
    to = std::min(to, x.size());
    double s = 0;
    for (size_t i = from; i < to; i++)
        s += (double)x[i] * x[i];
    return to > from ? std::sqrt(s / (double)(to - from)) : 0;
}

} // namespace pd_run
