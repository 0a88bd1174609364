// Modes fitted back from strikes of known bodies: sums of damped sinusoids
// written directly, and bodies rendered by both objects, whose true modes
// are read from their records once the striker has left.
#include "analysis/modal_fit.h"
#include "tap_fixture.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>

namespace {

using namespace tap_test;
using host::floats;
using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;
constexpr double sr = 44100;

struct truth {
  double freq, decay;  // as the objects take them
  double weight;       // amplitude at time `at`, any scale
  double at;           // s
  double phase = 0;    // rad at `at`, of the sine the mode starts as
};

// The pole that the objects' trapezoidal rule gives a mode:
// z = (2 sr + s) / (2 sr - s).
cd bilinear_pole(const truth &t, double rate = sr)
{
  const cd s(-1 / t.decay, std::sqrt(std::pow(2 * pi * t.freq, 2) - 1 / (t.decay * t.decay)));
  return (2 * rate + s) / (2 * rate - s);
}

double cents(double a, double b) { return 1200 * std::log2(a / b); }
double db(double a, double b) { return 20 * std::log10(a / b); }

// Fits and matches every true mode to the fitted mode nearest in pitch;
// checks the accuracy of each mode by its level below the strongest true
// mode (tolerances in cents, relative decay and dB, per level class). A
// mode's level is the energy of its decay from 50 ms after the onset, as
// the fit ranks them: a mode of large weight that dies within milliseconds
// is weak.
struct tolerance {
  double below_db, cents, decay, weight_db;
};

void expect_fit(const std::vector<float> &x, const std::vector<truth> &modes, int ask,
                const std::vector<tolerance> &classes, const std::string &what, double rate = sr)
{
  std::vector<modal_fit::mode> out(ask);
  modal_fit::settings s;
  s.sample_rate = rate;
  s.modes = ask;
  modal_fit::report info;
  ASSERT_EQ(modal_fit::fit(x.data(), x.size(), s, out.data(), &info), modal_fit::fit_ok) << what;
  ASSERT_GT(info.found, 0) << what;
  out.resize(info.found);
  // the true amplitudes at the onset the fit found, and the true energies
  // of the decay from 50 ms after it, by which modes are ranked
  std::vector<double> w(modes.size()), energy(modes.size());
  size_t top_i = 0;
  for (size_t i = 0; i < modes.size(); i++) {
    const double per_sample = std::log(std::abs(bilinear_pole(modes[i], rate)));
    w[i] = modes[i].weight * std::exp(per_sample * (info.onset - modes[i].at) * rate);
    energy[i] = std::pow(w[i], 2) * std::exp(2 * per_sample * 0.05 * rate) / -std::expm1(2 * per_sample);
    if (energy[i] > energy[top_i])
      top_i = i;
  }
  const double top = w[top_i];
  auto nearest = [&](double f) {
    size_t best = 0;
    for (size_t j = 1; j < out.size(); j++)
      if (std::fabs(cents(out[j].freq, f)) < std::fabs(cents(out[best].freq, f)))
        best = j;
    return best;
  };
  const modal_fit::mode ref = out[nearest(modes[top_i].freq)];
  for (size_t i = 0; i < modes.size(); i++) {
    const truth &t = modes[i];
    const double level = 10 * std::log10(energy[i] / energy[top_i]);
    const tolerance *tol = nullptr;
    for (const tolerance &c : classes)
      if (level >= -c.below_db) {
        tol = &c;
        break;
      }
    if (!tol)
      continue;
    const modal_fit::mode &m = out[nearest(t.freq)];
    EXPECT_LE(std::fabs(cents(m.freq, t.freq)), tol->cents)
        << what << ": mode " << i << " at " << t.freq << " Hz, " << level << " dB, fitted "
        << m.freq;
    EXPECT_LE(std::fabs(m.decay / t.decay - 1), tol->decay)
        << what << ": mode " << i << " at " << t.freq << " Hz, " << level << " dB, decay "
        << t.decay << " fitted " << m.decay;
    EXPECT_LE(std::fabs(db(m.weight / ref.weight, w[i] / top)), tol->weight_db)
        << what << ": mode " << i << " at " << t.freq << " Hz, " << level << " dB";
  }
}

// Frequencies 100 Hz to 15 kHz at least 26 cents apart, decays 0.05 to 3 s,
// levels 0 to -42 dB.
std::vector<truth> random_modes(int n, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<truth> m;
  while ((int)m.size() < n) {
    const double f = 100 * std::pow(150.0, u(rng));
    bool apart = true;
    for (const truth &t : m)
      apart = apart && std::fabs(cents(f, t.freq)) >= 26;
    if (!apart)
      continue;
    m.push_back({f, 0.05 * std::pow(60.0, u(rng)), std::pow(10.0, -42 * u(rng) / 20), 0});
  }
  m[0].weight = 1;
  return m;
}

// The free decay of the bilinear mode that `t` names, struck at sample
// `onset`, after a 1-ms ramp that stands for the contact.
std::vector<float> render_sinusoids(std::vector<truth> &modes, double seconds, double noise,
                                    unsigned seed, size_t onset = 2000, double offset = 0)
{
  const size_t n = (size_t)(seconds * sr);
  for (truth &t : modes)
    t.at = onset / sr;
  std::vector<double> x(n, 0.0);
  for (const truth &t : modes) {
    const cd z = bilinear_pole(t);
    cd p = t.weight * std::polar(1.0, t.phase);
    for (size_t k = onset; k < n; k++) {
      const double ramp = std::min(1.0, (double)(k - onset) / 44);
      x[k] += ramp * p.imag();
      p *= z;
    }
  }
  double peak = 0;
  for (double v : x)
    peak = std::max(peak, std::fabs(v));
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, noise * peak);
  std::vector<float> out(n);
  for (size_t k = 0; k < n; k++)
    out[k] = (float)(x[k] + offset * peak + (noise > 0 ? g(rng) : 0.0));
  return out;
}

