// Sub-band ESPRIT on the free decay of one strike.
//
// The decay is cut from the recording, transformed once, and every band of
// the spectrum is shifted to 0 Hz, low-passed and decimated in the frequency
// domain (one short inverse transform per band). Each band's poles come from
// ESPRIT (total least squares) on the Hankel matrix of its samples; the
// amplitudes of all poles together are then fitted on the full-rate signal,
// and each pole is mapped back through the objects' bilinear discretisation.
#include "analysis/modal_fit.h"

#define EIGEN_MPL2_ONLY
#define EIGEN_NO_IO
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace modal_fit {

const char *describe(status s)
{
  switch (s) {
  case fit_ok: return "modes fitted";
  case fit_empty: return "the recording is empty";
  case fit_silent: return "the recording is silent: nothing rises above its noise";
  case fit_too_short: return "the recording ends before the body's free decay can be analysed";
  case fit_bad_settings: return "the sample rate must lie between 1000 and 768000 Hz, and one mode at least be asked for";
  case fit_cancelled: return "the analysis was cancelled";
  case fit_no_memory: return "not enough memory for the analysis";
  case fit_not_finite: return "the recording holds samples that are not finite numbers";
  }
  return "unknown status";
}

namespace {

using cd = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Every band is shifted down by a multiple of half the decimated rate and
// keeps the poles within a quarter of it around its centre, so that the
// bands tile the axis without duplicates. The decimated rate stays near
// 690 Hz at every sample rate.
constexpr double band_rate_hz = 689.0;
constexpr double pass_part = 0.2875;    // of the decimated rate: 198 Hz at 44.1 kHz
constexpr double stop_part = 0.45;      // 310 Hz: nothing aliases into a band's kept part
constexpr double stop_db = 100.0;
constexpr double highest_band_hz = 20000.0;
constexpr double lowest_freq_hz = 20.0;
constexpr double shortest_decay_s = 0.0125;  // falls 20 dB within the filter's half length
constexpr double onset_part = 0.01;          // of the peak
constexpr double envelope_s = 0.005;
constexpr double after_onset_s = 0.010;
constexpr double after_peak_s = 0.005;
constexpr double rank_after_s = 0.050;       // energy counted from here, after the onset
constexpr double attack_window_s = 0.020;    // of the windows that bound a weight by the attack
constexpr double attack_headroom = 1.41421356;  // 3 dB, of a weight over the attack's content
// Two modes whose relative phase decides their sum's energy over the
// amplitude fit's span (the magnitude of their normalised inner product
// there: 1 for one pole; for equal decays t, f apart, 1 / sqrt(1 + (pi f
// t)^2), this much at 0.63 / t Hz) are played in phase
// (in_phase_weights). Measured on the recordings report (67 partials of
// seven instruments; 60 held and 18 within every target with the fitted
// amplitudes): 0.45 held 60 and 21; 0.25 joined the crowded strikes of a
// woodblock and a steel drum into clusters of a dozen modes and held 61
// and 19, 0.7 left the glockenspiel's pairs apart and held 62 and 17.
// Beyond coherent_hz no pair of the decays kept reaches it.
constexpr double in_phase_coherence = 0.45;
constexpr double coherent_hz = 400.0;
constexpr int max_cluster = 16;              // modes fitted in phase together, at most
constexpr int phase_steps = 72;              // a cluster's phases tried: 5 degrees apart
constexpr double in_phase_miss = 0.01;       // of a cluster's energy: -20 dB
constexpr double analysed_s = 3.0;           // longest decay span analysed
constexpr double amplitude_fit_s = 2.0;      // span of the full-rate amplitude fit
constexpr double band_skip_db = 75.0;        // bands this far below the strongest are skipped
constexpr double band_cut_db = 60.0;         // a band ends where its envelope falls this far
constexpr double band_prune_db = 70.0;       // poles this far below their band's largest go
// A pole fitted to noise alone holds a few times the noise's energy per
// sample (about 8 dB measured); a real mode 35 dB down under noise 60 dB
// down holds 35 dB or more.
constexpr double detect_db = 20.0;
// A pole whose amplitude grows more than this (in nepers, 60 dB) over its
// band's samples is no mode. ESPRIT gives a few such poles when the order
// exceeds the modes, as it does on round-off alone (hundreds of nepers
// measured). A real mode whose pole came out slightly growing grew by 2.1
// nepers at most in the bodies measured, and the refinement brings it inside.
constexpr double max_growth = 6.9;
// Singular values below this part of the largest are round-off: those of
// H come from the eigenvalues of H H^*, whose error is about sqrt(rows
// eps) of the largest (-135 dB), and single-precision samples hold noise
// near -144 dB. On a noise-free recording the lower half's median is such
// round-off, or 0 where eigenvalues came out negative, and the order ran to
// 60-80 spurious poles per band, how many hanging on the last bits; a
// mode the bands keep lies within 70 dB of its band's largest.
constexpr double round_off = 1e-6;
constexpr int max_rows = 128;                // Hankel rows: the eigenproblem is rows^3
constexpr int min_band_samples = 24;
constexpr int max_refined = 40;              // poles of a band refined together: cost goes as their square
constexpr int max_candidates = 400;          // poles into the amplitude fit
constexpr double min_rate = 1000.0, max_rate = 768000.0;
constexpr double silence = 1e-7;             // peak below this: nothing recorded

// A buffer from malloc, so that a failed allocation is a status, not an abort.
template <class T>
struct buffer {
  T *p = nullptr;
  std::size_t n = 0;
  bool make(std::size_t count)
  {
    std::free(p);
    p = (T *)std::calloc(count ? count : 1, sizeof(T));
    n = p ? count : 0;
    return p != nullptr;
  }
  buffer() = default;
  buffer(const buffer &) = delete;
  buffer &operator=(const buffer &) = delete;
  ~buffer() { std::free(p); }
  T &operator[](std::size_t i) { return p[i]; }
  const T &operator[](std::size_t i) const { return p[i]; }
};

// In-place radix-2 transform; sign -1 forward, +1 inverse (unscaled).
void fft(cd *a, std::size_t n, int sign)
{
  for (std::size_t i = 1, j = 0; i < n; i++) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j)
      std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double ang = sign * 2 * pi / (double)len;
    const cd wl(std::cos(ang), std::sin(ang));
    const std::size_t half = len / 2;
    // twiddles recomputed exactly every 64 steps: the recurrence drifts
    for (std::size_t i = 0; i < n; i += len) {
      cd w(1, 0);
      for (std::size_t k = 0; k < half; k++) {
        if ((k & 63) == 0 && k)
          w = cd(std::cos(ang * (double)k), std::sin(ang * (double)k));
        const cd u = a[i + k], v = a[i + k + half] * w;
        a[i + k] = u + v;
        a[i + k + half] = u - v;
        w *= wl;
      }
    }
  }
}

