// Creation arguments of a body, for the unit tests (as numbers, made atoms
// by host::floats) and the real-host tests (as a patch's text).
#ifndef TESTS_BODY_ARGS_H
#define TESTS_BODY_ARGS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tap_test {

// A body of `modes` modes read at `picks` pick-ups. Each part is a function
// of its index, called once per value in the order the objects read them:
// every pick-up's kind, the three factors, every mode's frequency, every
// decay time, then every pick-up's weights mode by mode, so that a shape
// drawing from one random generator gives the same body every time.
struct BodyShape {
    int modes = 1, picks = 1;
    std::function<float(int p)> kind = [](int p) { return (float)(p % 2); }; // 0: displacement
    std::function<float(int k)> factor = [](int) { return 1.0f; }; // frequency, decay, gain
    std::function<float(int i)> freq, decay;
    std::function<float(int p, int i)> weight;
};

// The contact and striker properties, then N, P and the shape's parts (in
// the order of the creation arguments).
inline std::vector<float> body_args(const std::vector<float> &props, const BodyShape &b)
{
    std::vector<float> a = props;
    a.push_back((float)b.modes);
    a.push_back((float)b.picks);
    for (int p = 0; p < b.picks; p++)
        a.push_back(b.kind(p));
    for (int k = 0; k < 3; k++)
        a.push_back(b.factor(k));
    for (int i = 0; i < b.modes; i++)
        a.push_back(b.freq(i));
    for (int i = 0; i < b.modes; i++)
        a.push_back(b.decay(i));
    for (int p = 0; p < b.picks; p++) {
        a.push_back((float)p);
        for (int i = 0; i < b.modes; i++)
            a.push_back(b.weight(p, i));
    }
    return a;
}

// Numbers as a patch's text, each with the digits that give back its float.
inline std::string args_text(const std::vector<float> &a)
{
    std::string text;
    char number[32];
    for (float v : a) {
        std::snprintf(number, sizeof number, "%.9g", (double)v);
        text += (text.empty() ? "" : " ") + std::string(number);
    }
    return text;
}

} // namespace tap_test

#endif
