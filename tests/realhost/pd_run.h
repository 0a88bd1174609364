// Runs patches in the real Pd, headless and faster than real time, and
// reads back what they printed and recorded.
#ifndef TESTS_REALHOST_PD_RUN_H
#define TESTS_REALHOST_PD_RUN_H

#include <map>
#include <string>
#include <vector>

namespace pd_run {

// A patch put together object by object; indexes count from 0 as in Pd.
class Patch {
public:
    int obj(const std::string &text);
    int msg(const std::string &text); // write ";" as "\\;" and "," as "\\,"
    void connect(int from, int outlet, int to, int inlet);
    // [tabwrite~ name] of `samples` samples, fed by outlet of `from`, armed
    // by `trigger`; the table comes with it.
    void record(const std::string &name, int samples, int from, int outlet, int trigger);
    // A subpatch [pd name] holding inside, or an empty one for dynamic
    // patching into it.
    int subpatch(const std::string &name, const Patch &inside);
    int subpatch(const std::string &name);
    std::string text() const;

private:
    std::vector<std::string> lines_;
    int count_ = 0;
};

struct Result {
    int status = -1;
    std::vector<std::string> console;
    std::map<std::string, std::vector<float>> wav; // per file, interleaved
    std::map<std::string, int> channels;
};

// The folder a test writes its files into (made fresh for each call).
std::string scratch_dir(const std::string &name);

// A Pd to run patches in: the command that starts it (maybe several words)
// and the folder with the plug-ins built for it.
struct Host {
    std::string pd;
    std::string plugin_dir;
};
// The Pd under test: TAP_PD and TAP_PD_DIR, by default the stock pd with
// this build's plug-ins.
Host host_under_test();
// The Pd that others are compared with: TAP_REFERENCE_PD and
// TAP_REFERENCE_PD_DIR, by default the same stock pd and plug-ins.
Host reference_host();

struct RunOptions {
    std::string pd_flags;             // more command-line flags for Pd
    std::string launcher;             // a command that runs Pd under it, such as valgrind
    int timeout_s = 120;              // Pd is stopped after this long
    Host host = host_under_test();
};

// Runs patch.pd in dir with a Pd; reads every *.wav left in dir afterwards.
Result run(const std::string &dir, const Patch &patch, const RunOptions &options);
Result run(const std::string &dir, const Patch &patch, const std::string &pd_flags,
           const Host &host);
Result run(const std::string &dir, const Patch &patch, const std::string &pd_flags = "");

// Every *.wav in dir, as run() reads them (status and console stay empty).
Result read_dir(const std::string &dir);

// Lines of the console that match the predicate's prefix list.
std::vector<std::string> lines_starting_with(const std::vector<std::string> &console,
                                             const std::vector<std::string> &prefixes);

// One channel of an interleaved recording.
std::vector<float> channel(const Result &r, const std::string &file, int ch);

// Amplitude of the component at freq over [from, to), Hann-windowed.
double amplitude_at(const std::vector<float> &x, double freq, double sr, size_t from, size_t to);
double rms(const std::vector<float> &x, size_t from, size_t to);

} // namespace pd_run

#endif
