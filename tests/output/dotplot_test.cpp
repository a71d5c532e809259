// The dot plot's SVG text on hand-built files and alignments: pixel-sized marks merge, repeated segments are
// drawn once, the frame and axes stand without alignments, labels are first words, escaped, thinned and
// turned when crowded; the file is replaced whole or not at all.
#include "output/output.h"
#include "output_fixture.h"
#include "search/search.h"

#include <deque>
#include <dirent.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

using output_test::make_file;
using tarvik::output::dotplot_svg;
using tarvik::search::ma_record;

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The path data of the strand's marks: lines (width 1.5) or pixel marks (width 1).
std::string path_data(const std::string& svg, const std::string& colour, const std::string& width) {
    const std::string head = "stroke=\"" + colour + "\" stroke-width=\"" + width + "\"";
    const size_t at = svg.find(head);
    if (at == std::string::npos)
        return "";
    const size_t d = svg.find(" d=\"", at) + 4;
    return svg.substr(d, svg.find('"', d) - d);
}

// The pixels a strand's pixel marks cover: path data of moves ("M x y.5", then relative "m dx dy") each
// followed by a horizontal run "h n"; the runs are replayed on a set of (x, y) pixels.
std::set<std::pair<int, int>> marked_pixels(const std::string& d) {
    std::set<std::pair<int, int>> pixels;
    const std::regex step("([Mm])(-?\\d+) (-?\\d+)(\\.5)?h(\\d+)");
    double x = 0, y = 0;
    for (auto it = std::sregex_iterator(d.begin(), d.end(), step); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const double dx = std::stod(m[2]), dy = std::stod(m[3]) + (m[4].matched ? 0.5 : 0);
        x = m[1] == "M" ? dx : x + dx;
        y = m[1] == "M" ? dy : y + dy;
        const int n = std::stoi(m[5]);
        for (int k = 0; k < n; ++k)
            pixels.insert({static_cast<int>(x) + k, static_cast<int>(y)});
        x += n;
    }
    return pixels;
}

// Alignments linked in the order made; the deque keeps their addresses.
struct alignment_list {
    std::deque<ma_record> records;
    void add(int64_t lb, int64_t le, int64_t rb, int64_t re, int8_t reverse, int64_t left_chunk = 0,
             int64_t right_chunk = 0) {
        ma_record a;
        a.left_begin = lb;
        a.left_end = le;
        a.right_begin = rb;
        a.right_end = re;
        a.reverse = reverse;
        a.left_chunk = left_chunk;
        a.right_chunk = right_chunk;
        if (!records.empty())
            records.back().next = nullptr;
        records.push_back(a);
        if (records.size() > 1)
            records[records.size() - 2].next = &records.back();
    }
    const ma_record* head() const { return records.empty() ? nullptr : &records.front(); }
};

TEST(Dotplot, PixelSizedMarksMergeAndRepeatedSegmentsAreDrawnOnce) {
    // 1 Mb on each axis: 800 px, 1250 letters a pixel.
    const auto first = make_file({{"q1", 600000}, {"q2", 400000}}, 1);
    const auto second = make_file({{"t1", 1000000}}, 2);
    alignment_list list;
    for (int k = 0; k < 1000; ++k) // 50-letter alignments inside one pixel, both strands
        list.add(100 + k % 200, 150 + k % 200, 200 + k % 300, 250 + k % 300, static_cast<int8_t>(k % 2));
    for (int k = 0; k < 300; k += 2) // one 50-letter alignment in each of 300 neighbouring pixels
        list.add(1250 * k + 10, 1250 * k + 60, 500000, 500050, 0);
    for (int k = 299; k > 0; k -= 2)
        list.add(1250 * k + 10, 1250 * k + 60, 500000, 500050, 0);
    for (int k = 0; k < 500; ++k) // the same long alignment again and again
        list.add(10000, 110000, 20000, 120000, 0);
    list.add(10000, 110000, 20000, 120000, 1); // the same place on the other strand stays

    const std::string svg = dotplot_svg(list.head(), first, second, 1000000);
    std::set<std::pair<int, int>> forward_pixels = {{0, 799}};
    for (int k = 0; k < 300; ++k)
        forward_pixels.insert({k, 399});
    EXPECT_EQ(marked_pixels(path_data(svg, "#0072B2", "1")), forward_pixels);
    EXPECT_EQ(marked_pixels(path_data(svg, "#D55E00", "1")), (std::set<std::pair<int, int>>{{479, 799}}));
    EXPECT_EQ(count_of(path_data(svg, "#0072B2", "1.5"), "L"), 1u);
    EXPECT_EQ(count_of(path_data(svg, "#D55E00", "1.5"), "L"), 1u);
    EXPECT_NE(svg.find(">1801 alignments<"), std::string::npos);

    // The long forward segment: from letter 10000 to 110000 on both axes (y counted up from the bottom).
    EXPECT_EQ(path_data(svg, "#0072B2", "1.5"), "M8 784L88 704");
    // Only the first max_alignments of the list are drawn, as the output prints only those.
    const std::string limited = dotplot_svg(list.head(), first, second, 10);
    EXPECT_NE(limited.find(">10 alignments<"), std::string::npos);
    EXPECT_EQ(path_data(limited, "#0072B2", "1.5"), "");
}

