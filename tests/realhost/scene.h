// A timed scene for the real Pd: objects, messages at given sample times,
// recorders, then the recordings written and Pd told to quit.
#ifndef TESTS_REALHOST_SCENE_H
#define TESTS_REALHOST_SCENE_H

#include "pd_run.h"

namespace pd_run {

class Scene {
public:
    // samples: how long every recorder records, from the first block on.
    explicit Scene(int samples);
    int add(const std::string &object_text) { return patch_.obj(object_text); }
    void connect(int from, int outlet, int to, int inlet) { patch_.connect(from, outlet, to, inlet); }
    // A message box with text, sent into inlet of target when the block at
    // sample `at` starts (0: at load time, after DSP is switched on).
    void at(int sample, const std::string &text, int target, int inlet = 0);
    // Records outlet of from into channel n of out.wav (in order of calls).
    void record(int from, int outlet);
    Result run(const std::string &name, const std::string &pd_flags = "");
    Result run(const std::string &name, const std::string &pd_flags, const Host &host);

private:
    Patch patch_;
    int samples_;
    int start_; // [t b b]: right switches DSP on, left starts everything else
    std::vector<std::string> tables_;
};

} // namespace pd_run

#endif
