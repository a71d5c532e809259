// The dot plot's SVG text on hand-built files and alignments: pixel-sized marks merge, repeated segments are
// drawn once, marks are weighted by bit score and cut by e-value, a one-file run is mirrored and shows its
// main diagonal, ticks count along each record, the frame and axes stand without alignments, labels are first
// words, escaped, thinned and turned when crowded; names choose the kind of file; the file is replaced whole
// or not at all.
#include "output/dotplot_draw.h"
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
using tarvik::input::dnafile;
using tarvik::input::file_pair;
using tarvik::output::plot_alignment;
using tarvik::search::ma_record;

// The picture of the list with every alignment drawn (no e-value cut).
std::string dotplot_svg(const std::vector<plot_alignment>& list, const dnafile& first, const dnafile& second,
                        double max_evalue = 1e300) {
    return tarvik::output::dotplot_svg(list, file_pair{&first, &second}, max_evalue);
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The path data of the strand's marks of one weight: lines (width 1.5) or pixel marks (width 1), solid
// (opacity "") or of the opacity given.
std::string path_data(const std::string& svg, const std::string& colour, const std::string& width,
                      const std::string& opacity = "") {
    const std::string head = "<path fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" + width + "\"" +
                             (opacity.empty() ? "" : " stroke-opacity=\"" + opacity + "\"");
    for (size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
        const char next = svg[at + head.size()];
        if (next != ' ' || svg.compare(at + head.size(), 16, " stroke-opacity=") == 0)
            continue; // another opacity
        const size_t d = svg.find(" d=\"", at) + 4;
        return svg.substr(d, svg.find('"', d) - d);
    }
    return "";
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

// Alignments as the plot takes them, strong (1000 bits, e-value 0) unless given.
struct alignment_list {
    std::vector<plot_alignment> records;
    void add(int64_t fb, int64_t fe, int64_t sb, int64_t se, bool reverse, int64_t first_record = 0,
             int64_t second_record = 0, double bits = 1000, double evalue = 0) {
        plot_alignment a;
        a.first_record = first_record;
        a.first_begin = fb;
        a.first_end = fe;
        a.second_record = second_record;
        a.second_begin = sb;
        a.second_end = se;
        a.reverse = reverse;
        a.bits = bits;
        a.evalue = evalue;
        records.push_back(a);
    }
};

TEST(Dotplot, PixelSizedMarksMergeAndRepeatedSegmentsAreDrawnOnce) {
    // 1 Mb on each axis: 800 px, 1250 letters a pixel.
    const auto first = make_file({{"q1", 600000}, {"q2", 400000}}, 1);
    const auto second = make_file({{"t1", 1000000}}, 2);
    alignment_list list;
    for (int k = 0; k < 1000; k += 2) { // 50-letter alignments inside one pixel, both strands
        list.add(100 + k % 200, 150 + k % 200, 200 + k % 300, 250 + k % 300, false);
        // on the reverse strand of q1, 100 to 300 letters from its end
        list.add(600000 - (151 + k % 200), 600000 - (101 + k % 200), 201 + k % 300, 251 + k % 300, true);
    }
    for (int k = 0; k < 300; k += 2) // one 50-letter alignment in each of 300 neighbouring pixels
        list.add(1250 * k + 10, 1250 * k + 60, 500000, 500050, 0);
    for (int k = 299; k > 0; k -= 2)
        list.add(1250 * k + 10, 1250 * k + 60, 500000, 500050, 0);
    for (int k = 0; k < 500; ++k) // the same long alignment again and again
        list.add(10000, 110000, 20000, 120000, 0);
    list.add(10000, 110000, 20000, 120000, true); // the same place on the other strand stays

    const std::string svg = dotplot_svg(list.records, first, second);
    std::set<std::pair<int, int>> forward_pixels = {{0, 799}};
    for (int k = 0; k < 300; ++k)
        forward_pixels.insert({k, 399});
    EXPECT_EQ(marked_pixels(path_data(svg, "#0072B2", "1")), forward_pixels);
    EXPECT_EQ(marked_pixels(path_data(svg, "#D55E00", "1")), (std::set<std::pair<int, int>>{{479, 799}}));
    EXPECT_EQ(count_of(path_data(svg, "#0072B2", "1.5"), "L"), 1u);
    EXPECT_EQ(count_of(path_data(svg, "#D55E00", "1.5"), "L"), 1u);
    EXPECT_NE(svg.find(">1801 of 1801 alignments with E"), std::string::npos);

    // The long forward segment: from letter 10000 to 110000 on both axes (y counted up from the bottom).
    EXPECT_EQ(path_data(svg, "#0072B2", "1.5"), "M8 784L88 704");
    // The reverse one runs from the end of its first-file span at the begin of its second-file span.
    EXPECT_EQ(path_data(svg, "#D55E00", "1.5"), "M88 784L8 704");
}

// The plot takes the listed alignments on the forward strands of both records, with the e-value, bit score
// and identity the twelve-field table prints, and no more than the output's limit.
class PlotAlignments : public output_test::output_env {};

TEST_F(PlotAlignments, AreOnTheForwardStrandsWithTheTablesStatistics) {
    ma_record& forward = make_ma(0, 2, false, 1000, 1100, 500, 600, 200);
    ma_record& reverse = make_ma(1, 0, true, 100, 600, 2000, 2498, 400);
    reverse.ts = 3;
    reverse.tv = 2;
    reverse.gaps = 2;
    const ma_record* list = link({&forward, &reverse});
    const auto all = tarvik::output::plot_alignments(list, files(), 10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first_record, 0);
    EXPECT_EQ(all[0].first_begin, 1000);
    EXPECT_EQ(all[0].first_end, 1100);
    EXPECT_EQ(all[0].second_record, 2);
    EXPECT_EQ(all[0].second_begin, 500);
    EXPECT_EQ(all[0].second_end, 600);
    EXPECT_FALSE(all[0].reverse);
    // m = n = 1e6 and score 200 with the default scores' lambda and K: 6.1e-05 and 53.9 in the table.
    EXPECT_NEAR(all[0].evalue, 6.1e-05, 0.05e-05);
    EXPECT_NEAR(all[0].bits, 53.86, 0.005);
    EXPECT_EQ(all[0].identity, 100.0);
    // q2 is 400000 letters long: the reverse strand's 100..600 is 399400..399900 on its forward strand.
    EXPECT_EQ(all[1].first_begin, 399400);
    EXPECT_EQ(all[1].first_end, 399900);
    EXPECT_TRUE(all[1].reverse);
    EXPECT_EQ(all[1].score, 400);
    EXPECT_NEAR(all[1].identity, 100.0 - 100.0 * 2 * 7 / (500 + 498 + 2), 1e-12);
    EXPECT_EQ(tarvik::output::plot_alignments(list, files(), 1).size(), 1u) << "the output's -O limit";
}

// Marks are weighted by bit score: solid, half and faint layers, weak ones under strong ones; alignments
// above the e-value cut are left out and counted in the legend.
TEST(Dotplot, MarksAreWeightedByBitScoreAndCutByEvalue) {
    const auto first = make_file({{"q1", 1000000}}, 1);
    const auto second = make_file({{"t1", 1000000}}, 2);
    alignment_list list;
    list.add(10000, 110000, 20000, 120000, false, 0, 0, 500, 1e-80);   // strong
    list.add(300000, 400000, 300000, 400000, false, 0, 0, 150, 1e-20); // medium
    list.add(600000, 700000, 500000, 600000, true, 0, 0, 60, 1e-5);    // weak
    list.add(800000, 900000, 800000, 900000, false, 0, 0, 40, 0.5);    // above the default cut
    const std::string all = dotplot_svg(list.records, first, second);
    EXPECT_EQ(path_data(all, "#0072B2", "1.5"), "M8 784L88 704");
    EXPECT_EQ(path_data(all, "#0072B2", "1.5", "0.55"), "M240 560L320 480");
    EXPECT_EQ(path_data(all, "#D55E00", "1.5", "0.25"), "M560 400L480 320");
    EXPECT_EQ(path_data(all, "#0072B2", "1.5", "0.25"), "M640 160L720 80");
    EXPECT_LT(all.find("stroke-opacity=\"0.25\" stroke-linecap"),
              all.find("stroke-opacity=\"0.55\" stroke-linecap"))
        << "weak marks are drawn first";
    EXPECT_NE(all.find(">4 of 4 alignments with E \xe2\x89\xa4 1e+300 (--dotplot-evalue)<"),
              std::string::npos);

    const std::string cut = dotplot_svg(list.records, first, second, 1e-3);
    EXPECT_EQ(path_data(cut, "#0072B2", "1.5", "0.25"), "") << "E = 0.5 is above the cut";
    EXPECT_EQ(path_data(cut, "#D55E00", "1.5", "0.25"), "M560 400L480 320") << "E = 1e-5 is not";
    EXPECT_NE(cut.find(">3 of 4 alignments with E \xe2\x89\xa4 0.001 (--dotplot-evalue)<"),
              std::string::npos);
    EXPECT_NE(cut.find("100-200 bits<"), std::string::npos);
}

// A one-file run draws each alignment and its mirrored copy, lighter, and the main diagonal of each record,
// dashed; an alignment on the diagonal itself has no copy. Two files draw neither.
TEST(Dotplot, AOneFileRunIsMirroredWithItsMainDiagonal) {
    const auto file = make_file({{"c1", 600000}, {"c2", 400000}}, 3);
    alignment_list list;
    list.add(10000, 110000, 300000, 400000, false);            // c1 with itself, off the diagonal
    list.add(50000, 100000, 0, 50000, true, 0, 1, 150, 1e-20); // c1 reverse against c2, medium
    list.add(0, 400000, 0, 400000, false, 1, 1);               // c2 along its diagonal
    const std::string svg = dotplot_svg(list.records, file, file);
    EXPECT_EQ(path_data(svg, "#0072B2", "1.5"), "M8 560L88 480M480 320L800 0");
    EXPECT_EQ(path_data(svg, "#0072B2", "1.5", "0.45"), "M240 792L320 712") << "the copy across the diagonal";
    EXPECT_EQ(path_data(svg, "#D55E00", "1.5", "0.55"), "M80 320L40 280");
    EXPECT_EQ(path_data(svg, "#D55E00", "1.5", "0.25"), "M480 720L520 760");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<path id=\"main-diagonal\"[^>]* d=\"([^\"]*)\"")));
    EXPECT_EQ(m[1].str(), "M0 800L480 320M480 320L800 0");
    EXPECT_NE(svg.find(">mirrored copy<"), std::string::npos);
    EXPECT_NE(svg.find(">main diagonal<"), std::string::npos);

    const auto other = make_file({{"c1", 600000}, {"c2", 400000}}, 3);
    const std::string two = dotplot_svg(list.records, file, other);
    EXPECT_EQ(two.find("main-diagonal"), std::string::npos);
    EXPECT_EQ(path_data(two, "#0072B2", "1.5", "0.45"), "");
    EXPECT_EQ(two.find(">mirrored copy<"), std::string::npos);
}

