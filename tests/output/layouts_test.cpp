// The six output layouts on a hand-built list of four alignments over two first-file chunks and three
// second-file chunks, both strands, with e-values from lambda 0.17758, K 0.16214 and m = n = 1e6.
#include "output/output.h"
#include "output_fixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace output_test;
namespace output = tarvik::output;

/* The four alignments (0-based, ends exclusive; left positions of a reverse one on the reverse complement):
 *   A  forward q1 [100,200)   t2 [1000,1100)  score 200  2 ts 1 tv               (3 masked, 1 N on the left)
 *   B  reverse q1 [10,110)    t3 [50,150)     score 150  4 ts 1 tv               (1 masked on the left)
 *   C  forward q2 [0,50)      t1 [5,57)       score 60   1 ts, 2 letters of t1 facing a gap after 25 columns
 *   D  reverse q2 [0,30)      t2 [0,30)       score 40   identical
 * The right letters are copied from the left ones, so the gapped alignment finds these very alignments. */
class layouts : public output_env {
  protected:
    void SetUp() override {
        output_env::SetUp();
        auto& q = first().data;
        // Adding 16 to a letter index gives its lower-case form, so A's left span [100,200) holds
        // three masked letters, at 150 to 152. Layout 5 expects that 3 in the third column of A's
        // line.
        for (int64_t i : {150, 151, 152})
            q[i] = static_cast<uint8_t>(q[i] + 16); // lower case
        // Index 6 counts as an N but not as a masked letter, so it sets the fourth column of A's
        // layout 5 line to 1 and leaves the third at 3.
        q[160] = 6;                                 // N
        // This is a forward position of q1. B covers [10,110) of the reverse complement, which is
        // [599890,599990) in forward coordinates of the 600000 letters, so the letter falls inside
        // B and is its one masked letter.
        q[599950] = static_cast<uint8_t>(q[599950] + 16);
        // The reverse complement has to be rebuilt after the letters above are changed and before
        // the reverse alignments are set up. Otherwise it would still show the old letters, and
        // the masked letter of B would be absent from it.
        first().data_rev = reverse_complement_chunks(first());

        A = &make_ma(0, 1, false, 100, 200, 1000, 1100, 200);
        copy_segment(*A, 100, 1000, 100);
        add_tuple(*A, 100, 1000, 100);
        // The position counts from the start of the alignment, and the flag is true for a
        // transition: two true calls and one false make the 2 ts and 1 tv of A. The offsets keep
        // clear of the masked letters at 50 to 52 and the N at 60.
        mutate_right(*A, 10, true);
        mutate_right(*A, 40, true);
        mutate_right(*A, 70, false);
        // The statistics are entered by hand, not counted from the letters, and the expected texts
        // repeat them. Whoever changes the mutate_right calls must change these too. The three
        // triplet counts add up to ts + tv, here 1 + 1 + 1 = 2 + 1.
        set_stats(*A, 2, 1, 0, {1, 1, 1}, 1.9f);

        B = &make_ma(0, 2, true, 10, 110, 50, 150, 150);
        copy_segment(*B, 10, 50, 100);
        add_tuple(*B, 10, 50, 100);
        for (int64_t at : {5, 25, 45, 65})
            mutate_right(*B, at, true);
        mutate_right(*B, 85, false);
        set_stats(*B, 4, 1, 0, {2, 2, 1}, 1.75f);

        C = &make_ma(1, 0, false, 0, 50, 5, 57, 60);
        copy_segment(*C, 0, 5, 25);
        // The first 25 pairs end at left 25 and right 30, and the next 25 start at left 25 and
        // right 32. Right letters 30 and 31 therefore have no partner, which makes the right span
        // 52 letters against 50 on the left.
        copy_segment(*C, 25, 32, 25);
        add_tuple(*C, 0, 5, 25);
        add_tuple(*C, 25, 32, 25);
        mutate_right(*C, 10, true);
        set_stats(*C, 1, 0, 2, {0, 1, 0}, 1.5f);
        // One insertion of two letters on the second file's side. Layout 5 expects these two
        // numbers as columns seven and eight of C's line.
        C->t_num_insert = 1;
        C->t_base_insert = 2;

        D = &make_ma(1, 1, true, 0, 30, 0, 30, 40);
        copy_segment(*D, 0, 0, 30);
        add_tuple(*D, 0, 0, 30);
        set_stats(*D, 0, 0, 0, {0, 0, 0}, 1.2f);
    }

