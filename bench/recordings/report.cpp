// Bodies from recordings, checked against the recordings: one note of each
// struck instrument of a General MIDI SoundFont rendered by fluidsynth,
// the part before its sample loops fitted with 64 modes, the body built
// from them struck by hardtap_res~ in the real Pd, and the recording's ten
// strongest partials measured in both by long-window spectra and
// short-time envelopes. Prints one markdown table per instrument.
//
//   recordings_report SF2 [instrument ...]
//
// Writes each body's creation arguments and the analysed part of its
// recording to <scratch>/bodies_<name>/<name>.txt and <name>.wav.
#include "measure.h"
#include "sf2_notes.h"

#include "analysis/modal_fit.h"
#include "scene.h"
#include "tapfit/fitted_body.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const double kSr = 44100;
const double kHoldS = 4;       // the note is held this long; the render ends with it
const double kLongestS = 3;    // analysed at most
const int kModes = 64;
const int kPartials = 10;
const double kMergeHz = 15;    // peaks closer than this are one partial

struct Instrument {
    const char *name;
    int program; // General MIDI, counting from 1
    int key;
    int velocity;
};

// Notes whose samples ring before they loop (or end) for long enough to
// measure: the vibraphone's loop earliest, 0.56 s after the note-on at C3.
const Instrument kInstruments[] = {
    {"marimba", 13, 60, 100},     {"xylophone", 14, 72, 100},  {"tubular_bells", 15, 60, 100},
    {"glockenspiel", 10, 84, 100}, {"vibraphone", 12, 48, 100}, {"steel_drums", 115, 60, 100},
    {"woodblock", 116, 60, 100},
};

// A format-0 MIDI file with one note on channel 1: program change, note on
// at 0, note off after kHoldS at the default 120 beats per minute.
std::vector<unsigned char> one_note(int program, int key, int velocity)
{
    const unsigned division = 480; // ticks per beat, 0.5 s
    const unsigned held = (unsigned)(kHoldS * 2 * division);
    std::vector<unsigned char> track = {0x00, 0xc0, (unsigned char)(program - 1),
                                        0x00, 0x90, (unsigned char)key, (unsigned char)velocity};
    std::vector<unsigned char> delta; // variable-length quantity, most significant first
    for (unsigned v = held; ; v >>= 7) {
        delta.insert(delta.begin(), (unsigned char)((v & 0x7f) | (delta.empty() ? 0 : 0x80)));
        if (v < 0x80)
            break;
    }
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), {0x80, (unsigned char)key, 0x00, 0x00, 0xff, 0x2f, 0x00});
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                       (unsigned char)(division >> 8), (unsigned char)division,
                                       'M', 'T', 'r', 'k'};
    const size_t n = track.size();
    file.insert(file.end(), {(unsigned char)(n >> 24), (unsigned char)(n >> 16),
                             (unsigned char)(n >> 8), (unsigned char)n});
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::string quoted(const std::string &s)
{
    return "'" + s + "'";
}

// The note rendered offline, reverb and chorus off, mixed to mono.
bool render_note(const std::string &sf2, const Instrument &ins, std::vector<float> *mono)
{
    const std::string dir = pd_run::scratch_dir(std::string("recording_") + ins.name);
    const std::vector<unsigned char> midi = one_note(ins.program, ins.key, ins.velocity);
    std::ofstream(dir + "/note.mid", std::ios::binary).write((const char *)midi.data(), midi.size());
    const std::string cmd = "fluidsynth -ni -F " + quoted(dir + "/note.wav") +
                            " -O float -T wav -r 44100 -R 0 -C 0 " + quoted(sf2) + " " +
                            quoted(dir + "/note.mid") + " > " + quoted(dir + "/fluidsynth.log") +
                            " 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        fprintf(stderr, "%s: fluidsynth failed, see %s/fluidsynth.log\n", ins.name, dir.c_str());
        return false;
    }
    const pd_run::Result r = pd_run::read_dir(dir);
    auto it = r.wav.find("note.wav");
    if (it == r.wav.end() || r.channels.at("note.wav") != 2) {
        fprintf(stderr, "%s: no stereo render in %s\n", ins.name, dir.c_str());
        return false;
    }
    mono->resize(it->second.size() / 2);
    for (size_t i = 0; i < mono->size(); i++)
        (*mono)[i] = 0.5f * (it->second[2 * i] + it->second[2 * i + 1]);
    return true;
}

