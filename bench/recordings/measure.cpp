#include "measure.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>

namespace measure {
namespace {

// Magnitude of sum x[from + i] w(i) e^{-j 2 pi f i / sr}, i < n, by a
// rotating phasor renormalised every 1024 steps.
template <class Window>
double dtft_magnitude(const std::vector<float> &x, double sr, std::size_t from, std::size_t n,
                      double f, Window w)
{
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * f / sr);
    std::complex<double> rot = 1, sum = 0;
    for (std::size_t i = 0; i < n; i++) {
        sum += w(i) * (double)x[from + i] * rot;
        rot *= step;
        if ((i & 1023) == 1023)
            rot /= std::abs(rot);
    }
    return std::abs(sum);
}

struct HalfHann {
    double n;
    double operator()(std::size_t i) const { return 0.5 + 0.5 * std::cos(M_PI * (double)i / n); }
};

// The four-term Blackman-Harris window: sidelobes 92 dB down, so that a
// partial 60 dB below a neighbour four bins away keeps its own envelope.
struct BlackmanHarris {
    double n;
    double operator()(std::size_t i) const
    {
        const double a = 2 * M_PI * ((double)i + 0.5) / n;
        return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) -
               0.01168 * std::cos(3 * a);
    }
};

} // namespace

std::size_t onset(const std::vector<float> &x)
{
    float peak = 0;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    for (std::size_t i = 0; i < x.size(); i++)
        if (std::fabs(x[i]) > 0.01f * peak)
            return i;
    return 0;
}

std::size_t decay_start(const std::vector<float> &x, double sr)
{
    const std::size_t on = onset(x), w = (std::size_t)(0.005 * sr);
    double energy = 0, best = -1;
    std::size_t peak = on;
    for (std::size_t i = on; i < x.size(); i++) {
        energy += (double)x[i] * x[i];
        if (i >= on + w)
            energy -= (double)x[i - w] * x[i - w];
        if (energy > best)
            best = energy, peak = i; // the end of the strongest 5-ms window
    }
    const std::size_t after_peak = peak - std::min(peak, w / 2) + w; // its centre + 5 ms
    return std::max(on + (std::size_t)(0.01 * sr), after_peak);
}

Spectrum::Spectrum(const std::vector<float> &x, double sr, std::size_t from, std::size_t to)
    : x_(x), sr_(sr), from_(from), to_(std::min(to, x.size()))
{
    const std::size_t n = to_ > from_ ? to_ - from_ : 0;
    std::size_t padded = 1;
    while (padded < 8 * n)
        padded *= 2;
    std::vector<double> in(padded, 0.0);
    const HalfHann w{(double)n};
    for (std::size_t i = 0; i < n; i++)
        in[i] = w(i) * x_[from_ + i];
    std::vector<std::complex<double>> out;
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    fft.fwd(out, in);
    mag_.resize(out.size());
    for (std::size_t k = 0; k < out.size(); k++)
        mag_[k] = std::abs(out[k]);
    bin_hz_ = sr / (double)padded;
}

double Spectrum::magnitude(double f) const
{
    return dtft_magnitude(x_, sr_, from_, to_ - from_, f, HalfHann{(double)(to_ - from_)});
}

std::vector<double> Spectrum::strongest(int count, double merge_hz, double lowest_hz,
                                        double highest_hz) const
{
    std::vector<std::size_t> maxima;
    for (std::size_t k = 1; k + 1 < mag_.size(); k++) {
        const double f = (double)k * bin_hz_;
        if (f >= lowest_hz && f <= highest_hz && mag_[k] > mag_[k - 1] && mag_[k] >= mag_[k + 1])
            maxima.push_back(k);
    }
    std::sort(maxima.begin(), maxima.end(),
              [this](std::size_t a, std::size_t b) { return mag_[a] > mag_[b]; });
    std::vector<double> chosen;
    for (std::size_t k : maxima) {
        const double f = (double)k * bin_hz_;
        bool near = false;
        for (double c : chosen)
            near = near || std::fabs(c - f) < merge_hz;
        if (near)
            continue;
        chosen.push_back(peak_near(f, 2 * bin_hz_));
        if ((int)chosen.size() == count)
            break;
    }
    return chosen;
}

double Spectrum::peak_near(double f, double half_width_hz) const
{
    const long lo = std::max(1L, (long)std::ceil((f - half_width_hz) / bin_hz_));
    const long hi = std::min((long)mag_.size() - 2, (long)std::floor((f + half_width_hz) / bin_hz_));
    if (hi < lo)
        return -1;
    // the local maximum nearest f: the largest magnitude in the range can
    // be a stronger neighbour's flank, and measuring there measures the
    // neighbour (a partial 7.4 Hz below a 20 dB stronger one)
    long best = -1;
    for (long k = lo; k <= hi; k++)
        if (mag_[k] > mag_[k - 1] && mag_[k] >= mag_[k + 1] &&
            (best < 0 || std::fabs((double)k * bin_hz_ - f) < std::fabs((double)best * bin_hz_ - f)))
            best = k;
    if (best < 0)
        return -1;
    // golden-section search of the unpadded transform between the
    // neighbouring bins, which bracket the maximum
    double a = (double)(best - 1) * bin_hz_, b = (double)(best + 1) * bin_hz_;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double mc = magnitude(c), md = magnitude(d);
    while (b - a > 1e-6) {
        if (mc > md) {
            b = d, d = c, md = mc;
            c = b - g * (b - a), mc = magnitude(c);
        } else {
            a = c, c = d, mc = md;
            d = a + g * (b - a), md = magnitude(d);
        }
    }
    return (a + b) / 2;
}