double bessel_i0(double x)
{
  double sum = 1, term = 1;
  for (int k = 1; k < 200; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17)
      break;
  }
  return sum;
}

// Sum of q^k for k = 0 .. n-1.
cd geometric(cd q, double n)
{
  const cd d = 1.0 - q;
  if (std::abs(d) < 1e-12)
    return cd(n, 0) - d * (n * (n - 1) / 2);
  return (1.0 - std::pow(q, n)) / d;
}

struct pole {
  cd z;         // at the full rate
  double band_energy;
};

bool cancelled(const settings &s) { return s.cancel && *s.cancel; }
void progress(const settings &s, double done)
{
  if (s.progress)
    s.progress(s.user, done);
}

// Poles of one band's decimated samples y[0..len): ESPRIT (total least
// squares) on a Hankel matrix, the order from a singular-value threshold.
// Writes the poles (decimated) to `out`, and to `noise` the variance of
// the noise per sample that the smaller singular values show.
int band_poles(const cd *y, int len, cd *out, int max_out, double *noise)
{
  const int rows = std::min(len / 3, max_rows);
  const int cols = len - rows + 1;
  if (rows < 4)
    return 0;
  // R = H H^*, H(i, k) = y[i + k]: the first row directly, then each entry
  // from its upper-left neighbour by one sample in and one out.
  Eigen::MatrixXcd R(rows, rows);
  for (int j = 0; j < rows; j++) {
    cd acc = 0;
    for (int k = 0; k < cols; k++)
      acc += y[k] * std::conj(y[j + k]);
    R(0, j) = acc;
  }
  for (int i = 1; i < rows; i++)
    for (int j = i; j < rows; j++)
      R(i, j) = R(i - 1, j - 1) + y[i + cols - 1] * std::conj(y[j + cols - 1]) -
                y[i - 1] * std::conj(y[j - 1]);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < i; j++)
      R(i, j) = std::conj(R(j, i));
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> eig(R);
  if (eig.info() != Eigen::Success)
    return 0;
  // singular values of H, descending
  Eigen::VectorXd sv(rows);
  for (int i = 0; i < rows; i++)
    sv(i) = std::sqrt(std::max(0.0, eig.eigenvalues()(rows - 1 - i)));
  const int lower = rows / 2;
  Eigen::VectorXd low = sv.tail(lower);
  std::sort(low.data(), low.data() + lower);
  const double median = low(lower / 2);
  const double threshold = 4 * median;
  *noise = median * median / cols;
  int order = 0;
  while (order < rows - 2 && order < max_out && sv(order) > threshold &&
         sv(order) > sv(0) * round_off)
    order++;
  if (order == 0)
    return 0;
  Eigen::MatrixXcd U(rows, order);
  for (int i = 0; i < order; i++)
    U.col(i) = eig.eigenvectors().col(rows - 1 - i);
  // total least squares: [U1 U2] E = 0 on the noise part of E
  Eigen::MatrixXcd C(rows - 1, 2 * order);
  C.leftCols(order) = U.topRows(rows - 1);
  C.rightCols(order) = U.bottomRows(rows - 1);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> tls(C.adjoint() * C);
  if (tls.info() != Eigen::Success)
    return 0;
  // eigenvalues ascending: the first `order` columns span the noise part
  const Eigen::MatrixXcd E = tls.eigenvectors().leftCols(order);
  const Eigen::MatrixXcd E12 = E.topRows(order), E22 = E.bottomRows(order);
  const Eigen::MatrixXcd Phi = -E12 * E22.inverse();
  Eigen::ComplexEigenSolver<Eigen::MatrixXcd> poles(Phi, false);
  if (poles.info() != Eigen::Success)
    return 0;
  for (int i = 0; i < order; i++)
    out[i] = poles.eigenvalues()(i);
  return order;
}

// Least-squares complex amplitudes of `count` poles z in y[0..len).
void band_amplitudes(const cd *y, int len, const cd *z, int count, cd *a)
{
  Eigen::MatrixXcd G(count, count);
  Eigen::VectorXcd r(count);
  for (int i = 0; i < count; i++) {
    for (int j = 0; j < count; j++)
      G(i, j) = geometric(std::conj(z[i]) * z[j], len);
    cd acc = 0, p = 1;
    for (int n = 0; n < len; n++) {
      acc += std::conj(p) * y[n];
      p *= z[i];
    }
    r(i) = acc;
  }
  const Eigen::VectorXcd sol = G.ldlt().solve(r);
  for (int i = 0; i < count; i++)
    a[i] = std::isfinite(std::abs(sol(i))) ? sol(i) : cd(0);
}

