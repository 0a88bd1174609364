#include "tap_fixture.h"

#include <random>

namespace tap_test {

namespace {
void setup_once()
{
    static bool done = false;
    if (!done) {
        springtap_res_tilde_setup();
        hardtap_res_tilde_setup();
        done = true;
    }
}
} // namespace

t_class *springtap()
{
    setup_once();
    return host::find_class("springtap_res~");
}

t_class *hardtap()
{
    setup_once();
    return host::find_class("hardtap_res~");
}

Object::Object(t_class *c, const std::vector<t_atom> &args)
{
    pd = host::create(c, args);
    if (pd)
        picks = res()->n_picks;
}

Object::~Object()
{
    if (pd)
        host::destroy(pd);
}

modal_object_b *Object::res()
{
    if (*pd == springtap())
        return as<t_springtap_res_tilde>()->ctx->res;
    return as<t_hardtap_res_tilde>()->ctx->res;
}

inertial_object_b *Object::striker()
{
    if (*pd == springtap())
        return as<t_springtap_res_tilde>()->ctx->striker;
    return as<t_hardtap_res_tilde>()->ctx->striker;
}

void Object::dsp(int n, float sr)
{
    buffers.assign(3 + picks, std::vector<t_sample>(n, 0.0f));
    std::vector<t_sample *> vectors;
    for (auto &b : buffers)
        vectors.push_back(b.data());
    host::dsp(pd, chain, vectors, n, sr);
}

void Object::block()
{
    chain.perform();
}

std::vector<t_atom> random_body(bool linear, int N, int P)
{
    std::mt19937 rng(N * 31 + P);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> a = linear ? std::vector<float>{3000, 0.5f, 0.05f}
                                  : std::vector<float>{1e6f, 1.5f, 0.1f, 0.05f};
    a.insert(a.end(), {(float)N, (float)P});
    for (int p = 0; p < P; p++)
        a.push_back((float)(p % 2));
    a.insert(a.end(), {1, 1, 1});
    for (int i = 0; i < N; i++)
        a.push_back(100 + 14900 * u(rng));
    for (int i = 0; i < N; i++)
        a.push_back(0.5f + 2 * u(rng));
    for (int p = 0; p < P; p++) {
        a.push_back((float)p);
        for (int i = 0; i < N; i++)
            a.push_back(u(rng) * 2 - 1);
    }
    return host::floats(a);
}

std::vector<t_atom> springtap_example()
{
    return host::floats({300, 0.2f, 0.05f, 2, 1, 0, 1, 1, 1, 440, 660, 0.5f, 0.3f, 0, 1, 0.8f});
}

std::vector<t_atom> hardtap_example()
{
    return host::floats(
        {500, 1.5f, 0.1f, 0.05f, 2, 1, 1, 1, 1, 1, 440, 660, 0.5f, 0.3f, 0, 1, 0.8f});
}

} // namespace tap_test