// Mono 32-bit float WAV, for wav2body and for listening.
void write_wav(const std::string &path, const std::vector<float> &x)
{
    auto u32 = [](std::ofstream &o, uint32_t v) {
        const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8),
                                    (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
        o.write((const char *)b, 4);
    };
    auto u16 = [](std::ofstream &o, unsigned v) {
        const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        o.write((const char *)b, 2);
    };
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = (uint32_t)(x.size() * 4);
    o.write("RIFF", 4), u32(o, 36 + bytes), o.write("WAVEfmt ", 8), u32(o, 16);
    u16(o, 3), u16(o, 1), u32(o, (uint32_t)kSr), u32(o, (uint32_t)kSr * 4), u16(o, 4), u16(o, 32);
    o.write("data", 4), u32(o, bytes);
    o.write((const char *)x.data(), bytes);
}

// The driving-point body [tapfit] and wav2body make, its arguments as text.
std::string body_arguments(const std::vector<modal_fit::mode> &modes)
{
    const int n = (int)modes.size();
    std::vector<double> weights(n), args(tapfit::body_argument_count(tapfit::body_hardtap, n));
    const tapfit::fold_report fold =
        tapfit::body_weights(tapfit::body_hardtap, modes.data(), n, kSr, weights.data());
    tapfit::body_arguments(tapfit::body_hardtap, modes.data(), weights.data(), n, fold.stiffness,
                           args.data());
    std::string text;
    char num[32];
    for (double a : args) {
        snprintf(num, sizeof num, "%s%.9g", text.empty() ? "" : " ", a);
        text += num;
    }
    return text;
}

// The body struck once at sample 64 as hard as its patch strikes it (the
// strike its weights are folded for), its outlet recorded.
bool render_body(const Instrument &ins, const std::string &arguments, size_t samples,
                 std::vector<float> *out)
{
    pd_run::Scene s((int)samples);
    const int body = s.add("hardtap_res~ " + arguments);
    char strike[32];
    snprintf(strike, sizeof strike, "strike %g", -tapfit::kFullStrikeVelocity);
    s.at(64, strike, body);
    s.record(body, 0);
    const pd_run::Result r = s.run(std::string("body_") + ins.name, "-r 44100");
    for (const std::string &l : r.console)
        if (l.find("couldn't create") != std::string::npos || l.find("error") != std::string::npos) {
            fprintf(stderr, "%s: %s\n", ins.name, l.c_str());
            return false;
        }
    *out = pd_run::channel(r, "out.wav", 0);
    return r.status == 0 && out->size() == samples;
}

// The fitted modes as the recording phases them: each mode's pole as the
// objects ring it at kSr, with the complex amplitude that fits the
// recording best (least squares over the analysed part from the decay's
// start), rendered from the onset on. A body rings its modes in phase at
// the strike; where this rendering meets a target and the body does not,
// the poles are right and the phases the body gives a close pair or cluster
// are what differs from the recording.
std::vector<float> fitted_as_recorded(const std::vector<float> &recording,
                                      const std::vector<modal_fit::mode> &modes,
                                      const modal_fit::report &info)
{
    using cd = std::complex<double>;
    const int k = (int)modes.size();
    std::vector<cd> z(k);
    for (int i = 0; i < k; i++) {
        const double w = 2 * M_PI * modes[i].freq, a = 1 / modes[i].decay;
        const cd s(-a, std::sqrt(std::max(0.0, w * w - a * a)));
        z[i] = (2 * kSr + s) / (2 * kSr - s);
    }
    const size_t start = (size_t)std::lround(info.decay_start * kSr);
    const size_t onset = (size_t)std::lround(info.onset * kSr);
    std::vector<float> out(recording.size(), 0.0f);
    if (start >= recording.size() || k == 0)
        return out;
    // normal equations in the basis Re z^n, Im z^n, summed block by block
    Eigen::MatrixXd g = Eigen::MatrixXd::Zero(2 * k, 2 * k);
    Eigen::VectorXd r = Eigen::VectorXd::Zero(2 * k);
    std::vector<cd> p(k, 1.0);
    const size_t block = 2048;
    Eigen::MatrixXd b(block, 2 * k);
    Eigen::VectorXd y(block);
    for (size_t at = start; at < recording.size(); at += block) {
        const size_t rows = std::min(block, recording.size() - at);
        for (size_t n = 0; n < rows; n++) {
            for (int i = 0; i < k; i++) {
                b(n, 2 * i) = p[i].real(), b(n, 2 * i + 1) = p[i].imag();
                p[i] *= z[i];
            }
            y(n) = recording[at + n];
        }
        g += b.topRows(rows).transpose() * b.topRows(rows);
        r += b.topRows(rows).transpose() * y.head(rows);
    }
    g.diagonal().array() += g.diagonal().maxCoeff() * 1e-13;
    const Eigen::VectorXd c = g.ldlt().solve(r);
    for (int i = 0; i < k; i++) {
        // x = Re(a z^(n - start)) from the onset on
        cd q = cd(c(2 * i), -c(2 * i + 1)) * std::pow(z[i], -(double)(start - onset));
        for (size_t n = onset; n < out.size(); n++) {
            out[n] += (float)q.real();
            q *= z[i];
        }
    }
    return out;
}