// Refines the poles z and amplitudes a of y[0..len) = sum a_k z_k^n by
// damped Gauss-Newton steps on the squared error (the model is analytic in
// both): ESPRIT's poles are consistent but not the least-squares ones, and
// the difference shows in short, low modes. A step is kept only when it
// lowers the error.
void refine(const cd *y, int len, cd *z, cd *a, int count)
{
  const int m = 2 * count;
  cd powers[max_rows];
  auto error = [&](const cd *zz, const cd *aa) {
    for (int k = 0; k < count; k++)
      powers[k] = aa[k];
    double e = 0;
    for (int n = 0; n < len; n++) {
      cd model = 0;
      for (int k = 0; k < count; k++) {
        model += powers[k];
        powers[k] *= zz[k];
      }
      e += std::norm(y[n] - model);
    }
    return e;
  };
  double e = error(z, a), mu = 1e-3;
  Eigen::MatrixXcd J(len, m);
  Eigen::VectorXcd r(len);
  cd zt[max_rows], at[max_rows];
  for (int iter = 0; iter < 8; iter++) {
    for (int k = 0; k < count; k++) {
      cd p = 1, dp = 0;  // z^n and n z^(n-1)
      for (int n = 0; n < len; n++) {
        J(n, k) = p;
        J(n, count + k) = a[k] * dp;
        dp = dp * z[k] + p;
        p *= z[k];
      }
    }
    for (int n = 0; n < len; n++) {
      cd model = 0;
      for (int k = 0; k < count; k++)
        model += J(n, k) * a[k];
      r(n) = y[n] - model;
    }
    // J^* J is Hermitian: its lower half, all that the LDLT below reads
    Eigen::MatrixXcd A = Eigen::MatrixXcd::Zero(m, m);
    A.selfadjointView<Eigen::Lower>().rankUpdate(J.adjoint());
    const Eigen::VectorXcd g = J.adjoint() * r;
    bool better = false;
    for (int tries = 0; tries < 6 && !better; tries++) {
      Eigen::MatrixXcd D = A;
      for (int i = 0; i < m; i++)
        D(i, i) += mu * std::max(A(i, i).real(), 1e-300);
      const Eigen::VectorXcd step = D.ldlt().solve(g);
      bool finite = true;
      for (int k = 0; k < count; k++) {
        at[k] = a[k] + step(k);
        zt[k] = z[k] + step(count + k);
        finite = finite && std::isfinite(std::abs(at[k])) && std::isfinite(std::abs(zt[k]));
      }
      const double et = finite ? error(zt, at) : e;
      if (et < e) {
        better = true;
        const bool small = e - et < e * 1e-10;
        e = et;
        for (int k = 0; k < count; k++) {
          a[k] = at[k];
          z[k] = zt[k];
        }
        mu = std::max(mu * 0.1, 1e-9);
        if (small)
          return;
      } else {
        mu *= 10;
      }
    }
    if (!better)
      return;
  }
}

// Refines a band's poles as refine() does, at most max_refined of them
// together: with more, the strongest max_refined (by their energy in the
// band's samples) are refined on what the others leave of y, the others
// held, and then every amplitude is fitted again. A band of a long bell
// partial beside short, strong ones gave ESPRIT 59 poles; unrefined, a
// 0.27-s partial came out as two 0.09-s poles 1.8 Hz apart. `rest` holds
// len samples.
void refine_band(const cd *y, int len, cd *z, cd *a, int count, cd *rest)
{
  if (count <= max_refined) {
    refine(y, len, z, a, count);
    return;
  }
  int order[max_rows];
  double e[max_rows];
  for (int k = 0; k < count; k++) {
    order[k] = k;
    e[k] = std::norm(a[k]) * geometric(std::norm(z[k]), len).real();
  }
  std::sort(order, order + count, [&](int i, int j) { return e[i] > e[j]; });
  for (int n = 0; n < len; n++)
    rest[n] = y[n];
  for (int r = max_refined; r < count; r++) {
    const int k = order[r];
    cd p = a[k];
    for (int n = 0; n < len; n++) {
      rest[n] -= p;
      p *= z[k];
    }
  }
  cd zs[max_refined], as[max_refined];
  for (int r = 0; r < max_refined; r++) {
    zs[r] = z[order[r]];
    as[r] = a[order[r]];
  }
  refine(rest, len, zs, as, max_refined);
  for (int r = 0; r < max_refined; r++)
    z[order[r]] = zs[r];
  band_amplitudes(y, len, z, count, a);
}

// Two poles closer than the band's span resolves (less than one beat in
// it) whose amplitudes cancel over the span are one partial whose envelope
// is not quite exponential, not two modes: a body rings its modes in phase
// at the strike and would sound such a pair as their sum, loud and short,
// where the recording decays slowly and softly (a glockenspiel's 1050 Hz
// partial of 0.71 s came out as poles of 0.41 s and 0.19 s 0.27 Hz apart).
// Such a pair becomes the one pole that follows its sum best over the
// span, when that pole decays and misses less than a tenth of the sum's
// energy (a partial that beats or is modulated stays two poles), the
// closest pairs first, each pole merged once. `pair` holds len samples.
// Returns whether any pair was merged.
bool merge_cancelling_pairs(cd *z, cd *a, int *count, int len, cd *pair)
{
  const double resolved = 2 * pi / len;  // radians per sample: one beat in the span
  const int n_poles = *count;
  struct candidate {
    double apart;
    int i, j;
  };
  candidate close[max_rows];
  int n_close = 0;
  for (int i = 0; i < n_poles; i++)
    for (int j = i + 1; j < n_poles && n_close < max_rows; j++) {
      const double apart = std::fabs(std::arg(z[j] / z[i]));
      if (apart >= resolved)
        continue;
      const double e1 = std::norm(a[i]) * geometric(std::norm(z[i]), len).real();
      const double e2 = std::norm(a[j]) * geometric(std::norm(z[j]), len).real();
      const double cross =
          2 * (std::conj(a[i]) * a[j] * geometric(std::conj(z[i]) * z[j], len)).real();
      if (e1 + e2 + cross < 0.5 * (e1 + e2))
        close[n_close++] = {apart, i, j};
    }
  std::sort(close, close + n_close,
            [](const candidate &x, const candidate &y) { return x.apart < y.apart; });
  bool used[max_rows] = {}, gone[max_rows] = {};
  bool merged = false;
  for (int c = 0; c < n_close; c++) {
    const int i = close[c].i, j = close[c].j;
    if (used[i] || used[j])
      continue;
    cd p1 = a[i], p2 = a[j];
    for (int n = 0; n < len; n++) {
      pair[n] = p1 + p2;
      p1 *= z[i];
      p2 *= z[j];
    }
    cd one = std::abs(a[j]) > std::abs(a[i]) ? z[j] : z[i], amp;
    band_amplitudes(pair, len, &one, 1, &amp);
    refine(pair, len, &one, &amp, 1);
    double total = 0, missed = 0;
    cd p = amp;
    for (int n = 0; n < len; n++) {
      total += std::norm(pair[n]);
      missed += std::norm(pair[n] - p);
      p *= one;
    }
    if (!(std::abs(one) < 1) || !(missed < 0.1 * total))
      continue;
    used[i] = used[j] = gone[j] = true;
    z[i] = one;
    a[i] = amp;
    merged = true;
  }
  int kept = 0;
  for (int k = 0; k < n_poles; k++)
    if (!gone[k]) {
      z[kept] = z[k];
      a[kept] = a[k];
      kept++;
    }
  *count = kept;
  return merged;
}

struct fitted {
  cd z;
  double amplitude;  // at the decay start
  cd coef;           // the mode is Re(coef z^k), k from the decay start
  double energy;
  double freq, decay;  // as the objects take them
};

