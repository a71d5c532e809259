// Golden outputs: every layout on the bundled example and on a small generated pair with planted regions
// on both strands, a one-file run and a one-seed-hit run, compared byte for byte with tests/data/golden
// (rewritten by scripts/regenerate_golden.sh). Each case also runs twice and must print the same bytes.
#include "testkit/testkit.h"

#include <gtest/gtest.h>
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
    ASSERT_EQ(cases.size(), 16u);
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
