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
};

// The pole that the objects' trapezoidal rule gives a mode:
// z = (2 sr + s) / (2 sr - s).
cd bilinear_pole(const truth &t)
{
  const cd s(-1 / t.decay, std::sqrt(std::pow(2 * pi * t.freq, 2) - 1 / (t.decay * t.decay)));
  return (2 * sr + s) / (2 * sr - s);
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
                const std::vector<tolerance> &classes, const std::string &what)
{
  std::vector<modal_fit::mode> out(ask);
  modal_fit::settings s;
  s.sample_rate = sr;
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
    const double per_sample = std::log(std::abs(bilinear_pole(modes[i])));
    w[i] = modes[i].weight * std::exp(per_sample * (info.onset - modes[i].at) * sr);
    energy[i] = std::pow(w[i], 2) * std::exp(2 * per_sample * 0.05 * sr) / -std::expm1(2 * per_sample);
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
                                    unsigned seed)
{
  const size_t onset = 2000, n = (size_t)(seconds * sr);
  for (truth &t : modes)
    t.at = onset / sr;
  std::vector<double> x(n, 0.0);
  for (const truth &t : modes) {
    const cd z = bilinear_pole(t);
    cd p = t.weight;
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
    out[k] = (float)(x[k] + (noise > 0 ? g(rng) : 0.0));
  return out;
}

TEST(ModalFit, NoiseFreeSinusoidsComeBackExactly)
{
  std::vector<truth> modes = random_modes(16, 7);
  expect_fit(render_sinusoids(modes, 2, 0, 1), modes, 16, {{45, 1e-3, 1e-4, 1e-3}}, "16 modes");
}

TEST(ModalFit, SinusoidsUnderNoise)
{
  for (int n : {4, 16, 64}) {
    std::vector<truth> modes = random_modes(n, 100 + n);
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