TEST(ModalFit, NoiseFreeSinusoidsComeBackExactly)
{
  std::vector<truth> modes = random_modes(16, 7);
  expect_fit(render_sinusoids(modes, 2, 0, 1), modes, 16, {{45, 1e-3, 1e-4, 1e-3}}, "16 modes");
}

TEST(ModalFit, SinusoidsUnderNoise)
{
  // the last: crowded, short modes near 100 Hz, 2.6 Hz apart
  const std::pair<int, unsigned> bodies[] = {{4, 104}, {16, 116}, {64, 164}, {64, 1000}};
  for (auto [n, seed] : bodies) {
    std::vector<truth> modes = random_modes(n, seed);
    expect_fit(render_sinusoids(modes, 2, 1e-3, n), modes, n,
               {{30, 0.1, 0.03, 0.5}, {40, 6, 0.12, 1}}, std::to_string(n) + " modes");
  }
}

}  // namespace

namespace {

// Two modes 0.3 Hz apart beat once in 3 s, longer than the recording: each
// is still found on its own, with its own decay and weight.
TEST(ModalFit, CloseModesAreResolved)
{
  for (double f : {440.0, 3000.0}) {
    std::vector<truth> modes = {{f, 1.5, 1, 0}, {f + 0.3, 0.8, 0.6, 0}, {f * 2.7, 0.5, 0.5, 0}};
    expect_fit(render_sinusoids(modes, 2, 1e-3, 3), modes, 3, {{40, 0.1, 0.03, 0.5}},
               std::to_string(f) + " Hz pair");
  }
}

// The energy of a partial in the fitted modes, rung in phase from the onset
// as a body rings them, against the recording's, both from the fit's decay
// start on and relative to a partial well apart (dB, fitted less true):
// `partial` and `other` are the true modes of each, the fitted modes within
// `near` Hz of `at` and `other_at` are the partials in the fit. `count` and
// `count_other` are how many fitted modes each has.
struct partial_energy {
  double error_db;
  size_t count, count_other;
};
partial_energy fitted_partial_energy(const std::vector<truth> &partial, const std::vector<truth> &other,
                                     double at, double other_at, double near, int ask = 8)
{
  std::vector<truth> modes = partial;
  modes.insert(modes.end(), other.begin(), other.end());
  const std::vector<float> x = render_sinusoids(modes, 2, 1e-3, 4);
  std::vector<modal_fit::mode> out(ask);
  modal_fit::settings s;
  s.modes = ask;
  modal_fit::report info;
  EXPECT_EQ(modal_fit::fit(x.data(), x.size(), s, out.data(), &info), modal_fit::fit_ok);
  out.resize(info.found);
  const size_t start = (size_t)std::lround(info.decay_start * sr);
  auto energy_of = [&](std::vector<truth> m) {
    const std::vector<float> part = render_sinusoids(m, 2, 0, 0);
    double e = 0;
    for (size_t k = start; k < part.size(); k++)
      e += (double)part[k] * part[k];
    return e;
  };
  const double truth_db = 10 * std::log10(energy_of(partial) / energy_of(other));
  auto fitted_energy = [&](double f) {
    std::vector<truth> in;
    for (const modal_fit::mode &m : out)
      if (std::fabs(m.freq - f) < near)
        in.push_back({m.freq, m.decay, m.weight, info.onset});
    return std::make_pair(in.size(), energy_of(in));
  };
  const auto [count, e_partial] = fitted_energy(at);
  const auto [count_other, e_other] = fitted_energy(other_at);
  return {10 * std::log10(e_partial / e_other) - truth_db, count, count_other};
}

// One partial whose envelope is not exponential: two poles 0.2 Hz apart in
// opposite phase, less than one beat in the recording. A body rings its
// modes in phase, so the fit must give it as one mode whose decay holds
// the partial's energy, not as the pair (whose sum in phase holds 7 dB
// more). The energies are those of the free decay the fit sees, relative
// to a mode well apart.
TEST(ModalFit, CancellingPairIsOnePartial)
{
  const partial_energy e = fitted_partial_energy({{440, 0.4, 1, 0}, {440.2, 0.2, -0.6, 0}},
                                                 {{1187, 0.5, 0.5, 0}}, 440.1, 1187, 3);
  EXPECT_EQ(e.count, 1u);
  EXPECT_EQ(e.count_other, 1u);
  EXPECT_NEAR(e.error_db, 0, 1.0);
}

// Two close modes that the recording starts in other phases than a body
// can, resolved as two: their weights are those that the body, ringing
// them in phase, fits the recording best with. A tubular bell's pair of
// 90-ms modes 1.9 Hz apart, nearly opposite, rung at their fitted
// amplitudes in phase stood 14 dB too loud; here 2.5 Hz apart, opposite
// and a quarter turn apart (both 5.5 dB too loud at the fitted
// amplitudes). A pair in phase, 0.8 Hz apart, keeps its fitted amplitudes
// (and the body kinds ring such pairs back, RenderedPair).
TEST(ModalFit, ClosePairIsWeightedAsTheBodyPlaysIt)
{
  struct pair_case {
    double second;  // the second mode's weight at the onset, relative to the first's
    double apart;   // Hz
    double quarter; // the second mode's phase at the onset, in quarter turns
  };
  const pair_case cases[] = {{-0.8, 2.5, 0}, {0.8, 2.5, 1}, {0.7, 0.8, 0}};
  for (const pair_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.second << " at " << c.apart << " Hz, " << c.quarter
                                    << " quarter turns");
    const partial_energy e =
        fitted_partial_energy({{1669.5, 0.09, 1, 0}, {1669.5 + c.apart, 0.09, c.second, 0, c.quarter * pi / 2}},
                              {{1051, 0.5, 1, 0}}, 1670.5, 1051, 4);
    EXPECT_EQ(e.count_other, 1u);
    EXPECT_NEAR(e.error_db, 0, 1.0);
  }
}