TEST(Dotplot, WithoutAlignmentsTheFrameAxesAndLabelsStand) {
    auto first = make_file({{"chr1_long_name", 3000000}, {"chr2", 2000000}}, 3);
    first.chunkword = {"chr1", "chr2"};
    first.filename = "/data/genome <a&b>.fa";
    auto second = make_file({{"x", 20000}}, 4);
    second.filename = "reads.fa";
    const std::string svg = dotplot_svg(nullptr, first, second, 1000000);
    EXPECT_NE(svg.find("<rect id=\"frame\" x=\""), std::string::npos);
    EXPECT_NE(svg.find("width=\"800\" height=\"200\""), std::string::npos) << "the shorter axis keeps 200 px";
    EXPECT_NE(svg.find(">0 alignments<"), std::string::npos);
    EXPECT_EQ(path_data(svg, "#0072B2", "1.5") + path_data(svg, "#D55E00", "1"), "");
    EXPECT_NE(svg.find(">1 Mb<"), std::string::npos);
    EXPECT_NE(svg.find(">10 kb<"), std::string::npos);
    EXPECT_NE(svg.find(">chr1<"), std::string::npos) << "the first word, not the whole name";
    EXPECT_EQ(svg.find("chr1_long_name"), std::string::npos);
    EXPECT_NE(svg.find(">genome &lt;a&amp;b&gt;.fa against reads.fa<"), std::string::npos);
    EXPECT_EQ(count_of(svg, "<"), count_of(svg, ">")) << "markup stays balanced";
}

TEST(Dotplot, CrowdedLabelsAreTurnedAndThinned) {
    struct case_t {
        const char* name;
        std::vector<std::pair<std::string, int64_t>> records;
        size_t min_labels, max_labels;
        bool turned;
    };
    std::vector<std::pair<std::string, int64_t>> many;
    for (int k = 0; k < 400; ++k)
        many.push_back({"contig" + std::to_string(k), 2500});
    std::vector<std::pair<std::string, int64_t>> one_large = many;
    one_large[200] = {"big", 500000};
    const case_t cases[] = {
        {"three wide records: level, all shown", {{"a", 1000}, {"b", 1000}, {"c", 1000}}, 3, 3, false},
        {"400 equal records: turned, thinned to the room", many, 40, 70, true},
        {"a large record among small ones keeps its label", one_large, 30, 70, true},
    };
    const auto second = make_file({{"t", 5000}}, 6);
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = make_file(c.records, 5);
        const std::string svg = dotplot_svg(nullptr, first, second, 1000000);
        size_t labels = 0;
        for (const auto& [name, size] : c.records)
            labels += count_of(svg, ">" + name + "<");
        EXPECT_GE(labels, c.min_labels);
        EXPECT_LE(labels, c.max_labels);
        // The second file's name on the left axis is always turned.
        EXPECT_EQ(count_of(svg, "rotate(-90)") > 1, c.turned);
        if (c.records.size() > 200 && c.records[200].first == "big") {
            EXPECT_EQ(count_of(svg, ">big<"), 1u);
        }
    }
}

TEST(Dotplot, TheFileIsReplacedWholeOrLeftAlone) {
    testkit::temp_dir dir;
    const std::string target = dir.write("plot.svg", "old picture");
    std::string error;
    ASSERT_TRUE(tarvik::output::write_dotplot(target, "<svg/>\n", error)) << error;
    EXPECT_EQ(testkit::read_file(target), "<svg/>\n");
    const std::string missing = dir.path() + "/no/such/plot.svg";
    EXPECT_FALSE(tarvik::output::write_dotplot(missing, "<svg/>\n", error));
    EXPECT_EQ(error, "No such file or directory");

    // Through a symbolic link the linked file is replaced and the link stays.
    const std::string link = dir.path() + "/link.svg";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(tarvik::output::write_dotplot(link, "<svg>2</svg>\n", error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(testkit::read_file(target), "<svg>2</svg>\n");

    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.path().c_str())) {
        while (const dirent* e = ::readdir(d))
            names.insert(e->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "plot.svg", "link.svg"}));
}

} // namespace
