// Golden outputs: every layout on the bundled example and on a small generated pair with planted regions
// on both strands, a one-file run and a one-seed-hit run, compared byte for byte with tests/data/golden
// (rewritten by scripts/regenerate_golden.sh), both strands alone and together under one sort number of
// every tens digit, and the pair's first file cut into records as a draft assembly (scanned in batches of
// records, the files written when each record was scanned alone). Each case also runs twice and must print
// the same bytes.
#include "testkit/testkit.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct golden_case {
    std::string name;
    std::vector<std::string> args;
};

// tests/data/golden/cases.txt: one case a line, its name then its arguments; file arguments are relative to
// the source tree (every word holding a slash is a file).
std::vector<golden_case> load_cases() {
    std::vector<golden_case> cases;
    std::istringstream in(testkit::read_file(testkit::data_path("golden/cases.txt")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        golden_case c;
        if (!(words >> c.name))
            continue;
        for (std::string w; words >> w;)
            c.args.push_back(w.find('/') == std::string::npos ? w : std::string(TARVIK_SOURCE_DIR) + "/" + w);
        cases.push_back(c);
    }
    return cases;
}

TEST(Golden, EveryCaseMatchesItsGoldenOutputAndRepeatsExactly) {
    const std::vector<golden_case> cases = load_cases();
    ASSERT_EQ(cases.size(), 50u);
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = testkit::read_file(testkit::data_path("golden/" + c.name + ".out"));
        ASSERT_FALSE(expected.empty());
        const testkit::run_result first = testkit::run_tarvik(c.args);
        const testkit::run_result second = testkit::run_tarvik(c.args);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(first.out, second.out) << "two runs of the same case differ";
        EXPECT_EQ(first.out, expected);
    }
}

// The generated pair's planted regions all appear in the golden tabular output with their strand, and every
// position lies inside its sequence: a guard against rewriting the golden files from a broken binary.
TEST(Golden, PairTabularOutputHoldsEveryPlantedRegion) {
    std::istringstream truth(testkit::read_file(testkit::data_path("golden/pair.truth.tsv")));
    std::istringstream table(testkit::read_file(testkit::data_path("golden/pair_d2.out")));
    struct row {
        int64_t q0, q1, s0, s1;
        bool reverse;
    };
    std::vector<row> rows;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        std::string q, s;
        double ident, ev, bits;
        int64_t len, mis, gaps, a, b, c, d;
        ASSERT_TRUE(f >> q >> s >> ident >> len >> mis >> gaps >> a >> b >> c >> d >> ev >> bits) << line;
        for (int64_t p : {a, b, c, d}) {
            EXPECT_GE(p, 1) << line;
            EXPECT_LE(p, 20000) << line;
        }
        EXPECT_LE(a, b) << line;
        rows.push_back({a - 1, b, std::min(c, d) - 1, std::max(c, d), c > d});
    }
    int regions = 0;
    while (std::getline(truth, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f(line);
        int64_t id, r0, r1, t0, t1;
        std::string strand;
        ASSERT_TRUE(f >> id >> r0 >> r1 >> t0 >> t1 >> strand);
        ++regions;
        bool found = false;
        for (const row& x : rows) {
            const int64_t o1 = std::min(x.q1, r1) - std::max(x.q0, r0),
                          o2 = std::min(x.s1, t1) - std::max(x.s0, t0);
            if (x.reverse == (strand == "-") && 2 * o1 >= r1 - r0 && 2 * o2 >= t1 - t0)
                found = true;
        }
        EXPECT_TRUE(found) << "planted region " << id;
    }
    EXPECT_EQ(regions, 6);
}

std::vector<int64_t> int_list(const std::string& field) {
    std::vector<int64_t> v;
    std::istringstream in(field);
    for (std::string x; std::getline(in, x, ',');)
        if (!x.empty())
            v.push_back(std::stoll(x));
    return v;
}