    static void set_stats(ma_record& a, int64_t ts, int64_t tv, int64_t gaps, std::array<int64_t, 3> codon,
                          float entropy) {
        a.ts = ts;
        a.tv = tv;
        a.gaps = gaps;
        for (int i = 0; i < 3; ++i)
            a.mutations_left[i] = codon[i];
        a.entropy = entropy;
    }

    // Turns a case's letters into a linked list; a letter other than A, B or C stands for D. The
    // same four records are linked anew for each case, so a list holds only until the next call,
    // and a letter may occur just once in an order because a record has a single next pointer.
    ma_record* list(const std::string& order) {
        std::vector<ma_record*> v;
        for (char c : order)
            v.push_back(c == 'A' ? A : c == 'B' ? B : c == 'C' ? C : D);
        return link(v);
    }

    struct layout_case {
        const char* name;
        const char* order; // letters of the alignments, in list order
        // Zero when no chunk is selected. Otherwise the e-value uses the length of the alignment's
        // own first-file chunk instead of the whole file: B on q1 drops from 0.438115 to 0.262869,
        // a factor of 600000 / 1000000. The number does not filter the list, as D on q2 is still
        // printed with chunk 1 selected.
        int64_t selected_chunk;
        // Upper limit on the alignments printed, taken from the front of the list whatever their
        // scores: "DCBA" with 3 gives D, C and B.
        int64_t max_ungapped;
        std::string expected;
    };

    // Sets the three global parameters on each call, so a case does not inherit the limit or the
    // selection of the one before, then links the list and returns what the display function
    // wrote.
    std::string print(int64_t display, const layout_case& c) {
        auto& p = tarvik::driver::gp_mutable();
        p.gp_display = display;
        p.gp_selected_chunk = c.selected_chunk;
        p.gp_max_ungapped = c.max_ungapped;
        const ma_record* first = list(c.order);
        return capture(
            [&](FILE* out) { output::display_ma_list(out, first, files(), testkit::current_scoring()); });
    }

    void run_table(int64_t display, const std::vector<layout_case>& cases) {
        for (const layout_case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(print(display, c), c.expected);
        }
    }

    ma_record *A = nullptr, *B = nullptr, *C = nullptr, *D = nullptr;
};

const std::string line0_A = "*(101-200)(1001-1100) Ev: 6.10221e-05 s: 100/100 f\n";
// Positions are printed from 1 with both ends included, and a reverse alignment runs downwards in
// forward coordinates. B's left [10,110) on 600000 letters starts at 600000 - 10 = 599990 and ends
// at 600000 - 110 + 1 = 599891.
const std::string line0_B = "*(599990-599891)(51-150) Ev: 0.438115 s: 100/100 r\n";
const std::string line0_C = "*(1-50)(6-57) Ev: 3.82445e+06 s: 50/52 f\n";
const std::string line0_D = "*(400000-399971)(1-30) Ev: 1.33355e+08 s: 30/30 r\n";

TEST_F(layouts, Layout0Positions) {
    run_table(0, {
                     {"empty list", "", 0, 1000000, ""},
                     {"both strands, two chunks", "ABCD", 0, 1000000, line0_A + line0_B + line0_C + line0_D},
                     {"-O 1", "ABCD", 0, 1, line0_A},
                     {"-O 3", "DCBA", 0, 3, line0_D + line0_C + line0_B},
                     {"one chunk selected", "BD", 1, 1000000,
                      "*(599990-599891)(51-150) Ev: 0.262869 s: 100/100 r\n"
                      "*(400000-399971)(1-30) Ev: 5.3342e+07 s: 30/30 r\n"},
                 });
}