// More modes in one band than are refined together (40): a long partial
// 1.8 Hz from one of 44 short ones 7.5 Hz apart, all within one band of
// 344.5 Hz, as a bell's partial beside the strike's crowded short ones. The
// strongest are refined on what the others leave, and every mode still
// meets the targets.
TEST(ModalFit, CrowdedBandMeetsTheTargets)
{
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<truth> modes = {{1698.8, 0.3, 0.2, 0}};
  for (int k = 0; k < 44; k++)
    modes.push_back({1562 + 7.5 * k, 0.04 + 0.06 * u(rng), 0.3 + 0.7 * u(rng), 0});
  const std::vector<float> x = render_sinusoids(modes, 2, 1e-4, 5);
  expect_fit(x, modes, 64, {{30, 0.1, 0.03, 0.5}, {40, 6, 0.12, 1}}, "crowded band");
}

// A 20-ms mode 70 dB above a ringing one at the strike, in a sample that
// swells in over 150 ms (the eighth power of a ramp) from sample 2000.
constexpr size_t swell_from = 2000;
double swell(size_t k)
{
  return k < swell_from ? 0.0 : std::pow(std::min(1.0, (k - swell_from) / (0.15 * sr)), 8);
}

std::vector<truth> swelling_modes() { return {{900, 0.02, 1000, 0}, {300, 1.0, 0.3, 0}}; }

