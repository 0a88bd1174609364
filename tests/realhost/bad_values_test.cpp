// Bad values in the real Pd, every way they come in: one NaN, inf or 1e24
// sample on each signal inlet, inf and NaN in every message and creation
// argument. After the bad value and a good strike the outlets are finite
// and sound within two blocks, and the console has the new lines.
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using pd_run::Scene;
using Lines = std::vector<std::string>;

// A block before the bad value, the bad value's block, the good strike's.
const int kBad = 4 * 64, kStrike = 5 * 64, kSamples = 4096;
const float kMarker = Scene::kMarker;

struct Way {
    std::string name;
    bool linear;
    enum Kind { kSignal, kMessage, kCreation } kind;
    int inlet = 0;          // kSignal
    std::string selector;   // kMessage
    std::vector<std::string> atoms; // kMessage, kCreation: the good atoms
    size_t at = 0;          // the position of the bad one in atoms
    std::string value;      // "nan", "inf" or "1e24"
    Lines lines;            // new lines, each posted once
    bool resets = false;    // the state goes non-finite and is put to rest
    bool alike = true;      // then rings as an object that never saw the value
    std::string reference_atom; // kCreation: the atom in the reference, when not the good one
};

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string> &atoms, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to && i < atoms.size(); i++)
        out += (out.empty() ? "" : " ") + atoms[i];
    return out;
}

// Two modes (440 Hz for 0.5 s, 660 Hz for 0.3 s), pick-up 0 reading
// displacement with weights 1, 0.8 and pick-up 1 velocity with 1, -0.7.
std::string body(bool linear)
{
    return std::string(linear ? "300 0.2 0.05" : "1e5 1.5 0.1 0.05") +
           " 2 2 0 1 1 1 1 440 660 0.5 0.3 0 1 0.8 1 1 -0.7";
}

const char *cls(bool linear)
{
    return linear ? "springtap_res~" : "hardtap_res~";
}

// Every message of the body, as one message box: a creation case gets
// the body back through them after its bad argument.
std::string repair(bool linear)
{
    return std::string("interact_and_striker_props ") + (linear ? "300 0.2 0.05" : "1e5 1.5 0.1 0.05") +
           " \\, mode_freqs 440 660 \\, mode_ts 0.5 0.3 \\, mode_interact_contribs 0 1 0.8"
           " \\, mode_interact_contribs 1 1 -0.7 \\, base 1 1 1";
}

// [list append after] -> [list prepend head] -> [list trim] -> target.
int list_around(Scene &s, const std::string &head, const std::string &after, int target)
{
    const int append = s.add("list append" + (after.empty() ? "" : " " + after));
    const int prepend = s.add("list prepend " + head);
    const int trim = s.add("list trim");
    s.connect(append, 0, prepend, 0);
    s.connect(prepend, 0, trim, 0);
    s.connect(trim, 0, target, 0);
    return append;
}

int count(const Lines &console, const std::string &line)
{
    return (int)std::count(console.begin(), console.end(), line);
}

class BadValue : public ::testing::TestWithParam<Way> {};

