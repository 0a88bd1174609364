#include "tapfit/fitted_body.h"

#include "linear_contact/linear_contact.h"
#include "nonlinear_contact/nonlinear_contact.h"
#include "resonator/sample_steps.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

namespace tapfit {

const char *body_class(body_kind kind)
{
    return kind == body_springtap ? "springtap_res~" : "hardtap_res~";
}

bool parse_body_kind(const char *name, body_kind *kind)
{
    const body_kind kinds[] = {body_hardtap, body_springtap};
    for (body_kind k : kinds) {
        const char *full = body_class(k);
        const size_t stem = std::strlen(full) - std::strlen("_res~");
        if (!std::strcmp(name, full) || (std::strlen(name) == stem && !std::strncmp(name, full, stem))) {
            *kind = k;
            return true;
        }
    }
    return false;
}

double pickup_weight(const modal_fit::mode &m, double sample_rate)
{
    // An impulse rings a mode of the trapezoidal rule at cos^2(pi f_ring/fs)
    // of the continuous mode's amplitude, which is 1/(1 + (pi f/fs)^2) of the
    // typed frequency f: the weight enters the force and the read-out, so its
    // square takes the factor back.
    if (!(m.weight > 0))
        return 0;
    const double warp = 3.14159265358979323846 * m.freq / sample_rate;
    return std::sqrt(m.weight * (1 + warp * warp));
}

void plain_weights(const modal_fit::mode *modes, int n, double sample_rate, double *weights)
{
    double sum_w2 = 0;
    for (int i = 0; i < n; i++) {
        weights[i] = pickup_weight(modes[i], sample_rate);
        sum_w2 += weights[i] * weights[i];
    }
    // the fit's weights are relative: their scale is the body's to choose
    if (sum_w2 > kMaxMobility) {
        const double scale = std::sqrt(kMaxMobility / sum_w2);
        for (int i = 0; i < n; i++)
            weights[i] *= scale;
    }
}

static int contact_count(body_kind kind)
{
    return kind == body_springtap ? 2 : 3;
}

int body_argument_count(body_kind kind, int n)
{
    // contact, mass, N, P, one kind, three factors, freqs, ts, index + weights
    return contact_count(kind) + 1 + 2 + 1 + 3 + n + n + 1 + n;
}

// The peak stiffness of the contact (force per compression) for a body whose
// weights at the contact point square to sum_w2.
static double peak_stiffness(double sample_rate, double sum_w2)
{
    return 0.25 * sample_rate * sample_rate / (sum_w2 > 1 ? sum_w2 : 1);
}

// The power law k x^alpha peaks at compression x_m = (5 m v^2 / 4 k)^(2/5)
// for a striker of mass m at velocity v on a rigid body, where its stiffness
// alpha k x^(alpha - 1) = 1.5 k^(4/5) (1.25 m v^2)^(1/5): solved for k.
static double hertz_constant(double stiffness)
{
    const double energy = 1.25 * kStrikerMass * kFullStrikeVelocity * kFullStrikeVelocity;
    return std::pow(stiffness / (kHardtapAlpha * std::pow(energy, 0.2)), 1.25);
}

double contact_stiffness(const double *weights, int n, double sample_rate)
{
    double sum_w2 = 0;
    for (int m = 0; m < n; m++)
        sum_w2 += weights[m] * weights[m];
    return peak_stiffness(sample_rate, sum_w2);
}

// The contact's creation arguments (contact_count of them) for a peak
// stiffness.
static void contact_arguments(body_kind kind, double stiffness, double *out)
{
    if (kind == body_springtap) {
        out[0] = stiffness;
        out[1] = kSpringtapDamping;
    } else {
        out[0] = hertz_constant(stiffness);
        out[1] = kHardtapAlpha;
        out[2] = kHardtapDissipation;
    }
}

void body_arguments(body_kind kind, const modal_fit::mode *modes, const double *weights, int n,
                    double stiffness, double *out)
{
    contact_arguments(kind, stiffness, out);
    int i = contact_count(kind);
    out[i++] = kStrikerMass;
    out[i++] = n;
    out[i++] = 1;  // one pick-up
    out[i++] = 1;  // reading velocity
    out[i++] = 1;  // frequency factor
    out[i++] = 1;  // decay-time factor
    out[i++] = 1;  // gain
    for (int m = 0; m < n; m++)
        out[i++] = modes[m].freq;
    for (int m = 0; m < n; m++)
        out[i++] = modes[m].decay;
    out[i++] = 0;  // pick-up 0
    for (int m = 0; m < n; m++)
        out[i++] = weights[m];
}

ring mode_ring(const mode_coeff &c, double x, double v)
{
    // the state is alpha u + conj(alpha u) for the eigenvector u = (a_xv,
    // lambda - a_xx) of [[a_xx a_xv] [a_vx a_vv]] with eigenvalue lambda
    using cd = std::complex<double>;
    const double tr = (double)c.a_xx + c.a_vv;
    const double det = (double)c.a_xx * c.a_vv - (double)c.a_xv * c.a_vx;
    const double im2 = det - tr * tr / 4;
    if (!(im2 > 0) || c.a_xv == 0)  // no oscillation to speak of
        return {std::fabs(v), std::fabs(x), std::sqrt(std::fabs(det))};
    const cd lambda(tr / 2, std::sqrt(im2));
    const cd u1 = (double)c.a_xv, u2 = lambda - (double)c.a_xx;
    const cd alpha = (x * std::conj(u2) - v * std::conj(u1)) / (u1 * std::conj(u2) - u2 * std::conj(u1));
    return {2 * std::abs(alpha * u2), 2 * std::abs(alpha * u1), std::abs(lambda)};
}

namespace {

// One mode of the body struck.
struct struck_mode {
    mode_coeff c;
    mode_state s;
    float w;
    int on;
};

// The strike, sample by sample in the objects' order of steps (the
// striker's free step, the modes', the surface, the contact force, the
// striker's force step, the force on the modes), without their dither or
// inputs. Its memory comes from calloc, so that a failed allocation leaves
// the body unfolded instead of ending the program.
struct strike {
    struck_mode *modes = nullptr;
    int n = 0;
    float T = 0, b_x = 0, b_v = 0;  // the striker's
    float x = 0, v = 0, f = 0;
    impactor hard{};
    linear_interactor spring{};
    bool linear = false;

