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