// A mode is no louder at the strike than the recording ever is at its
// frequency while the body is struck: its free decay followed back to the
// onset can stand for any amplitude (a short pole fitted from late in the
// decay grows by e every decay time), but what sounds at its frequency
// between the onset and the fitted decay is measured. Each weight is cut to
// the largest amplitude that a mode of its pole shows in a Hann window
// there, the window slid from the onset to the decay's start: the window's
// magnitude at the pole's frequency, divided by the window's sum over the
// pole's own decay (a mode ringing from the window's start gives exactly
// its amplitude there). What else sounds there may hide the mode or add to
// it, so the magnitude is taken both as recorded and with every other
// fitted mode's share taken away (each followed back, and the images at
// the negative frequencies, the mode's own included), and the larger
// counts: a mode that rang in the attack keeps its weight whatever its
// neighbours did, and one that was not there is held to what the recording
// holds. A partial whose envelope is not one exponential is fitted to its
// decay and, followed back, may stand a little above what it showed at the
// strike: two close poles in opposite phase, which the fit gives as one
// mode, swell before they decay, and a mode takes up the contact's force
// over the window's first milliseconds. The bound leaves it 3 dB
// (measured: 2.3 dB for a pair 0.2 Hz apart at -4.4 dB of each other).
// Returns false when cancelled.
template <class Signal>
bool attack_bound(const Signal &x, std::size_t n, std::size_t onset, std::size_t start,
                  double sr, const fitted *modes, int kept, double *weights, int found,
                  const settings &s)
{
  const std::size_t L = std::max<std::size_t>(16, (std::size_t)std::lround(attack_window_s * sr));
  const std::size_t hop = L / 4;
  if (onset + L > n)
    return true;
  const std::size_t last = std::min(n - L, start > onset + L ? start - L : onset);
  // the other modes' share counts within a few main-lobe widths; beyond,
  // the window's side lobes are below any weight that matters
  const double near = 2 * pi * 3 * 2.0 / (double)L;  // rad per sample
  buffer<double> w;
  if (!w.make(L))
    return true;
  for (std::size_t k = 0; k < L; k++)
    w[k] = 0.5 - 0.5 * std::cos(2 * pi * ((double)k + 0.5) / (double)L);
  // sum_k w_k q^k
  auto window_sum = [&](cd q) {
    cd acc = 0, p = 1;
    for (std::size_t k = 0; k < L; k++) {
      acc += w[k] * p;
      p *= q;
    }
    return acc;
  };
  struct share {
    cd a, lz;  // half the complex amplitude at the decay start, log of the pole
    cd sum;    // of the window over it, turned to the frequency measured
  };
  buffer<share> shares;
  if (!shares.make(2 * (std::size_t)kept))
    return true;
  for (int i = 0; i < found; i++) {
    if (cancelled(s))
      return false;
    const cd zi = modes[i].z;
    const double wi = std::arg(zi);
    const double own = window_sum(cd(std::abs(zi), 0)).real();
    const cd turn = std::polar(1.0, -wi);
    int count = 0;
    for (int j = 0; j < kept; j++) {
      const cd zj = modes[j].z, lz = std::log(zj);
      if (std::fabs(-lz.imag() - wi) < near)
        shares[count++] = {0.5 * std::conj(modes[j].coef), std::conj(lz), window_sum(std::conj(zj) * turn)};
      if (j != i && std::fabs(lz.imag() - wi) < near)
        shares[count++] = {0.5 * modes[j].coef, lz, window_sum(zj * turn)};
    }
    double bound = 0;
    for (std::size_t n0 = onset; n0 <= last; n0 += hop) {
      const cd phase = std::polar(1.0, -wi * (double)n0);
      cd acc = 0, p = phase;
      for (std::size_t k = 0; k < L; k++) {
        acc += (w[k] * x(n0 + k)) * p;
        p *= turn;
      }
      cd others = 0;
      const double back = (double)n0 - (double)start;
      for (int c = 0; c < count; c++)
        others += shares[c].a * std::exp(back * shares[c].lz) * shares[c].sum;
      others *= phase;
      const double seen = std::max(std::abs(acc), std::abs(acc - others));
      bound = std::max(bound, attack_headroom * 2 * seen / own);
    }
    if (bound > 0)
      weights[i] = std::min(weights[i], bound);
  }
  return true;
}

// The sums over k = 0 .. len-1 of the products of Re z^k and Im z^k of two
// poles, the entries of the normal equations of the real basis: cc = sum
// Re zi^k Re zj^k, cs = Re zi^k Im zj^k, sc = Im zi^k Re zj^k, ss = Im zi^k
// Im zj^k.
struct real_products {
  double cc, cs, sc, ss;
};
real_products real_gram(cd zi, cd zj, double len)
{
  const cd s1 = geometric(zi * zj, len);
  const cd s2 = geometric(zi * std::conj(zj), len);
  const cd s3 = geometric(std::conj(zi) * zj, len);
  return {0.5 * (s1 + s2).real(), 0.5 * (s1 + s3).imag(), 0.5 * (s1 + s2).imag(),
          0.5 * (s2 - s1).real()};
}

// min a^T A a - 2 b^T a over a >= 0 (A positive definite), by Lawson and
// Hanson's active set on the normal equations: a variable joins the free
// set where the gradient pulls it up, and the free set's solution is
// walked back to where one of its variables reaches 0 while it has any
// that are not positive. n is small (the modes of one cluster).
void nonnegative_solve(const Eigen::MatrixXd &A, const Eigen::VectorXd &b, Eigen::VectorXd &a)
{
  const int n = (int)b.size();
  a = Eigen::VectorXd::Zero(n);
  Eigen::VectorXi free = Eigen::VectorXi::Zero(n);
  const double tol = 1e-12 * std::max(b.cwiseAbs().maxCoeff(), 1e-300);
  for (int outer = 0; outer < 3 * n; outer++) {
    const Eigen::VectorXd grad = b - A * a;
    int join = -1;
    for (int i = 0; i < n; i++)
      if (!free[i] && grad(i) > tol && (join < 0 || grad(i) > grad(join)))
        join = i;
    if (join < 0)
      return;
    free[join] = 1;
    for (int inner = 0; inner < 3 * n; inner++) {
      Eigen::VectorXi p(n);
      int m = 0;
      for (int i = 0; i < n; i++)
        if (free[i])
          p[m++] = i;
      Eigen::MatrixXd Ap(m, m);
      Eigen::VectorXd bp(m);
      for (int r = 0; r < m; r++) {
        bp(r) = b(p[r]);
        for (int c = 0; c < m; c++)
          Ap(r, c) = A(p[r], p[c]);
      }
      const Eigen::VectorXd sp = Ap.ldlt().solve(bp);
      bool positive = true;
      for (int r = 0; r < m; r++)
        positive = positive && sp(r) > 0 && std::isfinite(sp(r));
      if (positive) {
        for (int r = 0; r < m; r++)
          a(p[r]) = sp(r);
        break;
      }
      double step = 1;
      for (int r = 0; r < m; r++)
        if (!(sp(r) > 0)) {
          const double to_zero = a(p[r]) / (a(p[r]) - (std::isfinite(sp(r)) ? sp(r) : -1e300));
          step = std::min(step, to_zero);
        }
      for (int r = 0; r < m; r++) {
        a(p[r]) += step * ((std::isfinite(sp(r)) ? sp(r) : 0) - a(p[r]));
        if (!(a(p[r]) > 0)) {
          a(p[r]) = 0;
          free[p[r]] = 0;
        }
      }
    }
  }
}

