// A measure of a struck sound's partials that owes nothing to the modal
// fit it checks: peaks of one long-window spectrum for the frequencies,
// short-time magnitudes along each partial for the decay times and levels.
#ifndef BENCH_RECORDINGS_MEASURE_H
#define BENCH_RECORDINGS_MEASURE_H

#include <cstddef>
#include <vector>

namespace measure {

// The first sample above 1 % of the largest magnitude.
std::size_t onset(const std::vector<float> &x);

// Where a struck sound's free decay starts: 10 ms after the onset, or 5 ms
// after the peak of its 5-ms RMS envelope when that comes later (a soft
// mallet, or a sample that swells in).
std::size_t decay_start(const std::vector<float> &x, double sr);

// The long-window spectrum of x[from, to): the falling half of a Hann
// window from `from` (a decaying sound's envelope times it stays real and
// positive, so an isolated partial's peak is exactly at its frequency),
// zero-padded to at least 8 times its length.
class Spectrum {
public:
    Spectrum(const std::vector<float> &x, double sr, std::size_t from, std::size_t to);
    // Local maxima, strongest first, each at least merge_hz from every
    // stronger one (peaks closer than that count as one partial), between
    // lowest_hz and highest_hz.
    std::vector<double> strongest(int count, double merge_hz, double lowest_hz,
                                  double highest_hz) const;
    // The local maximum nearest f within +-half_width_hz, refined on the
    // unpadded transform itself to 1e-6 Hz; negative when there is none
    // (the range holds only a flank).
    double peak_near(double f, double half_width_hz) const;
    // Whether another local maximum within `hz` of the peak at f stands
    // less than `db` below it.
    bool has_neighbour(double f, double hz, double db) const;
    // The distance to the nearest other peak that stands less than `db`
    // below the peak at f (or above it), with a dip of 6 dB or more
    // between the two, searched within +-within_hz; within_hz when there
    // is none.
    double nearest_peak_hz(double f, double db, double within_hz) const;
    double magnitude(double f) const; // of the windowed transform, at any f

private:
    const std::vector<float> &x_;
    double sr_;
    std::size_t from_, to_;
    std::vector<double> mag_; // of the padded transform, bins up to sr/2
    double bin_hz_;
};

struct Envelope {
    bool ok = false;   // enough short-time frames above the floor for a line
    double decay_s = 0; // amplitude falls by e
    double amplitude = 0; // of the partial at `from`, from the line
    int frames = 0;    // frames the line was fitted to
};

// Short-time magnitudes of the component at f in Blackman-Harris windows of
// window_samples, every window/16 from `from`, while they stay within
// range_db of the first and above floor_amplitude; a straight line fitted
// to their dB gives the decay time, and its value at `from` the amplitude
// (the window's gain for that decay divided out).
Envelope envelope(const std::vector<float> &x, double sr, std::size_t from, std::size_t to,
                  double f, std::size_t window_samples, double range_db, double floor_amplitude);

// The window length for a segment of n samples: the longest power of two
// up to 16384 (a main lobe of +-10.8 Hz at 44.1 kHz) that fits four times.
std::size_t window_for(std::size_t n);

// The window for one partial of a segment of n samples, from its decay
// time as window_for(n) measured it and the distance to its nearest
// neighbour: window_for(n), shortened to at most four decay times but kept
// long enough that the neighbour lies outside its main lobe (+-4 bins). A
// frame of a partial that dies early in a long window holds little of it,
// since the window weighs its start nearly nothing, while the noise in the
// frame grows with the window's length: a 20-ms partial under noise 60 dB
// down reads 0.99 s in windows of 16384 samples, 0.0207 s in 8192.
std::size_t window_for_partial(std::size_t n, double sr, double decay_s, double neighbour_hz);

// The envelope of the partial at f in a window of its own: measured first
// in the shortest window that keeps the neighbour outside its main lobe
// (at least 1024 samples), then in window_for_partial of the decay found
// there. Writes the window used to *window; another signal measured in it
// is measured the same way.
Envelope partial_envelope(const std::vector<float> &x, double sr, std::size_t from, std::size_t to,
                          double f, double neighbour_hz, double range_db, double floor_amplitude,
                          std::size_t *window);

} // namespace measure

#endif
