// The aligned text of layout 1 (blocks, rulers, symbols, gap columns) and the PSL block lists of layout 5.
#include "align_fixture.h"
#include "testkit/testkit.h"

#include <climits>
#include <sstream>

namespace align_test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    EXPECT_TRUE(cur.empty()) << "text does not end with a newline";
    return lines;
}

class display : public scoring_fixture {
  protected:
    std::string show(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r,
                     const search::ma_record& ma) {
        captured_stream out;
        align::display_alignment_sg_ma(out.get(), l.data(), r.data(), ma, left_chunk_size,
                                       testkit::current_scoring());
        return out.text();
    }
    int64_t left_chunk_size = 0; // the first-file chunk's length, read on the reverse strand
};

TEST_F(display, nb_digits_counts_the_printed_characters) {
    const std::pair<int64_t, int64_t> cases[] = {{0, 1},          {9, 1},         {10, 2},  {99, 2},
                                                 {100, 3},        {-1, 2},        {-10, 3}, {1000000, 7},
                                                 {INT64_MAX, 19}, {INT64_MIN, 20}};
    for (auto [v, n] : cases)
        EXPECT_EQ(align::nb_digits(v), n) << v;
}

TEST_F(display, eighty_columns_make_one_block_and_eighty_one_a_second) {
    testkit::rng rng(3);
    const std::string s = testkit::random_dna(rng, 100);
    const auto l = encode(s), r = encode(s);
    for (int64_t n : {80, 81}) {
        SCOPED_TRACE(n);
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 0, n, n, {{0, 0, n}});
        const auto lines = lines_of(show(l, r, *ma));
        ASSERT_EQ(lines.size(), n == 80 ? 6u : 12u);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(lines[k].size(), 80u) << "row " << k;
        EXPECT_EQ(lines[1], s.substr(0, 80));
        EXPECT_EQ(lines[2], std::string(80, '|'));
        EXPECT_EQ(lines[5], "");
        if (n == 81) {
            EXPECT_EQ(lines[7], s.substr(80, 1));
            EXPECT_EQ(lines[8], "|");
            EXPECT_EQ(lines[11], "");
            // Position 81 is no multiple of 10: a blank ruler cell.
            EXPECT_EQ(lines[6], " ");
        }
        // The mark of 80 would need columns 79..81: not written. 70 fits at column 69.
        EXPECT_EQ(lines[4].substr(69, 3), "|70");
        EXPECT_EQ(lines[4].substr(72), std::string(8, ' '));
    }
}

TEST_F(display, ruler_marks_and_the_overrun_cut) {
    testkit::rng rng(4);
    const std::string s = testkit::random_dna(rng, 40);
    const auto l = encode(s), r = encode(s);
    {
        // 30 columns: marks at 10 and 20; the mark of 30 starts in the last column and runs past the filled
        // width, so it is cut away together with the blank before it.
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 0, 30, 30, {{0, 0, 30}});
        const auto lines = lines_of(show(l, r, *ma));
        ASSERT_EQ(lines.size(), 6u);
        const std::string ruler =
            std::string(9, ' ') + "|10" + std::string(7, ' ') + "|20" + std::string(6, ' ');
        EXPECT_EQ(lines[0], ruler);
        EXPECT_EQ(lines[4], ruler);
        // The digits of 10 stand under positions 11 and 12.
        EXPECT_EQ(lines[4][10], '1');
        EXPECT_EQ(lines[4][11], '0');
        EXPECT_EQ(lines[1].size(), 30u);
    }
    {
        // Right positions 9 and 10 against left 1 and 2: the mark of 10 in column 1 runs past the two
        // columns and no blank stands before it: the right ruler is printed empty.
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 8, 2, 10, {{0, 8, 2}});
        const auto lines = lines_of(show(l, r, *ma));
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "  ");
        EXPECT_EQ(lines[4], "");
    }
}

TEST_F(display, a_mark_that_would_pass_column_79_is_not_written) {
    // Right position 1000000 (seven digits) in column 73 would need columns 73..80; in column 72 it fits.
    std::vector<uint8_t> r(1000100, 0), l(100, 0);
    for (int64_t col : {73, 72}) {
        SCOPED_TRACE(col);
        const int64_t rb = 999999 - col;
        work_record w;
        search::ma_record* ma = make_ma(w, 0, rb, 80, rb + 80, {{0, rb, 80}});
        const auto lines = lines_of(show(l, r, *ma));
        ASSERT_EQ(lines.size(), 6u);
        if (col == 73)
            EXPECT_EQ(lines[4].substr(73), std::string(7, ' '));
        else
            EXPECT_EQ(lines[4].substr(72), "|1000000");
        // The previous mark, 999990, ten columns earlier.
        EXPECT_EQ(lines[4].substr(static_cast<size_t>(col - 10), 7), "|999990");
    }
}

