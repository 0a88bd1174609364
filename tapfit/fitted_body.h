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

namespace tapfit {

enum body_kind { body_hardtap, body_springtap };

// The striker: a light mass, so that the body moves it more than it moves
// the body, and the velocity of the strongest strike a body patch makes.
constexpr double kStrikerMass = 0.05;
constexpr double kFullStrikeVelocity = 2;
// The contact is short, so that it passes the partials at the levels the
// recording gave them (its own mallet is already in the fitted weights),
// but no stiffer than the rate can follow: its peak stiffness times the
// body's mobility at the contact point (the sum of the squared weights
// there) is sr^2 / 4, a sixteenth of the 4 sr^2 where a contact runs away.
// Measured on a body of four modes at 44.1 kHz: Hertz constants of 1e9 to
// 1e10 give the same strike, 1e11 one 12 % louder, 1e12 one twice as loud.
constexpr double kHardtapAlpha = 1.5;  // Hertz: two curved solids
constexpr double kHardtapDissipation = 0;
constexpr double kSpringtapDamping = 1;

// "hardtap_res~" or "springtap_res~".
const char *body_class(body_kind kind);
// Reads "hardtap" or "springtap", with or without "_res~"; false otherwise.
bool parse_body_kind(const char *name, body_kind *kind);

// sqrt(weight): the weight of the mode at pick-up 0, the driving point.
double pickup_weight(const modal_fit::mode &m);

// How many creation arguments a body of n modes has.
int body_argument_count(body_kind kind, int n);
// Writes them (body_argument_count of them) into out: contact, striker
// mass, n modes, one velocity pick-up, factors 1 1 1, the frequencies, the
// decay times, then pick-up 0 with every mode's weight. sample_rate: the
// rate the body plays at, which bounds the contact's stiffness.
void body_arguments(body_kind kind, const modal_fit::mode *modes, int n, double sample_rate,
                    double *out);

}  // namespace tapfit
