// Which samples of a SoundFont 2 bank a note plays, and from when each
// loops: the part of a render before the first loop is the recording
// itself, what follows repeats a few milliseconds of it under the
// instrument's envelope.
#ifndef BENCH_RECORDINGS_SF2_NOTES_H
#define BENCH_RECORDINGS_SF2_NOTES_H

#include <string>
#include <vector>

namespace sf2 {

struct Played {
    std::string sample;  // the sample header's name
    double loop_start_s; // when playback reaches the loop's start, from the note-on
    double end_s;        // when it reaches the sample's end (if it never loops)
    bool loops;          // the zone's sample mode loops
};

// The zones of preset (bank, program counting from 0) that play key at
// velocity, read from the phdr/pbag/pgen, inst/ibag/igen and shdr chunks.
// Tuning follows the generators (root key, scale tuning, coarse and fine
// tune at both levels, the sample's pitch correction); modulators are
// left out. Empty when the file cannot be read or nothing matches; the
// reason is in *error.
std::vector<Played> zones_for(const std::string &path, int bank, int program, int key,
                              int velocity, std::string *error);

// The earliest moment any zone of a note starts repeating itself or ends.
double first_repeat_s(const std::vector<Played> &zones);

} // namespace sf2

#endif
