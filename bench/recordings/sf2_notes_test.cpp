// The SoundFont reader on a bank of one preset, one instrument and one
// looping sample, written here: which zone a note plays and when its loop
// starts, through the global zone, the address offsets and the tunings.
#include "sf2_notes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

void put16(Bytes *b, unsigned v)
{
    b->push_back((unsigned char)v), b->push_back((unsigned char)(v >> 8));
}
void put32(Bytes *b, uint32_t v)
{
    put16(b, v & 0xffff), put16(b, v >> 16);
}
void name20(Bytes *b, const char *s)
{
    for (int i = 0; i < 20; i++)
        b->push_back(i < (int)std::char_traits<char>::length(s) ? (unsigned char)s[i] : 0);
}
void gen(Bytes *b, unsigned op, int amount)
{
    put16(b, op), put16(b, (unsigned)(amount & 0xffff));
}
void range(Bytes *b, unsigned op, int lo, int hi)
{
    put16(b, op), b->push_back((unsigned char)lo), b->push_back((unsigned char)hi);
}
void chunk(Bytes *out, const char *id, const Bytes &body)
{
    out->insert(out->end(), id, id + 4);
    put32(out, (uint32_t)body.size());
    out->insert(out->end(), body.begin(), body.end());
}

struct Bank {
    int preset_coarse = 0;  // semitones, at the preset level
    int fine = 0;           // cents, at the instrument level
    int loop_offset = 100;  // samples added to the loop's start
    int mode = 1;           // sample mode: 1 loops, 0 does not
    int low_key = 0;        // the instrument zone's key range
};

// Preset 12 of bank 0 plays instrument 0, whose global zone sets the sample
// mode and whose one zone plays sample 0: 2 s at 44.1 kHz, root key 60,
// looping from 0.5 s.
std::string write_bank(const Bank &k, const std::string &name)
{
    Bytes phdr, pbag, pgen, inst, ibag, igen, shdr;
    name20(&phdr, "preset"), put16(&phdr, 12), put16(&phdr, 0), put16(&phdr, 0);
    put32(&phdr, 0), put32(&phdr, 0), put32(&phdr, 0);
    name20(&phdr, "EOP"), put16(&phdr, 0), put16(&phdr, 0), put16(&phdr, 1);
    put32(&phdr, 0), put32(&phdr, 0), put32(&phdr, 0);
    put16(&pbag, 0), put16(&pbag, 0), put16(&pbag, 2), put16(&pbag, 0);
    gen(&pgen, 51, k.preset_coarse), gen(&pgen, 41, 0), gen(&pgen, 0, 0);
    name20(&inst, "instrument"), put16(&inst, 0);
    name20(&inst, "EOI"), put16(&inst, 2);
    put16(&ibag, 0), put16(&ibag, 0), put16(&ibag, 1), put16(&ibag, 0), put16(&ibag, 5),
        put16(&ibag, 0);
    gen(&igen, 54, k.mode);
    range(&igen, 43, k.low_key, 127), gen(&igen, 2, k.loop_offset), gen(&igen, 52, k.fine),
        gen(&igen, 53, 0);
    gen(&igen, 0, 0);
    name20(&shdr, "sample");
    put32(&shdr, 1000), put32(&shdr, 1000 + 88200), put32(&shdr, 1000 + 22050),
        put32(&shdr, 1000 + 80000), put32(&shdr, 44100);
    shdr.push_back(60), shdr.push_back(0), put16(&shdr, 0), put16(&shdr, 1);
    name20(&shdr, "EOS");
    for (int i = 0; i < 26; i++)
        shdr.push_back(0);
    Bytes pdta = {'p', 'd', 't', 'a'};
    chunk(&pdta, "phdr", phdr), chunk(&pdta, "pbag", pbag), chunk(&pdta, "pmod", Bytes(10, 0));
    chunk(&pdta, "pgen", pgen), chunk(&pdta, "inst", inst), chunk(&pdta, "ibag", ibag);
    chunk(&pdta, "imod", Bytes(10, 0)), chunk(&pdta, "igen", igen), chunk(&pdta, "shdr", shdr);
    Bytes info = {'I', 'N', 'F', 'O'}, riff = {'s', 'f', 'b', 'k'}, file;
    chunk(&riff, "LIST", info);
    chunk(&riff, "LIST", pdta);
    chunk(&file, "RIFF", riff);
    const std::string path = ::testing::TempDir() + name + ".sf2";
    std::ofstream(path, std::ios::binary).write((const char *)file.data(), (std::streamsize)file.size());
    return path;
}

struct Case {
    const char *name;
    Bank bank;
    int key;
    double loop_s, end_s; // expected
    bool loops;
};

std::ostream &operator<<(std::ostream &o, const Case &c)
{
    return o << c.name;
}

class Sf2Case : public ::testing::TestWithParam<Case> {};

TEST_P(Sf2Case, NoteLoopsWhenItsSampleSaysSo)
{
    const Case &c = GetParam();
    std::string error;
    const std::vector<sf2::Played> z =
        sf2::zones_for(write_bank(c.bank, c.name), 0, 12, c.key, 100, &error);
    ASSERT_EQ(z.size(), 1u) << error;
    EXPECT_EQ(z[0].sample, "sample");
    EXPECT_NEAR(z[0].loop_start_s, c.loop_s, 1e-9);
    EXPECT_NEAR(z[0].end_s, c.end_s, 1e-9);
    EXPECT_EQ(z[0].loops, c.loops);
    EXPECT_NEAR(sf2::first_repeat_s(z), c.loops ? c.loop_s : c.end_s, 1e-9);
}

const double kOctave = 2, kTwoCents = std::exp2(-2.0 / 1200);

INSTANTIATE_TEST_SUITE_P(
    Banks, Sf2Case,
    ::testing::Values(
        // at the root key: 22150 samples at 44.1 kHz
        Case{"root", Bank{}, 60, 22150 / 44100.0, 2, true},
        // an octave up plays twice as fast
        Case{"octave_up", Bank{}, 72, 22150 / 44100.0 / kOctave, 1, true},
        // the preset's coarse tune adds to the key's
        Case{"preset_coarse", Bank{12}, 60, 22150 / 44100.0 / kOctave, 1, true},
        // fine tune of -2 cents slows it
        Case{"fine", Bank{0, -2}, 60, 22150 / 44100.0 / kTwoCents, 2 / kTwoCents, true},
        // without a loop the note repeats nothing: it ends with its sample
        Case{"no_loop", Bank{0, 0, 0, 0}, 60, 22050 / 44100.0, 2, false}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A key outside every zone, or a preset the bank does not hold, plays
// nothing, and says why.
TEST(Sf2, NothingPlaysOutsideTheZones)
{
    std::string error;
    Bank high;
    high.low_key = 70;
    EXPECT_TRUE(sf2::zones_for(write_bank(high, "high"), 0, 12, 60, 100, &error).empty());
    EXPECT_NE(error.find("plays key 60"), std::string::npos) << error;
    error.clear();
    EXPECT_TRUE(sf2::zones_for(write_bank(Bank{}, "other"), 0, 13, 60, 100, &error).empty());
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_TRUE(sf2::zones_for(::testing::TempDir() + "missing.sf2", 0, 12, 60, 100, &error).empty());
    EXPECT_NE(error.find("not a SoundFont"), std::string::npos) << error;
}

} // namespace
