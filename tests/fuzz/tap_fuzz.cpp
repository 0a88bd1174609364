// Builds an object of either class from arbitrary atoms, then runs an
// arbitrary sequence of messages, "dsp" calls and audio blocks with
// arbitrary signals. Under the sanitizers any invalid access, leak or
// undefined behaviour ends the run; so does an allocation in the audio
// path or a release with the wrong size, a state that a block leaves not
// finite, or a good strike after the sequence that does not sound finite.
#include "engine/tap_engine.h"
#include "host/test_host.h"
#include "linear_contact/linear_contact.h"
#include "nonlinear_contact/nonlinear_contact.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          1e30f, -1e30f, 0.0f, -0.0f, 1e-40f, 1e-10f, 65536, 65537, 256, 257,
                          2147483648.0f, -2147483648.0f, 22050, 1e9f, -1};

float any_float(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 1:
        return (float)in.ConsumeIntegralInRange(-2, 40);
    case 2:
        return kSpecial[in.ConsumeIntegralInRange<size_t>(0, sizeof kSpecial / sizeof *kSpecial - 1)];
    default:
        return in.ConsumeFloatingPointInRange(-2000.0f, 2000.0f);
    }
}

std::vector<t_atom> any_atoms(FuzzedDataProvider &in, int most)
{
    std::vector<t_atom> atoms(in.ConsumeIntegralInRange(0, most));
    for (auto &a : atoms) {
        if (in.ConsumeIntegralInRange(0, 15) == 0)
            a = host::symbol("sym");
        else
            a = host::floats({any_float(in)})[0];
    }
    return atoms;
}

void require(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "tap_fuzz: %s\n", what);
        abort();
    }
}

modal_object_b *resonator_of(t_pd *x, bool linear)
{
    return linear ? ((t_springtap_res_tilde *)x)->ctx->res : ((t_hardtap_res_tilde *)x)->ctx->res;
}

// Every state a block hands on to the next: modes, striker, the surface
// offset and the start value of hardtap_res~'s Newton solve.
bool state_finite(t_pd *x, bool linear)
{
    // the latest block's mode states, as a handler reads them
    tap_engine_write_back(linear ? ((t_springtap_res_tilde *)x)->engine
                                 : ((t_hardtap_res_tilde *)x)->engine);
    const modal_object_b *res = resonator_of(x, linear);
    for (int i = 0; i < res->n_modes; i++) {
        const mode_state &m = res->states[i];
        if (!std::isfinite(m.x) || !std::isfinite(m.v) || !std::isfinite(m.f))
            return false;
    }
    const inertial_object_b *s = linear ? ((t_springtap_res_tilde *)x)->ctx->striker
                                        : ((t_hardtap_res_tilde *)x)->ctx->striker;
    const float offset = linear ? ((t_springtap_res_tilde *)x)->ctx->offset
                                : ((t_hardtap_res_tilde *)x)->ctx->offset;
    const float force = linear ? 0.0f : ((t_hardtap_res_tilde *)x)->ctx->impactor.force;
    return std::isfinite(s->x) && std::isfinite(s->v) && std::isfinite(s->f) &&
           std::isfinite(offset) && std::isfinite(force);
}

