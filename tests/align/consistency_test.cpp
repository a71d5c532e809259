// Whole runs of the binary: the aligned text of layout 1 and the PSL lines of layout 5 describe the same
// paths as the counters of the statistics pass, and every PSL line is well formed.
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace align_test {
namespace {

// Splits with getline, so an empty field between two separators is kept but nothing is added after
// a final separator: "5,7," gives 5 and 7, and an empty string gives no items. number_list and the
// line loops depend on that.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// What layout 1 shows of one alignment.
struct text_alignment {
    int64_t left_begin = 0, left_end = 0, right_begin = 0, right_end = 0; // as printed, 1-based
    char strand = '?';
    // Needed in check_run to turn the PSL query span of a reverse-strand alignment into strand
    // coordinates.
    int64_t left_chunk_size = 0;
    int64_t ts = -1, tv = -1;
    // Column counts of the symbol line, which check_run matches to the PSL columns: bars are
    // matches, colons transitions, dots transversions and blanks gap columns.
    int64_t bars = 0, colons = 0, dots = 0, blanks = 0;
    int64_t left_letters = 0, right_letters = 0; // letters shown, gaps excluded
    // The parser only records a malformed block here; check_run reports it under the trace of the
    // alignment concerned.
    bool blocks_well_formed = true;
};

std::vector<text_alignment> parse_layout1(const std::string& out) {
    std::vector<text_alignment> all;
    const auto lines = split(out, '\n');
    size_t k = 0;
    while (k < lines.size()) {
        const std::string& head = lines[k];
        // rfind with position 0 can only match at the start of the line, so this is a prefix test;
        // lines before the first header are skipped.
        if (head.rfind("*(", 0) != 0) {
            ++k;
            continue;
        }
        text_alignment a;
        long lb, le, rb, re;
        if (std::sscanf(head.c_str(), "*(%ld-%ld)(%ld-%ld)", &lb, &le, &rb, &re) == 4) {
            a.left_begin = lb;
            a.left_end = le;
            a.right_begin = rb;
            a.right_end = re;
        }
        a.strand = head.back();
        const std::string& names = lines[k + 1];
        const size_t open = names.find("\" (");
        // Skips the three characters of the pattern (quote, space, parenthesis) so that stoll
        // starts on the number and stops at the first character that is not a digit.
        a.left_chunk_size = std::stoll(names.substr(open + 3));
        const std::string& mut = lines[k + 3];
        // lb and le serve again as scratch here; the coordinates they held are already copied into
        // a.
        std::sscanf(mut.c_str() + mut.find("ts : "), "ts : %ld tv : %ld", &lb, &le);
        a.ts = lb;
        a.tv = le;
        k += 5; // header lines and the empty line after them
        while (k < lines.size() && lines[k].rfind("*(", 0) != 0) {
            // A block takes six lines, with the left text, symbols and right text at offsets 1 to
            // 3 and an empty line at offset 5. On a mismatch the break leaves k where it is, and
            // the outer loop moves on to the next header.
            if (k + 5 >= lines.size() || !lines[k + 5].empty()) {
                a.blocks_well_formed = false;
                break;
            }
            const std::string& left = lines[k + 1];
            const std::string& sym = lines[k + 2];
            const std::string& right = lines[k + 3];
            // The three rows must align column by column, since the counts below read each on its
            // own; a row holds at most 80 columns.
            if (left.size() != sym.size() || right.size() != sym.size() || sym.empty() || sym.size() > 80)
                a.blocks_well_formed = false;
            for (char c : sym) {
                a.bars += c == '|';
                a.colons += c == ':';
                a.dots += c == '.';
                a.blanks += c == ' ';
            }
            for (char c : left)
                a.left_letters += c != '-';
            for (char c : right)
                a.right_letters += c != '-';
            k += 6;
        }
        all.push_back(a);
    }
    return all;
}

// Parses a PSL list such as "12,7,", where the last item also ends in a comma. well_formed is only
// ever cleared, so the caller sets it to true once and can share it between several lists.
std::vector<int64_t> number_list(const std::string& s, bool& well_formed) {
    std::vector<int64_t> v;
    if (s.empty() || s.back() != ',' || s.find(' ') != std::string::npos)
        well_formed = false;
    for (const std::string& item : split(s, ','))
        v.push_back(std::stoll(item));
    return v;
}

// Runs layouts 1 and 5 on the same input and checks each alignment of the one against the other.
void check_run(const std::vector<std::string>& inputs, size_t min_alignments) {
    auto args1 = inputs;
    args1.insert(args1.begin(), {"-d", "1"});
    auto args5 = inputs;
    args5.insert(args5.begin(), {"-d", "5"});
    const testkit::run_result r1 = testkit::run_tarvik(args1);
    const testkit::run_result r5 = testkit::run_tarvik(args5);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r5.status, 0) << r5.err;
    EXPECT_EQ(r1.err.find("Warning"), std::string::npos) << r1.err;
    const auto text = parse_layout1(r1.out);
    std::vector<std::vector<std::string>> psl;
    // Everything but the track line is taken as an alignment, so any stray line in the output
    // shows up as a count mismatch below.
    for (const std::string& line : split(r5.out, '\n'))
        if (line.rfind("track ", 0) != 0)
            psl.push_back(split(line, '\t'));
    // Alignments are paired by index, so both layouts must report the same number in the same
    // order.
    ASSERT_EQ(text.size(), psl.size());
    // Without a minimum, two empty outputs would agree and the test would pass having compared
    // nothing.
    ASSERT_GE(text.size(), min_alignments);
    for (size_t n = 0; n < text.size(); ++n) {
        SCOPED_TRACE("alignment " + std::to_string(n));
        const text_alignment& a = text[n];
        const auto& c = psl[n];
        // Must stop here on a short line, because the column reads below index up to 20 without a
        // check.
        ASSERT_EQ(c.size(), 21u);
        EXPECT_TRUE(a.blocks_well_formed);
        auto num = [&](int k) { return std::stoll(c[static_cast<size_t>(k)]); };
        // Columns count from 0. The query is the left sequence and the target the right one;
        // columns 5 and 7 hold the gap bases of each.
        const int64_t matches = num(0), mismatches = num(1), qBase = num(5), tBase = num(7);
        const int64_t qSize = num(10), qStart = num(11), qEnd = num(12), tSize = num(14), tStart = num(15),
                      tEnd = num(16), count = num(17);
        // The text against the counters.
        EXPECT_EQ(a.colons, a.ts);
        EXPECT_EQ(a.dots, a.tv);
        EXPECT_EQ(a.colons + a.dots, mismatches);
        EXPECT_EQ(a.bars, matches);
        // Each gap letter, on either side, takes one column with a blank symbol.
        EXPECT_EQ(a.blanks, qBase + tBase);
        // PSL spans are half-open, so end minus start is the number of letters without any
        // correction, unlike the 1-based positions of layout 1.
        EXPECT_EQ(a.left_letters, qEnd - qStart);
        EXPECT_EQ(a.right_letters, tEnd - tStart);
        EXPECT_EQ(std::string(1, a.strand), c[8] == "+" ? "f" : "r");
        // The blocks: one list item per block, sizes summing to the aligned pairs, starts increasing, the
        // last block ending at the alignment's end.
        bool well_formed = true;
        const auto sizes = number_list(c[18], well_formed), qs = number_list(c[19], well_formed),
                   ts = number_list(c[20], well_formed);
        EXPECT_TRUE(well_formed) << c[18] << " " << c[19] << " " << c[20];
        ASSERT_EQ(static_cast<int64_t>(sizes.size()), count);
        ASSERT_EQ(qs.size(), sizes.size());
        ASSERT_EQ(ts.size(), sizes.size());
        int64_t pairs = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            pairs += sizes[k];
            EXPECT_GT(sizes[k], 0);
            EXPECT_LE(qs[k] + sizes[k], qSize);
            EXPECT_LE(ts[k] + sizes[k], tSize);
            if (k) {
                // Equality is allowed because a gap may advance one side only: blocks of 5 and 4
                // starting at 0 and 5 on the left, 0 and 7 on the right, skip two right letters
                // and none on the left.
                EXPECT_GE(qs[k], qs[k - 1] + sizes[k - 1]);
                EXPECT_GE(ts[k], ts[k - 1] + sizes[k - 1]);
            }
        }
        EXPECT_EQ(pairs, a.bars + a.colons + a.dots);
        // The target side needs no conversion, as its starts are compared directly with the span
        // on both strands.
        EXPECT_EQ(ts.front(), tStart);
        EXPECT_EQ(ts.back() + sizes.back(), tEnd);
        // Left block starts count on the alignment's strand; on the reverse strand the PSL span is turned
        // back into forward coordinates with the chunk's size.
        const int64_t N = a.left_chunk_size;
        // With N = 100 and a PSL span of 10 to 30 on the reverse strand, the strand span is 70 to
        // 90: begin and end swap roles as they are mirrored.
        const int64_t strand_begin = c[8] == "+" ? qStart : N - qEnd;
        const int64_t strand_end = c[8] == "+" ? qEnd : N - qStart;
        EXPECT_EQ(qs.front(), strand_begin);
        EXPECT_EQ(qs.back() + sizes.back(), strand_end);
    }
}