// Ticks count from the start of each record; the 0 of a record wins over the label before it; the unit
// follows the longest record.
TEST(Dotplot, TicksCountAlongEachRecord) {
    const auto first = make_file({{"chr1", 3020000}, {"chr2", 1080000}}, 7);
    const auto second = make_file({{"t", 2000000}}, 8);
    const std::string svg = dotplot_svg({}, first, second);
    std::vector<std::string> bottom;
    const std::regex label("<text x=\"[0-9.]+\" y=\"([0-9.]+)\" text-anchor=\"middle\">([^<]*)</text>");
    std::string last_y;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it)
        if ((*it)[2].str().find(' ') != std::string::npos || (*it)[2] == "0")
            bottom.push_back((*it)[2]);
    EXPECT_EQ(bottom, (std::vector<std::string>{"0", "0.5 Mb", "1 Mb", "1.5 Mb", "2 Mb", "2.5 Mb", "0",
                                                "0.5 Mb", "1 Mb"}))
        << "the 3 Mb of chr1 gives way to the 0 of chr2";
    EXPECT_EQ(svg.find(">3.5 Mb<"), std::string::npos) << "no position in the file laid end to end";
}

// Every label lies inside the picture: the width takes the labels' widths in the font they are drawn with.
TEST(Dotplot, LabelsFitThePictureTheyAreDrawnIn) {
    auto first = make_file({{"a", 5000}}, 9);
    auto second = make_file({{"WWWWWWWWWWWWWWWWWWWWWW", 5000}}, 10); // 22 of the widest letter
    const std::string svg = dotplot_svg({}, first, second);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<svg [^>]*width=\"(\\d+)\"")));
    const double width = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("<text x=\"([0-9.]+)\" y=\"[0-9.]+\">WWWW")));
    const double start = std::stod(m[1]);
    // DejaVu Sans draws W 2025/2048 em wide: 22 of them at 11 px take 239.3 px.
    EXPECT_GE(width, start + 239.3);
    EXPECT_NEAR(tarvik::output::dotplot_detail::text_width("W", 11), 2025.0 / 2048 * 11, 1e-9);
}

