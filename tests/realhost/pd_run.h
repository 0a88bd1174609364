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

// Runs patch.pd in dir with pd; reads every *.wav left in dir afterwards.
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
