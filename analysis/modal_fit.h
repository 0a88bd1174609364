// Modes from one recorded strike: the damped sinusoids of a struck body's
// free decay, fitted to a mono recording and turned into the parameters the
// tap objects take (frequency, decay time, weight per mode).
//
// Plain C++ without exceptions, RTTI, streams or threads: it runs on a worker
// thread of the Pd object, in the command-line tool and in the tests alike.
// The caller owns every buffer it passes; nothing returned needs freeing.
#pragma once

#include <cstddef>

namespace modal_fit {

// One fitted mode, in the units of the objects' messages.
struct mode {
  double freq;    // Hz, the value "mode_freqs" takes: the pole mapped back
                  // through the objects' own discretisation at the rate given
  double decay;   // s, the value "mode_ts" takes: amplitude falls by e
  double weight;  // amplitude at the strike, relative to the strongest (0, 1],
                  // no more than the recording shows at its frequency there;
                  // for close modes, those that rung in phase (as a body
                  // rings them) follow the recording best
  double level;   // dB, free-decay energy relative to the strongest mode (<= 0)
};

enum status {
  fit_ok = 0,
  fit_empty,        // no samples
  fit_silent,       // nothing above the noise
  fit_too_short,    // the recording ends before the body has decayed
  fit_bad_settings, // a rate or a mode count that makes no sense
  fit_cancelled,    // the caller's cancel flag was raised
  fit_no_memory,
  fit_not_finite    // a sample is NaN or infinite
};

// One line for the Pd console or the terminal, without a trailing newline.
const char *describe(status s);

struct settings {
  double sample_rate = 44100;  // Hz, of the samples given
  int modes = 32;              // how many modes are wanted, at most
  // Called now and then from the analysing thread with the part done, 0..1.
  void (*progress)(void *user, double done) = nullptr;
  void *user = nullptr;
  // Polled while analysing; nonzero stops the analysis with fit_cancelled.
  const volatile int *cancel = nullptr;
};

struct report {
  int found = 0;           // modes written, <= settings.modes, strongest first
  int resolvable = 0;      // modes the recording supports above its noise
  double onset = 0;        // s, the strike's start in the recording
  double decay_start = 0;  // s, where the fitted free decay begins
};

// Fits the free decay of `samples` (n of them). Writes up to settings.modes
// modes into `out`, strongest first, and fills `info` when it is not null.
// Fewer modes than asked is not an error: `info->found` tells how many.
status fit(const float *samples, std::size_t n, const settings &s, mode *out,
           report *info);

}  // namespace modal_fit
