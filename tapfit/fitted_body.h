// A playable body from fitted modes: the creation arguments of
// hardtap_res~ or springtap_res~ for a driving-point body, shared by
// [tapfit] and wav2body.
//
// A mono recording of a strike hears each mode through the product of its
// weight at the strike point and at the microphone. The body made here puts
// both at one point: one velocity pick-up, pick-up 0, where the striker
// hits. A mode's weight w0 enters twice, in the force that reaches the mode
// and in the read-out, so w0 = sqrt(weight) gives the recorded amplitude
// ratios.
#pragma once

#include "analysis/modal_fit.h"
#include "resonator/modal_object.h"

namespace tapfit {

enum body_kind { body_hardtap, body_springtap };

// The striker: a light mass, so that the body moves it more than it moves
// the body, and the velocity of the strongest strike a body patch makes.
constexpr double kStrikerMass = 0.05;
constexpr double kFullStrikeVelocity = 2;
// The contact is as short as the rate follows: its peak stiffness times
// the body's mobility at the contact point (the sum of the squared weights
// there) is sr^2 / 4, a sixteenth of the 4 sr^2 where a contact runs away.
// Measured on a body of four modes at 44.1 kHz: Hertz constants of 1e9 to
// 1e10 give the same strike, 1e11 one 12 % louder, 1e12 one twice as loud.
// The stiffness is bounded by the body's mobility alone, and the fitted
// weights are relative: their scale is the body's to choose, and it sets
// how long the contact lasts. Unscaled, the 64 modes of the fitted
// glockenspiel (squares summing to 19) made a contact long enough for a
// zero of its spectrum near 9 kHz: the partial there stayed 13 dB short
// even after the fold, 29 modes capped. So the weights are scaled
// alike until their squares sum to kMaxMobility at most. Measured on the
// seven fits of the recordings report, both objects: before the fold the
// levels stand within -3.2 and +1.1 dB of the weights (the glockenspiel's
// the widest), every fold ends within 0.05 dB in two strikes or fewer,
// none capped, and a strike gives back 1.06 to 1.32 times the striker's
// energy; scaled to 1, springtap_res~ gave back up to 3.4 times, scaled to
// 4 the glockenspiel's highest modes stood 7 dB short before the fold.
// What the contact still does to the highest partials (which the fitted
// weights hold already, through the recorded mallet) body_weights folds
// back out of them.
constexpr double kMaxMobility = 2;
constexpr double kHardtapAlpha = 1.5;  // Hertz: two curved solids
constexpr double kHardtapDissipation = 0;
constexpr double kSpringtapDamping = 1;

// "hardtap_res~" or "springtap_res~".
const char *body_class(body_kind kind);
// Reads "hardtap" or "springtap", with or without "_res~"; false otherwise.
bool parse_body_kind(const char *name, body_kind *kind);

// The weight of the mode at pick-up 0, the driving point, for a body at
// sample_rate struck by an impulse: sqrt(weight), with the trapezoidal
// rule's gain at the mode's frequency taken back.
double pickup_weight(const modal_fit::mode &m, double sample_rate);

// The weights at pick-up 0 that the fold starts from: pickup_weight's,
// scaled alike so that their squares (the body's mobility at the contact)
// sum to kMaxMobility at most.
void plain_weights(const modal_fit::mode *modes, int n, double sample_rate, double *weights);

// A mode left to ring from the state (x, v) under its coefficients c: the
// amplitudes of its velocity and displacement (of the real oscillation, so
// the peaks it reaches) and the factor by which both fall per sample.
struct ring {
    double velocity, displacement, per_sample;
};
ring mode_ring(const mode_coeff &c, double x, double v);

// How body_weights went.
struct fold_report {
    bool folded = false;  // false: the strike could not be followed; the weights are plain_weights'
    int strikes = 0;      // strikes simulated
    int capped = 0;       // modes the contact barely excites, their boost held at kMaxFoldDb
    double worst_db = 0;  // largest level error left among the other modes, dB
    // a full strike's amplitude at the outlet per unit of fitted weight
    double scale = 0;
    // the peak stiffness of the contact the weights are for (body_arguments')
    double stiffness = 0;
    // the energy of striker and modes after the last strike over the
    // striker's before it: above 1, the contact is stiffer than the rate follows
    double energy_gain = 0;
};

// A mode's boost or cut by the fold stays within this, in dB of level.
constexpr double kMaxFoldDb = 12;

// The weights at pick-up 0 (n of them) of the body of `kind` made from
// n fitted modes at sample_rate, such that a strike at kFullStrikeVelocity
// rings every mode at its fitted weight relative to the strongest (the
// first, which keeps about its plain weight, and so its level): the
// strike is simulated with the objects' own arithmetic, each mode's
// amplitude once the striker has left is compared with its target, and
// the weights are corrected (a mode's level goes with its weight squared
// times the contact's force spectrum at its frequency) until every mode is
// within 0.05 dB, for at most 16 strikes. The contact is chosen from the
// plain weights (contact_stiffness) and held while they are folded; a fold
// whose strike gives back more energy than it took is not used. Allocates;
// not for the audio thread.
fold_report body_weights(body_kind kind, const modal_fit::mode *modes, int n, double sample_rate,
                         double *weights);

// The peak stiffness of the contact for a body with these weights at
// pick-up 0: as stiff as the rate follows (see above).
double contact_stiffness(const double *weights, int n, double sample_rate);

// One strike at kFullStrikeVelocity of the body of `kind` with these
// weights and a contact of that peak stiffness: each mode's velocity amplitude at
// the outlet (pick-up 0) once the striker has left for good, followed back
// to the strike's first sample (0 for a mode the rate switches off). False
// when the strike does not end within 0.2 s or the state is not finite.
// energy_gain, unless null: fold_report's.
bool strike_amplitudes(body_kind kind, const modal_fit::mode *modes, const double *weights, int n,
                       double sample_rate, double stiffness, double *amplitudes,
                       double *energy_gain = nullptr);

// How many creation arguments a body of n modes has.
int body_argument_count(body_kind kind, int n);
// Writes them (body_argument_count of them) into out: contact, striker
// mass, n modes, one velocity pick-up, factors 1 1 1, the frequencies, the
// decay times, then pick-up 0 with the weights; a contact of that peak
// stiffness (both as body_weights gives them).
void body_arguments(body_kind kind, const modal_fit::mode *modes, const double *weights, int n,
                    double stiffness, double *out);

}  // namespace tapfit