// Fits two modes of the swelling sample, with noise `noise` below its peak.
std::vector<modal_fit::mode> fit_swelling(double noise, unsigned seed, modal_fit::report &info)
{
  std::vector<truth> modes = swelling_modes();
  std::vector<float> x = render_sinusoids(modes, 2, noise, seed, swell_from);
  for (size_t k = 0; k < x.size(); k++)
    x[k] = (float)(x[k] * swell(k));
  std::vector<modal_fit::mode> out(2);
  modal_fit::settings s;
  s.modes = 2;
  EXPECT_EQ(modal_fit::fit(x.data(), x.size(), s, out.data(), &info), modal_fit::fit_ok);
  EXPECT_EQ(info.found, 2);
  out.resize(std::max(0, std::min(2, info.found)));
  return out;
}

// The swelling sample: the decay is fitted from its peak, some 100 ms
// after the onset (the first sample above 1 % of the peak), and the 20-ms
// mode that would be far the strongest followed back to 50 ms after the
// onset is, where the recording shows it, weaker than the ringing one, and
// ranked so.
TEST(ModalFit, RankedByTheDecayTheRecordingShows)
{
  modal_fit::report info;
  const std::vector<modal_fit::mode> out = fit_swelling(0, 0, info);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_GT(info.decay_start - info.onset, 0.09);
  EXPECT_NEAR(out[0].freq, 300, 0.01);
  EXPECT_NEAR(out[1].freq, 900, 0.01);
  EXPECT_LT(out[1].level, -6);
}

// A mode's weight is its amplitude at the strike, and no more than the
// recording shows at its frequency before the fitted decay. A short, strong
// mode ringing from the onset, beside a ringing one 45 Hz away (within a
// short window's resolution, so that the two beat there), keeps its weight.
TEST(ModalFit, ShortModeRingingFromTheOnsetKeepsItsWeight)
{
  std::vector<truth> modes = {{1035, 0.018, 1, 0}, {1080, 0.8, 0.05, 0}, {300, 1.0, 0.02, 0}};
  expect_fit(render_sinusoids(modes, 2, 1e-3, 8), modes, 3, {{30, 0.1, 0.03, 0.5}, {40, 6, 0.12, 1}},
             "short mode from the onset");
}

// The swelling sample's 20-ms mode is not there at the strike and swells
// in as the decay is fitted: followed back over the swell it would stand
// 70 dB above the ringing mode; its weight is held to what the recording
// holds at its frequency before the fitted decay (its largest amplitude
// there, relative to the ringing mode's: 7 dB).
TEST(ModalFit, WeightHeldToWhatTheAttackHolds)
{
  modal_fit::report info;
  const std::vector<modal_fit::mode> out = fit_swelling(1e-4, 9, info);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_NEAR(out[0].freq, 300, 3);
  ASSERT_NEAR(out[1].freq, 900, 3);
  // the largest amplitude of each component between the onset and the
  // fitted decay, as recorded
  const std::vector<truth> modes = swelling_modes();
  const size_t end = (size_t)std::lround(info.decay_start * sr);
  auto largest = [&](const truth &t) {
    double m = 0;
    for (size_t k = swell_from; k < end; k++)
      m = std::max(m, swell(k) * t.weight * std::exp(-(double)(k - swell_from) / sr / t.decay));
    return m;
  };
  const double held = db(largest(modes[0]), largest(modes[1]));
  const double followed_back = db(modes[0].weight, modes[1].weight);
  EXPECT_GT(followed_back - held, 40);
  // within the 3 dB the bound leaves a partial, and what a 20-ms window
  // reads of a component still swelling as a mode decaying through it
  EXPECT_LE(db(out[1].weight, out[0].weight), held + 9);
  // a bound, not a cut below what was there
  EXPECT_GE(db(out[1].weight, out[0].weight), held - 3);
}