const std::string header2 =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap openings, "
    "q. start, q. end, s. start, s. end, e-value, bit score\n";
const std::string line2_A = "q1\tt2\t97.00\t100\t3\t0\t101\t200\t1001\t1100\t6.1e-05\t53.9\n";
// Here the first file's range rises also for a reverse alignment, and the second file's range is
// turned round instead: 150 to 51. Layout 0 does the opposite.
const std::string line2_B = "q1\tt3\t95.00\t100\t5\t0\t599891\t599990\t150\t51\t0.44\t41.1\n";
// The alignment length counts the columns facing the gap: 50 + 2 = 52. Identity is taken over that
// length, so one mismatch and two gap letters leave 49 / 52 = 94.23 %.
const std::string line2_C = "q2\tt1\t94.23\t52\t1\t2\t1\t50\t6\t57\t3.8e+06\t18\n";
const std::string line2_D = "q2\tt2\t100.00\t30\t0\t0\t399971\t400000\t30\t1\t1.3e+08\t12.9\n";

TEST_F(layouts, Layout2Table) {
    run_table(2, {
                     {"empty list: header only", "", 0, 1000000, header2},
                     {"both strands, two chunks", "ABCD", 0, 1000000,
                      header2 + line2_A + line2_B + line2_C + line2_D},
                     {"-O 1", "BADC", 0, 1, header2 + line2_B},
                     {"one chunk selected", "AC", 2, 1000000,
                      header2 + "q1\tt2\t97.00\t100\t3\t0\t101\t200\t1001\t1100\t3.7e-05\t53.9\n" +
                          "q2\tt1\t94.23\t52\t1\t2\t1\t50\t6\t57\t1.5e+06\t18\n"},
                 });
}

const std::string header3 =
    "# q. start,\tq. end,\ts. start,\ts. end,\tq. length,\ts.length,\tf/r\tbit score\te-value\n";
const std::string line3_A = "101\t200\t1001\t1100\t100\t100\tf\t53.8634\t6.10221e-05\n";
// Both ranges rise for a reverse alignment, so the strand shows only in the f/r column. Bit score
// and e-value have more digits than in layout 2: 41.0538 against 41.1.
const std::string line3_B = "599891\t599990\t51\t150\t100\t100\tr\t41.0538\t0.438115\n";
const std::string line3_C = "1\t50\t6\t57\t50\t52\tf\t17.9963\t3.82445e+06\n";
const std::string line3_D = "399971\t400000\t1\t30\t30\t30\tr\t12.8724\t1.33355e+08\n";

TEST_F(layouts, Layout3LightTable) {
    run_table(3, {
                     {"empty list: header only", "", 0, 1000000, header3},
                     {"both strands, two chunks", "ABCD", 0, 1000000,
                      header3 + line3_A + line3_B + line3_C + line3_D},
                     {"-O 1", "DABC", 0, 1, header3 + line3_D},
                 });
}

const std::string header4 =
    "# s. id,\ts. start,\ts. end,\tstrand,\tq. start,\tq. end,\tbit score\te-value\t%identity\n";
const std::string track_q1 = "track name=\"q1\" description=\"empty\"\n";
const std::string track_q2 = "track name=\"q2\" description=\"empty\"\n";
const std::string line4_A = "q1\t100\t200\t+\t1000\t1100\t53.9\t6.1e-05\t97.00\n";
// Begins count from 0 and ends are exclusive, unlike in layouts 0, 2 and 3. B's reverse [10,110)
// becomes 600000 - 110 = 599890 to 600000 - 10 = 599990.
const std::string line4_B = "q1\t599890\t599990\t-\t50\t150\t41.1\t0.44\t95.00\n";
const std::string line4_C = "q2\t0\t50\t+\t5\t57\t18\t3.8e+06\t94.23\n";
const std::string line4_D = "q2\t399970\t400000\t-\t0\t30\t12.9\t1.3e+08\t100.00\n";

