// End-to-end runs with --dotplot: the picture rendered by a real SVG renderer shows each alignment where the
// tabular output puts it, in its strand's colour, and nothing where there is none; standard output does not
// change; a file that cannot take the picture is refused before the search.
#include "testkit/png.h"
#include "testkit/testkit.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using testkit::run_tarvik;

const std::string usage = testkit::usage_text();

using testkit::frame;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Three records per file. The second file holds mutated copies of pieces of the first on both strands:
// s1 <- q1 forward, s2 <- q2 reverse, s3 <- q3 forward and q1 reverse.
struct three_by_three {
    testkit::temp_dir dir;
    std::string first, second;
    std::map<std::string, int64_t> offset1, offset2; // record name -> start in its file, letters
    int64_t size1 = 0, size2 = 0;
    three_by_three() {
        testkit::rng r(31);
        const std::string q1 = testkit::random_dna(r, 3000), q2 = testkit::random_dna(r, 2500),
                          q3 = testkit::random_dna(r, 2000);
        auto copy = [&r](const std::string& s) { return testkit::mutate(r, s, 0.06, 0.005); };
        const std::string s1 =
            testkit::random_dna(r, 400) + copy(q1.substr(300, 1200)) + testkit::random_dna(r, 600);
        const std::string s2 = testkit::random_dna(r, 300) +
                               testkit::reverse_complement(copy(q2.substr(500, 1200))) +
                               testkit::random_dna(r, 400);
        const std::string s3 = testkit::random_dna(r, 200) + copy(q3.substr(200, 1000)) +
                               testkit::reverse_complement(copy(q1.substr(2000, 800))) +
                               testkit::random_dna(r, 300);
        const std::vector<std::pair<std::string, std::string>> r1 = {{"q1", q1}, {"q2", q2}, {"q3", q3}};
        const std::vector<std::pair<std::string, std::string>> r2 = {{"s1", s1}, {"s2", s2}, {"s3", s3}};
        for (const auto& [name, seq] : r1) {
            offset1[name] = size1;
            size1 += static_cast<int64_t>(seq.size());
        }
        for (const auto& [name, seq] : r2) {
            offset2[name] = size2;
            size2 += static_cast<int64_t>(seq.size());
        }
        first = dir.write("first.fa", testkit::fasta(r1));
        second = dir.write("second.fa", testkit::fasta(r2));
    }
};

// One line of the twelve-field table, as positions in the files laid end to end (0-based, end exclusive).
struct placed_alignment {
    double x_begin, x_end; // first file; x_begin pairs with y_begin
    double y_begin, y_end; // second file
    bool reverse;
    double evalue, bits;
};

std::vector<placed_alignment> placed(const std::string& table, const three_by_three& d) {
    std::vector<placed_alignment> out;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string q, s, skip;
        int64_t qs = 0, qe = 0, ss = 0, se = 0;
        double evalue = 0, bits = 0;
        f >> q >> s >> skip >> skip >> skip >> skip >> qs >> qe >> ss >> se >> evalue >> bits;
        const double o1 = static_cast<double>(d.offset1.at(q)), o2 = static_cast<double>(d.offset2.at(s));
        // Reverse: the subject pair runs downward, and the query's low end meets the subject's high end.
        const bool reverse = ss > se;
        const double y_low = o2 + static_cast<double>(std::min(ss, se) - 1),
                     y_high = o2 + static_cast<double>(std::max(ss, se));
        out.push_back({o1 + static_cast<double>(qs - 1), o1 + static_cast<double>(qe),
                       reverse ? y_high : y_low, reverse ? y_low : y_high, reverse, evalue, bits});
    }
    return out;
}

struct rgb {
    int r, g, b;
};
const rgb forward_colour{0x00, 0x72, 0xB2};
const rgb reverse_colour{0xD5, 0x5E, 0x00};

double distance(const uint8_t* p, const rgb& c) {
    return std::sqrt(std::pow(p[0] - c.r, 2) + std::pow(p[1] - c.g, 2) + std::pow(p[2] - c.b, 2));
}

