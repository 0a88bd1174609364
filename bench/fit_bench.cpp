// The analysis of one recorded strike: 2 s at 44.1 kHz of a 64-mode body
// (100 Hz to 15 kHz, decays 0.05 to 3 s, levels 0 to -42 dB, noise 60 dB
// below the peak) into 64 modes, on one core; then the body made from them.
#include "analysis/modal_fit.h"
#include "tapfit/fitted_body.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

std::vector<float> strike(int modes, double seconds, double sr)
{
  std::mt19937 rng(64);
  std::uniform_real_distribution<double> u(0, 1);
  const size_t onset = 2000, n = (size_t)(seconds * sr);
  std::vector<double> x(n, 0.0);
  for (int i = 0; i < modes; i++) {
    const double f = 100 * std::pow(150.0, u(rng)), t = 0.05 * std::pow(60.0, u(rng));
    const std::complex<double> s(-1 / t, 2 * M_PI * f);
    const std::complex<double> z = (2 * sr + s) / (2 * sr - s);
    std::complex<double> p = std::pow(10.0, -42 * u(rng) / 20);
    for (size_t k = onset; k < n; k++) {
      x[k] += p.imag();
      p *= z;
    }
  }
  double peak = 0;
  for (double v : x)
    peak = std::max(peak, std::fabs(v));
  std::normal_distribution<double> g(0, 1e-3 * peak);
  std::vector<float> out(n);
  for (size_t k = 0; k < n; k++)
    out[k] = (float)(x[k] + g(rng));
  return out;
}

void BM_Fit(benchmark::State &state)
{
  const int modes = (int)state.range(0);
  const double seconds = (double)state.range(1);
  const std::vector<float> x = strike(modes, seconds, 44100);
  std::vector<modal_fit::mode> out(modes);
  modal_fit::settings s;
  s.modes = modes;
  modal_fit::report info;
  for (auto _ : state) {
    const modal_fit::status st = modal_fit::fit(x.data(), x.size(), s, out.data(), &info);
    if (st != modal_fit::fit_ok) {
      state.SkipWithError(modal_fit::describe(st));
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["found"] = info.found;
  state.counters["resolvable"] = info.resolvable;
  // seconds of audio analysed per second of CPU
  state.counters["x_realtime"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Fit)->Args({64, 2})->Args({16, 2})->Args({64, 4})->Unit(benchmark::kMillisecond);

// What follows the analysis in [tapfit] and wav2body: the body's contact
// folded out of the weights of the 64 modes fitted from 2 s, for each kind.
void BM_FoldContact(benchmark::State &state)
{
  const tapfit::body_kind kind = state.range(0) ? tapfit::body_springtap : tapfit::body_hardtap;
  const std::vector<float> x = strike(64, 2, 44100);
  std::vector<modal_fit::mode> modes(64);
  modal_fit::settings s;
  s.modes = 64;
  modal_fit::report info;
  if (modal_fit::fit(x.data(), x.size(), s, modes.data(), &info) != modal_fit::fit_ok) {
    state.SkipWithError("no modes");
    return;
  }
  std::vector<double> w(info.found);
  tapfit::fold_report fold;
  for (auto _ : state) {
    fold = tapfit::body_weights(kind, modes.data(), info.found, 44100, w.data());
    benchmark::DoNotOptimize(w.data());
  }
  state.counters["strikes"] = fold.strikes;
  state.counters["folded"] = fold.folded;
}
BENCHMARK(BM_FoldContact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