// The golden PSL lines hold 21 columns whose counts and blocks agree: matches plus mismatches make the block
// sizes, each span is its blocks plus its inserted letters, blocks follow one another, and on the reverse
// strand the query blocks are counted on the reverse complement of the query record.
TEST(Golden, PslLinesAreConsistent) {
    int lines = 0;
    for (const char* name : {"golden/example_d5.out", "golden/pair_d5.out"}) {
        std::istringstream in(testkit::read_file(testkit::data_path(name)));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("track ", 0) == 0)
                continue;
            SCOPED_TRACE(line);
            std::vector<std::string> f;
            std::istringstream cols(line);
            for (std::string c; std::getline(cols, c, '\t');)
                f.push_back(c);
            ASSERT_EQ(f.size(), 21u);
            ++lines;
            const int64_t matches = std::stoll(f[0]), mismatches = std::stoll(f[1]);
            const int64_t q_base_insert = std::stoll(f[5]), t_base_insert = std::stoll(f[7]);
            const int64_t q_size = std::stoll(f[10]), q_start = std::stoll(f[11]), q_end = std::stoll(f[12]);
            const int64_t t_size = std::stoll(f[14]), t_start = std::stoll(f[15]), t_end = std::stoll(f[16]);
            const std::vector<int64_t> sizes = int_list(f[18]), qs = int_list(f[19]), ts = int_list(f[20]);
            ASSERT_EQ(static_cast<int64_t>(sizes.size()), std::stoll(f[17]));
            ASSERT_EQ(qs.size(), sizes.size());
            ASSERT_EQ(ts.size(), sizes.size());
            ASSERT_FALSE(sizes.empty());
            EXPECT_TRUE(f[8] == "+" || f[8] == "-");
            EXPECT_TRUE(0 <= q_start && q_start < q_end && q_end <= q_size);
            EXPECT_TRUE(0 <= t_start && t_start < t_end && t_end <= t_size);
            int64_t total = 0;
            for (size_t k = 0; k < sizes.size(); ++k) {
                EXPECT_GT(sizes[k], 0);
                total += sizes[k];
                if (k > 0) {
                    EXPECT_GE(qs[k], qs[k - 1] + sizes[k - 1]);
                    EXPECT_GE(ts[k], ts[k - 1] + sizes[k - 1]);
                }
            }
            EXPECT_EQ(matches + mismatches, total);
            EXPECT_EQ(q_end - q_start, total + q_base_insert);
            EXPECT_EQ(t_end - t_start, total + t_base_insert);
            if (f[8] == "+") {
                EXPECT_EQ(qs.front(), q_start);
                EXPECT_EQ(qs.back() + sizes.back(), q_end);
            } else {
                // Counted on the reverse complement of the query record, whose length is qSize.
                EXPECT_EQ(qs.front(), q_size - q_end);
                EXPECT_EQ(qs.back() + sizes.back(), q_size - q_start);
            }
            EXPECT_EQ(ts.front(), t_start);
            EXPECT_EQ(ts.back() + sizes.back(), t_end);
        }
    }
    EXPECT_EQ(lines, 14);
}

} // namespace

namespace {

// Record lengths of a FASTA file by header name (the tool's chunk names: blanks and tabs as '_').
std::map<std::string, int64_t> record_lengths(const std::string& path) {
    std::map<std::string, int64_t> sizes;
    std::istringstream in(testkit::read_file(path));
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>') {
            name = line.substr(1);
            for (char& c : name)
                if (c == ' ' || c == '\t')
                    c = '_';
            sizes[name] = 0;
        } else {
            for (char c : line)
                sizes[name] += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
        }
    }
    return sizes;
}

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');)
        f.push_back(c);
    return f;
}

// The tabular layouts of the bundled example: each alignment line has its layout's field count, and its
// coordinates lie inside the named records (layout 3 names none: inside the longest record of each file).
TEST(Golden, ExampleTabularLayoutsHaveTheirFieldsAndCoordinatesInsideTheRecords) {
    const auto first = record_lengths(std::string(TARVIK_SOURCE_DIR) + "/examples/first.fa");
    const auto second = record_lengths(std::string(TARVIK_SOURCE_DIR) + "/examples/second.fa");
    int64_t longest_first = 0, longest_second = 0;
    for (const auto& [n, s] : first)
        longest_first = std::max(longest_first, s);
    for (const auto& [n, s] : second)
        longest_second = std::max(longest_second, s);
    // layout, field count, query name column, query coordinate columns, subject name column, subject columns;
    // layouts 2 and 3 are 1-based inclusive, 4 and 5 0-based with exclusive ends.
    struct layout_shape {
        int layout;
        size_t fields;
        int qname, q0, q1, sname, s0, s1;
        bool one_based;
    } shapes[] = {{2, 12, 0, 6, 7, 1, 8, 9, true},
                  {3, 9, -1, 0, 1, -1, 2, 3, true},
                  {4, 9, 0, 1, 2, -1, 4, 5, false},
                  {5, 21, 9, 11, 12, 13, 15, 16, false}};
    for (const layout_shape& l : shapes) {
        SCOPED_TRACE("layout " + std::to_string(l.layout));
        std::istringstream out(
            testkit::read_file(testkit::data_path("golden/example_d" + std::to_string(l.layout) + ".out")));
        int alignments = 0;
        for (std::string line; std::getline(out, line);) {
            if (line.empty() || line[0] == '#' || line.rfind("track ", 0) == 0)
                continue;
            const std::vector<std::string> f = tab_fields(line);
            ASSERT_EQ(f.size(), l.fields) << line;
            ++alignments;
            const int64_t qlen = l.qname >= 0 ? first.at(f[l.qname]) : longest_first;
            const int64_t slen = l.sname >= 0 ? second.at(f[l.sname]) : longest_second;
            const int64_t lowest = l.one_based ? 1 : 0;
            for (int c : {l.q0, l.q1}) {
                EXPECT_GE(std::stoll(f[c]), lowest) << line;
                EXPECT_LE(std::stoll(f[c]), qlen) << line;
            }
            for (int c : {l.s0, l.s1}) {
                EXPECT_GE(std::stoll(f[c]), lowest) << line;
                EXPECT_LE(std::stoll(f[c]), slen) << line;
            }
        }
        EXPECT_EQ(alignments, 2);
    }
}

} // namespace