TEST(consistency, bundled_example) {
    const std::string dir = std::string(TARVIK_SOURCE_DIR) + "/examples/";
    check_run({dir + "first.fa", dir + "second.fa"}, 2);
}

TEST(consistency, generated_pair_on_both_strands) {
    testkit::rng rng(31);
    testkit::temp_dir tmp;
    std::string first, second;
    // Six related pieces lie between unrelated stretches; those with odd k are
    // reverse-complemented in the second sequence, which gives three per strand and the minimum of
    // 6 below.
    for (int k = 0; k < 6; ++k) {
        const std::string piece = testkit::random_dna(rng, 600 + rng.below(900));
        first += testkit::random_dna(rng, 300) + piece;
        const std::string copy = testkit::mutate(rng, piece, 0.12, 0.03);
        second += testkit::random_dna(rng, 250) + (k % 2 ? testkit::reverse_complement(copy) : copy);
    }
    // A closing random stretch keeps the last piece away from the end of the sequence.
    first += testkit::random_dna(rng, 300);
    second += testkit::random_dna(rng, 250);
    const std::string a = tmp.write("a.fa", testkit::fasta({{"first", first}}));
    const std::string b = tmp.write("b.fa", testkit::fasta({{"second", second}}));
    check_run({a, b}, 6);
}

TEST(consistency, self_comparison_of_one_file) {
    // Repeats inside one sequence, among them a tandem copy a few letters away from its original.
    testkit::rng rng(8);
    testkit::temp_dir tmp;
    // The unit is drawn once and reused, so the original, the nearby copy and the reversed copy
    // are all related.
    const std::string unit = testkit::random_dna(rng, 400);
    std::string s = testkit::random_dna(rng, 500) + unit + testkit::random_dna(rng, 9) +
                    testkit::mutate(rng, unit, 0.08, 0.02) + testkit::random_dna(rng, 700) +
                    testkit::reverse_complement(testkit::mutate(rng, unit, 0.1, 0.02)) +
                    testkit::random_dna(rng, 500);
    const std::string a = tmp.write("s.fa", testkit::fasta({{"s", s}}));
    // One input file makes the run compare the sequence with itself; the minimum of 2 matches the
    // two planted copies, one forward and one reversed.
    check_run({a}, 2);
}

} // namespace
} // namespace align_test
