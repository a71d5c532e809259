// End to end on inputs that stress the run's cost: a first file of many short records (whose chunks reuse
// the scan's tables and the second file's window keys) gives the same alignments and counts whatever the
// order of its records and as its chunks run one at a time, and light seeds on large inputs are warned
// about before the scan.
#include "testkit/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::run_tarvik;

std::vector<std::string> result_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Tabular lines of 40 bits or more, without their e-value field.
std::vector<std::string> strong(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        if (fields.size() != 12 || std::stod(fields[11]) < 40)
            continue;
        fields[10].clear();
        std::string joined;
        for (const std::string& f : fields)
            joined += f + "\t";
        out.push_back(joined);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The forward and reverse values on the report line that starts with `label`.
std::pair<int64_t, int64_t> counters(const std::string& err, const std::string& label) {
    const size_t at = err.find(label);
    if (at == std::string::npos)
        return {-1, -1};
    const size_t f = err.find("f:", at);
    const size_t r = err.find("r:", at);
    return {std::stoll(err.substr(f + 2)), std::stoll(err.substr(r + 2))};
}

/* Twelve first-file records of 5 to 2500 letters, the long ones first so that later chunks scan with
 * tables made for a larger one; some hold mutated copies of pieces of the second file (both strands),
 * some are shorter than every seed span, one is all N. The second file has three chunks. */
TEST(HeavyInputs, ManyShortRecordsGiveTheSameAlignmentsInAnyOrder) {
    testkit::temp_dir dir;
    testkit::rng r(2112);
    const std::string s1 = testkit::random_dna(r, 9000), s2 = testkit::random_dna(r, 7000),
                      s3 = testkit::random_dna(r, 5000);
    auto copy = [&](const std::string& s, size_t from, size_t n, bool reverse) {
        const std::string m = testkit::mutate(r, s.substr(from, n), 0.06, 0.01);
        return reverse ? testkit::reverse_complement(m) : m;
    };
    const std::vector<std::pair<std::string, std::string>> firsts = {
        {"q1", testkit::random_dna(r, 300) + copy(s1, 1000, 1800, false) + testkit::random_dna(r, 300)},
        {"q2", copy(s2, 2000, 1500, true)},
        {"q3", testkit::random_dna(r, 5)},
        {"q4", copy(s3, 100, 600, false) + copy(s1, 6000, 500, true)},
        {"q5", testkit::random_dna(r, 900)},
        {"q6", std::string(400, 'N')},
        {"q7", copy(s2, 300, 250, false)},
        {"q8", testkit::random_dna(r, 11)},
        {"q9", copy(s3, 4000, 700, true)},
        {"q10", copy(s1, 1200, 400, false)},
        {"q11", testkit::random_dna(r, 9)},
        {"q12", copy(s2, 6000, 900, false) + testkit::random_dna(r, 40)},
    };
    const std::string second = dir.write("second.fa", testkit::fasta({{"s1", s1}, {"s2", s2}, {"s3", s3}}));
    // The same records in three orders: each chunk then meets tables and keys left by other chunks.
    std::vector<std::string> orders;
    for (size_t shift : {size_t{0}, size_t{5}, size_t{11}}) {
        std::vector<std::pair<std::string, std::string>> rs;
        for (size_t k = 0; k < firsts.size(); ++k)
            rs.push_back(firsts[shift == 11 ? firsts.size() - 1 - k : (k + shift) % firsts.size()]);
        orders.push_back(dir.write("first" + std::to_string(shift) + ".fa", testkit::fasta(rs)));
    }

    for (const char* strands : {"2", "0"}) {
        SCOPED_TRACE(std::string("-r ") + strands);
        std::vector<std::string> reference;
        std::pair<int64_t, int64_t> hits, chains;
        for (size_t o = 0; o < orders.size(); ++o) {
            SCOPED_TRACE(orders[o]);
            const testkit::run_result run = run_tarvik({"-d", "2", "-r", strands, orders[o], second});
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<std::string> lines = result_lines(run.out);
            std::sort(lines.begin(), lines.end());
            if (o == 0) {
                ASSERT_GE(lines.size(), 5u) << run.out; // the planted copies are found
                reference = lines;
                hits = counters(run.err, "# single hit");
                chains = counters(run.err, "# chains built");
                continue;
            }
            EXPECT_EQ(lines, reference);
            // Every seed hit and every chain is met again, whatever chunk came before.
            EXPECT_EQ(counters(run.err, "# single hit"), hits);
            EXPECT_EQ(counters(run.err, "# chains built"), chains);
        }

        // Each chunk alone (-S) is scanned without the kept tables and keys: the seed hits and chains, which
        // depend on neither the thresholds nor the sizes, add up to the whole run's, and the strong
        // alignments are the whole run's apart from their e-values (which count the whole first file).
        std::vector<std::string> strong_alone;
        std::pair<int64_t, int64_t> hits_alone{0, 0}, chains_alone{0, 0};
        auto add = [](std::pair<int64_t, int64_t>& sum, std::pair<int64_t, int64_t> x) {
            sum.first += std::max<int64_t>(0, x.first); // a report without the line (all-N chunk): none
            sum.second += std::max<int64_t>(0, x.second);
        };
        for (size_t k = 1; k <= firsts.size(); ++k) {
            const testkit::run_result one =
                run_tarvik({"-d", "2", "-r", strands, "-S", std::to_string(k), orders[0], second});
            if (one.status != 0) {
                // A chunk shorter than every seed cannot be chosen alone.
                EXPECT_NE(one.err.find("selected chunk is too small to be indexed"), std::string::npos)
                    << one.err;
                EXPECT_LT(firsts[k - 1].second.size(), 12u);
                continue;
            }
            for (const std::string& line : strong(result_lines(one.out)))
                strong_alone.push_back(line);
            add(hits_alone, counters(one.err, "# single hit"));
            add(chains_alone, counters(one.err, "# chains built"));
        }
        std::sort(strong_alone.begin(), strong_alone.end());
        ASSERT_GE(strong_alone.size(), 5u);
        EXPECT_EQ(strong_alone, strong(reference));
        add(hits, {0, 0});
        add(chains, {0, 0});
        EXPECT_EQ(hits_alone, hits);
        EXPECT_EQ(chains_alone, chains);
    }
}

/* A million N letters around 2000 random ones in each file: the sizes make the expected seed hits of a
 * light seed cross 10^11 while the run itself stays short (N is never part of a seed window).
 * Expected hits = strands x 1002000^2 x sum of 2^-weight. */
TEST(HeavyInputs, LightSeedsOnLargeInputsAreWarnedAboutAndTheRunGoesOn) {
    testkit::temp_dir dir;
    testkit::rng r(77);
    const std::string pad(1000000, 'N');
    const std::string a = dir.write("a.fa", testkit::fasta({{"a", pad + testkit::random_dna(r, 2000)}}));
    const std::string b = dir.write("b.fa", testkit::fasta({{"b", testkit::random_dna(r, 2000) + pad}}));
    struct tc {
        std::vector<std::string> args;
        std::string warning; // empty: none
    };
    const std::string tail = " : the run may take very long and much memory (a heavier seed, -p, would help)";
    const tc cases[] = {
        {{"-p", "##"}, "about 1.3e+11 seed hits are expected, the heaviest seed weighs 4 bits" + tail},
        {{"-p", "#-#,#"}, "about 6.3e+11 seed hits are expected, the heaviest seed weighs 4 bits" + tail},
        {{"-p", "##", "-r", "0"}, ""}, // one strand: 6.3e+10
        {{"-p", "###"}, ""},           // 6 bits: 3.1e+10
        {{}, ""},                      // the default seeds
    };
    for (const tc& c : cases) {
        std::vector<std::string> args = {"-d", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back(a);
        args.push_back(b);
        const testkit::run_result run = run_tarvik(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("real-time spent"), std::string::npos) << "the run goes on to its report";
        if (c.warning.empty())
            EXPECT_EQ(run.err.find("seed hits are expected"), std::string::npos) << run.err;
        else
            EXPECT_NE(run.err.find("* Warning : \"" + c.warning + "\" \n"), std::string::npos) << run.err;
    }
}

} // namespace