// The fitted modes as a body rings them without its contact: every mode
// from the onset on at its weight, all in phase (cos, as a velocity
// pick-up after an impulse). Where this rendering meets a target and the
// body does not, the contact and the fold are what differs.
std::vector<float> fitted_in_phase(size_t samples, const std::vector<modal_fit::mode> &modes,
                                   const modal_fit::report &info)
{
    using cd = std::complex<double>;
    std::vector<double> sum(samples, 0.0);
    const size_t onset = (size_t)std::lround(info.onset * kSr);
    for (const modal_fit::mode &m : modes) {
        const double w = 2 * M_PI * m.freq, a = 1 / m.decay;
        const cd s(-a, std::sqrt(std::max(0.0, w * w - a * a)));
        const cd z = (2 * kSr + s) / (2 * kSr - s);
        cd q = m.weight;
        for (size_t n = onset; n < samples; n++) {
            sum[n] += q.real();
            q *= z;
        }
    }
    return std::vector<float>(sum.begin(), sum.end());
}

// What the measure reads on the recording's partials alone: one exponential
// each, at the frequency, decay and amplitude the measure gave, in phases
// drawn once, under noise 80 dB below the peak, measured the same way (the
// same segment and windows). The difference from what went in is the
// measure's own error on partials this close and this short: where it
// exceeds a target, the recording cannot show that target.
std::vector<std::pair<double, double>> measure_error(const std::vector<double> &freqs,
                                                     const std::vector<measure::Envelope> &envs,
                                                     const std::vector<size_t> &windows,
                                                     size_t from, size_t to)
{
    std::vector<float> x(to, 0.0f);
    uint32_t seed = 12345;
    auto next = [&seed]() { // uniform in [0, 1)
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    for (size_t i = 0; i < freqs.size(); i++) {
        if (!envs[i].ok)
            continue;
        const std::complex<double> z = std::polar(std::exp(-1 / (envs[i].decay_s * kSr)),
                                                  2 * M_PI * freqs[i] / kSr);
        std::complex<double> p = std::polar(envs[i].amplitude, 2 * M_PI * next());
        for (size_t n = from; n < to; n++) {
            x[n] += (float)p.real();
            p *= z;
        }
    }
    double peak = 0;
    for (size_t n = from; n < to; n++)
        peak = std::max(peak, (double)std::fabs(x[n]));
    for (size_t n = from; n < to; n++) // uniform, of standard deviation 1e-4 peak
        x[n] += (float)(1e-4 * peak * std::sqrt(12.0) * (next() - 0.5));
    const measure::Spectrum spectrum(x, kSr, from, to);
    std::vector<std::pair<double, double>> error(freqs.size(), {NAN, NAN});
    for (size_t i = 0; i < freqs.size(); i++) {
        if (!envs[i].ok)
            continue;
        const double f = spectrum.peak_near(freqs[i], kMergeHz / 2);
        if (f < 0)
            continue;
        const measure::Envelope e = measure::envelope(x, kSr, from, to, f, windows[i], 40, 1e-4 * peak);
        error[i] = {1200 * std::log2(f / freqs[i]), e.ok ? 100 * (e.decay_s / envs[i].decay_s - 1) : NAN};
    }
    return error;
}

struct Measured {
    double freq = -1; // negative: no peak there
    measure::Envelope env;
    bool neighbour = false;
};

double cents(double f, double ref)
{
    return 1200 * std::log2(f / ref);
}

bool report(const std::string &sf2, const Instrument &ins)
{
    std::string error;
    const std::vector<sf2::Played> zones = sf2::zones_for(sf2, 0, ins.program - 1, ins.key,
                                                          ins.velocity, &error);
    if (zones.empty()) {
        fprintf(stderr, "%s: %s\n", ins.name, error.c_str());
        return false;
    }
    const double repeat_s = sf2::first_repeat_s(zones);
    std::vector<float> recording;
    if (!render_note(sf2, ins, &recording))
        return false;
    const size_t used =
        std::min(recording.size(), (size_t)(std::min({repeat_s, kHoldS, kLongestS}) * kSr));
    recording.resize(used);

    std::vector<modal_fit::mode> modes(kModes);
    modal_fit::settings settings;
    settings.sample_rate = kSr;
    settings.modes = kModes;
    modal_fit::report info;
    const modal_fit::status st = modal_fit::fit(recording.data(), used, settings, modes.data(), &info);
    if (st != modal_fit::fit_ok) {
        fprintf(stderr, "%s: %s\n", ins.name, modal_fit::describe(st));
        return false;
    }
    modes.resize(info.found);
    const std::string arguments = body_arguments(modes);
    const std::string bodies = pd_run::scratch_dir("bodies_" + std::string(ins.name));
    std::ofstream(bodies + "/" + ins.name + ".txt") << "hardtap_res~ " << arguments << "\n";
    write_wav(bodies + "/" + ins.name + ".wav", recording);

    // Both measured from the recording's free decay on, the body from the
    // same time after its strike: before it the recording holds the
    // mallet, and the body the fit's extrapolation of the decay to the onset.
    const size_t onset_r = measure::onset(recording);
    const size_t from_r = measure::decay_start(recording, kSr), to_r = used;
    const size_t after_onset = from_r - onset_r, length = to_r - from_r;
    std::vector<float> body;
    if (!render_body(ins, arguments, 64 + after_onset + length + 64, &body))
        return false;
    const size_t from_b = measure::onset(body) + after_onset, to_b = from_b + length;
    const size_t window = measure::window_for(length);

    const measure::Spectrum spec_r(recording, kSr, from_r, to_r), spec_b(body, kSr, from_b, to_b);
    auto peak_amplitude = [](const std::vector<float> &x, size_t from, size_t to) {
        double p = 0;
        for (size_t i = from; i < to && i < x.size(); i++)
            p = std::max(p, (double)std::fabs(x[i]));
        return p;
    };
    // 80 dB below the segment's peak: below the soundfont's 16-bit samples' noise
    const double floor_r = 1e-4 * peak_amplitude(recording, from_r, to_r);
    const double floor_b = 1e-4 * peak_amplitude(body, from_b, to_b);
    // A partial rings: a spectral peak whose envelope cannot be followed for
    // three frames (a low rumble, the mallet's noise) is none.
    // Each partial's envelope is measured again in a window fitted to its
    // decay and its nearest neighbour, in the recording and the body alike.
    std::vector<double> partials;
    std::vector<measure::Envelope> envelopes;
    std::vector<size_t> windows;
    for (double f : spec_r.strongest(4 * kPartials, kMergeHz, 20, 0.5 * kSr)) {
        measure::Envelope e = measure::envelope(recording, kSr, from_r, to_r, f, window, 40, floor_r);
        if (!e.ok || (int)partials.size() == kPartials)
            continue;
        size_t w = window;
        const measure::Envelope own = measure::partial_envelope(
            recording, kSr, from_r, to_r, f, spec_r.nearest_peak_hz(f, 20, 200), 40, floor_r, &w);
        if (own.ok)
            e = own;
        else
            w = window;
        partials.push_back(f), envelopes.push_back(e), windows.push_back(w);
    }
    const std::vector<float> as_recorded = fitted_as_recorded(recording, modes, info);
    const measure::Spectrum spec_a(as_recorded, kSr, from_r, to_r);
    const double floor_a = 1e-4 * peak_amplitude(as_recorded, from_r, to_r);
    const std::vector<float> in_phase = fitted_in_phase(recording.size(), modes, info);
    const measure::Spectrum spec_p(in_phase, kSr, from_r, to_r);
    const double floor_p = 1e-4 * peak_amplitude(in_phase, from_r, to_r);
    std::vector<Measured> rec(partials.size()), bod(partials.size()), fit(partials.size()),
        phased(partials.size());
    size_t strongest = 0;
    for (size_t i = 0; i < partials.size(); i++) {
        rec[i].freq = partials[i];
        rec[i].env = envelopes[i];
        rec[i].neighbour = spec_r.has_neighbour(partials[i], kMergeHz, 15);
        bod[i].freq = spec_b.peak_near(partials[i], kMergeHz / 2);
        if (bod[i].freq > 0)
            bod[i].env = measure::envelope(body, kSr, from_b, to_b, bod[i].freq, windows[i], 40, floor_b);
        fit[i].freq = spec_a.peak_near(partials[i], kMergeHz / 2);
        if (fit[i].freq > 0)
            fit[i].env = measure::envelope(as_recorded, kSr, from_r, to_r, fit[i].freq, windows[i], 40, floor_a);
        phased[i].freq = spec_p.peak_near(partials[i], kMergeHz / 2);
        if (phased[i].freq > 0)
            phased[i].env = measure::envelope(in_phase, kSr, from_r, to_r, phased[i].freq, windows[i], 40, floor_p);
        if (rec[i].env.amplitude > rec[strongest].env.amplitude)
            strongest = i;
    }

    printf("\n### %s (General MIDI %d, key %d, velocity %d)\n\n", ins.name, ins.program, ins.key,
           ins.velocity);
    printf("Sample %s repeats from %.3f s; analysed %.3f s from the note-on, onset at %.1f ms, "
           "fitted from %.1f ms: %d modes (%d resolvable). Measured from %.1f ms after each "
           "onset, %.3f s, envelope windows of up to %zu samples (column w).\n\n",
           zones.front().sample.c_str(), repeat_s, used / kSr, 1e3 * info.onset,
           1e3 * info.decay_start, info.found, info.resolvable, 1e3 * after_onset / kSr, length / kSr,
           window);
    printf("| partial | f rec (Hz) | t rec (s) | level rec (dB) | f body (Hz) | t body (s) | "
           "level body (dB) | error f (cents) | error t (%%) | error level (dB) | targets | w | "
           "fit as recorded: error f, t | fit in phase: error f, t, level |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    int held = 0, within = 0, poles_right = 0, phased_right = 0;
    for (size_t i = 0; i < partials.size(); i++) {
        const Measured &r = rec[i], &b = bod[i], &a = fit[i];
        const double cents_max = r.env.decay_s < 0.1 ? 2 : 1;
        const double decay_max = (r.env.decay_s >= 0.15 && !r.neighbour) ? 15 : 25;
        // the same partial in the fitted modes phased as recorded
        std::string as_rec = "missing";
        if (a.freq > 0 && a.env.ok && r.env.ok) {
            const double fc = cents(a.freq, r.freq), ft = 100 * (a.env.decay_s / r.env.decay_s - 1);
            const bool right = std::fabs(fc) <= cents_max && std::fabs(ft) <= decay_max;
            poles_right += right;
            char text[64];
            snprintf(text, sizeof text, "%+.2f, %+.1f%s", fc, ft, right ? "" : " (no)");
            as_rec = text;
        }
        // the same partial in the fitted modes rung in phase, without the contact
        std::string in_ph = "missing";
        const Measured &p = phased[i];
        if (p.freq > 0 && p.env.ok && r.env.ok && phased[strongest].env.ok) {
            const double fc = cents(p.freq, r.freq), ft = 100 * (p.env.decay_s / r.env.decay_s - 1);
            const double fl = 20 * std::log10(p.env.amplitude / phased[strongest].env.amplitude) -
                              20 * std::log10(r.env.amplitude / rec[strongest].env.amplitude);
            const bool right = std::fabs(fc) <= cents_max && std::fabs(ft) <= decay_max && std::fabs(fl) <= 3;
            phased_right += right;
            char text[64];
            snprintf(text, sizeof text, "%+.2f, %+.1f, %+.1f%s", fc, ft, fl, right ? "" : " (no)");
            in_ph = text;
        }
        as_rec += " | " + in_ph;
        const double lr = 20 * std::log10(r.env.amplitude / rec[strongest].env.amplitude);
        printf("| %zu%s | %.3f | ", i + 1, r.neighbour ? " (pair)" : "", r.freq);
        if (r.env.ok)
            printf("%.3f | %.1f | ", r.env.decay_s, lr);
        else
            printf("- | - | ");
        if (b.freq < 0) {
            printf("missing | | | | | | no | %zu | %s |\n", windows[i], as_rec.c_str());
            continue;
        }
        held++;
        const double ec = cents(b.freq, r.freq);
        printf("%.3f | ", b.freq);
        if (!r.env.ok || !b.env.ok || !bod[strongest].env.ok) {
            printf("%s | | %+.2f | | | %s | %zu | %s |\n", b.env.ok ? "" : "-", ec,
                   "f only (envelope below the floor)", windows[i], as_rec.c_str());
            continue;
        }
        const double lb = 20 * std::log10(b.env.amplitude / bod[strongest].env.amplitude);
        const double et = 100 * (b.env.decay_s / r.env.decay_s - 1);
        const double el = lb - lr;
        std::string miss;
        if (std::fabs(ec) > cents_max)
            miss += " f";
        if (std::fabs(et) > decay_max)
            miss += " t";
        if (std::fabs(el) > 3)
            miss += " level";
        within += miss.empty();
        printf("%.3f | %.1f | %+.2f | %+.1f | %+.1f | %s | %zu | %s |\n", b.env.decay_s, lb, ec, et,
               el, miss.empty() ? "yes" : ("no:" + miss).c_str(), windows[i], as_rec.c_str());
    }
    printf("\n%d of %zu partials held by the body, %d within every target "
           "(f 1 cent, 2 where t < 0.1 s; t 15 %%, 25 %% where t < 0.15 s or a pair; level 3 dB).\n",
           held, partials.size(), within);
    printf("The fitted modes phased as the recording has them meet the f and t targets for %d of "
           "%zu.\n", poles_right, partials.size());
    printf("The fitted modes rung in phase at their weights, without the contact, meet every "
           "target for %d of %zu.\n", phased_right, partials.size());
    // the measure on the recording's partials as it measured them
    const std::vector<std::pair<double, double>> limit =
        measure_error(partials, envelopes, windows, from_r, to_r);
    int readable = 0;
    std::string errors;
    for (size_t i = 0; i < partials.size(); i++) {
        const double cents_max = rec[i].env.decay_s < 0.1 ? 2 : 1;
        const double decay_max = (rec[i].env.decay_s >= 0.15 && !rec[i].neighbour) ? 15 : 25;
        char text[64];
        if (std::isnan(limit[i].first))
            snprintf(text, sizeof text, "%s%zu: no peak", i ? "; " : "", i + 1);
        else if (std::isnan(limit[i].second))
            snprintf(text, sizeof text, "%s%zu: %+.2f, no envelope", i ? "; " : "", i + 1,
                     limit[i].first);
        else
            snprintf(text, sizeof text, "%s%zu: %+.2f, %+.1f", i ? "; " : "", i + 1,
                     limit[i].first, limit[i].second);
        errors += text;
        readable += std::fabs(limit[i].first) <= cents_max && std::fabs(limit[i].second) <= decay_max;
    }
    printf("The measure on these partials alone (one exponential each as measured, noise 80 dB "
           "down) reads them within the f and t targets for %d of %zu; its errors f (cents), t (%%): "
           "%s.\n", readable, partials.size(), errors.c_str());
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s SF2 [instrument ...]\n", argv[0]);
        return 2;
    }
    int done = 0, failed = 0;
    for (const Instrument &ins : kInstruments) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; i++)
            wanted = wanted || ins.name == std::string(argv[i]);
        if (wanted) {
            failed += !report(argv[1], ins);
            done++;
        }
    }
    if (!done)
        fprintf(stderr, "no such instrument\n");
    return !done ? 2 : failed ? 1 : 0;
}