TEST_P(BadValue, StrikeSoundsAfterIt)
{
    const Way &w = GetParam();
    const std::vector<std::string> good = split(body(w.linear));
    // the reference: the same body, struck at the same time, no bad value
    std::vector<std::string> reference = good;
    if (!w.reference_atom.empty())
        reference[w.at] = w.reference_atom;
    const std::string reference_text = std::string(cls(w.linear)) + " " + join(reference, 0, reference.size());
    Scene s(kSamples);
    if (w.kind == Way::kCreation) {
        // made by dynamic patching, since an object box cannot hold a NaN;
        // the reference comes the same way, through the same throw~ and
        // catch~ (and their block of latency)
        s.add("pd sub");
        int catches[4];
        for (int i = 0; i < 4; i++)
            catches[i] = s.add("catch~ o" + std::to_string(i));
        const int messages = s.add("s c");
        const int head = list_around(s, std::string("obj 10 10 ") + cls(w.linear) + " " + join(w.atoms, 0, w.at),
                                     join(w.atoms, w.at + 1, w.atoms.size()), s.add("s pd-sub"));
        s.value_at(0, w.value, head);
        std::string wiring;
        for (int i = 0; i < 4; i++)
            wiring += " \\; pd-sub obj 10 " + std::to_string(40 + 30 * i) + " throw~ o" + std::to_string(i);
        wiring += " \\; pd-sub obj 10 160 r c \\; pd-sub obj 10 190 " + reference_text;
        // x is object 0, the throws 1 to 4, [r c] 5, the reference 6
        for (const char *c : {"0 0 1 0", "0 1 2 0", "6 0 3 0", "6 1 4 0", "5 0 0 0", "5 0 6 0"})
            wiring += std::string(" \\; pd-sub connect ") + c;
        s.at(64, wiring, messages);
        s.at(kBad, repair(w.linear), messages);
        s.at(kStrike, "strike -1", messages);
        for (int i = 0; i < 4; i++)
            s.record_marked(catches[i], 0);
    } else {
        const int x = s.add(std::string(cls(w.linear)) + " " + body(w.linear));
        if (w.kind == Way::kSignal) {
            s.one_sample_at(kBad, w.value, x, w.inlet);
        } else {
            const int head = list_around(s, w.selector + (w.at ? " " + join(w.atoms, 0, w.at) : ""),
                                         join(w.atoms, w.at + 1, w.atoms.size()), x);
            s.value_at(kBad, w.value, head);
        }
        s.at(kStrike, "strike -1", x);
        const int y = s.add(reference_text);
        s.at(kStrike, "strike -1", y);
        s.record_marked(x, 0);
        s.record_marked(x, 1);
        s.record_marked(y, 0);
        s.record_marked(y, 1);
    }

    const pd_run::Result r = s.run("bad_value_" + w.name);
    ASSERT_EQ(r.status, 0);
    for (const auto &l : r.console)
        ASSERT_EQ(l.find("couldn't create"), std::string::npos) << l;
    const std::string reset =
        std::string(cls(w.linear)) + ": state became NaN or infinite; striker and modes reset to rest.";
    EXPECT_EQ(count(r.console, reset), w.resets ? 1 : 0);
    for (const auto &l : w.lines)
        EXPECT_EQ(count(r.console, l), 1) << l;

    for (int p = 0; p < 2; p++) {
        const std::vector<float> out = pd_run::channel(r, "out.wav", p);
        const std::vector<float> ref = pd_run::channel(r, "out.wav", 2 + p);
        ASSERT_EQ(out.size(), (size_t)kSamples);
        if (w.kind == Way::kSignal && w.value == "nan") {
            // passed on from the sample it arrives in, not beyond its block
            EXPECT_TRUE(std::count(out.begin() + kBad + 6, out.begin() + kStrike, kMarker)) << p;
        }
        double peak = 0, ref_peak = 0, diff = 0;
        for (int j = kStrike; j < kSamples; j++) {
            ASSERT_NE(out[j], kMarker) << "outlet " << p << " sample " << j;
            if (j < kStrike + 128)
                peak = std::max(peak, (double)std::fabs(out[j]));
            ref_peak = std::max(ref_peak, (double)std::fabs(ref[j]));
            diff = std::max(diff, (double)std::fabs(out[j] - ref[j]));
        }
        EXPECT_GT(peak, 1e-9) << "outlet " << p << " silent within two blocks of the strike";
        if (w.alike) {
            EXPECT_LT(diff, 1e-5 * ref_peak) << "outlet " << p;
        }
    }
}

