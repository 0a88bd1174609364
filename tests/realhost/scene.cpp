/*
 * Builds a Pd patch in which one trigger, start_, drives everything. A trigger fires right to
 * left, so DSP is on before the left outlet sends messages and starts delays. run() appends the
 * export and the quit to the same patch, so call it once, after everything else is added.
 */
#include "scene.h"

namespace pd_run {

Scene::Scene(int samples) : samples_(samples)
{
    const int lb = patch_.obj("loadbang");
    start_ = patch_.obj("t b b");
    patch_.connect(lb, 0, start_, 0);
    const int dsp = patch_.msg("\\; pd dsp 1");
    patch_.connect(start_, 1, dsp, 0);
}

void Scene::at(int sample, const std::string &text, int target, int inlet)
{
    const int m = patch_.msg(text);
    patch_.connect(m, 0, target, inlet);
    if (sample == 0) {
        patch_.connect(start_, 0, m, 0);
        return;
    }
    // The tempo of 1 samp makes the delay count samples.
    const int d = patch_.obj("delay " + std::to_string(sample) + " 1 samp");
    patch_.connect(start_, 0, d, 0);
    patch_.connect(d, 0, m, 0);
}

void Scene::record(int from, int outlet)
{
    // Taken before the push, the count gives rec0, rec1 and so on.
    const std::string name = "rec" + std::to_string(tables_.size());
    tables_.push_back(name);
    patch_.record(name, samples_, from, outlet, start_);
}

void Scene::record_marked(int from, int outlet)
{
    // NaN is unequal to itself and fails the first test; 0.5 passes unchanged, 2e18 becomes 1e10.
    const int mark = add("expr~ if(\\$v1 == \\$v1 && abs(\\$v1) < 1e18 \\, \\$v1 \\, 1e10)");
    connect(from, outlet, mark, 0);
    record(mark, 0);
}

void Scene::value_at(int sample, const std::string &value, int target, int inlet)
{
    if (value == "nan") {
        const int minus = add("-");
        connect(minus, 0, target, inlet);
        // The list spreads over both inlets, right one first, so one message does the subtraction.
        at(sample, "1e400 1e400", minus);
    } else {
        at(sample, value == "inf" ? "1e39" : value == "-inf" ? "-1e39" : value, target, inlet);
    }
}

void Scene::one_sample_at(int sample, const std::string &value, int target, int inlet)
{
    const std::string table = "one" + std::to_string(one_samples_++);
    add("table " + table + " 64");
    const int write = add("tabwrite " + table);
    // Gives tabwrite a list of the value and its index, 5.
    const int at5 = add("list append 5");
    connect(at5, 0, write, 0);
    value_at(0, value, at5);
    const int play = add("tabplay~ " + table);
    connect(play, 0, target, inlet);
    at(sample, "bang", play);
}

Result Scene::run(const std::string &name, const std::string &pd_flags)
{
    return run(name, pd_flags, host_under_test());
}

Result Scene::run(const std::string &name, const std::string &pd_flags, const Host &host)
{
    std::string tables;
    for (const auto &t : tables_)
        tables += " " + t;
    // One default block of 64 beyond the recording (44100 gives 44164), so the recorders have
    // finished.
    const int end = patch_.obj("delay " + std::to_string(samples_ + 64) + " 1 samp");
    patch_.connect(start_, 0, end, 0);
    const int write = patch_.msg("write -wave -bytes 4 out.wav" + tables);
    patch_.connect(end, 0, write, 0);
    const int sf = patch_.obj("soundfiler");
    patch_.connect(write, 0, sf, 0);
    const int quit = patch_.msg("\\; pd quit");
    // soundfiler outputs after writing, so the quit can't cut the file short.
    patch_.connect(sf, 0, quit, 0);
    return pd_run::run(scratch_dir(name), patch_, pd_flags, host);
}

} // namespace pd_run