TEST_F(layouts, Layout4Bed) {
    run_table(4, {
                     {"empty list: header only", "", 0, 1000000, header4},
                     {"track line before each change of first-file chunk", "ABCD", 0, 1000000,
                      header4 + track_q1 + line4_A + line4_B + track_q2 + line4_C + line4_D},
                     {"alternating chunks: a track line before every alignment", "ACB", 0, 1000000,
                      header4 + track_q1 + line4_A + track_q2 + line4_C + track_q1 + line4_B},
                     {"-O 1", "DCBA", 0, 1, header4 + track_q2 + line4_D},
                 });
}

// Layout 1: the four header lines of each alignment, each followed by its aligned text.
TEST_F(layouts, Layout1PositionsStatisticsAndText) {
    const std::string block_A =
        line0_A + "* \"q1\" (600000 bp) / \"t2\" (300000 bp)\n* score = 200 : bitscore = 53.86\n"
                  "* mutations per triplet 1, 1, 1 (2.22e-01) | ts : 2 tv : 1 | entropy : 1.9\n\n";
    // The probability in brackets belongs to the triplet counts before it: 2, 2, 1 can be arranged
    // in 5! / (2! 2! 1!) = 30 ways out of 3^5 = 243, which is 1.23e-01.
    const std::string block_B =
        line0_B + "* \"q1\" (600000 bp) / \"t3\" (200000 bp)\n* score = 150 : bitscore = 41.05\n"
                  "* mutations per triplet 2, 2, 1 (1.23e-01) | ts : 4 tv : 1 | entropy : 1.75\n\n";
    const std::string block_C =
        line0_C + "* \"q2\" (400000 bp) / \"t1\" (500000 bp)\n* score = 60 : bitscore = 18.00\n"
                  "* mutations per triplet 0, 1, 0 (3.33e-01) | ts : 1 tv : 0 | entropy : 1.5\n\n";
    const std::string block_D =
        line0_D + "* \"q2\" (400000 bp) / \"t2\" (300000 bp)\n* score = 40 : bitscore = 12.87\n"
                  "* mutations per triplet 0, 0, 0 (1.00e+00) | ts : 0 tv : 0 | entropy : 1.2\n\n";
    struct {
        const char* name;
        const char* order;
        int64_t max_ungapped;
        // Pointers to the header blocks expected, in output order. The aligned text between them
        // is not compared letter by letter, only required to be there.
        std::vector<const std::string*> blocks;
    } cases[] = {
        {"empty list", "", 1000000, {}},
        {"both strands, two chunks", "ABCD", 1000000, {&block_A, &block_B, &block_C, &block_D}},
        {"-O 1", "CABD", 1, {&block_C}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = print(1, {c.name, c.order, 0, c.max_ungapped, ""});
        if (c.blocks.empty()) {
            EXPECT_EQ(out, "");
            continue;
        }
        // End of the last block found. The search for the next one starts here, so blocks in the
        // wrong order are not accepted.
        size_t from = 0;
        for (size_t k = 0; k < c.blocks.size(); ++k) {
            const size_t at = out.find(*c.blocks[k], from);
            ASSERT_NE(at, std::string::npos) << "block " << k << " missing in\n" << out;
            if (k == 0)
                EXPECT_EQ(at, 0u);
            else
                EXPECT_GT(at, from) << "no aligned text before block " << k;
            from = at + c.blocks[k]->size();
        }
        EXPECT_GT(out.size(), from) << "no aligned text after the last block";
        // Every alignment starts with "*(", so none may follow the last expected block. This is
        // what shows that the limit of 1 held back A, B and D.
        EXPECT_EQ(out.find("*(", from), std::string::npos) << "more alignments than expected";
    }
}

// Layout 5: seventeen columns of our own, then the block count and the three block lists of the gapped
// alignment, "%ld," items each.
TEST_F(layouts, Layout5Psl) {
    const std::string psl_A = "97\t3\t3\t1\t0\t0\t0\t0\t+\tq1\t600000\t100\t200\tt2\t300000\t1000\t1100";
    const std::string psl_B = "95\t5\t1\t0\t0\t0\t0\t0\t-\tq1\t600000\t599890\t599990\tt3\t200000\t50\t150";
    // Of the 50 paired letters one differs, which gives 49 and 1. The letters facing the gap are
    // in neither number.
    const std::string psl_C = "49\t1\t0\t0\t0\t0\t1\t2\t+\tq2\t400000\t0\t50\tt1\t500000\t5\t57";
    const std::string psl_D = "30\t0\t0\t0\t0\t0\t0\t0\t-\tq2\t400000\t399970\t400000\tt2\t300000\t0\t30";
    const std::string track1 = "track name=\"q1\" description=\"empty\"";
    const std::string track2 = "track name=\"q2\" description=\"empty\"";
    struct {
        const char* name;
        const char* order;
        int64_t selected_chunk;
        int64_t max_ungapped;
        std::vector<std::string> lines; // track lines whole, alignment lines by their first 17 columns
    } cases[] = {
        {"empty list", "", 0, 1000000, {}},
        {"both strands, two chunks", "ABCD", 0, 1000000, {track1, psl_A, psl_B, track2, psl_C, psl_D}},
        {"alternating chunks", "CAD", 0, 1000000, {track2, psl_C, track1, psl_A, track2, psl_D}},
        {"-O 1", "BD", 0, 1, {track1, psl_B}},
        {"one chunk selected",
         "D",
         2,
         1000000,
         {track2, "30\t0\t0\t0\t0\t0\t0\t0\t-\tq2\t400000\t399970\t400000\tt2\t300000\t0\t30"}},
    };
    // A track line is due when the first-file chunk differs from that of the alignment before, so
    // q2 gets two of them in the order C, A, D. Selecting a chunk leaves the lines as they are,
    // since this layout has no e-value column.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = print(5, {c.name, c.order, c.selected_chunk, c.max_ungapped, ""});
        if (c.lines.empty()) {
            EXPECT_EQ(out, "");
            continue;
        }
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.back(), '\n');
        // The final newline is cut off first, as it would add an empty line to the split and spoil
        // the count.
        const std::vector<std::string> lines = split(out.substr(0, out.size() - 1), '\n');
        ASSERT_EQ(lines.size(), c.lines.size()) << out;
        for (size_t k = 0; k < lines.size(); ++k) {
            if (c.lines[k].rfind("track", 0) == 0) {
                EXPECT_EQ(lines[k], c.lines[k]);
                continue;
            }
            const std::vector<std::string> f = split(lines[k], '\t');
            ASSERT_EQ(f.size(), 21u) << lines[k];
            std::string head = f[0];
            for (size_t i = 1; i < 17; ++i)
                head += "\t" + f[i];
            EXPECT_EQ(head, c.lines[k]);
            const long blocks = std::strtol(f[17].c_str(), nullptr, 10);
            EXPECT_GE(blocks, 1) << lines[k];
            for (size_t i = 18; i < 21; ++i) {
                ASSERT_FALSE(f[i].empty());
                EXPECT_EQ(f[i].back(), ',');
                // Each item is followed by a comma, so the split yields one empty piece at the
                // end: "25,25," gives three pieces for two blocks.
                EXPECT_EQ(static_cast<long>(split(f[i], ',').size()) - 1, blocks) << f[i];
            }
        }
    }
}

