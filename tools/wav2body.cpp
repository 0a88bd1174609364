// wav2body: a recorded strike in a WAV file becomes a body abstraction for
// Pd, an object of hardtap_res~ or springtap_res~ whose modes are fitted to
// the recording, with an inlet for the strike's strength and a signal
// outlet, like the example bodies.
#include "analysis/modal_fit.h"
#include "tapfit/fitted_body.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultModes = 32;
// Upper limit for --modes; main rejects anything larger before a buffer is sized from the count.
constexpr int kMaxModes = 1024;
// the outlet's level is set so that every mode peaking at once would reach this
constexpr double kPeakBound = 0.5;
// characters per line of the object box: 64 modes fit a laptop's screen
constexpr int kBoxWidth = 160;

void usage()
{
    std::fprintf(stderr,
                 "usage: wav2body input.wav output.pd [--modes N] [--object hardtap|springtap]\n"
                 "  --modes N    modes to fit, at most (default %d, up to %d)\n"
                 "  --object     the body's object (default hardtap: hardtap_res~)\n"
                 "Writes a Pd abstraction: strength 0 to 1 in its inlet, the sound at its outlet.\n",
                 kDefaultModes, kMaxModes);
}

// Loads the whole file and mixes it down to one channel. On failure it prints the reason and
// returns false, leaving *out and *rate as they were, so the caller must test the result first.
bool read_mono(const char *path, std::vector<float> *out, double *rate)
{
    SF_INFO info;
    // libsndfile expects the format field to be zero when opening for reading, except for raw
    // files; the open then fills in the frame count, channels and rate.
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f) {
        // No handle exists after a failed open, so the null argument asks libsndfile for the error
        // of that last attempt.
        std::fprintf(stderr, "wav2body: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    std::vector<float> frames((size_t)info.frames * (size_t)info.channels);
    // sf_readf_float counts frames, not single samples, and may deliver fewer than the header
    // promised. The output is therefore sized from got, which keeps unread zeros from being taken
    // for part of the recording.
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    out->assign((size_t)got, 0.0f);
    // the channels' mean: one strike heard by several microphones
    for (size_t i = 0; i < (size_t)got; i++) {
        // Summed in double and divided by the channel count, so the level does not grow with more
        // channels: a stereo frame of 0.5 and 0.1 becomes 0.3.
        double sum = 0;
        for (int c = 0; c < info.channels; c++)
            sum += frames[i * (size_t)info.channels + (size_t)c];
        (*out)[i] = (float)(sum / info.channels);
    }
    *rate = info.samplerate;
    return true;
}

// A file name as Pd text: no separators or dollar signs to misread.
std::string pd_text(const std::string &s)
{
    std::string out;
    // Commas and semicolons end messages in a Pd file, and a dollar sign or backslash changes how
    // the next characters are read. Each is replaced one for one, so "a,b$1.wav" becomes
    // "a_b_1.wav".
    for (char c : s)
        out += (c == ',' || c == ';' || c == '$' || c == '\\' || c == '{' || c == '}') ? '_' : c;
    return out;
}

std::string base_name(const std::string &path)
{
    // Both slash styles count as separators, whichever comes last: "rec/bell.wav" gives
    // "bell.wav", and a path without one is returned whole.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string number(double v)
{
    char buf[32];
    // Nine significant digits are enough to bring a single-precision float back exactly. The
    // longest result, with sign, point and exponent, stays well inside the 32 bytes.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Turns the fitted modes into the text of a Pd patch: weights first, then the object's arguments,
// the layout and the output level, and only then the file. Expects at least one mode, since the
// level is divided by a sum over them; main ensures this.
bool write_body(const char *path, const std::string &source, double rate, tapfit::body_kind kind,
                const std::vector<modal_fit::mode> &modes)
{
    const int n = (int)modes.size();
    std::vector<double> weights((size_t)n);
    // Fills weights with what the object will be given, while modes keeps the fitted values. A
    // fold that fails or is capped only causes a warning, and the body is still written.
    const tapfit::fold_report fold = tapfit::body_weights(kind, modes.data(), n, rate, weights.data());
    if (!fold.folded)
        std::fprintf(stderr, "wav2body: %s: the strike on the body could not be followed; its weights "
                             "are the recording's, filtered again by its contact\n",
                     source.c_str());
    else if (fold.capped > 0)
        std::fprintf(stderr, "wav2body: %s: the striker cannot ring %d modes at their recorded "
                             "levels (its contact's spectrum has a zero near them); their weights "
                             "are changed by the most allowed, %g dB\n",
                     source.c_str(), fold.capped, tapfit::kMaxFoldDb);
    // The argument count depends on the kind of body as well as on n, so the buffer is sized by
    // asking for it before it is filled.
    std::vector<double> args((size_t)tapfit::body_argument_count(kind, n));
    tapfit::body_arguments(kind, modes.data(), weights.data(), n, fold.stiffness, args.data());
    std::string object = tapfit::body_class(kind);
    for (double a : args)
        object += " " + number(a);
    // Pd wraps at spaces: count lines as it does, with one spare
    int lines = 1, column = 0;
    for (double a : args) {
        // The width of the printed number plus the space before it, using the same formatting as
        // the object text so that the two agree.
        const int w = (int)number(a).size() + 1;
        if (column + w > kBoxWidth) {
            lines++;
            column = 0;
        }
        column += w;
    }
    // The class name at the start of the box is not counted above; the spare line leaves room for
    // it.
    lines += 1;

    // a full strike rings each mode at fold.scale times its fitted weight
    // (without the fold: at about 2 m v, the striker's momentum given back,
    // times its weight at the pick-up squared)
    double peak = 0;
    for (int i = 0; i < n; i++)
        peak += fold.folded ? fold.scale * modes[i].weight
                            : 2 * tapfit::kStrikerMass * tapfit::kFullStrikeVelocity * weights[i] * weights[i];
    // With peaks that add up to 2, the level is 0.25, so even all modes peaking together reach
    // just kPeakBound.
    const double level = kPeakBound / peak;

    const int y_object = 200;
    // The rows below the object box move down with its height, at 18 pixels a line: 4 lines put
    // the level at 200 + 72 + 30 = 302 and the outlet at 347.
    const int y_level = y_object + 18 * lines + 30;
    const int y_out = y_level + 45;
    const int width = 60 + 8 * kBoxWidth;

    // Opened only after everything has been computed; opening with "w" empties an existing file.
    FILE *f = std::fopen(path, "w");
    if (!f) {
        std::fprintf(stderr, "wav2body: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    // Pd numbers the records after the canvas line from 0 in the order they appear, comments
    // included. The trailing numbers here are those indices, and the connect lines depend on them,
    // so inserting or moving a record means renumbering the connections.
    std::fprintf(f, "#N canvas 20 20 %d %d 12;\n", width, y_out + 60);
    std::fprintf(f, "#X obj 20 20 inlet;\n");                                       // 0
    std::fprintf(f, "#X text 80 20 strength 0 to 1;\n");                            // 1
    std::fprintf(f, "#X obj 20 60 clip 0 1;\n");                                    // 2
    std::fprintf(f, "#X obj 20 100 sel 0;\n");                                      // 3
    std::fprintf(f, "#X text 80 100 0: no strike;\n");                              // 4
    // The factor is negative, so strength 0.5 becomes a velocity of minus half of
    // kFullStrikeVelocity.
    std::fprintf(f, "#X obj 20 140 * %s;\n", number(-tapfit::kFullStrikeVelocity).c_str()); // 5
    // The doubled backslash writes \$1 to the file, the escaped form in which Pd stores a
    // message's argument.
    std::fprintf(f, "#X msg 20 170 strike \\$1;\n");                                // 6
    std::fprintf(f, "#X obj 20 %d %s, f %d;\n", y_object, object.c_str(), kBoxWidth); // 7
    std::fprintf(f, "#X obj 20 %d *~ %s;\n", y_level, number(level).c_str());       // 8
    // The -6 dBFS is kPeakBound written out, as 20 log10(0.5) is about -6.02; changing the
    // constant means changing this text.
    std::fprintf(f, "#X text 160 %d level: every mode at its peak at once stays below -6 dBFS, "
                    "f 60;\n", y_level);                                           // 9
    std::fprintf(f, "#X obj 20 %d outlet~;\n", y_out);                              // 10
    std::fprintf(f, "#X text 250 20 %s: %d modes fitted by wav2body to the recording %s at %s Hz. "
                    "One velocity pick-up at the point struck: each mode's weight there is set so "
                    "that a strike at full strength rings it at its recorded amplitude relative "
                    "to the strongest (about the square root of it). The "
                    "frequencies and decay times are those of the recording at that rate., f 100;\n",
                 pd_text(base_name(path)).c_str(), n, pd_text(base_name(source)).c_str(),
                 number(rate).c_str());                                             // 11
    // The signal path runs 0, 2, 3, 5, 6, 7, 8, 10, skipping the comments. It leaves sel by its
    // outlet 1, which passes on values that did not match, so a strength of 0 stops there and
    // strikes nothing.
    std::fprintf(f, "#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n#X connect 3 1 5 0;\n"
                    "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n"
                    "#X connect 8 0 10 0;\n");
    // Buffered text may reach the disk only on closing, so a failed close also counts as a failed
    // write.
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        std::fprintf(stderr, "wav2body: cannot write %s\n", path);
    return ok;
}

}  // namespace

// Exit status is 0 on success or help, 2 for a command line that cannot be used, and 1 when
// reading, fitting or writing fails.
int main(int argc, char **argv)
{
    const char *input = nullptr, *output = nullptr;
    int modes = kDefaultModes;
    tapfit::body_kind kind = tapfit::body_hardtap;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a == "--modes" || a == "--object") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wav2body: %s needs a value\n", a.c_str());
                return 2;
            }
            // Taking the value here steps past it, so "--modes -3" meets the range check and not
            // the unknown option branch.
            const char *v = argv[++i];
            if (a == "--modes") {
                char *end = nullptr;
                const long m = std::strtol(v, &end, 10);
                // Rejects an empty value and trailing characters such as "32x". A number too big
                // for long comes back as LONG_MAX or LONG_MIN, which the range check catches.
                if (*v == '\0' || *end != '\0' || m < 1 || m > kMaxModes) {
                    std::fprintf(stderr, "wav2body: --modes %s is not a count from 1 to %d\n", v,
                                 kMaxModes);
                    return 2;
                }
                modes = (int)m;
            } else if (!tapfit::parse_body_kind(v, &kind)) {
                std::fprintf(stderr, "wav2body: --object %s is neither hardtap nor springtap\n", v);
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "wav2body: unknown option %s\n", a.c_str());
            usage();
            return 2;
        } else if (!input) {
            input = argv[i];
        } else if (!output) {
            output = argv[i];
        } else {
            std::fprintf(stderr, "wav2body: one input and one output, not also %s\n", argv[i]);
            return 2;
        }
    }
    if (!input || !output) {
        usage();
        return 2;
    }
    const std::string out = output;
    // At least one character must precede the lower-case ".pd": "a.pd" passes, ".pd" alone does
    // not. The check also stops swapped arguments from overwriting a recording.
    if (out.size() < 4 || out.compare(out.size() - 3, 3, ".pd") != 0) {
        std::fprintf(stderr, "wav2body: the output %s is not a .pd file\n", output);
        return 2;
    }

    std::vector<float> samples;
    double rate = 0;
    if (!read_mono(input, &samples, &rate))
        return 1;
    modal_fit::settings s;
    s.sample_rate = rate;
    s.modes = modes;
    std::vector<modal_fit::mode> fitted((size_t)modes);
    modal_fit::report info;
    const modal_fit::status st = modal_fit::fit(samples.data(), samples.size(), s, fitted.data(), &info);
    // A fit that succeeds but finds no mode is reported as silence, so write_body never gets an
    // empty list.
    if (st != modal_fit::fit_ok || info.found <= 0) {
        std::fprintf(stderr, "wav2body: %s: %s\n", input,
                     modal_fit::describe(st == modal_fit::fit_ok ? modal_fit::fit_silent : st));
        return 1;
    }
    // The buffer was sized for the modes asked for; cutting it to those found matters because
    // write_body takes its count from the vector's size.
    fitted.resize((size_t)info.found);
    if (info.resolvable < modes)
        std::fprintf(stderr, "wav2body: %s: %d modes asked, the recording resolves %d above its noise; "
                             "the body has the %d found\n",
                     input, modes, info.resolvable, info.found);
    if (!write_body(output, input, rate, kind, fitted))
        return 1;
    std::printf("wav2body: %s: %d modes, %s written\n", input, info.found, output);
    return 0;
}
