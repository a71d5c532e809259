// End to end: a planted 3 kb similarity whose second-file copy carries a 300-letter insertion in its
// middle comes out as two alignments without grouping and as one with it, and the joined alignment's
// statistics (tabular layout) agree with its aligned text and its PSL blocks.
#include "testkit/testkit.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The generated pair, written once for the whole suite.
class planted_insertion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::temp_dir;
        testkit::rng r(20261222);
        const std::string region = testkit::random_dna(r, 3000);
        const std::string first = testkit::random_dna(r, 10000) + region + testkit::random_dna(r, 10000);
        const std::string second =
            testkit::random_dna(r, 8000) + testkit::mutate(r, region.substr(0, 1500), 0.05, 0) +
            testkit::random_dna(r, 300) + testkit::mutate(r, region.substr(1500), 0.05, 0) +
            testkit::random_dna(r, 9000);
        first_ = dir_->write("a.fa", testkit::fasta({{"a", first}}));
        second_ = dir_->write("b.fa", testkit::fasta({{"b", second}}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static testkit::run_result run(std::vector<std::string> args) {
        args.push_back(first_);
        args.push_back(second_);
        return testkit::run_tarvik(args);
    }

    // Tabular lines of the planted similarity (1000 letters or more; chance hits are far shorter).
    static std::vector<std::vector<std::string>> planted_lines(const std::string& out) {
        std::vector<std::vector<std::string>> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> fields;
            std::istringstream ls(line);
            for (std::string f; std::getline(ls, f, '\t');)
                fields.push_back(f);
            if (fields.size() == 12 && std::stoll(fields[3]) >= 1000)
                lines.push_back(fields);
        }
        return lines;
    }

    static testkit::temp_dir* dir_;
    static std::string first_, second_;
};
testkit::temp_dir* planted_insertion::dir_ = nullptr;
std::string planted_insertion::first_;
std::string planted_insertion::second_;

// The number after "f:" on the report line that starts with `label`.
int64_t forward_counter(const std::string& err, const std::string& label) {
    const size_t at = err.find(label);
    if (at == std::string::npos)
        return -1;
    const size_t f = err.find("f:", at);
    return std::stoll(err.substr(f + 2));
}

TEST_F(planted_insertion, GroupingJoinsTheTwoHalves) {
    const testkit::run_result joined = run({"-d", "2"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    const auto one = planted_lines(joined.out);
    ASSERT_EQ(one.size(), 1u) << joined.out;
    EXPECT_GE(std::stoll(one[0][3]), 3250); // both halves and the insertion
    EXPECT_GE(std::stoll(one[0][5]), 300);  // letters facing a gap: the insertion at least
    EXPECT_EQ(forward_counter(joined.err, "# align. linked"), 1);
    EXPECT_GT(forward_counter(joined.err, "# grouping tests"), 0);
    EXPECT_GT(forward_counter(joined.err, "# align. postpros"), 0);

    const testkit::run_result apart = run({"-d", "2", "-w", "0"});
    ASSERT_EQ(apart.status, 0) << apart.err;
    const auto two = planted_lines(apart.out);
    ASSERT_EQ(two.size(), 2u) << apart.out;
    EXPECT_EQ(forward_counter(apart.err, "# align. linked"), 0);
    // The joined alignment counts the mismatches of both halves, not those of its first part only.
    EXPECT_GT(std::stoll(one[0][4]), std::max(std::stoll(two[0][4]), std::stoll(two[1][4])));
    EXPECT_GT(std::stoll(one[0][4]), (std::stoll(two[0][4]) + std::stoll(two[1][4])) * 9 / 10);
}

// Columns, mismatch columns and gap columns of the aligned text of the longest alignment of layout 1
// (rows: first sequence, marks, second sequence).
struct text_counts {
    int64_t columns = 0, mismatches = 0, gaps = 0;
};
text_counts count_text(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto is_sequence = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("ACGTNacgtn-RYKMSWBDHVrykmswbdhvUu") == std::string::npos;
    };
    auto is_marks = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of(" |:.") == std::string::npos;
    };
    text_counts best, c;
    for (size_t i = 0; i + 3 < lines.size(); ++i) {
        if (lines[i].rfind("*(", 0) == 0) {
            if (c.columns > best.columns)
                best = c;
            c = text_counts{};
        }
        if (!is_sequence(lines[i + 1]) || !is_marks(lines[i + 2]) || !is_sequence(lines[i + 3]))
            continue;
        const std::string& top = lines[i + 1];
        const std::string& bottom = lines[i + 3];
        for (size_t k = 0; k < top.size() && k < bottom.size(); ++k) {
            ++c.columns;
            if (top[k] == '-' || bottom[k] == '-')
                ++c.gaps;
            else if (std::toupper(top[k]) != std::toupper(bottom[k]))
                ++c.mismatches;
        }
        i += 2;
    }
    return c.columns > best.columns ? c : best;
}

TEST_F(planted_insertion, JoinedStatisticsMatchTheTextAndThePslBlocks) {
    const testkit::run_result tab = run({"-d", "2", "-r", "0"});
    const testkit::run_result text = run({"-d", "1", "-r", "0"});
    const testkit::run_result psl = run({"-d", "5", "-r", "0"});
    ASSERT_EQ(tab.status, 0);
    ASSERT_EQ(text.status, 0);
    ASSERT_EQ(psl.status, 0);
    const auto lines = planted_lines(tab.out);
    ASSERT_EQ(lines.size(), 1u) << tab.out;
    const text_counts c = count_text(text.out);
    EXPECT_EQ(c.columns, std::stoll(lines[0][3]));
    EXPECT_EQ(c.mismatches, std::stoll(lines[0][4]));
    EXPECT_EQ(c.gaps, std::stoll(lines[0][5]));

    // PSL: matches, mismatches, ..., block count, block sizes (fields 1, 2, 18, 19).
    std::istringstream in(psl.out);
    int64_t psl_lines = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string x; std::getline(ls, x, '\t');)
            f.push_back(x);
        if (f.size() < 19 || std::stoll(f[0]) < 1000)
            continue;
        ++psl_lines;
        int64_t sum = 0;
        std::istringstream sizes(f[18]);
        for (std::string x; std::getline(sizes, x, ',');)
            if (!x.empty())
                sum += std::stoll(x);
        EXPECT_EQ(sum, std::stoll(f[0]) + std::stoll(f[1])) << line;
        EXPECT_EQ(std::stoll(f[1]), c.mismatches);
        EXPECT_GE(std::stoll(f[17]), 2); // blocks on both sides of the insertion
    }
    EXPECT_EQ(psl_lines, 1);
}

} // namespace

namespace {

TEST_F(planted_insertion, ZeroGapCostsRun) {
    const testkit::run_result r = run({"-d", "2", "-G", "0,0"});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