// The probability that t = a + b + c mutations fall on the three codon positions in just these
// numbers is t! / (a! b! c!) / 3^t. For 1, 0, 0 that is 1 / 3, and no mutation at all gives 1.
TEST(OutputHelpers, TripletMutationProbability) {
    struct {
        int64_t a, b, c;
        double p;
    } cases[] = {
        {0, 0, 0, 1.0}, {1, 1, 1, 6.0 / 27}, {1, 0, 0, 1.0 / 3}, {2, 0, 0, 1.0 / 9}, {2, 2, 1, 30.0 / 243}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << "," << c.c);
        EXPECT_NEAR(output::triplet_mutation_probability(c.a, c.b, c.c), c.p, 1e-15);
    }
    // Goes through float and two decimals to arrive at the text that layout 1 shows for A.
    char text[32];
    std::snprintf(text, sizeof text, "%.2e",
                  static_cast<double>(static_cast<float>(output::triplet_mutation_probability(1, 1, 1))));
    EXPECT_STREQ(text, "2.22e-01");
    // The splits of t mutations over three positions are a distribution, also past the point where t!/3^t
    // no longer fits a double.
    for (int64_t t : {10, 250}) {
        SCOPED_TRACE(t);
        double total = 0;
        for (int64_t a = 0; a <= t; ++a)
            for (int64_t b = 0; a + b <= t; ++b) {
                const double p = output::triplet_mutation_probability(a, b, t - a - b);
                ASSERT_TRUE(std::isfinite(p));
                ASSERT_LE(p, 1.0);
                total += p;
            }
        // The sum over all splits must be 1. For t = 250 it has 31626 terms, so the tolerance is
        // wider than for the single values above.
        EXPECT_NEAR(total, 1.0, 1e-9);
    }
}

