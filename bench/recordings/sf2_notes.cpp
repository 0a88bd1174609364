/*
 * Works out which samples of a SoundFont 2 file sound for one note and turns their loop and end
 * positions into seconds. zones_for loads the pdta list into memory, then descends two levels: a
 * preset's zones lead to instruments, an instrument's zones to samples. Each level gathers
 * generators with zones_of and fills in defaults with split_global, so range checks and lookups
 * must come after that merge. first_repeat_s reduces the resulting list to one time.
 */
#include "sf2_notes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

namespace sf2 {
namespace {

uint16_t u16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
int16_t s16(const unsigned char *p) { return (int16_t)u16(p); }
uint32_t u32(const unsigned char *p)
{
    // The top byte is widened first because shifting a value of 128 or more by 24 would overflow a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

// generator numbers of the SoundFont 2.04 format
enum {
    kStartOffset = 0,
    kStartLoopOffset = 2,
    kStartCoarseOffset = 4,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kStartLoopCoarseOffset = 45,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kRootKey = 58,
};

struct Gen {
    uint16_t op;
    unsigned char lo, hi; // a range's two bytes
    int16_t amount;
};

struct Zone {
    std::map<uint16_t, Gen> gens;
    bool has(uint16_t op) const { return gens.count(op) != 0; }
    int value(uint16_t op, int fallback) const
    {
        auto it = gens.find(op);
        return it == gens.end() ? fallback : it->second.amount;
    }
    // A zone without this range generator accepts every value; both bounds are inclusive.
    bool in_range(uint16_t op, int x) const
    {
        auto it = gens.find(op);
        return it == gens.end() || (x >= it->second.lo && x <= it->second.hi);
    }
};

// The zones of one preset or instrument: bags [from, to) of the bag list.
std::vector<Zone> zones_of(const std::vector<unsigned char> &bag,
                           const std::vector<unsigned char> &gen, size_t from, size_t to)
{
    std::vector<Zone> out;
    // A bag stores only where its generators begin, so the next bag's index must be readable too:
    // generator indices 0, 1, 5 give two zones, [0, 1) and [1, 5).
    for (size_t b = from; b < to && (b + 1) * 4 + 2 <= bag.size(); b++) {
        Zone z;
        const size_t g0 = u16(&bag[b * 4]), g1 = u16(&bag[(b + 1) * 4]);
        for (size_t g = g0; g < g1 && (g + 1) * 4 <= gen.size(); g++) {
            const unsigned char *p = &gen[g * 4];
            // The same two bytes are kept both as a range and as a signed amount, since op decides
            // which reading applies. A repeated op replaces the earlier one.
            z.gens[u16(p)] = {u16(p), p[2], p[3], s16(p + 2)};
        }
        out.push_back(z);
    }
    return out;
}

// A zone without its terminal generator (kind) first in the list is the
// global zone: its generators are the defaults of every other zone.
void split_global(std::vector<Zone> *zones, uint16_t kind, Zone *global)
{
    if (!zones->empty() && !zones->front().has(kind)) {
        *global = zones->front();
        zones->erase(zones->begin());
    }
    // insert leaves existing keys alone, so a zone's own generator wins over the global one.
    for (Zone &z : *zones)
        for (const auto &g : global->gens)
            z.gens.insert(g);
}

} // namespace

std::vector<Played> zones_for(const std::string &path, int bank, int program, int key,
                              int velocity, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    // A file that cannot be opened fails the read and ends here as well.
    if (!in.read((char *)head, 12) || memcmp(head, "RIFF", 4) || memcmp(head + 8, "sfbk", 4)) {
        *error = path + ": not a SoundFont 2 file";
        return {};
    }
    // walk the top-level LISTs to 'pdta' and read its sub-chunks
    std::map<std::string, std::vector<unsigned char>> pdta;
    while (in.read((char *)head, 12)) {
        const uint32_t size = u32(head + 4);
        if (memcmp(head, "LIST", 4) || memcmp(head + 8, "pdta", 4)) {
            // The 4-byte list type is already read, and odd sizes carry a pad byte: size 7 skips 3
            // + 1 bytes.
            in.seekg(size - 4 + (size & 1), std::ios::cur);
            continue;
        }
        std::vector<unsigned char> body(size - 4);
        in.read((char *)body.data(), body.size());
        for (size_t at = 0; at + 8 <= body.size();) {
            const uint32_t n = u32(&body[at + 4]);
            if (at + 8 + n > body.size())
                break;
            pdta[std::string((const char *)&body[at], 4)].assign(&body[at + 8], &body[at + 8 + n]);
            at += 8 + n + (n & 1);
        }
        break;
    }
    // operator[] creates absent entries, so a missing chunk and an empty one are reported alike.
    for (const char *name : {"phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"})
        if (pdta[name].empty()) {
            *error = path + ": no " + name + " chunk";
            return {};
        }
    const auto &phdr = pdta["phdr"], &inst = pdta["inst"], &shdr = pdta["shdr"];
    std::vector<Played> out;
    // The last record is only a terminator whose bag index closes the preset before it, so two
    // records (76 bytes) hold one preset.
    for (size_t p = 0; (p + 2) * 38 <= phdr.size(); p++) {
        const unsigned char *h = &phdr[p * 38];
        if (u16(h + 20) != program || u16(h + 22) != bank)
            continue;
        std::vector<Zone> pz = zones_of(pdta["pbag"], pdta["pgen"], u16(h + 24), u16(h + 38 + 24));
        Zone pglobal;
        split_global(&pz, kInstrument, &pglobal);
        for (const Zone &preset_zone : pz) {
            if (!preset_zone.in_range(kKeyRange, key) || !preset_zone.in_range(kVelRange, velocity))
                continue;
            const size_t i = (size_t)preset_zone.value(kInstrument, -1);
            if ((i + 2) * 22 > inst.size())
                continue;
            std::vector<Zone> iz = zones_of(pdta["ibag"], pdta["igen"], u16(&inst[i * 22 + 20]),
                                            u16(&inst[(i + 1) * 22 + 20]));
            Zone iglobal;
            split_global(&iz, kSampleId, &iglobal);
            for (const Zone &z : iz) {
                if (!z.in_range(kKeyRange, key) || !z.in_range(kVelRange, velocity))
                    continue;
                // value() returns a signed amount; the cast restores sample numbers above 32767.
                const size_t s = (size_t)(uint16_t)z.value(kSampleId, 0);
                if ((s + 1) * 46 > shdr.size())
                    continue;
                const unsigned char *sh = &shdr[s * 46];
                // Coarse offsets count in steps of 32768 samples. Doubles let negative offsets
                // subtract without unsigned wraparound.
                const double start = (double)u32(sh + 20) + z.value(kStartOffset, 0) +
                                     32768.0 * z.value(kStartCoarseOffset, 0);
                const double end = u32(sh + 24);
                const double loop = (double)u32(sh + 28) + z.value(kStartLoopOffset, 0) +
                                    32768.0 * z.value(kStartLoopCoarseOffset, 0);
                const double rate = u32(sh + 36);
                const int root = z.value(kRootKey, -1) >= 0 ? z.value(kRootKey, -1) : sh[40];
                // Key 72 on root 60 at the default scale of 100 gives 1200 cents, which doubles
                // the speed: a loop 22150 samples in, at 44100 Hz, is reached after about 0.251 s.
                const double cents = (key - root) * z.value(kScaleTuning, 100) +
                                     100.0 * (z.value(kCoarseTune, 0) + preset_zone.value(kCoarseTune, 0)) +
                                     z.value(kFineTune, 0) + preset_zone.value(kFineTune, 0) +
                                     (int8_t)sh[41];
                const double speed = rate * std::exp2(cents / 1200); // source samples per second
                const int mode = z.value(kSampleModes, 0);
                // strnlen bounds the name at 20 bytes, as a full-length one has no terminating
                // zero.
                out.push_back({std::string((const char *)sh, strnlen((const char *)sh, 20)),
                               (loop - start) / speed, (end - start) / speed, mode == 1 || mode == 3});
            }
        }
    }
    if (out.empty())
        *error = "no zone of bank " + std::to_string(bank) + " program " + std::to_string(program) +
                 " plays key " + std::to_string(key);
    return out;
}

double first_repeat_s(const std::vector<Played> &zones)
{
    // Infinity loses to any real time and is what an empty list returns.
    double t = std::numeric_limits<double>::infinity();
    for (const Played &z : zones)
        t = std::min(t, z.loops ? z.loop_start_s : z.end_s);
    return t;
}

} // namespace sf2
