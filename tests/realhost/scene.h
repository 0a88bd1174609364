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
    // The same through a marker: [tabwrite~] records NaN, inf and every
    // |x| from 2^65 up as 0, so each sample that is NaN or of magnitude
    // 1e18 or more is recorded as kMarker instead.
    static constexpr float kMarker = 1e10f;
    void record_marked(int from, int outlet);
    // A value (a number, "inf", "-inf" or "nan") sent into inlet of target
    // when the block at sample starts. NaN is made as inf - inf (1e400 is
    // inf in every Pd), since Pd reads "nan" as a symbol; inf is sent as the
    // typo 1e39, which a single-precision Pd reads as inf and pd64 keeps as
    // a finite double that becomes inf at the object's edge.
    void value_at(int sample, const std::string &value, int target, int inlet = 0);
    // One sample of value in a signal of zeros into inlet of target: sample
    // 5 of the block that starts at sample.
    void one_sample_at(int sample, const std::string &value, int target, int inlet);
    Result run(const std::string &name, const std::string &pd_flags = "");
    Result run(const std::string &name, const std::string &pd_flags, const Host &host);

private:
    Patch patch_;
    int samples_;
    int start_; // [t b b]: right switches DSP on, left starts everything else
    std::vector<std::string> tables_;
    int one_samples_ = 0; // tables of one_sample_at
};

} // namespace pd_run

#endif