    strike() = default;
    strike(const strike &) = delete;
    strike &operator=(const strike &) = delete;
    ~strike() { std::free(modes); }

    bool set_up(body_kind kind, const modal_fit::mode *fitted, const double *weights, int count,
                double sample_rate, double stiffness)
    {
        modes = static_cast<struck_mode *>(std::calloc((size_t)count, sizeof(struck_mode)));
        if (!modes)
            return false;
        n = count;
        const float sr = (float)sample_rate;
        float resp_x = 0, resp_v = 0;
        for (int i = 0; i < n; i++) {
            struck_mode &m = modes[i];
            const float fr = (float)fitted[i].freq, t = (float)fitted[i].decay;
            m.w = (float)weights[i];
            m.on = mode_in_band(fr, t, sr);
            mode_coefficients(fr, t, sr, &m.c);
            resp_x = resp_x + m.c.b_x * m.w;
            resp_v = resp_v + m.w * m.c.b_v;
        }
        striker_coefficients((float)kStrikerMass, sr, &T, &b_x, &b_v);
        double contact[3];
        contact_arguments(kind, stiffness, contact);
        linear = kind == body_springtap;
        if (linear) {
            float C;
            return linear_contact_gains((float)contact[0], (float)contact[1], resp_x - b_x,
                                        resp_v - b_v, &C, &spring.C1, &spring.C2) == linear_gains_ok;
        }
        hard = impactor{(float)contact[0], (float)contact[1], (float)contact[2], resp_x - b_x,
                        resp_v - b_v, 0.0f};
        return true;
    }