// Distance from point (px, py) to the segment (ax, ay)-(bx, by).
double to_segment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// The plot's frame in the SVG text: left, top, width, height.
std::array<double, 4> frame_of(const std::string& svg) {
    std::smatch m;
    if (!std::regex_search(
            svg, m,
            std::regex("<rect id=\"frame\" x=\"(\\d+)\" y=\"(\\d+)\" width=\"(\\d+)\" height=\"(\\d+)\"")))
        return {0, 0, 0, 0};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

// The SVG file rendered by rsvg-convert at its own size.
bool render(const std::string& svg, testkit::rgba_image& image, std::string& error) {
    const std::string png = svg + ".png";
    if (std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()) != 0) {
        error = "rsvg-convert failed";
        return false;
    }
    const bool ok = testkit::read_png(png, image, error);
    std::remove(png.c_str());
    return ok;
}

bool background(const uint8_t* p) {
    return p[0] > 245 && p[1] > 245 && p[2] > 245;
}

// The colour of a mark of `bits` over the white background: the strand's colour at its weight's opacity
// (solid from 200 bits, 0.55 from 100, 0.25 below).
rgb drawn_colour(const rgb& c, double bits, bool mirrored = false) {
    const double a = mirrored ? (bits >= 200   ? 0.45
                                 : bits >= 100 ? 0.25
                                               : 0.12)
                              : (bits >= 200   ? 1.0
                                 : bits >= 100 ? 0.55
                                               : 0.25);
    auto mix = [a](int v) { return static_cast<int>(std::lround(a * v + (1 - a) * 255)); };
    return {mix(c.r), mix(c.g), mix(c.b)};
}