// A sound card's DC offset, and a second and a half of its noise before
// the strike.
TEST(ModalFit, OffsetAndLongLeadIn)
{
  std::vector<truth> modes = random_modes(8, 21);
  expect_fit(render_sinusoids(modes, 3.5, 1e-3, 6, (size_t)(1.5 * sr), 0.2), modes, 8,
             {{30, 0.1, 0.03, 0.5}, {40, 6, 0.12, 1}}, "offset");
}

TEST(ModalFit, BadInputGivesItsStatus)
{
  std::vector<truth> one = {{440, 0.5, 1, 0}};
  const std::vector<float> strike = render_sinusoids(one, 1, 1e-3, 1);
  const double inf = std::numeric_limits<double>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0, 0.1f);
  std::vector<float> noise(44100);
  for (float &v : noise)
    v = g(rng);
  auto with = [&](size_t at, float v) {
    std::vector<float> x = strike;
    x[at] = v;
    return x;
  };
  struct Case {
    const char *what;
    std::vector<float> x;
    double rate;
    int modes;
    modal_fit::status want;
  } cases[] = {
      {"no samples", {}, sr, 8, modal_fit::fit_empty},
      {"all zero", std::vector<float>(44100, 0.0f), sr, 8, modal_fit::fit_silent},
      {"below any recording's noise", std::vector<float>(44100, 1e-9f), sr, 8, modal_fit::fit_silent},
      {"noise alone", noise, sr, 8, modal_fit::fit_silent},
      {"30 ms after the strike", std::vector<float>(strike.begin(), strike.begin() + 3300), sr, 8,
       modal_fit::fit_too_short},
      {"struck at the very end", with(strike.size() - 1, 1e3f), sr, 8, modal_fit::fit_too_short},
      {"a NaN", with(30000, nan), sr, 8, modal_fit::fit_not_finite},
      {"an infinity", with(2, (float)inf), sr, 8, modal_fit::fit_not_finite},
      {"no modes wanted", strike, sr, 0, modal_fit::fit_bad_settings},
      {"negative modes", strike, sr, -3, modal_fit::fit_bad_settings},
      {"rate 0", strike, 0, 8, modal_fit::fit_bad_settings},
      {"negative rate", strike, -sr, 8, modal_fit::fit_bad_settings},
      {"rate NaN", strike, std::nan(""), 8, modal_fit::fit_bad_settings},
      {"rate infinite", strike, inf, 8, modal_fit::fit_bad_settings},
      {"a good strike", strike, sr, 8, modal_fit::fit_ok},
  };
  for (Case &c : cases) {
    modal_fit::settings s;
    s.sample_rate = c.rate;
    s.modes = c.modes;
    std::vector<modal_fit::mode> out(8);
    modal_fit::report info;
    info.found = -1;
    EXPECT_EQ(modal_fit::fit(c.x.data(), c.x.size(), s, out.data(), &info), c.want) << c.what;
    EXPECT_EQ(info.found, c.want == modal_fit::fit_ok ? 1 : 0) << c.what;
    if (c.want != modal_fit::fit_ok) {
      EXPECT_STRNE(modal_fit::describe(c.want), modal_fit::describe(modal_fit::fit_ok)) << c.what;
    }
  }
}

}  // namespace