    // One sample; true while the two touch.
    bool step()
    {
        striker_free_step(T, b_x, b_v, x, v, f);
        for (int i = 0; i < n; i++)
            if (modes[i].on) {
                const mode_coeff &c = modes[i].c;
                mode_state &s = modes[i].s;
                mode_free_half(c.a_xx, c.a_xv, c.a_vx, c.a_vv, c.b_x, c.b_v, s.x, s.v, s.f);
                s.f = 0.0f;
            }
        tap_striker_limits(x, v, f);
        float y = 0.0f, wv = 0.0f;
        for (int i = 0; i < n; i++)
            if (modes[i].on) {
                y = read_add(y, modes[i].w, modes[i].s.x);
                wv = read_add(wv, modes[i].w, modes[i].s.v);
            }
        float on_striker, on_body;
        if (linear) {
            on_striker = contact_force_linear(&spring, y - x, wv - v);
            on_body = -on_striker;
        } else {
            impact_force(&on_striker, &on_body, &hard, x, y, v, wv, contact_power());
        }
        striker_force_step(b_x, b_v, striker_total_force(on_striker, 0.0f, (float)kStrikerMass), x, v, f);
        for (int i = 0; i < n; i++)
            if (modes[i].on) {
                mode_state &s = modes[i].s;
                s.f = mode_add_force(s.f, mode_force_weight(modes[i].w, 1.0f), on_body);
                mode_apply(modes[i].c.b_x, modes[i].c.b_v, s.f, s.x, s.v);
            }
        return on_striker != 0.0f;
    }

    ring rings(int i) const { return mode_ring(modes[i].c, modes[i].s.x, modes[i].s.v); }