TEST(OutputHelpers, CountMaskedAndNLetters) {
    // A c g N n T u a : indexes 0 17 18 6 22 3 23 16
    const uint8_t text[] = {0, 17, 18, 6, 22, 3, 23, 16};
    struct {
        int64_t start, count, masked, unknown;
    } cases[] = {{0, 8, 5, 2}, {0, 1, 0, 0}, {1, 2, 2, 0}, {3, 2, 1, 2}, {5, 0, 0, 0}, {5, 3, 2, 0}};
    // The two counts are independent: the range of two from index 3 holds N and n, which makes two
    // unknown letters but only one masked. A count of zero gives zero for both.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
        EXPECT_EQ(output::count_masked_letters(text, c.start, c.count), c.masked);
        EXPECT_EQ(output::count_n_letters(text, c.start, c.count), c.unknown);
    }
}

// A listing on several threads: blocks of alignments are formatted apart and written in list order, more of
// them than the window of blocks in flight, of unequal lengths (some alignments print nothing). Every
// thread count gives the text of the calls in order.
TEST(OutputHelpers, PrintInOrderGivesTheTextOfOneThread) {
    std::vector<ma_record> records(1000);
    // The text depends on the index alone, so the records can stay as they are created. Each line
    // carries its index, which makes a block out of place visible, and every thirteenth call, the
    // first included, writes nothing.
    const auto print = [](FILE* out, size_t i) {
        if (i % 13 != 0)
            std::fprintf(out, "%zu:%s\n", i,
                         std::string(i * 7919 % 300, static_cast<char>('a' + i % 26)).c_str());
    };
    for (const size_t n : {size_t{0}, size_t{1}, size_t{64}, size_t{65}, size_t{1000}}) {
        std::vector<const ma_record*> list;
        for (size_t i = 0; i < n; ++i)
            list.push_back(&records[i]);
        // The expected text comes from calling the same function in a plain loop, and the run with
        // one thread is held to it as well.
        const std::string expected = capture([&](FILE* out) {
            for (size_t i = 0; i < n; ++i)
                print(out, i);
        });
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << n << " alignments, " << threads << " threads");
            EXPECT_EQ(capture([&](FILE* out) { output::print_in_order(out, list, threads, print); }),
                      expected);
        }
    }
}

} // namespace