// The picture rendered by rsvg-convert: each alignment at or below the e-value cut is drawn where the table
// puts it, in its strand's colour at the weight of its bit score; an alignment above the cut is not drawn;
// the background stays clear. With the default cut and with one that lets every alignment through.
TEST(Dotplot, RenderedMarksSitOnTheAlignmentsInTheirStrandColour) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    const three_by_three d;
    struct case_t {
        const char* name;
        std::vector<std::string> options;
        double cut;
    };
    const case_t cases[] = {{"default cut", {}, 1e-3},
                            {"--dotplot-evalue 10", {"--dotplot-evalue", "10"}, 10}};
    bool some_left_out = false;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string svg = d.dir.path() + "/plot.svg", png = d.dir.path() + "/plot.png";
        d.dir.write("plot.svg", "an older picture"); // replaced whole
        std::vector<std::string> args = {"-d", "2", "--dotplot", svg, d.first, d.second};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_tarvik(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testkit::dir_entries(d.dir.path()),
                  (std::vector<std::string>{"first.fa", "plot.svg", "second.fa"}))
            << "no temporary file may stay behind";
        const std::vector<placed_alignment> alignments = placed(r.out, d);
        std::set<bool> strands;
        for (const auto& a : alignments)
            strands.insert(a.reverse);
        ASSERT_GE(alignments.size(), 4u) << r.out;
        ASSERT_EQ(strands.size(), 2u) << "the fixture must give both strands:\n" << r.out;

        const std::string text = testkit::read_file(svg);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            text, m,
            std::regex("<rect id=\"frame\" x=\"(\\d+)\" y=\"(\\d+)\" width=\"(\\d+)\" height=\"(\\d+)\"")));
        const double fx = std::stod(m[1]), fy = std::stod(m[2]), fw = std::stod(m[3]), fh = std::stod(m[4]);
        const double sx = fw / static_cast<double>(d.size1), sy = fh / static_cast<double>(d.size2);
        auto px = [&](double x) { return fx + x * sx; };
        auto py = [&](double y) { return fy + fh - y * sy; };

        ASSERT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
        testkit::rgba_image image;
        std::string error;
        ASSERT_TRUE(testkit::read_png(png, image, error)) << error;
        std::remove(png.c_str());
        ASSERT_GE(image.width, static_cast<int>(fx + fw));
        ASSERT_GE(image.height, static_cast<int>(fy + fh));

        // Each alignment at a quarter, half and three quarters of its length: drawn ones have a pixel of
        // their own colour and weight close by (the stroke is anti-aliased) and none of the other strand's
        // colour; those above the cut leave the background. Places where a drawn mark of the other strand
        // (or of any strand, for one left out) passes within 5 px are left out.
        int sampled = 0, clear = 0;
        for (size_t k = 0; k < alignments.size(); ++k) {
            const placed_alignment& a = alignments[k];
            const bool drawn = a.evalue <= c.cut;
            some_left_out |= !drawn;
            for (double t : {0.25, 0.5, 0.75}) {
                SCOPED_TRACE("alignment " + std::to_string(k) + " at " + std::to_string(t));
                const double x = px(a.x_begin + t * (a.x_end - a.x_begin));
                const double y = py(a.y_begin + t * (a.y_end - a.y_begin));
                bool crossed = false;
                for (const auto& b : alignments)
                    crossed = crossed ||
                              (b.evalue <= c.cut && &b != &a && (!drawn || b.reverse != a.reverse) &&
                               to_segment(x, y, px(b.x_begin), py(b.y_begin), px(b.x_end), py(b.y_end)) < 5);
                if (crossed)
                    continue;
                const int cx = static_cast<int>(x), cy = static_cast<int>(y);
                if (!drawn) {
                    ++clear;
                    const uint8_t* p = image.at(cx, cy);
                    EXPECT_TRUE(p[0] > 245 && p[1] > 245 && p[2] > 245)
                        << "a mark above the cut at " << cx << ", " << cy;
                    continue;
                }
                ++sampled;
                const rgb own = drawn_colour(a.reverse ? reverse_colour : forward_colour, a.bits);
                const rgb other = drawn_colour(a.reverse ? forward_colour : reverse_colour, a.bits);
                double best_own = 1e9, best_other = 1e9;
                for (int j = cy - 1; j <= cy + 1; ++j)
                    for (int i = cx - 1; i <= cx + 1; ++i) {
                        best_own = std::min(best_own, distance(image.at(i, j), own));
                        best_other = std::min(best_other, distance(image.at(i, j), other));
                    }
                EXPECT_LT(best_own, 40) << "no mark near (" << cx << ", " << cy << ")";
                EXPECT_GT(best_other, 60);
            }
        }
        EXPECT_GE(sampled, 12); // at least the four planted copies at all three places
        if (c.cut >= 10) {
            EXPECT_EQ(clear, 0);
        }

        // Places of a grid inside the frame far from every alignment and from the record separators:
        // background.
        std::vector<double> sep_x, sep_y;
        for (const auto& [name, o] : d.offset1)
            sep_x.push_back(px(static_cast<double>(o)));
        for (const auto& [name, o] : d.offset2)
            sep_y.push_back(py(static_cast<double>(o)));
        int empty_places = 0;
        for (int i = 1; i < 16; ++i)
            for (int j = 1; j < 16; ++j) {
                const double x = fx + fw * i / 16.0, y = fy + fh * j / 16.0;
                bool far = true;
                for (const auto& a : alignments)
                    far = far && to_segment(x, y, px(a.x_begin), py(a.y_begin), px(a.x_end), py(a.y_end)) > 8;
                for (double s : sep_x)
                    far = far && std::fabs(x - s) > 3;
                for (double s : sep_y)
                    far = far && std::fabs(y - s) > 3;
                if (!far)
                    continue;
                ++empty_places;
                const uint8_t* p = image.at(static_cast<int>(x), static_cast<int>(y));
                EXPECT_TRUE(p[0] > 245 && p[1] > 245 && p[2] > 245)
                    << "not background at (" << x << ", " << y << "): " << int(p[0]) << "," << int(p[1])
                    << "," << int(p[2]);
            }
        EXPECT_GT(empty_places, 100);
    }
    EXPECT_TRUE(some_left_out) << "the fixture has chance alignments above the default cut";
}

// No label is cut at the picture's edge: long names of wide letters on both axes, rendered by rsvg-convert,
// leave the outermost rows and columns of pixels clear.
TEST(Dotplot, NoLabelIsCutAtThePicturesEdge) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    testkit::temp_dir dir;
    testkit::rng r(77);
    const std::string a = testkit::random_dna(r, 4000), b = testkit::random_dna(r, 9000);
    const std::string first =
        dir.write("WWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMM.fa",
                  testkit::fasta({{"MWMWMWMWMWMWMWMWMWMWMWMWMWMW", a}, {"WW", b.substr(0, 300)}}));
    const std::string second = dir.write(
        "b.fa", testkit::fasta({{"WMWMWMWMWMWMWMWMWMWMWMWMWMWMWM long", b}, {"M", a.substr(100, 2000)}}));
    for (const auto& files :
         {std::vector<std::string>{first, second}, std::vector<std::string>{second, first}}) {
        const std::string svg = dir.path() + "/plot.svg";
        const auto run = run_tarvik({"-d", "2", "--dotplot", svg, files[0], files[1]});
        ASSERT_EQ(run.status, 0) << run.err;
        testkit::rgba_image image;
        std::string error;
        ASSERT_TRUE(render(svg, image, error)) << error;
        for (int y = 0; y < image.height; ++y)
            for (int x : {0, 1, image.width - 2, image.width - 1})
                ASSERT_TRUE(background(image.at(x, y))) << "a mark at the edge: (" << x << ", " << y << ")";
        for (int x = 0; x < image.width; ++x)
            for (int y : {0, 1, image.height - 2, image.height - 1})
                ASSERT_TRUE(background(image.at(x, y))) << "a mark at the edge: (" << x << ", " << y << ")";
    }
}