    // The striker recedes above the highest point the surface can reach
    // (every mode's displacement amplitude at its weight, all at once):
    // it never comes back.
    bool gone() const
    {
        if (!(v > 0))
            return false;
        double reach = 0;
        for (int i = 0; i < n; i++)
            if (modes[i].on)
                reach += std::fabs((double)modes[i].w) * rings(i).displacement;
        return x > reach;
    }
};

}  // namespace

bool strike_amplitudes(body_kind kind, const modal_fit::mode *modes, const double *weights, int n,
                       double sample_rate, double stiffness, double *amplitudes, double *energy_gain)
{
    strike s;
    if (n <= 0 || !s.set_up(kind, modes, weights, n, sample_rate, stiffness))
        return false;
    s.v = (float)-kFullStrikeVelocity;  // on the surface at rest, moving into it
    const long limit = (long)(0.2 * sample_rate);
    bool touched = false;
    for (long j = 0; j < limit; j++) {
        const bool touching = s.step();
        touched = touched || touching;
        if (touching || !touched || j % 8 || !s.gone())
            continue;
        // the striker's energy and the modes' (unit modal masses) after the
        // strike, against the striker's before it
        double energy = 0.5 * kStrikerMass * (double)s.v * (double)s.v;
        for (int i = 0; i < n; i++) {
            const ring r = s.rings(i);
            // the state after sample j, followed back to the strike's
            amplitudes[i] = s.modes[i].on ? r.velocity * std::fabs(weights[i]) / std::pow(r.per_sample, (double)j) : 0;
            if (!std::isfinite(amplitudes[i]))
                return false;
            if (s.modes[i].on)
                energy += 0.5 * r.velocity * r.velocity;
        }
        if (energy_gain)
            *energy_gain = energy / (0.5 * kStrikerMass * kFullStrikeVelocity * kFullStrikeVelocity);
        return true;
    }
    return false;
}

// At most this many strikes for one contact: each takes the levels most of
// the way.
constexpr int kMaxStrikes = 16;
constexpr double kFoldToleranceDb = 0.05;
// Folded weights make the body at most 4 times as mobile at the contact
// point (no weight more than doubles, kMaxFoldDb), so the contact stays
// within a quarter of where it is estimated to run away. A strike that
// gives back more than four times the energy it took is a contact running
// away all the same: the fold is not used then. (A strike gives back
// somewhat more than it took even so, since the striker's first step takes
// it into the body before any force acts: up to 1.9 times with a stiff
// spring on a single mode, 1.2 times with the power law.)
constexpr double kMaxEnergyGain = 4;

namespace {

// The weights w (from plain) folded for one contact: true when every
// strike could be followed. The first strike sets the scale, from the mode
// `top`: every mode is then brought to that scale times its fitted weight.
// Modes close together move each other's amplitudes too, so a step that
// leaves the levels worse than the one before is halved; w ends as the best
// weights struck.
bool fold_for(body_kind kind, const modal_fit::mode *modes, int n, double sample_rate,
              double stiffness, int top, const double *plain, double *w, double *next, double *got,
              double *best, fold_report *report)
{
    // a mode's level goes with its weight squared
    const double cap = std::pow(10.0, kMaxFoldDb / 40);
    double step = 1, last_worst = HUGE_VAL, best_worst = HUGE_VAL;
    for (int k = 0; k < kMaxStrikes; k++) {
        double gain = 0;
        if (!strike_amplitudes(kind, modes, w, n, sample_rate, stiffness, got, &gain) || !(got[top] > 0))
            return false;
        report->strikes++;
        if (k == 0)
            report->scale = got[top] / modes[top].weight;
        double worst = 0;
        int capped = 0;
        bool held_short = false;  // a mode not yet as far as it may go
        for (int i = 0; i < n; i++) {
            next[i] = w[i];
            // modes of weight 0, and modes the rate switches off, stay as they are
            if (!(w[i] > 0) || !mode_in_band((float)modes[i].freq, (float)modes[i].decay, (float)sample_rate))
                continue;
            // got / wanted: 0 where the contact does not excite the mode
            const double ratio = got[i] / (report->scale * modes[i].weight);
            const double low = plain[i] / cap, high = plain[i] * cap;
            const double want = ratio > 0 ? w[i] * std::pow(ratio, -0.5 * step) : high;
            next[i] = std::min(std::max(want, low), high);
            const double full = ratio > 0 ? w[i] / std::sqrt(ratio) : high * 2;  // the full step's
            if (full >= low && full <= high) {
                worst = std::max(worst, std::fabs(20 * std::log10(ratio)));
            } else {
                // beyond the bound even with the full step
                capped++;
                held_short = held_short || next[i] != w[i];
            }
        }
        if (worst < best_worst) {
            best_worst = worst;
            std::copy(w, w + n, best);
            report->worst_db = worst;
            report->capped = capped;
            report->energy_gain = gain;
        }
        if ((worst <= kFoldToleranceDb && !held_short) || k + 1 == kMaxStrikes)
            break;
        if (worst >= last_worst && step > 0.125)
            step *= 0.5;
        last_worst = worst;
        std::copy(next, next + n, w);
    }
    std::copy(best, best + n, w);
    return true;
}

}  // namespace

fold_report body_weights(body_kind kind, const modal_fit::mode *modes, int n, double sample_rate,
                         double *weights)
{
    fold_report report;
    plain_weights(modes, n, sample_rate, weights);
    report.stiffness = contact_stiffness(weights, n, sample_rate);
    // the strongest (the fit's first, by the energy of its decay) sets the
    // scale, so that it keeps about its weight and its level
    int top = 0;
    while (top < n && !(weights[top] > 0 && mode_in_band((float)modes[top].freq,
                                                         (float)modes[top].decay, (float)sample_rate)))
        top++;
    if (top == n)
        return report;
    // the plain weights, the ones struck, the next ones, the amplitudes, the best
    double *memory = static_cast<double *>(std::calloc(5 * (size_t)n, sizeof(double)));
    if (!memory)
        return report;
    double *plain = memory, *w = memory + n, *next = memory + 2 * n, *got = memory + 3 * n,
           *best = memory + 4 * n;
    std::copy(weights, weights + n, plain);
    // The contact is held while the weights are folded for it: chosen from
    // the folded weights at every strike, its spectrum would move with them
    // (a longer contact puts a zero of its spectrum lower, where a boosted
    // mode then needs more), and the strikes need not settle.
    fold_report folded;
    std::copy(plain, plain + n, w);
    if (fold_for(kind, modes, n, sample_rate, report.stiffness, top, plain, w, next, got, best, &folded) &&
        folded.energy_gain <= kMaxEnergyGain) {
        folded.folded = true;
        folded.stiffness = report.stiffness;
        std::copy(w, w + n, weights);
        report = folded;
    }
    std::free(memory);
    // otherwise the plain weights on their own contact, as if no strike had
    // been tried
    return report;
}

}  // namespace tapfit