// After whatever came before: a good body through the messages, one block
// of silence, then a strike, which must sound, finite, in the next two
// blocks. The pair "actmodes 0", "actmodes 1" brings the modes to rest
// (finite inputs may have left them ringing enormously, which is physics,
// not poison) and keeps the run short: mode 0 is the only one with weight;
// what no message reaches (the Newton start value, whatever a reset must
// clear) is what this checks.
void strike_sounds(t_pd *x, bool linear)
{
    const modal_object_b *res = resonator_of(x, linear);
    const int N = res->n_modes, P = res->n_picks;
    host::dsp_chain chain;
    std::vector<std::vector<t_sample>> buffers(3 + P, std::vector<t_sample>(64, 0.0f));
    std::vector<t_sample *> vectors;
    for (auto &b : buffers)
        vectors.push_back(b.data());
    host::dsp(x, chain, vectors, 64, 44100);
    host::send(x, "interact_and_striker_props",
               linear ? host::floats({300, 0.2f, 0.05f}) : host::floats({1e5f, 1.5f, 0.1f, 0.05f}));
    host::send(x, "mode_freqs", host::floats(std::vector<float>(N, 440)));
    host::send(x, "mode_ts", host::floats(std::vector<float>(N, 0.5f)));
    for (int p = 0; p < P; p++) {
        std::vector<float> weights(N + 1, 0.0f);
        weights[0] = (float)p;
        weights[1] = 1;
        host::send(x, "mode_interact_contribs", host::floats(weights));
    }
    host::send(x, "base", host::floats({1, 1, 1}));
    host::send(x, "actmodes", host::floats({0}));
    host::send(x, "actmodes", host::floats({1}));
    chain.perform();
    require(state_finite(x, linear), "a block left a state that is not finite");
    host::send(x, "strike", host::floats({-1}));
    float peak = 0;
    for (int b = 0; b < 2; b++) {
        chain.perform();
        for (int p = 0; p < P; p++)
            for (float o : buffers[3 + p]) {
                require(std::isfinite(o), "a good strike sounded NaN or infinite");
                peak = std::max(peak, std::fabs(o));
            }
    }
    require(peak > 1e-9f, "a good strike was not heard");
    require(host::audio_allocations() == 0, "the audio path allocated");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static t_class *classes[2];
    if (!classes[0]) {
        host::set_pd_float_mode();
        springtap_res_tilde_setup();
        hardtap_res_tilde_setup();
        classes[0] = host::find_class("springtap_res~");
        classes[1] = host::find_class("hardtap_res~");
    }
    FuzzedDataProvider in(data, size);
    host::reset();
    const size_t live = host::live_blocks();
    srand(in.ConsumeIntegral<unsigned>());

    const bool linear = in.ConsumeBool();
    t_pd *x = host::create(classes[linear ? 0 : 1], any_atoms(in, 80));
    if (x) {
        const modal_object_b *res = resonator_of(x, linear);
        // keep a run short: audio only for bodies of modest size
        const bool audio = (double)res->n_modes * (res->n_picks + 4) < 40000;
        host::dsp_chain chain;
        std::vector<std::vector<t_sample>> buffers;
        int block = 0;
        static const char *selectors[] = {"strike", "actmodes", "base",
                                          "interact_and_striker_props", "mode_freqs",
                                          "mode_ts", "mode_interact_contribs", "dsp"};
        for (int op = 0; op < 48 && in.remaining_bytes() > 0; op++) {
            const int what = in.ConsumeIntegralInRange(0, 10);
            if (what < 8) {
                const bool refused = !host::send(x, selectors[what], any_atoms(in, 12));
                if (what == 7)
                    require(refused, "a typed dsp was taken");
            } else if (what == 8 && audio) {
                static const int lengths[] = {0, 1, 2, 7, 64, 65, 128};
                static const float rates[] = {44100, 48000, 22050, 96000, 8000, 192000, 1};
                block = lengths[in.ConsumeIntegralInRange(0, 6)];
                const float sr = rates[in.ConsumeIntegralInRange(0, 6)];
                buffers.assign(3 + res->n_picks, std::vector<t_sample>(block + 1, 0.0f));
                std::vector<t_sample *> vectors;
                for (auto &b : buffers)
                    vectors.push_back(b.data());
                host::dsp(x, chain, vectors, block, sr);
            } else if (chain.routine) {
                for (int i = 0; i < 3; i++) {
                    const int kind = in.ConsumeIntegralInRange(0, 2);
                    for (int j = 0; j < block; j++)
                        buffers[i][j] = kind == 0 ? 0.0f : kind == 1 ? any_float(in)
                                                                     : in.ConsumeFloatingPointInRange(-1.0f, 1.0f);
                }
                const int blocks = in.ConsumeIntegralInRange(1, 4);
                for (int b = 0; b < blocks; b++) {
                    require(chain.perform() == chain.args.data() + 8, "perform returned a wrong end");
                    require(state_finite(x, linear), "a block left a state that is not finite");
                }
                require(host::audio_allocations() == 0, "the audio path allocated");
            }
        }
        if (audio)
            strike_sounds(x, linear);
        host::destroy(x);
    }
    require(host::live_blocks() == live, "blocks leaked");
    require(host::release_errors().empty(), "a block was released with the wrong size");
    host::take_lines();
    return 0;
}