// Names ending in .html or .htm (any case) ask for the page, those of other picture formats are refused,
// any other name is SVG.
TEST(Dotplot, TheNameChoosesTheKindOfFile) {
    using tarvik::output::dotplot_kind;
    const std::pair<const char*, dotplot_kind> cases[] = {
        {"plot.svg", dotplot_kind::svg},     {"plot", dotplot_kind::svg},
        {"dir.png/plot", dotplot_kind::svg}, {"plot.html", dotplot_kind::page},
        {"PLOT.HTM", dotplot_kind::page},    {"plot.png", dotplot_kind::refused},
        {"plot.PNG", dotplot_kind::refused}, {"a.jpeg", dotplot_kind::refused},
        {"a.pdf", dotplot_kind::refused},
    };
    for (const auto& [name, kind] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tarvik::output::dotplot_kind_of(name), kind);
    }
    const auto file = make_file({{"c", 1000}}, 11);
    const file_pair one{&file, &file};
    EXPECT_EQ(tarvik::output::dotplot_text("x.html", {}, one, 1).rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(tarvik::output::dotplot_text("x.svg", {}, one, 1).rfind("<?xml", 0), 0u);
}

TEST(Dotplot, WithoutAlignmentsTheFrameAxesAndLabelsStand) {
    auto first = make_file({{"chr1_long_name", 3000000}, {"chr2", 2000000}}, 3);
    first.chunkword = {"chr1", "chr2"};
    first.filename = "/data/genome <a&b>.fa";
    auto second = make_file({{"x", 20000}}, 4);
    second.filename = "reads.fa";
    const std::string svg = dotplot_svg({}, first, second);
    EXPECT_NE(svg.find("<rect id=\"frame\" x=\""), std::string::npos);
    EXPECT_NE(svg.find("width=\"800\" height=\"200\""), std::string::npos) << "the shorter axis keeps 200 px";
    EXPECT_NE(svg.find(">0 of 0 alignments with E"), std::string::npos);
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
        const std::string svg = dotplot_svg({}, first, second);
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

} // namespace
