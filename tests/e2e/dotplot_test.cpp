// End-to-end runs with --dotplot: the picture rendered by a real SVG renderer shows each alignment where the
// tabular output puts it, in its strand's colour, and nothing where there is none; standard output does not
// change; a file that cannot take the picture is refused before the search.
#include "testkit/png.h"
#include "testkit/testkit.h"

#include <cmath>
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
        f >> q >> s >> skip >> skip >> skip >> skip >> qs >> qe >> ss >> se;
        const double o1 = static_cast<double>(d.offset1.at(q)), o2 = static_cast<double>(d.offset2.at(s));
        // Reverse: the subject pair runs downward, and the query's low end meets the subject's high end.
        const bool reverse = ss > se;
        const double y_low = o2 + static_cast<double>(std::min(ss, se) - 1),
                     y_high = o2 + static_cast<double>(std::max(ss, se));
        out.push_back({o1 + static_cast<double>(qs - 1), o1 + static_cast<double>(qe),
                       reverse ? y_high : y_low, reverse ? y_low : y_high, reverse});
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

TEST(Dotplot, RenderedMarksSitOnTheAlignmentsInTheirStrandColour) {
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
    const three_by_three d;
    const std::string svg = d.dir.path() + "/plot.svg", png = d.dir.path() + "/plot.png";
    d.dir.write("plot.svg", "an older picture"); // replaced whole
    const auto r = run_tarvik({"-d", "2", "--dotplot", svg, d.first, d.second});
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
    ASSERT_GE(image.width, static_cast<int>(fx + fw));
    ASSERT_GE(image.height, static_cast<int>(fy + fh));

    // Each alignment at a quarter, half and three quarters of its length: a pixel of its own colour close by
    // (the stroke is anti-aliased), none of the other strand's colour. Places where a mark of the other
    // strand passes within 5 px (short chance alignments cross the planted ones) are left out.
    int sampled = 0;
    for (size_t k = 0; k < alignments.size(); ++k) {
        const placed_alignment& a = alignments[k];
        for (double t : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE("alignment " + std::to_string(k) + " at " + std::to_string(t));
            const double x = px(a.x_begin + t * (a.x_end - a.x_begin));
            const double y = py(a.y_begin + t * (a.y_end - a.y_begin));
            bool crossed = false;
            for (const auto& b : alignments)
                crossed = crossed || (b.reverse != a.reverse && to_segment(x, y, px(b.x_begin), py(b.y_begin),
                                                                           px(b.x_end), py(b.y_end)) < 5);
            if (crossed)
                continue;
            ++sampled;
            const rgb& own = a.reverse ? reverse_colour : forward_colour;
            const rgb& other = a.reverse ? forward_colour : reverse_colour;
            double best_own = 1e9, best_other = 1e9;
            const int cx = static_cast<int>(x), cy = static_cast<int>(y);
            for (int j = cy - 1; j <= cy + 1; ++j)
                for (int i = cx - 1; i <= cx + 1; ++i) {
                    best_own = std::min(best_own, distance(image.at(i, j), own));
                    best_other = std::min(best_other, distance(image.at(i, j), other));
                }
            EXPECT_LT(best_own, 60) << "no mark near (" << cx << ", " << cy << ")";
            EXPECT_GT(best_other, 150);
        }
    }
    EXPECT_GE(sampled, 12); // at least the four planted copies at all three places

    // Places of a grid inside the frame far from every alignment and from the record separators: background.
    std::vector<double> sep_x, sep_y;
    for (const auto& [name, o] : d.offset1)
        sep_x.push_back(px(static_cast<double>(o)));
    for (const auto& [name, o] : d.offset2)
        sep_y.push_back(py(static_cast<double>(o)));
    int empty_places = 0;
    for (int i = 1; i < 16; ++i)
        for (int j = 1; j < 16; ++j) {
            const double x = fx + fw * i / 16.0, y = fy + fh * j / 16.0;
            bool clear = true;
            for (const auto& a : alignments)
                clear = clear && to_segment(x, y, px(a.x_begin), py(a.y_begin), px(a.x_end), py(a.y_end)) > 8;
            for (double s : sep_x)
                clear = clear && std::fabs(x - s) > 3;
            for (double s : sep_y)
                clear = clear && std::fabs(y - s) > 3;
            if (!clear)
                continue;
            ++empty_places;
            const uint8_t* p = image.at(static_cast<int>(x), static_cast<int>(y));
            EXPECT_TRUE(p[0] > 245 && p[1] > 245 && p[2] > 245)
                << "not background at (" << x << ", " << y << "): " << int(p[0]) << "," << int(p[1]) << ","
                << int(p[2]);
        }
    EXPECT_GT(empty_places, 100);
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
