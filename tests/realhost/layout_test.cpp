// Every help and example patch, drawn by the Pd GUI under Xvfb, is tidy:
// no box covers another, no cable runs through a box it does not connect,
// and every window shows all of its contents without scrolling. The
// extents are the ones Tk drew with Pd's own fonts, read back from the
// canvas by a GUI plug-in (layout/tap_layout-plugin.tcl).
#include "pd_run.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#ifndef TAP_SOURCE_DIR
#error "TAP_SOURCE_DIR names the source tree"
#endif

namespace {

struct Rect {
    double x0, y0, x1, y1;
    bool contains(double x, double y, double slack) const
    {
        return x >= x0 - slack && x <= x1 + slack && y >= y0 - slack && y <= y1 + slack;
    }
};

struct Box {
    std::string text; // what the box shows, for the messages
    Rect r;
    bool graph;       // a graph on parent
};

struct Cord {
    double x0, y0, x1, y1;
};

struct Window {
    std::string title;
    double width = 0, height = 0;
    std::vector<Box> boxes;
    std::vector<Cord> cords;
};

std::vector<double> numbers(const std::string &s)
{
    std::vector<double> out;
    std::istringstream in(s);
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The object an item belongs to: Pd tags a box's parts <box>R (border),
// <box>i<n>, <box>o<n> and <box> (text); an IEM GUI tags all of its parts
// <ptr>OBJ.
std::string owner(const std::string &tags, bool *is_label)
{
    const std::vector<std::string> t = split(tags, ' ');
    *is_label = std::find(t.begin(), t.end(), "label") != t.end();
    for (const auto &tag : t)
        if (tag.size() > 3 && tag.compare(tag.size() - 3, 3, "OBJ") == 0)
            return tag;
    std::string id = t.empty() ? "" : t[0];
    size_t end = id.size();
    while (end > 0 && isdigit((unsigned char)id[end - 1]))
        end--;
    if (end > 0 && (id[end - 1] == 'i' || id[end - 1] == 'o') && end < id.size())
        return id.substr(0, end - 1);
    if (!id.empty() && id.back() == 'R')
        id.pop_back();
    return id;
}

// Outlines (lines, polygons, rectangles) by their coordinates, which Tk's
// bbox widens by a pixel or two; texts by the extent of their glyphs.
Rect extent(const std::string &type, const std::vector<double> &bbox,
            const std::vector<double> &coords)
{
    if (type == "text" || coords.size() < 4)
        return {bbox[0], bbox[1], bbox[2], bbox[3]};
    Rect r = {coords[0], coords[1], coords[0], coords[1]};
    for (size_t i = 0; i + 1 < coords.size(); i += 2) {
        r.x0 = std::min(r.x0, coords[i]);
        r.x1 = std::max(r.x1, coords[i]);
        r.y0 = std::min(r.y0, coords[i + 1]);
        r.y1 = std::max(r.y1, coords[i + 1]);
    }
    return r;
}

std::vector<Window> parse_drawing(const std::string &path)
{
    std::vector<Window> windows;
    std::ifstream in(path);
    std::string line;
    // per window: each owner's outline and text, and its label apart
    std::map<std::string, Box> parts;
    std::vector<std::string> order;
    auto flush = [&]() {
        for (const auto &id : order)
            windows.back().boxes.push_back(parts[id]);
        parts.clear();
        order.clear();
    };
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        if (f[0] == "window" && f.size() >= 3) {
            if (!windows.empty())
                flush();
            const std::vector<double> size = numbers(f[2]);
            windows.push_back({f[1], size.at(0), size.at(1), {}, {}});
        } else if (f[0] == "item" && f.size() >= 6 && !windows.empty()) {
            const std::vector<double> bbox = numbers(f[3]);
            const std::string &type = f[1], &tags = f[2];
            if (bbox.size() != 4 || (type == "text" && (f.size() < 6 || f[5].empty())))
                continue; // an empty text draws nothing
            const Rect r = extent(type, bbox, numbers(f[4]));
            if (tags.find("cord") != std::string::npos) {
                const std::vector<double> c = numbers(f[4]);
                for (size_t i = 0; i + 3 < c.size(); i += 2)
                    windows.back().cords.push_back({c[i], c[i + 1], c[i + 2], c[i + 3]});
                continue;
            }
            bool is_label = false;
            std::string id = owner(tags, &is_label);
            if (is_label)
                id += " label";
            if (!parts.count(id)) {
                parts[id] = {"", r, id.rfind("graph", 0) == 0};
                order.push_back(id);
            }
            Box &b = parts[id];
            b.r = {std::min(b.r.x0, r.x0), std::min(b.r.y0, r.y0), std::max(b.r.x1, r.x1),
                   std::max(b.r.y1, r.y1)};
            if (type == "text" && f.size() > 5)
                b.text = f[5].substr(0, 40);
        }
    }
    if (!windows.empty())
        flush();
    // A graph on parent (such as [output~]) draws its contents inside its
    // own rectangle: they belong to it.
    for (Window &w : windows) {
        std::vector<Rect> graphs;
        for (const Box &b : w.boxes)
            if (b.graph)
                graphs.push_back(b.r);
        std::vector<Box> kept;
        for (const Box &b : w.boxes) {
            bool inside = false;
            for (const Rect &g : graphs)
                inside |= !b.graph && g.contains(b.r.x0, b.r.y0, 1) && g.contains(b.r.x1, b.r.y1, 1);
            if (!inside)
                kept.push_back(b);
        }
        w.boxes = kept;
    }
    return windows;
}

bool overlap(const Rect &a, const Rect &b)
{
    return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) &&
           std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

// Does the segment pass through the inside of r (Liang-Barsky clipping)?
bool crosses(const Cord &c, Rect r)
{
    r = {r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1};
    if (r.x1 <= r.x0 || r.y1 <= r.y0)
        return false;
    double t0 = 0, t1 = 1;
    const double dx = c.x1 - c.x0, dy = c.y1 - c.y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {c.x0 - r.x0, r.x1 - c.x0, c.y0 - r.y0, r.y1 - c.y0};
    for (int i = 0; i < 4; i++) {
        if (p[i] == 0) {
            if (q[i] <= 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 < t1;
}

// The box's text, or where it is when it shows none.
std::string name_of(const Box &b)
{
    if (!b.text.empty())
        return "\"" + b.text + "\"";
    char at[64];
    snprintf(at, sizeof at, "the box at %.0f %.0f", b.r.x0, b.r.y0);
    return at;
}

// Everything untidy in one drawn window, one line each.
std::vector<std::string> problems(const Window &w)
{
    std::vector<std::string> out;
    const std::string where = "in " + w.title + ": ";
    for (size_t i = 0; i < w.boxes.size(); i++)
        for (size_t j = i + 1; j < w.boxes.size(); j++)
            if (overlap(w.boxes[i].r, w.boxes[j].r))
                out.push_back(where + name_of(w.boxes[i]) + " overlaps " + name_of(w.boxes[j]));
    for (const Cord &c : w.cords)
        for (const Box &b : w.boxes)
            if (!b.r.contains(c.x0, c.y0, 1) && !b.r.contains(c.x1, c.y1, 1) && crosses(c, b.r))
                out.push_back(where + "a cable runs through " + name_of(b));
    for (const Box &b : w.boxes)
        if (b.r.x0 < 0 || b.r.y0 < 0 || b.r.x1 > w.width || b.r.y1 > w.height)
            out.push_back(where + name_of(b) + " lies outside the window");
    return out;
}

std::vector<std::string> subpatch_names(const std::string &patch_path)
{
    std::vector<std::string> names;
    std::ifstream in(patch_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string a, b, x, y, pd, name;
        if (l >> a >> b >> x >> y >> pd >> name && a == "#X" && b == "restore" && pd == "pd") {
            while (!name.empty() && (name.back() == ';' || name.back() == ','))
                name.pop_back();
            names.push_back(name);
        }
    }
    return names;
}

// Draws the patch and its subpatches in the Pd GUI.
std::vector<Window> draw(const std::string &patch_path, const std::string &scratch)
{
    std::string subs;
    for (const auto &n : subpatch_names(patch_path))
        subs += (subs.empty() ? "" : " ") + n;
    const std::string out = scratch + "/drawing.txt";
    const char *pd_dir = std::getenv("TAP_PD_DIR");
    const std::string cmd = "sh '" TAP_SOURCE_DIR "/tests/realhost/layout/draw.sh' '" + patch_path +
                            "' '" + out + "' '" + subs + "' '" +
                            (pd_dir && *pd_dir ? pd_dir : TAP_PD_DIR) +
                            "' '" TAP_SOURCE_DIR "/examples'";
    if (std::system(cmd.c_str()) != 0)
        return {};
    return parse_drawing(out);
}

// The checker itself finds each kind of fault in a small patch.
struct Fixture {
    const char *name;
    std::vector<const char *> lines; // #X lines of an 800 x 600 patch
    const char *expected;            // part of the one problem line, or ""
};

TEST(LayoutCheck, FindsEachKindOfFaultInASmallPatch)
{
    const std::vector<Fixture> fixtures = {
        {"tidy",
         {"obj 20 20 loadbang", "msg 20 60 1", "obj 120 20 print x", "text 20 100 a comment",
          "connect 0 0 1 0", "connect 1 0 2 0"},
         ""},
        {"overlap", {"obj 20 20 loadbang", "obj 60 25 print covered"}, "overlaps"},
        {"comment over a box", {"obj 20 20 print x", "text 30 25 a comment over it"}, "overlaps"},
        {"cable through a box",
         {"obj 20 20 loadbang", "obj 10 60 print in-the-way", "obj 20 100 print x",
          "connect 0 0 2 0"},
         "cable runs through \"print in-the-way\""},
        {"cut off", {"text 20 590 the last line falls below the window"}, "outside the window"},
        {"IEM GUI over a comment",
         {"obj 20 20 bng 25 250 50 0 empty empty empty 0 -8 0 10 #fcfcfc #000000 #000000",
          "text 30 30 hidden"},
         "overlaps"},
    };
    for (const auto &f : fixtures) {
        const std::string dir = pd_run::scratch_dir("layout_fixture");
        const std::string path = dir + "/fixture.pd";
        {
            std::ofstream p(path);
            p << "#N canvas 0 0 800 600 12;\n";
            for (const char *l : f.lines)
                p << "#X " << l << ";\n";
        }
        const std::vector<Window> w = draw(path, dir);
        ASSERT_EQ(w.size(), 1u) << f.name;
        const std::vector<std::string> found = problems(w[0]);
        if (!*f.expected) {
            EXPECT_TRUE(found.empty()) << f.name << ": " << (found.empty() ? "" : found[0]);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << f.name;
        EXPECT_NE(found[0].find(f.expected), std::string::npos) << f.name << ": " << found[0];
    }
}

std::vector<std::string> shipped_patches()
{
    std::vector<std::string> out;
    for (const char *folder : {"help", "examples"}) {
        const std::string dir = std::string(TAP_SOURCE_DIR) + "/" + folder;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 3 && n.substr(n.size() - 3) == ".pd")
                    out.push_back(dir + "/" + n);
            }
            closedir(d);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class ShippedPatch : public ::testing::TestWithParam<std::string> {};

TEST_P(ShippedPatch, IsTidyInThePdGui)
{
    const std::string &patch = GetParam();
    const std::string dir = pd_run::scratch_dir("layout_" + patch.substr(patch.rfind('/') + 1));
    const std::vector<Window> w = draw(patch, dir);
    ASSERT_EQ(w.size(), 1 + subpatch_names(patch).size()) << "every window drawn";
    std::vector<std::string> all;
    for (const auto &win : w) {
        EXPECT_FALSE(win.boxes.empty()) << win.title;
        for (const auto &p : problems(win))
            all.push_back(p);
    }
    std::string report;
    for (const auto &p : all)
        report += "\n  " + p;
    EXPECT_TRUE(all.empty()) << report;
}

// Every window the patch opens, its subpatches' included, lies on a
// 1366 x 768 laptop screen with room for the title bar: the position and
// size it is saved with (and drawn at, which IsTidyInThePdGui checks the
// contents against).
TEST_P(ShippedPatch, EveryWindowFitsALaptopScreen)
{
    const int screen_w = 1366, screen_h = 768, title_bar = 28;
    std::ifstream in(GetParam());
    std::string line;
    int windows = 0;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string n, canvas, name;
        int x, y, w, h;
        if (!(l >> n >> canvas >> x >> y >> w >> h) || n != "#N" || canvas != "canvas")
            continue;
        if (!(l >> name) || name.back() == ';') // the font size of the patch's own window
            name = "of the patch";
        windows++;
        EXPECT_LE(x + w, screen_w) << "window " << name << " at " << x << " " << y;
        EXPECT_LE(y + h, screen_h - title_bar) << "window " << name << " at " << x << " " << y;
    }
    EXPECT_GE(windows, 1);
}

INSTANTIATE_TEST_SUITE_P(Patches, ShippedPatch, ::testing::ValuesIn(shipped_patches()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string n = info.param.substr(info.param.rfind('/') + 1);
                             n = n.substr(0, n.size() - 3);
                             for (char &c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });

} // namespace