namespace {

// A driving-point body: one pick-up, where the striker hits, read as
// velocity; a mode's weight enters the force and the read-out, so the
// level of mode i in the output is weights[i] squared.
std::vector<t_atom> driving_point_body(bool linear, const std::vector<truth> &modes)
{
  // hard and light: the contact lasts a few samples, and its force
  // spectrum stays broad up to the highest modes
  const std::vector<float> props = linear ? std::vector<float>{2e6f, 1, 1e-3f}
                                          : std::vector<float>{1e8f, 1.5f, 0, 1e-3f};
  BodyShape b;
  b.modes = (int)modes.size();
  b.picks = 1;
  b.kind = [](int) { return 1.0f; };
  b.freq = [&](int i) { return (float)modes[i].freq; };
  b.decay = [&](int i) { return (float)modes[i].decay; };
  b.weight = [&](int, int i) { return (float)std::sqrt(modes[i].weight); };
  return floats(body_args(props, b));
}

// Strikes the body after 1000 samples of rest and records 2 s of its
// outlet. The true modes are what the resonator holds once the striker has
// left: each mode's pole from its own coefficients (as the body rings in
// single precision) and its velocity amplitude at the pick-up then.
std::vector<float> render_strike(bool linear, std::vector<truth> &modes, double rate)
{
  Object x(linear ? springtap() : hardtap(), driving_point_body(linear, modes));
  EXPECT_TRUE(x.pd);
  if (!x.pd)
    return {};
  x.dsp(1, (float)rate);
  // the coefficients of this rate
  host::send(x.pd, "interact_and_striker_props",
             floats(linear ? std::vector<float>{2e6f, 1, 1e-3f} : std::vector<float>{1e8f, 1.5f, 0, 1e-3f}));
  host::send(x.pd, "base", floats({1, 1, 1}));
  const long rest = 1000, n = (long)(2 * rate);
  std::vector<float> out(n);
  long last_contact = -1, measured = -1;
  for (long k = 0; k < n; k++) {
    if (k == rest)
      host::send(x.pd, "strike", floats({-1}));
    x.block();
    out[k] = x.out(0)[0];
    if (x.striker()->x < displ_modalobjb(x.res(), 0))
      last_contact = k;
    if (k == rest + 200) {
      measured = k;
      const modal_object_b *r = x.res();
      for (size_t i = 0; i < modes.size(); i++) {
        const mode_coeff &c = r->coeffs[i];
        // A = [[a_xx a_xv] [a_vx a_vv]]; eigenvector (a_xv, lambda - a_xx)
        const double tr = (double)c.a_xx + c.a_vv;
        const double det = (double)c.a_xx * c.a_vv - (double)c.a_xv * c.a_vx;
        const cd lambda(tr / 2, std::sqrt(det - tr * tr / 4));
        const cd u1 = c.a_xv, u2 = lambda - (double)c.a_xx;
        // state = alpha u + conj(alpha u): alpha from the displacement and velocity
        const double xs = r->states[i].x, vs = r->states[i].v;
        const cd alpha = (xs * std::conj(u2) - vs * std::conj(u1)) /
                         (u1 * std::conj(u2) - u2 * std::conj(u1));
        const cd sp = 2 * rate * (lambda - 1.0) / (lambda + 1.0);
        modes[i].freq = std::abs(sp) / (2 * pi);
        modes[i].decay = -1 / sp.real();
        modes[i].weight = 2 * std::abs(alpha * u2) * std::fabs(r->params[i].contribs[0]);
        modes[i].at = k / rate;
      }
    }
  }
  // the striker left well before the modes were read, and never came back
  EXPECT_GE(last_contact, rest);
  EXPECT_LT(last_contact, measured);
  return out;
}

void add_noise(std::vector<float> &x, double below_peak, unsigned seed)
{
  double peak = 0;
  for (float v : x)
    peak = std::max(peak, std::fabs((double)v));
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, below_peak * peak);
  for (float &v : x)
    v = (float)(v + g(rng));
}

struct Body {
  bool linear;
  int modes;
  double rate;
};

class RenderedBody : public host::Fixture, public ::testing::WithParamInterface<Body> {};

TEST_P(RenderedBody, ModesComeBackFromTheStrike)
{
  const Body b = GetParam();
  std::vector<truth> modes = random_modes(b.modes, 300 + b.modes);
  std::vector<float> x = render_strike(b.linear, modes, b.rate);
  ASSERT_FALSE(x.empty());
  expect_fit(x, modes, b.modes, {{40, 0.01, 0.002, 0.02}}, "noise-free", b.rate);
  add_noise(x, 1e-3, b.modes);
  expect_fit(x, modes, b.modes, {{30, 0.1, 0.03, 0.5}, {40, 6, 0.12, 1}}, "noise -60 dB", b.rate);
}