bool Spectrum::has_neighbour(double f, double hz, double db) const
{
    const std::size_t centre = (std::size_t)std::lround(f / bin_hz_);
    const double floor = mag_[centre] * std::pow(10.0, -db / 20);
    const long lo = std::max(1L, (long)((f - hz) / bin_hz_));
    const long hi = std::min((long)mag_.size() - 2, (long)((f + hz) / bin_hz_));
    for (long k = lo; k <= hi; k++)
        if (std::labs(k - (long)centre) > 2 && mag_[k] > mag_[k - 1] && mag_[k] >= mag_[k + 1] &&
            mag_[k] > floor)
            return true;
    return false;
}

double Spectrum::nearest_peak_hz(double f, double db, double within_hz) const
{
    const long centre = std::lround(f / bin_hz_);
    if (centre < 1 || centre + 1 >= (long)mag_.size())
        return within_hz;
    const double floor = mag_[centre] * std::pow(10.0, -db / 20);
    const long reach = (long)std::ceil(within_hz / bin_hz_);
    double nearest = within_hz;
    // outwards on either side; a maximum counts when the spectrum dips at
    // least 6 dB between the two peaks (the ripple of noise on a short
    // partial's broad flank makes maxima that do not)
    for (int side = -1; side <= 1; side += 2) {
        double valley = mag_[centre];
        for (long step = 1; step <= reach; step++) {
            const long k = centre + side * step;
            if (k < 1 || k + 1 >= (long)mag_.size())
                break;
            valley = std::min(valley, mag_[k]);
            if (mag_[k] > mag_[k - 1] && mag_[k] >= mag_[k + 1] && mag_[k] > floor &&
                mag_[k] > 2 * valley) {
                nearest = std::min(nearest, (double)step * bin_hz_);
                break;
            }
        }
    }
    return nearest;
}

Envelope envelope(const std::vector<float> &x, double sr, std::size_t from, std::size_t to,
                  double f, std::size_t window, double range_db, double floor_amplitude)
{
    Envelope e;
    to = std::min(to, x.size());
    const std::size_t hop = window / 16; // a 30-ms decay still gives 6 frames in 40 dB
    const BlackmanHarris w{(double)window};
    double wsum = 0;
    for (std::size_t i = 0; i < window; i++)
        wsum += w(i);
    std::vector<double> t, db;
    for (std::size_t at = from; at + window <= to; at += hop) {
        const double m = dtft_magnitude(x, sr, at, window, f, w) * 2 / wsum;
        const double level = 20 * std::log10(std::max(m, 1e-30));
        if (!db.empty() && (level < db.front() - range_db || m < floor_amplitude))
            break;
        t.push_back((double)(at - from) / sr);
        db.push_back(level);
    }
    e.frames = (int)t.size();
    if (e.frames < 3)
        return e;
    double mt = 0, md = 0;
    for (std::size_t i = 0; i < t.size(); i++)
        mt += t[i], md += db[i];
    mt /= (double)t.size(), md /= (double)t.size();
    double stt = 0, std_ = 0;
    for (std::size_t i = 0; i < t.size(); i++)
        stt += (t[i] - mt) * (t[i] - mt), std_ += (t[i] - mt) * (db[i] - md);
    const double slope = std_ / stt; // dB per second
    if (!(slope < 0))
        return e;
    e.decay_s = -20 / (std::log(10.0) * slope);
    // A frame of an exponentially decaying sinusoid gets the window's gain
    // for that decay, sum w(i) e^{-i/(sr t)}, against sum w(i) for a
    // steady one: divide it out, so that the level is the amplitude at
    // `from` whatever the decay.
    double gain = 0;
    for (std::size_t i = 0; i < window; i++)
        gain += w(i) * std::exp(-(double)i / (sr * e.decay_s));
    e.amplitude = std::pow(10.0, (md - slope * mt) / 20) * wsum / gain;
    e.ok = true;
    return e;
}

std::size_t window_for(std::size_t n)
{
    std::size_t w = 16384;
    while (w > 256 && 4 * w > n)
        w /= 2;
    return w;
}

std::size_t window_for_partial(std::size_t n, double sr, double decay_s, double neighbour_hz)
{
    const std::size_t longest = window_for(n);
    std::size_t w = longest;
    while (w > 256 && (double)w > 4 * decay_s * sr)
        w /= 2;
    // a Blackman-Harris main lobe spans +-4 bins of sr / w
    while (w < longest && 4 * sr / (double)w > neighbour_hz)
        w *= 2;
    return w;
}

Envelope partial_envelope(const std::vector<float> &x, double sr, std::size_t from, std::size_t to,
                          double f, double neighbour_hz, double range_db, double floor_amplitude,
                          std::size_t *window)
{
    const std::size_t n = std::min(to, x.size()) - std::min(from, std::min(to, x.size()));
    const std::size_t first = std::max<std::size_t>(
        std::min<std::size_t>(1024, window_for(n)), window_for_partial(n, sr, 0, neighbour_hz));
    const Envelope rough = envelope(x, sr, from, to, f, first, range_db, floor_amplitude);
    *window = rough.ok ? window_for_partial(n, sr, rough.decay_s, neighbour_hz) : window_for(n);
    return envelope(x, sr, from, to, f, *window, range_db, floor_amplitude);
}

} // namespace measure