TEST_F(display, reverse_strand_left_ruler_counts_down) {
    // Chunk of 1005 letters; left position P of the reverse complement is forward position 1005 - P.
    left_chunk_size = 1005;
    testkit::rng rng(6);
    const std::string s = testkit::random_dna(rng, 40);
    const auto l = encode(s), r = encode(s);
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 20, 20, {{0, 0, 20}});
    ma->reverse = 1;
    ma->left_chunk = 0;
    const auto lines = lines_of(show(l, r, *ma));
    ASSERT_EQ(lines.size(), 6u);
    // Column 5 is forward position 1000, column 15 position 990; the right ruler counts up as usual.
    EXPECT_EQ(lines[0], std::string(5, ' ') + "|1000" + std::string(5, ' ') + "|990" + std::string(1, ' '));
    // The mark of 20 stands in the last column and is cut with the blank before it.
    EXPECT_EQ(lines[4], std::string(9, ' ') + "|10" + std::string(6, ' '));
}

TEST_F(display, gap_columns) {
    struct case_t {
        const char* name;
        const char* left;
        const char* right;
        std::vector<segment> tuples;
        std::vector<std::string> rows;
    };
    const case_t cases[] = {
        // Column 9: left letter C (left number 10) against a gap: the right ruler gets a blank there and
        // its mark of 10 stands over the next column, right position 10.
        {"left letter against a gap",
         "ACGTACGTACGTA",
         "ACGTACGTAGTA",
         {{0, 0, 9}, {10, 9, 3}},
         {"         |10 ", "ACGTACGTACGTA", "||||||||| |||", "ACGTACGTA-GTA", "          |10"}},
        {"right letter against a gap",
         "ACGTACGTAGTA",
         "ACGTACGTACGTA",
         {{0, 0, 9}, {9, 10, 3}},
         {"          |10", "ACGTACGTA-GTA", "||||||||| |||", "ACGTACGTACGTA", "         |10 "}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = encode(c.left), r = encode(c.right);
        work_record w;
        search::ma_record* ma =
            make_ma(w, 0, 0, static_cast<int64_t>(l.size()), static_cast<int64_t>(r.size()), c.tuples);
        const auto lines = lines_of(show(l, r, *ma));
        ASSERT_EQ(lines.size(), 6u);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(lines[k], c.rows[k]) << "row " << k;
    }
}

TEST_F(display, letters_print_as_read_and_symbols_follow_the_folded_letters) {
    // U/T and u/t match; a/G and g/A are transitions, c/A and R/T transversions; n/N a match.
    const auto l = encode("acgUuagcRn"), r = encode("ACGTtGAATN");
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 10, 10, {{0, 0, 10}});
    const auto lines = lines_of(show(l, r, *ma));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "acgUuagcRn");
    EXPECT_EQ(lines[2], "|||||::..|");
    EXPECT_EQ(lines[3], "ACGTtGAATN");
}

TEST_F(display, begin_side_shows_its_forced_pair_first) {
    // TAA then the tuple CCCC; the begin side would score better leaving T unpaired, but the text starts
    // with the pair T/A.
    const auto l = encode("TAACCCC"), r = encode("AACCCC");
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 7, 6, {{3, 2, 4}});
    const auto lines = lines_of(show(l, r, *ma));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "TAACCCC");
    EXPECT_EQ(lines[2], ".| ||||");
    EXPECT_EQ(lines[3], "AA-CCCC");
}

TEST_F(display, consecutive_mas_start_new_blocks) {
    const auto l = encode("ACGTACGTAC"), r = encode("ACGTACGTAC");
    work_record w;
    search::ma_record* a = make_ma(w, 0, 0, 5, 5, {{0, 0, 5}});
    search::ma_record* b = make_ma(w, 5, 5, 10, 10, {{5, 5, 5}});
    captured_stream out;
    align::display_alignment_sg_ma(out.get(), l.data(), r.data(), *a, 0, testkit::current_scoring());
    align::display_alignment_sg_ma(out.get(), l.data(), r.data(), *b, 0, testkit::current_scoring());
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "ACGTA");
    EXPECT_EQ(lines[7], "CGTAC");
    // The second MA's numbers continue (6..10); the mark of 10 in its last column is cut with the blank
    // before it.
    EXPECT_EQ(lines[6], "   ");
    EXPECT_EQ(lines[10], "   ");
}