// A body's own close pair, rung in phase by its strike: 1.2 Hz apart at
// 0.4 s, where their relative phase decides their sum's energy, beside
// modes well apart. Its weights come back as the strike left them.
class RenderedPair : public host::Fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RenderedPair, WeightsComeBack)
{
  std::vector<truth> modes = {{523, 0.4, 1, 0}, {524.2, 0.4, 0.5, 0}, {1311, 0.3, 0.4, 0}, {2210, 0.2, 0.3, 0}};
  std::vector<float> x = render_strike(GetParam(), modes, sr);
  ASSERT_FALSE(x.empty());
  add_noise(x, 1e-3, 5);
  expect_fit(x, modes, 4, {{30, 0.1, 0.03, 0.5}}, "pair");
}

INSTANTIATE_TEST_SUITE_P(BothClasses, RenderedPair, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "springtap" : "hardtap"; });

INSTANTIATE_TEST_SUITE_P(BothClasses, RenderedBody,
                         ::testing::Values(Body{false, 4, 44100}, Body{false, 16, 44100},
                                           Body{false, 64, 44100}, Body{true, 4, 44100},
                                           Body{true, 16, 44100}, Body{true, 64, 44100},
                                           Body{false, 16, 48000}, Body{true, 16, 96000}),
                         [](const auto &info) {
                           return std::string(info.param.linear ? "springtap" : "hardtap") + "_" +
                                  std::to_string(info.param.modes) + "_modes_" +
                                  std::to_string((int)info.param.rate);
                         });

}  // namespace

namespace {

// Fewer modes than the body has: the strongest by decay energy, in order,
// the first at level 0 and weight 1 at most; the onset where the strike is.
TEST(ModalFit, ReturnsTheStrongestFirst)
{
  std::vector<truth> modes = random_modes(16, 11);
  const std::vector<float> x = render_sinusoids(modes, 2, 1e-3, 2);
  std::vector<double> energy;
  for (const truth &t : modes) {
    const double r = std::abs(bilinear_pole(t));
    energy.push_back(t.weight * t.weight * std::pow(r, 2 * 0.05 * sr) / (1 - r * r));
  }
  std::vector<size_t> rank(modes.size());
  for (size_t i = 0; i < rank.size(); i++)
    rank[i] = i;
  std::sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return energy[a] > energy[b]; });

  const int ask = 5;
  std::vector<modal_fit::mode> out(ask + 1, modal_fit::mode{-1, -1, -1, 1});
  modal_fit::settings s;
  s.modes = ask;
  modal_fit::report info;
  ASSERT_EQ(modal_fit::fit(x.data(), x.size(), s, out.data(), &info), modal_fit::fit_ok);
  EXPECT_EQ(info.found, ask);
  EXPECT_GE(info.resolvable, 16);
  EXPECT_NEAR(info.onset, modes[0].at, 1e-3);
  EXPECT_GT(info.decay_start, info.onset);
  double top_weight = 0;
  for (int i = 0; i < ask; i++) {
    EXPECT_NEAR(cents(out[i].freq, modes[rank[i]].freq), 0, 0.1) << i;
    EXPECT_LE(out[i].level, i ? out[i - 1].level : 0.0) << i;
    EXPECT_GT(out[i].weight, 0) << i;
    EXPECT_LE(out[i].weight, 1) << i;
    top_weight = std::max(top_weight, out[i].weight);
  }
  EXPECT_EQ(out[0].level, 0);
  EXPECT_EQ(top_weight, 1);
  EXPECT_EQ(out[ask].freq, -1) << "wrote past the modes asked for";

  // a count far beyond what the recording holds gives what it holds
  s.modes = 1 << 20;
  std::vector<modal_fit::mode> many(s.modes);
  ASSERT_EQ(modal_fit::fit(x.data(), x.size(), s, many.data(), &info), modal_fit::fit_ok);
  EXPECT_EQ(info.found, info.resolvable);
  EXPECT_LT(info.found, 64);
}

struct watch {
  std::vector<double> done;
  volatile int cancel = 0;
  size_t cancel_after = 0;  // calls, 0: never
};