std::vector<Way> ways()
{
    std::vector<Way> out;
    for (bool linear : {true, false}) {
        const std::string c = cls(linear);
        const std::string prefix = linear ? "spring_" : "hard_";
        const std::vector<std::string> props = linear ? split("300 0.2 0.05") : split("1e5 1.5 0.1 0.05");
        const std::vector<std::string> names =
            linear ? std::vector<std::string>{"k", "r", "mass"}
                   : std::vector<std::string>{"k", "alpha", "lambda", "mass"};
        const std::vector<std::string> kept =
            linear ? std::vector<std::string>{"300", "0.2", "0.05"}
                   : std::vector<std::string>{"100000", "1.5", "0.1", "0.05"};
        auto refusal = [&](const std::string &parameter, const std::string &value, const std::string &keeps) {
            return c + ": " + parameter + " = " + value + " is not a finite number; keeps " + keeps + ".";
        };

        // one sample on each signal inlet
        struct Signal {
            int inlet;
            const char *value;
            bool resets, alike;
        };
        // a non-finite sample puts the body to rest after its block; a huge
        // push sends the striker past its upper limit, where it is stopped;
        // a 1e24 force (or, on the linear contact, surface jump) throws the
        // modes' states past 2^64, and the body is put to rest as well
        const Signal signals[] = {
            {0, "nan", true, true}, {0, "inf", true, true}, {0, "1e24", false, true},
            {1, "nan", true, true}, {1, "inf", true, true}, {1, "1e24", true, true},
            {2, "nan", true, true}, {2, "inf", true, true}, {2, "1e24", linear, true},
        };
        for (const Signal &g : signals) {
            Way w{prefix + "inlet" + std::to_string(g.inlet) + "_" + (g.value[0] == '1' ? "big" : g.value),
                  linear, Way::kSignal};
            w.inlet = g.inlet;
            w.value = g.value;
            w.resets = g.resets;
            w.alike = g.alike;
            out.push_back(w);
        }

        for (const char *value : {"nan", "inf"}) {
            const std::string v = value;
            auto message = [&](const std::string &name, const std::string &selector,
                               const std::string &atoms, size_t at, Lines lines) {
                Way w{prefix + name + "_" + v, linear, Way::kMessage};
                w.selector = selector;
                w.atoms = split(atoms);
                w.at = at;
                w.value = v;
                w.lines = lines;
                out.push_back(w);
            };
            for (size_t i = 0; i < props.size(); i++)
                message("props_" + names[i], "interact_and_striker_props", join(props, 0, props.size()), i,
                        {refusal(names[i], v, kept[i])});
            message("base_freq", "base", "1 1 1", 0, {refusal("freq_fact", v, "1")});
            message("base_decay", "base", "1 1 1", 1, {refusal("decay_fact", v, "1")});
            message("base_gain", "base", "1 1 1", 2, {refusal("gain", v, "1")});
            message("freqs", "mode_freqs", "440 660", 1, {refusal("mode no.1 frequency", v, "660")});
            message("ts", "mode_ts", "0.5 0.3", 0, {refusal("mode no.0 decay time", v, "0.5")});
            message("weight", "mode_interact_contribs", "0 1 0.8", 2,
                    {refusal("mode no.1 weight at pick no.0", v, "0.8")});
            message("pick", "mode_interact_contribs", "0 1 0.8", 0,
                    {"mode no.0 or pick no." + v + " do not exist!",
                     "mode no.1 or pick no." + v + " do not exist!"});
            message("actmodes", "actmodes", "2", 0,
                    {c + ": actmodes = " + v + " is not a count from 0 to 2.",
                     "Modal object has 2 modes. You can not activate more at runtime.",
                     "Number of active modes: 2"});
            message("strike", "strike", "-1", 0,
                    {c + ": strike velocity = " + v + " is not a finite number; not struck."});

            // creation arguments: as missing ones (0), then the body comes
            // back through the messages
            const size_t n = props.size();
            auto creation = [&](const std::string &name, size_t at, Lines lines, std::string reference = "") {
                Way w{prefix + "new_" + name + "_" + v, linear, Way::kCreation};
                w.atoms = split(body(linear));
                w.at = at;
                w.value = v;
                w.lines = lines;
                w.reference_atom = reference;
                out.push_back(w);
            };
            for (size_t i = 0; i < n; i++)
                creation(names[i], i, {refusal(names[i], v, "0")});
            // a kind that is not 0 reads velocity
            creation("kind", n + 2, {}, "1");
            creation("freq_fact", n + 4, {refusal("freq_fact", v, "0")});
            creation("decay_fact", n + 5, {refusal("decay_fact", v, "0")});
            creation("gain", n + 6, {refusal("gain", v, "0")});
            creation("freq", n + 8, {refusal("mode no.1 frequency", v, "0")});
            creation("t_e", n + 9, {refusal("mode no.0 decay time", v, "0")});
            creation("pick", n + 11,
                     {"mode no.0 or pick no." + v + " do not exist!",
                      "mode no.1 or pick no." + v + " do not exist!"});
            creation("weight", n + 13, {refusal("mode no.1 weight at pick no.0", v, "0")});
        }
    }
    return out;
}

// The striker's upper limit keeps its one line per sample in which the
// striker is past it. A strike at 5e9 puts it past 100000 in the first
// sample; a push of 1e9 (0.13 per sample, more than a float step at
// 100000) moves it on from the limit within every sample, until the push
// stops at sample 2048: the force of that last sample still carries it
// past once more, then it rests at the limit, silent.
TEST(StrikerLimit, OneLinePerSamplePastIt)
{
    for (bool linear : {true, false}) {
        Scene s(4096);
        const int x = s.add(std::string(cls(linear)) + " " + body(linear));
        const int push = s.add("sig~");
        s.connect(push, 0, x, 0);
        s.at(0, "strike 5e9", x);
        s.at(0, "1e9", push);
        s.at(2048, "0", push);
        s.record(x, 0);
        const pd_run::Result r = s.run(linear ? "limit_spring" : "limit_hard");
        ASSERT_EQ(r.status, 0);
        const std::string line = std::string(linear ? "springtap~" : "hardtap~") +
                                 ": striker stopped at STRIKE_POS_MAX!";
        EXPECT_EQ(count(r.console, line), 2048 + 1) << cls(linear);
    }
}

INSTANTIATE_TEST_SUITE_P(WaysIn, BadValue, ::testing::ValuesIn(ways()),
                         [](const ::testing::TestParamInfo<Way> &info) { return info.param.name; });

} // namespace