// ---- PSL block lists ----

class psl : public scoring_fixture {
  protected:
    // The four fields in the order of a PSL line: count, sizes, left starts, right starts.
    std::string fields(const std::vector<uint8_t>& l, const std::vector<uint8_t>& r,
                       const search::ma_record& ma) {
        captured_stream out;
        const int kinds[] = {4, 3, 1, 2};
        for (int k = 0; k < 4; ++k) {
            if (k)
                std::fputc('\t', out.get());
            align::alignment_sg_psl_ma(out.get(), l.data(), r.data(), ma, kinds[k],
                                       testkit::current_scoring());
        }
        return out.text();
    }
};

TEST_F(psl, block_lists) {
    struct case_t {
        const char* name;
        const char* left;
        const char* right;
        std::array<int64_t, 4> costs;
        int64_t left_begin, right_begin, left_end, right_end;
        std::vector<segment> tuples;
        const char* expected;
    };
    const case_t cases[] = {
        {"no gap: one block",
         "GGGACGTACGTACGTAC",
         "TTTTTTTACGTACGTACGTAC",
         {5, -4, -3, -4},
         3,
         7,
         17,
         21,
         {{3, 7, 14}},
         "1\t14,\t3,\t7,"},
        // 10 pairs, 3 left letters, 10 pairs: the second block starts 10 + 3 letters on, 10 on the right.
        {"left gap run after p pairs",
         "ACGTACGTACTTTGATCGATCGA",
         "ACGTACGTACGATCGATCGA",
         {5, -4, -3, -4},
         0,
         0,
         23,
         20,
         {{0, 0, 10}, {13, 10, 10}},
         "2\t10,10,\t0,13,\t0,10,"},
        // GGGGGCC--TTTTT   one run turning sides still separates only two blocks.
        // GGGGG--AATTTTT
        {"gap run turning sides",
         "GGGGGCCTTTTT",
         "GGGGGAATTTTT",
         {5, -40, -40, -40},
         0,
         0,
         12,
         12,
         {{0, 0, 5}, {7, 7, 5}},
         "2\t5,5,\t0,7,\t0,7,"},
        // GGGGACTTTTT   the region between the tuples ends with its gap letter T: the next tuple opens
        // GGGGAC-TTTT   a block at its own begin.
        {"region ending with gap letters",
         "GGGGACTTTTT",
         "GGGGACTTTT",
         {5, -4, -3, -4},
         0,
         0,
         11,
         10,
         {{0, 0, 4}, {7, 6, 4}},
         "2\t6,4,\t0,7,\t0,6,"},
        // ACGTAC--   the end side closes with two right letters: the last block ends before them and no
        // ACGTACGG   empty block is counted.
        {"path ending in gap letters",
         "ACGTAC",
         "ACGTACGG",
         {5, -4, -3, -4},
         0,
         0,
         6,
         8,
         {{0, 0, 4}},
         "1\t6,\t0,\t0,"},
        // TAACCCCC   the begin side starts with its pair at the MA's begin.
        // AA-CCCCC
        {"first block at the MA's begin",
         "GTAACCCCC",
         "GAACCCCC",
         {5, -4, -3, -4},
         1,
         1,
         9,
         8,
         {{4, 3, 5}},
         "2\t2,5,\t1,4,\t1,3,"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_scores(c.costs, -16, -4, 6);
        const auto l = encode(c.left), r = encode(c.right);
        work_record w;
        search::ma_record* ma = make_ma(w, c.left_begin, c.right_begin, c.left_end, c.right_end, c.tuples);
        EXPECT_EQ(fields(l, r, *ma), c.expected);
    }
}

TEST_F(psl, other_kinds_print_nothing) {
    const auto l = encode("ACGTACGT"), r = encode("ACGTACGT");
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 8, 8, {{0, 0, 8}});
    captured_stream out;
    for (int kind : {0, 5, -1})
        align::alignment_sg_psl_ma(out.get(), l.data(), r.data(), *ma, kind, testkit::current_scoring());
    EXPECT_EQ(out.text(), "");
}