void on_progress(void *user, double done)
{
  watch *w = (watch *)user;
  w->done.push_back(done);
  if (w->cancel_after && w->done.size() >= w->cancel_after)
    w->cancel = 1;
}

TEST(ModalFit, ReportsProgressAndStopsWhenCancelled)
{
  std::vector<truth> modes = random_modes(8, 12);
  const std::vector<float> x = render_sinusoids(modes, 2, 1e-3, 4);
  std::vector<modal_fit::mode> out(8);
  for (size_t after : {0, 1, 3}) {
    watch w;
    w.cancel_after = after;
    modal_fit::settings s;
    s.modes = 8;
    s.progress = on_progress;
    s.user = &w;
    s.cancel = &w.cancel;
    const modal_fit::status st = modal_fit::fit(x.data(), x.size(), s, out.data(), nullptr);
    EXPECT_EQ(st, after ? modal_fit::fit_cancelled : modal_fit::fit_ok) << after;
    ASSERT_FALSE(w.done.empty());
    EXPECT_TRUE(std::is_sorted(w.done.begin(), w.done.end())) << after;
    EXPECT_GE(w.done.front(), 0);
    if (after)
      EXPECT_EQ(w.done.size(), after) << "went on after the cancel";
    else
      EXPECT_EQ(w.done.back(), 1);
  }
  // raised before the start
  volatile int raised = 1;
  modal_fit::settings s;
  s.cancel = &raised;
  EXPECT_EQ(modal_fit::fit(x.data(), x.size(), s, out.data(), nullptr), modal_fit::fit_cancelled);
}

}  // namespace

namespace {

// Odd but possible recordings: whatever the status, every mode written is
// one the objects can take.
TEST(ModalFit, OddRecordingsGiveUsableModes)
{
  const double rates[] = {1000, 8000, 44100, 96000};
  for (double rate : rates) {
    const size_t n = (size_t)(0.6 * rate);
    std::mt19937 rng((unsigned)rate);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<std::pair<const char *, std::vector<float>>> signals;
    std::vector<float> click(n, 0.0f), square(n), clipped(n), sine(n), white(n), dc(n, 0.3f);
    click[n / 3] = 1;
    for (size_t k = 0; k < n; k++) {
      const double t = k / rate;
      square[k] = std::sin(2 * pi * 110 * t) > 0 ? 0.5f : -0.5f;
      sine[k] = (float)std::sin(2 * pi * 0.1 * rate * t);
      clipped[k] = (float)std::clamp(8 * std::exp(-3 * t) * std::sin(2 * pi * 0.02 * rate * t), -1.0, 1.0);
      white[k] = u(rng);
    }
    signals = {{"click", click}, {"square", square}, {"clipped", clipped}, {"sine", sine},
               {"white noise", white}, {"offset alone", dc}};
    for (auto &sig : signals) {
      const std::string what = sig.first + std::string(" at ") + std::to_string((int)rate);
      modal_fit::settings s;
      s.sample_rate = rate;
      s.modes = 64;
      std::vector<modal_fit::mode> out(64);
      modal_fit::report info;
      const modal_fit::status st = modal_fit::fit(sig.second.data(), n, s, out.data(), &info);
      EXPECT_TRUE(st == modal_fit::fit_ok || st == modal_fit::fit_silent ||
                  st == modal_fit::fit_too_short)
          << what << ": " << modal_fit::describe(st);
      ASSERT_LE(info.found, 64) << what;
      EXPECT_EQ(st == modal_fit::fit_ok, info.found > 0) << what;
      for (int i = 0; i < info.found; i++) {
        // in the objects' band at this rate: not switched off
        const double q = out[i].freq * out[i].freq - 1 / (out[i].decay * out[i].decay);
        EXPECT_TRUE(out[i].freq >= 20 && q <= rate * rate / 4) << what << " " << out[i].freq;
        EXPECT_TRUE(out[i].decay > 0 && std::isfinite(out[i].decay)) << what << " " << out[i].decay;
        EXPECT_TRUE(out[i].weight > 0 && out[i].weight <= 1) << what << " " << out[i].weight;
        EXPECT_TRUE(out[i].level <= 0 && std::isfinite(out[i].level)) << what << " " << out[i].level;
      }
    }
  }
}

}  // namespace