// A body rings every mode in phase at the strike, with the phase of its
// impulse response, which the contact turns only slowly with frequency; a
// recorded strike need not: two close modes may start in opposite phase or
// anywhere between, and a body that rang them at the fitted amplitudes in
// phase would sum them to a partial that is louder, shorter and beats
// elsewhere (two 90-ms modes of a tubular bell 1.9 Hz apart, nearly in
// opposite phase, 14 dB too loud). Where two modes' relative phase shows
// in their sum (in_phase_coherence), they form a cluster, and its weights
// are those the body can play: the non-negative amplitudes at the onset,
// all of one phase, that fit the recording best over the amplitude fit's
// span, the phase chosen for the cluster (the phase a body gives a cluster
// as a whole no measure of a partial hears). They minimise the squared
// error of the cluster's sum against the unconstrained complex fit, which
// is the recording's squared error less what neither can fit (the normal
// equations' quadratic form, other clusters taken as apart). A mode alone,
// and a cluster whose fitted amplitudes rung in phase already follow the
// recording, keep their amplitudes; a mode whose cluster fits best without
// it gets 0. `back` is the onset's distance before the decay start, in
// samples; fit_len the span.
void in_phase_weights(const fitted *modes, int found, double back, double fit_len,
                      double *weights)
{
  // clusters: modes joined, the most coherent pairs first, while a
  // cluster holds max_cluster modes at most
  Eigen::VectorXi order(found), root(found), size(found);
  for (int i = 0; i < found; i++)
    order[i] = i, root[i] = i, size[i] = 1;
  std::sort(order.data(), order.data() + found,
            [&](int i, int j) { return modes[i].freq < modes[j].freq; });
  struct link {
    double coherence;
    int i, j;
  };
  buffer<link> links;
  int n_links = 0;
  if (!links.make((std::size_t)found * 16))
    return;
  for (int p = 0; p < found; p++)
    for (int q = p + 1; q < found && n_links < (int)links.n; q++) {
      const fitted &a = modes[order[p]], &b = modes[order[q]];
      if (b.freq - a.freq > coherent_hz)
        break;
      const double c = std::abs(geometric(std::conj(a.z) * b.z, fit_len)) /
                       std::sqrt(geometric(std::norm(a.z), fit_len).real() *
                                 geometric(std::norm(b.z), fit_len).real());
      if (c > in_phase_coherence)
        links[n_links++] = {c, order[p], order[q]};
    }
  std::sort(links.p, links.p + n_links,
            [](const link &x, const link &y) { return x.coherence > y.coherence; });
  auto find = [&](int i) {
    while (root[i] != i)
      i = root[i] = root[root[i]];
    return i;
  };
  for (int k = 0; k < n_links; k++) {
    const int a = find(links[k].i), b = find(links[k].j);
    if (a != b && size[a] + size[b] <= max_cluster)
      root[b] = a, size[a] += size[b];
  }
  for (int i = 0; i < found; i++)
    root[i] = find(i);
  std::stable_sort(order.data(), order.data() + found,
                   [&](int i, int j) { return root[i] < root[j]; });
  for (int from = 0; from < found;) {
    int to = from + 1;
    while (to < found && root[order[to]] == root[order[from]])
      to++;
    const int m = to - from;
    if (m < 2) {
      from = to;
      continue;
    }
    // the normal equations' block of the cluster, and the complex fit in
    // the real basis (Re z^k, Im z^k): Re(q z^k) has coordinates (Re q, -Im q)
    Eigen::MatrixXd G(2 * m, 2 * m);
    Eigen::VectorXd c(2 * m);
    Eigen::VectorXcd turn(m);  // a unit amplitude at the onset, at the decay start
    for (int r = 0; r < m; r++) {
      const fitted &fr = modes[order[from + r]];
      c(2 * r) = fr.coef.real();
      c(2 * r + 1) = -fr.coef.imag();
      turn[r] = std::pow(fr.z, back);
      for (int q = r; q < m; q++) {
        const real_products g = real_gram(fr.z, modes[order[from + q]].z, fit_len);
        G(2 * r, 2 * q) = G(2 * q, 2 * r) = g.cc;
        G(2 * r, 2 * q + 1) = G(2 * q + 1, 2 * r) = g.cs;
        G(2 * r + 1, 2 * q) = G(2 * q, 2 * r + 1) = g.sc;
        G(2 * r + 1, 2 * q + 1) = G(2 * q + 1, 2 * r + 1) = g.ss;
      }
    }
    const Eigen::VectorXd Gc = G * c;
    const double energy = c.dot(Gc);
    // The error at cluster phase th of weights a (less the constant c^T G
    // c): those given, or the best non-negative ones when `fit` is set.
    Eigen::VectorXd a(m);
    for (int r = 0; r < m; r++)
      a(r) = weights[order[from + r]];
    const Eigen::VectorXd played = a;  // the fitted amplitudes, as a body would ring them
    Eigen::MatrixXd A(m, m);           // the normal equations of a, at the phase last tried
    auto error_at = [&](double th, bool fit) {
      Eigen::MatrixXd V = Eigen::MatrixXd::Zero(2 * m, m);
      const cd phase = std::polar(1.0, th);
      for (int r = 0; r < m; r++) {
        const cd u = phase * turn[r];
        V(2 * r, r) = u.real();
        V(2 * r + 1, r) = -u.imag();
      }
      A = V.transpose() * G * V;
      const Eigen::VectorXd b = V.transpose() * Gc;
      if (fit)
        nonnegative_solve(A, b, a);
      else
        a = played;
      return a.dot(A * a) - 2 * b.dot(a);
    };
    // the smallest error over the phases: a grid, then a golden-section
    // search between the best's neighbours, down to round-off; a ends as
    // the weights there
    auto least = [&](bool fit) {
      double best = HUGE_VAL;
      int best_k = 0;
      for (int k = 0; k < phase_steps; k++) {
        const double ek = error_at(2 * pi * k / phase_steps, fit);
        if (ek < best)
          best = ek, best_k = k;
      }
      const double golden = 0.38196601125010515;
      double lo = 2 * pi * (best_k - 1) / phase_steps, hi = 2 * pi * (best_k + 1) / phase_steps;
      double t1 = lo + golden * (hi - lo), t2 = hi - golden * (hi - lo);
      double e1 = error_at(t1, fit), e2 = error_at(t2, fit);
      for (int it = 0; it < 60 && hi - lo > 1e-12; it++) {
        if (e1 < e2) {
          hi = t2, t2 = t1, e2 = e1;
          t1 = lo + golden * (hi - lo);
          e1 = error_at(t1, fit);
        } else {
          lo = t1, t1 = t2, e1 = e2;
          t2 = hi - golden * (hi - lo);
          e2 = error_at(t2, fit);
        }
      }
      const double found_e = error_at(0.5 * (lo + hi), fit);
      if (found_e > best)
        return error_at(2 * pi * best_k / phase_steps, fit);
      return found_e;
    };
    // The fitted amplitudes stay where the body, ringing them in phase,
    // already follows the recording within in_phase_miss of the
    // cluster's energy: their own phases then lie close together, and
    // what the weights fitted in phase would change is below what the
    // recording's noise moves.
    const double as_fitted = least(false);
    const double in_phase = least(true);
    // What the cluster's sum in phase cannot follow of the recording (a
    // beat, a swell) the least-squares weights leave out, and the partial
    // would sound softer than recorded by as much: they are scaled to the
    // energy the fitted amplitudes hold over the span, the loudness that
    // the partial's level is heard and measured by.
    const double held = a.dot(A * a);
    if (as_fitted - in_phase > in_phase_miss * energy && held > 0 && a.allFinite()) {
      const double scale = std::sqrt(energy / held);
      for (int r = 0; r < m; r++)
        weights[order[from + r]] = scale * a(r);
    }
    from = to;
  }
}

}  // namespace

