// Small inputs whose whole output is known, each one built around a single decision of the computation:
//  - greedy-limit.fa: an end-side greedy extension whose pair at the room limit also drops the running sum
//    below -X; the run must end there, without trying the other shifts (the entropy line shows it);
//  - grouped-sort-1/2.fa: the grouped final sort with -s 86, where the bits examined decide which runs of
//    equal chunk pair meet and move together;
//  - chunk-pairs-1/2.fa: three first-file chunks (the middle one without alignments) against two, sorted by
//    score with -s 80, where a0/b1 and a2/b0 end up side by side before the final sort and must stay two
//    separate runs.
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct known_case {
    std::string name;
    std::vector<std::string> args;
    std::string expected;
};

const std::string tabular_header =
    "# Fields: Query id, Subject id, % identity, alignment length, mismatches, gap "
    "openings, q. start, q. end, s. start, s. end, e-value, bit score\n";

TEST(KnownCases, WholeOutputOfEachCase) {
    const known_case cases[] = {
        {"greedy extension ends at the limit on the pair that drops below -X",
         {"-p", "#@@-w#1#,##-_-##-###,#_-##*-#@N##,#####-##-1", testkit::data_path("greedy-limit.fa")},
         "*(125-109)(37-55) Ev: 0.193755 s: 17/19 r\n"
         "* \"self_one\" (168 bp) / \"self_one\" (168 bp)\n"
         "* score = 57 : bitscore = 17.15\n"
         "* mutations per triplet 0, 0, 1 (3.33e-01) | ts : 1 tv : 0 | entropy : 3.16992\n"
         "\n"
         "     |120       \n"
         "AAATTAAGGAG--ACCCTG\n"
         "||||:||||||  ||||||\n"
         "AAATCAAGGAGCGACCCTG\n"
         "   |40       |50   \n"
         "\n"},
        {"grouped sort examines the keys from bit 2^30 down",
         {"-s", "86", "-d", "2", testkit::data_path("grouped-sort-1.fa"),
          testkit::data_path("grouped-sort-2.fa")},
         tabular_header + "a2\tb1\t88.89\t18\t2\t0\t4\t21\t18\t1\t0.0031\t21.5\n"
                          "a2\tb0\t86.36\t22\t3\t0\t7\t28\t2\t23\t0.00053\t24.1\n"
                          "a0\tb1\t75.68\t37\t9\t0\t6\t42\t52\t16\t1.1e-05\t29.7\n"},
        {"every chunk pair has its own grouping key",
         {"-s", "80", "-d", "2", testkit::data_path("chunk-pairs-1.fa"),
          testkit::data_path("chunk-pairs-2.fa")},
         tabular_header + "a2\tb0\t91.03\t78\t7\t0\t7\t84\t72\t149\t1e-21\t86.4\n"
                          "a0\tb0\t93.22\t59\t4\t0\t18\t76\t18\t76\t1.2e-16\t69.5\n"
                          "a0\tb1\t91.84\t49\t3\t1\t84\t132\t67\t114\t1e-11\t53.2\n"
                          "a2\tb1\t100.00\t29\t0\t0\t101\t129\t21\t49\t1.2e-07\t39.7\n"},
    };
    for (const known_case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::run_result r = testkit::run_tarvik(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
    }
}

} // namespace