// The three families walk the same path: on generated MAs the text's columns and the PSL blocks agree with
// the statistics counters.
TEST_F(psl, text_blocks_and_counters_agree_on_generated_mas) {
    testkit::rng rng(11);
    for (int n = 0; n < 40; ++n) {
        SCOPED_TRACE(n);
        // Tuples of a related pair, separated by mutated pieces (25% substitutions, 8% indels).
        std::string ls = testkit::random_dna(rng, 6), rs = testkit::random_dna(rng, 9);
        const int64_t lb = 6, rb = 9;
        std::vector<segment> tuples;
        const int count = 1 + static_cast<int>(rng.below(4));
        for (int t = 0; t < count; ++t) {
            if (t > 0) {
                const std::string a = testkit::random_dna(rng, rng.below(40));
                ls += a;
                rs += testkit::mutate(rng, a, 0.25, 0.08);
            }
            const std::string seg = testkit::random_dna(rng, 8 + rng.below(30));
            tuples.push_back({static_cast<int64_t>(ls.size()), static_cast<int64_t>(rs.size()),
                              static_cast<int64_t>(seg.size())});
            ls += seg;
            rs += seg;
        }
        const auto l = encode(ls), r = encode(rs);
        work_record w;
        search::ma_record* ma =
            make_ma(w, lb, rb, static_cast<int64_t>(ls.size()), static_cast<int64_t>(rs.size()), tuples);
        // Tuples at the ends leave no begin or end region; the regions between tuples carry the gaps.
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
        const int64_t Ll = ma->left_end - ma->left_begin, Lr = ma->right_end - ma->right_begin;
        const int64_t pairs = (Ll + Lr - ma->gaps) / 2;

        captured_stream out;
        align::display_alignment_sg_ma(out.get(), l.data(), r.data(), *ma, 0, testkit::current_scoring());
        const auto lines = lines_of(out.text());
        ASSERT_EQ(lines.size() % 6, 0u);
        int64_t bars = 0, colons = 0, dots = 0, blanks = 0;
        for (size_t k = 2; k < lines.size(); k += 6) {
            for (char ch : lines[k]) {
                bars += ch == '|';
                colons += ch == ':';
                dots += ch == '.';
                blanks += ch == ' ';
            }
        }
        EXPECT_EQ(colons, ma->ts);
        EXPECT_EQ(dots, ma->tv);
        EXPECT_EQ(blanks, ma->gaps);
        EXPECT_EQ(bars + colons + dots, pairs);

        const std::string f = fields(l, r, *ma);
        std::istringstream in(f);
        std::string count_s, sizes_s, qs_s, ts_s;
        std::getline(in, count_s, '\t');
        std::getline(in, sizes_s, '\t');
        std::getline(in, qs_s, '\t');
        std::getline(in, ts_s, '\t');
        auto list = [](const std::string& s) {
            std::vector<int64_t> v;
            std::string item;
            std::istringstream is(s);
            while (std::getline(is, item, ','))
                v.push_back(std::stoll(item));
            EXPECT_EQ(s.back(), ',');
            return v;
        };
        const auto sizes = list(sizes_s), qs = list(qs_s), tstarts = list(ts_s);
        ASSERT_EQ(std::stoll(count_s), static_cast<int64_t>(sizes.size()));
        ASSERT_EQ(qs.size(), sizes.size());
        ASSERT_EQ(tstarts.size(), sizes.size());
        int64_t total = 0;
        for (size_t k = 0; k < sizes.size(); ++k) {
            total += sizes[k];
            EXPECT_GT(sizes[k], 0);
            if (k) {
                EXPECT_GE(qs[k], qs[k - 1] + sizes[k - 1]);
                EXPECT_GE(tstarts[k], tstarts[k - 1] + sizes[k - 1]);
            }
        }
        EXPECT_EQ(total, pairs);
        EXPECT_EQ(qs.front(), ma->left_begin);
        EXPECT_EQ(tstarts.front(), ma->right_begin);
        EXPECT_EQ(qs.back() + sizes.back(), ma->left_end);
        EXPECT_EQ(tstarts.back() + sizes.back(), ma->right_end);
        // The number of blocks is one more than the gap runs.
        EXPECT_EQ(static_cast<int64_t>(sizes.size()), 1 + ma->q_num_insert + ma->t_num_insert);
    }
}

} // namespace
} // namespace align_test