// A one-record self-comparison reports each repeat once; the picture shows it on both sides of the main
// diagonal (the copy lighter) and draws the diagonal itself, dashed grey.
TEST(Dotplot, ASelfComparisonShowsTheMirroredHalfAndTheMainDiagonal) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    testkit::temp_dir dir;
    testkit::rng r(41);
    std::string s = testkit::random_dna(r, 8000);
    s.replace(5000, 1000, testkit::mutate(r, s.substr(500, 1000), 0.05, 0.0).substr(0, 1000));
    s.replace(6800, 800,
              testkit::reverse_complement(testkit::mutate(r, s.substr(2000, 800), 0.05, 0.0)).substr(0, 800));
    const std::string fasta = dir.write("self.fa", testkit::fasta({{"chr", s}}));
    const std::string svg = dir.path() + "/plot.svg";
    const auto run = run_tarvik({"-d", "2", "--dotplot", svg, fasta});
    ASSERT_EQ(run.status, 0) << run.err;
    three_by_three unused; // only for the table's record offsets: one record at 0
    unused.offset1 = {{"chr", 0}};
    unused.offset2 = {{"chr", 0}};
    std::vector<placed_alignment> repeats;
    for (const placed_alignment& a : placed(run.out, unused))
        if (a.bits >= 200)
            repeats.push_back(a);
    ASSERT_EQ(repeats.size(), 2u) << run.out;
    const std::string text = testkit::read_file(svg);
    const auto f = frame_of(text);
    const double scale = f[2] / static_cast<double>(s.size());
    auto px = [&](double x) { return f[0] + x * scale; };
    auto py = [&](double y) { return f[1] + f[3] - y * scale; };
    testkit::rgba_image image;
    std::string error;
    ASSERT_TRUE(render(svg, image, error)) << error;
    auto near = [&](double x, double y, const rgb& c) {
        double best = 1e9;
        for (int j = static_cast<int>(y) - 1; j <= static_cast<int>(y) + 1; ++j)
            for (int i = static_cast<int>(x) - 1; i <= static_cast<int>(x) + 1; ++i)
                best = std::min(best, distance(image.at(i, j), c));
        return best;
    };
    for (const placed_alignment& a : repeats) {
        SCOPED_TRACE(a.reverse ? "reverse" : "forward");
        const rgb& colour = a.reverse ? reverse_colour : forward_colour;
        for (double t : {0.25, 0.5, 0.75}) {
            const double x = a.x_begin + t * (a.x_end - a.x_begin), y = a.y_begin + t * (a.y_end - a.y_begin);
            EXPECT_LT(near(px(x), py(y), drawn_colour(colour, a.bits)), 40) << "the alignment found";
            EXPECT_LT(near(px(y), py(x), drawn_colour(colour, a.bits, true)), 40) << "its mirrored copy";
        }
    }
    // The main diagonal (no repeat crosses it): grey where its dashes are.
    int grey = 0, sampled = 0;
    const rgb diagonal{0x88, 0x88, 0x88};
    for (double t = 0.02; t < 1; t += 0.01, ++sampled) {
        const double x = t * static_cast<double>(s.size());
        grey += near(px(x), py(x), diagonal) < 40;
    }
    EXPECT_GT(grey, sampled / 3);
}