status fit(const float *samples, std::size_t n, const settings &s, mode *out, report *info)
{
  if (info)
    *info = report();
  if (!(s.sample_rate >= min_rate && s.sample_rate <= max_rate) || s.modes < 1 || !out)
    return fit_bad_settings;
  if (!samples || n == 0)
    return fit_empty;
  const double sr = s.sample_rate;

  // A sound card's DC offset would hide the onset and stand for a mode:
  // the mean goes, and what stays of it in the decay is fitted as a constant.
  double mean = 0;
  for (std::size_t i = 0; i < n; i++) {
    if (!std::isfinite(samples[i]))
      return fit_not_finite;
    mean += samples[i];
  }
  mean /= (double)n;
  auto x = [samples, mean](std::size_t i) { return (double)samples[i] - mean; };
  double peak = 0;
  for (std::size_t i = 0; i < n; i++)
    peak = std::max(peak, std::fabs(x(i)));
  if (peak < silence)
    return fit_silent;

  // onset, then the free decay after the contact and the envelope's peak
  std::size_t onset = 0;
  while (std::fabs(x(onset)) < onset_part * peak)
    onset++;
  const std::size_t env_len = std::max<std::size_t>(1, (std::size_t)(envelope_s * sr));
  std::size_t env_peak = onset;
  {
    double acc = 0, best = -1;
    const std::size_t scan_end = std::min(n, onset + (std::size_t)(0.5 * sr) + env_len);
    for (std::size_t i = onset; i < scan_end; i++) {
      acc += x(i) * x(i);
      if (i >= onset + env_len)
        acc -= x(i - env_len) * x(i - env_len);
      if (acc > best) {
        best = acc;
        env_peak = i >= env_len / 2 ? i - env_len / 2 : 0;
      }
    }
  }
  const std::size_t start =
      std::max(onset + (std::size_t)(after_onset_s * sr), env_peak + (std::size_t)(after_peak_s * sr));
  if (info) {
    info->onset = (double)onset / sr;
    info->decay_start = (double)start / sr;
  }

  // decimation and the low-pass
  int decim = 1;
  while (decim * 2 <= (int)std::lround(sr / band_rate_hz * 1.41421356))
    decim *= 2;
  const double band_rate = sr / decim;
  const double pass = pass_part * band_rate, stop = stop_part * band_rate;
  const double dw = 2 * pi * (stop - pass) / sr;
  const int half = (int)std::ceil((stop_db - 8) / (2.285 * dw) / 2);
  const double beta = 0.1102 * (stop_db - 8.7);
  const double cutoff = (pass + stop) / 2 / sr;  // cycles per sample

  // the decay span: the filter must see neither the contact nor the end
  const std::size_t guard = (std::size_t)half;
  const std::size_t needed = 2 * guard + (std::size_t)(min_band_samples + 8) * decim;
  if (start >= n || n - start < needed)
    return fit_too_short;
  const std::size_t span = std::min(n - start, (std::size_t)(analysed_s * sr));

  std::size_t M = 1;
  while (M < span + 2 * guard + 1)
    M <<= 1;
  M = std::max(M, (std::size_t)decim * 64);
  const std::size_t Mb = M / decim;

  buffer<cd> X, Y, H;
  buffer<double> h;
  if (!X.make(M) || !Y.make(Mb) || !H.make(Mb) || !h.make((std::size_t)half + 1))
    return fit_no_memory;
  for (std::size_t i = 0; i < span; i++)
    X[i] = cd(x(start + i), 0);
  fft(X.p, M, -1);
  if (cancelled(s))
    return fit_cancelled;

  // Kaiser-windowed sinc, zero phase, unit gain at 0 Hz
  {
    double sum = 0;
    const double i0b = bessel_i0(beta);
    for (int k = 0; k <= half; k++) {
      const double t = (double)k / half;
      const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1 - t * t))) / i0b;
      const double x = 2 * pi * cutoff * k;
      h[k] = (k == 0 ? 2 * cutoff : std::sin(x) / (pi * k)) * w;
      sum += k == 0 ? h[k] : 2 * h[k];
    }
    for (int k = 0; k <= half; k++)
      h[k] /= sum;
    // its response at the bins of a band, m = -Mb/2 .. Mb/2-1
    for (std::size_t i = 0; i < Mb; i++) {
      const long m = (long)i - (long)(Mb / 2);
      const double th = 2 * pi * (double)m / (double)M;
      // cos(k th) by the Chebyshev recurrence
      double c0 = 1, c1 = std::cos(th), acc = h[0];
      const double twoc = 2 * c1;
      for (int k = 1; k <= half; k++) {
        acc += 2 * h[k] * c1;
        const double c2 = twoc * c1 - c0;
        c0 = c1;
        c1 = c2;
      }
      H[i] = cd(acc, 0);
    }
  }

  const double spacing = band_rate / 2;
  const int bands = (int)std::floor(std::min(highest_band_hz, sr / 2) / spacing) + 1;
  const long first = (long)((guard + decim - 1) / decim);
  const long last = (long)((span - 1 - guard) / decim);  // inclusive
  const int band_len = (int)(last - first + 1);
  if (band_len < min_band_samples)
    return fit_too_short;

  // each band's decimated samples, kept for the bands' energy first
  buffer<cd> all;
  buffer<double> energy;
  if (!all.make((std::size_t)bands * band_len) || !energy.make(bands))
    return fit_no_memory;
  const std::size_t kc_step = M / (2 * decim);
  double strongest = 0;
  for (int b = 0; b < bands; b++) {
    const std::size_t kc = (std::size_t)b * kc_step;
    for (std::size_t i = 0; i < Mb; i++) {
      const long m = (long)i - (long)(Mb / 2);
      const std::size_t bin = (std::size_t)(((long)kc + m + (long)M) % (long)M);
      Y[(std::size_t)((m + (long)Mb) % (long)Mb)] = X[bin] * H[i];
    }
    fft(Y.p, Mb, +1);
    double e = 0;
    cd *y = all.p + (std::size_t)b * band_len;
    for (int j = 0; j < band_len; j++) {
      y[j] = Y[(std::size_t)(first + j)] / (double)M;
      e += std::norm(y[j]);
    }
    energy[b] = e;
    strongest = std::max(strongest, e);
  }
  if (!(strongest > 0))
    return fit_silent;
  progress(s, 0.1);

  buffer<pole> cand;
  buffer<cd> zb, amp;
  buffer<cd> pairbuf, restbuf;
  if (!cand.make(4096) || !zb.make(max_rows) || !amp.make(max_rows) || !pairbuf.make(band_len) ||
      !restbuf.make(band_len))
    return fit_no_memory;
  int count = 0;
  const double skip = strongest * std::pow(10.0, -band_skip_db / 10);
  for (int b = 0; b < bands; b++) {
    if (cancelled(s))
      return fit_cancelled;
    progress(s, 0.1 + 0.8 * b / bands);
    if (energy[b] < skip)
      continue;
    const cd *y = all.p + (std::size_t)b * band_len;
    // cut where a short envelope falls far below its largest value
    int len = band_len;
    {
      double best = 0;
      const int w = 8;
      for (int j = 0; j + w <= band_len; j += w) {
        double e = 0;
        for (int k = 0; k < w; k++)
          e += std::norm(y[j + k]);
        best = std::max(best, e);
      }
      const double floor = best * std::pow(10.0, -band_cut_db / 10);
      int j = (band_len / w) * w - w;
      for (; j > 0; j -= w) {
        double e = 0;
        for (int k = 0; k < w; k++)
          e += std::norm(y[j + k]);
        if (e >= floor)
          break;
      }
      len = std::min(band_len, j + w);
    }
    if (len < min_band_samples)
      continue;
    double noise = 0;
    int order = band_poles(y, len, zb.p, max_rows, &noise);
    // Fast-growing poles leave the amplitude fit and the refinement: their
    // powers overflow the geometric sums, and then not a single amplitude
    // of the band comes out finite. Which such poles there are, and how
    // far they grow, changes with the last bits of the eigensolvers.
    int live = 0;
    for (int i = 0; i < order; i++)
      if (len * std::log(std::abs(zb[i])) <= max_growth)
        zb[live++] = zb[i];
    order = live;
    if (order == 0)
      continue;
    band_amplitudes(y, len, zb.p, order, amp.p);
    refine_band(y, len, zb.p, amp.p, order, restbuf.p);
    if (merge_cancelling_pairs(zb.p, amp.p, &order, len, pairbuf.p)) {
      band_amplitudes(y, len, zb.p, order, amp.p);
      refine_band(y, len, zb.p, amp.p, order, restbuf.p);
    }
    const double centre = b * spacing;
    double band_best = 0;
    double e_of[max_rows], seen[max_rows];
    for (int i = 0; i < order; i++) {
      const double r = std::abs(zb[i]);
      e_of[i] = r < 1 ? std::norm(amp[i]) / (1 - r * r) : 0;
      // energy within the band's samples, against the noise in them
      seen[i] = r < 1 ? e_of[i] * -std::expm1(2 * len * std::log(r)) : 0;
      band_best = std::max(band_best, e_of[i]);
    }
    for (int i = 0; i < order; i++) {
      const cd lz = std::log(zb[i]);
      const double offset = lz.imag() * band_rate / (2 * pi);
      const double freq = centre + offset;
      const double decay = -1 / (lz.real() * band_rate);
      if (!(lz.real() < 0) || offset < -spacing / 2 || offset >= spacing / 2 ||
          freq < lowest_freq_hz || freq >= sr / 2 || decay < shortest_decay_s ||
          e_of[i] < band_best * std::pow(10.0, -band_prune_db / 10) ||
          seen[i] < noise * std::pow(10.0, detect_db / 10) || count >= (int)cand.n)
        continue;
      cand[count].z = std::exp(cd(lz.real(), 2 * pi * freq / band_rate) / (double)decim);
      cand[count].band_energy = e_of[i];
      count++;
    }
  }
  if (cancelled(s))
    return fit_cancelled;
  if (count == 0)
    return fit_silent;
  // the strongest candidates into the amplitude fit
  std::sort(cand.p, cand.p + count,
            [](const pole &a, const pole &b) { return a.band_energy > b.band_energy; });
  count = std::min(count, max_candidates);

  // amplitudes on the full-rate signal: x[k] = c + Re sum A_i z_i^k, solved
  // in the real basis Re z^k, Im z^k (and 1) by normal equations whose sums
  // are geometric series
  const std::size_t fit_len = std::min(span, (std::size_t)(amplitude_fit_s * sr));
  const int K = count, dc = 2 * K;
  Eigen::MatrixXd G(2 * K + 1, 2 * K + 1);
  Eigen::VectorXd rhs(2 * K + 1);
  G(dc, dc) = (double)fit_len;
  for (int i = 0; i < K; i++) {
    const cd zi = cand[i].z;
    const cd sum = geometric(zi, (double)fit_len);
    G(2 * i, dc) = G(dc, 2 * i) = sum.real();
    G(2 * i + 1, dc) = G(dc, 2 * i + 1) = sum.imag();
    for (int j = i; j < K; j++) {
      const cd zj = cand[j].z;
      const real_products g = real_gram(zi, zj, (double)fit_len);
      const double cc = g.cc, cs = g.cs, sc = g.sc, ss = g.ss;
      G(2 * i, 2 * j) = cc;
      G(2 * i, 2 * j + 1) = cs;
      G(2 * i + 1, 2 * j) = sc;
      G(2 * i + 1, 2 * j + 1) = ss;
      G(2 * j, 2 * i) = cc;
      G(2 * j + 1, 2 * i) = cs;
      G(2 * j, 2 * i + 1) = sc;
      G(2 * j + 1, 2 * i + 1) = ss;
    }
  }
  for (int i = 0; i < K; i++) {
    if ((i & 7) == 0 && cancelled(s))
      return fit_cancelled;
    const cd z = cand[i].z;
    cd p = 1, acc = 0;
    for (std::size_t k = 0; k < fit_len; k++) {
      acc += x(start + k) * p;
      p *= z;
    }
    rhs(2 * i) = acc.real();
    rhs(2 * i + 1) = acc.imag();
  }
  double level = 0;
  for (std::size_t k = 0; k < fit_len; k++)
    level += x(start + k);
  rhs(dc) = level;
  progress(s, 0.95);
  // a whisker of ridge keeps two nearly equal poles from trading huge
  // opposite amplitudes; it is far below any amplitude that matters
  const double ridge = G.diagonal().maxCoeff() * 1e-13;
  G.diagonal().array() += ridge;
  const Eigen::VectorXd sol = G.ldlt().solve(rhs);

  buffer<fitted> modes;
  if (!modes.make(K))
    return fit_no_memory;
  // Ranked by the energy from 50 ms after the onset, or from the decay
  // start when that is later: before it the recording shows the contact
  // or a swell, and a pole followed back there can stand for any amount of
  // energy (an 18-ms pole of a tubular bell fitted from 120 ms came out
  // the strongest of all that way).
  const double rank_gap = std::max(0.0, (double)onset + rank_after_s * sr - (double)start);  // samples
  int kept = 0;
  for (int i = 0; i < K; i++) {
    const double b = sol(2 * i), c = sol(2 * i + 1);
    const double a = std::sqrt(b * b + c * c);
    if (!(a > 0) || !std::isfinite(a))
      continue;
    // the objects' trapezoidal rule: s = 2 sr (z - 1) / (z + 1). Above
    // about 0.32 sr (14.1 kHz at 44.1 kHz) a pole needs an undamped
    // frequency beyond half the rate, and the objects switch such a mode
    // off: it takes part in the fit but is no mode of the body.
    const cd z = cand[i].z;
    const cd sp = 2 * sr * (z - 1.0) / (z + 1.0);
    const double freq = std::abs(sp) / (2 * pi), decay = -1 / sp.real();
    if (freq * freq - 1 / (decay * decay) > sr * 0.25 * sr || !(decay > 0))
      continue;
    const double lr = std::log(std::abs(z));  // per sample, < 0
    modes[kept].freq = freq;
    modes[kept].decay = decay;
    modes[kept].z = z;
    modes[kept].amplitude = a;
    modes[kept].coef = cd(b, -c);
    // energy of the decay from rank_gap on: (a r^gap)^2 / (1 - r^2)
    modes[kept].energy = a * a * std::exp(2 * lr * rank_gap) / -std::expm1(2 * lr);
    kept++;
  }
  if (kept == 0)
    return fit_silent;
  std::sort(modes.p, modes.p + kept,
            [](const fitted &x, const fitted &y) { return x.energy > y.energy; });
  // A mode that its cluster fits best without (weight 0) is no mode of the
  // body: the next strongest are taken in beside it, a few times over, so
  // that the body has the modes asked for. It stays in its cluster, so
  // that the others keep the weights fitted beside it.
  int taken = std::min(kept, s.modes);
  double top_weight = 0;
  const double back = (double)start - (double)onset;
  buffer<double> weights;
  if (!weights.make(kept))
    return fit_no_memory;
  for (int round = 0;; round++) {
    for (int i = 0; i < taken; i++) {
      const double lr = std::log(std::abs(modes[i].z));
      weights[i] = modes[i].amplitude * std::exp(-lr * back);
    }
    in_phase_weights(modes.p, taken, back, (double)fit_len, weights.p);
    int playing = 0;
    for (int i = 0; i < taken; i++)
      playing += weights[i] > 0;
    if (playing >= s.modes || taken == kept || round == 3)
      break;
    taken = std::min(kept, taken + s.modes - playing);
  }
  if (!attack_bound(x, n, onset, start, sr, modes.p, kept, weights.p, taken, s))
    return fit_cancelled;
  for (int i = 0; i < taken; i++)
    top_weight = std::max(top_weight, weights[i]);
  if (!(top_weight > 0) || !std::isfinite(top_weight))
    return fit_silent;
  int found = 0;
  for (int i = 0; i < taken && found < s.modes; i++) {
    if (!(weights[i] > 0))
      continue;
    out[found].freq = modes[i].freq;
    out[found].decay = modes[i].decay;
    out[found].weight = weights[i] / top_weight;
    out[found].level = 10 * std::log10(modes[i].energy / modes[0].energy);
    found++;
  }
  if (info) {
    info->found = found;
    info->resolvable = kept;
  }
  progress(s, 1.0);
  return fit_ok;
}

}  // namespace modal_fit