// The page of --dotplot FILE.html in headless Chromium (tests/e2e/dotplot_page.py): marks where the table
// puts them, zoom by the wheel, an alignment's details on hover and click, the region box, the view as SVG,
// nothing fetched; for two files and for one.
TEST(Dotplot, ThePageWorksInAHeadlessBrowser) {
    const std::string python = testkit::python_with("selenium");
    if (python.empty() || testkit::run_shell("command -v chromium && command -v chromedriver").status != 0)
        GTEST_SKIP() << "chromium, chromium-driver or python3-selenium is not installed";
    const three_by_three d;
    // One file of one record with a direct and an inverted repeat: the run reports each once (a file of
    // several records is compared both ways round, so only one record leaves the mirrored half to the plot).
    testkit::rng r(43);
    std::string c1 = testkit::random_dna(r, 9000);
    c1.replace(4500, 1000, testkit::mutate(r, c1.substr(400, 1000), 0.04, 0.0).substr(0, 1000));
    c1.replace(
        7000, 900,
        testkit::reverse_complement(testkit::mutate(r, c1.substr(2000, 900), 0.04, 0.0)).substr(0, 900));
    const std::string self = d.dir.write("self.fa", testkit::fasta({{"c1", c1}}));
    const std::vector<std::vector<std::string>> cases = {{d.first, d.second}, {self}};
    for (const auto& files : cases) {
        SCOPED_TRACE(files.size() == 1 ? "one file" : "two files");
        const std::string shot = d.dir.path() + "/page.png";
        std::string command = python + " " + TARVIK_SOURCE_DIR + "/tests/e2e/dotplot_page.py " +
                              TARVIK_BINARY + " '" + shot + "'";
        for (const std::string& f : files)
            command += " '" + f + "'";
        const testkit::run_result r = testkit::run_shell(command);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" checks passed"), std::string::npos) << r.out;
        testkit::rgba_image image;
        std::string error;
        ASSERT_TRUE(testkit::read_png(shot, image, error)) << error;
        EXPECT_GT(image.width, 800);
        EXPECT_GT(image.height, 800);
    }
}

TEST(Dotplot, StandardOutputIsTheSameWithAndWithoutThePicture) {
    const three_by_three d;
    const std::string svg = d.dir.path() + "/plot.svg";
    for (const char* layout : {"0", "1", "2", "3", "4", "5"}) {
        SCOPED_TRACE(std::string("-d ") + layout);
        const auto plain = run_tarvik({"-d", layout, d.first, d.second});
        const auto drawn = run_tarvik({"-d", layout, d.first, d.second, "--dotplot", svg});
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(drawn.status, 0);
        EXPECT_FALSE(plain.out.empty());
        EXPECT_EQ(drawn.out, plain.out);
        EXPECT_NE(testkit::read_file(svg).find("</svg>\n"), std::string::npos);
    }
    // A one-file run draws the file against itself.
    const auto self = run_tarvik({"-d", "2", "--dotplot", svg, d.first});
    ASSERT_EQ(self.status, 0);
    EXPECT_NE(testkit::read_file(svg).find("first.fa against itself"), std::string::npos);
}

TEST(Dotplot, AnUnwritablePictureIsRefusedBeforeTheSearch) {
    const three_by_three d;
    const std::string out = d.dir.path() + "/out.txt";
    const std::string first_text = testkit::read_file(d.first);
    const std::string missing = d.dir.path() + "/missing/plot.svg";
    struct case_t {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const case_t cases[] = {
        {"directory missing",
         {"--dotplot", missing},
         "Can't create dot plot file \"" + missing + "\": No such file or directory"},
        {"a directory",
         {"--dotplot", d.dir.path()},
         "Can't create dot plot file \"" + d.dir.path() + "\": Is a directory"},
        {"an input file",
         {"--dotplot", d.first},
         "Dot plot file \"" + d.first + "\" is an input file: it would be overwritten"},
        {"the -o file", {"--dotplot", out}, "Dot plot file \"" + out + "\" is also the output file"},
        {"empty name", {"--dotplot", ""}, "\"--dotplot\" is followed by an empty file name"},
        {"no name", {"--dotplot"}, "\"--dotplot\" found without filename"},
        {"a PNG name",
         {"--dotplot", d.dir.path() + "/plot.png"},
         "Dot plot file \"" + d.dir.path() +
             "/plot.png\" names a picture format that is not written: give a .svg name (convert it with "
             "rsvg-convert) or .html for the page"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-d", "2", "-o", out, d.first, d.second};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_tarvik(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, frame(c.message) + usage);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(out)) << "the -o file must not be created";
        EXPECT_FALSE(exists(missing));
        EXPECT_EQ(testkit::read_file(d.first), first_text);
        EXPECT_EQ(testkit::dir_entries(d.dir.path()), (std::vector<std::string>{"first.fa", "second.fa"}));
    }
}

} // namespace
