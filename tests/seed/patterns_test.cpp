// The -p parser and the weigher: rewriting, weights, spans, the two warnings, the errors, the sort order.
#include "driver/driver.h"
#include "seed/seed.h"
#include "testkit/testkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tarvik::driver::run_parameters;

// Both warning texts must match character for character, trailing space and newline included,
// because CaseTable also adds up their lengths to account for all of stderr.
const std::string invalid_warning =
    "* Warning : \"some Invalid chars in the seed : Silently replaced by \\'-\\'\" \n";
const std::string border_warning =
    "* Warning : \"chars Other than Full Matches ('#'/'1'/'N') or Partial Matches "
    "('@'/'R'/'Y'/'S'/'W'/'M'/'K') at first or last position of the Seeds are Strongly Discouraged!!\" \n";

// Counts non-overlapping matches by resuming the search just past the last one. The text in what
// must not be empty, since at would then stop moving and the loop would not end.
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string join(const std::vector<std::string>& pieces) {
    std::string s;
    for (size_t i = 0; i < pieces.size(); ++i)
        s += (i ? "," : "") + pieces[i];
    return s;
}

std::vector<std::string> repeat(const std::string& piece, int n) {
    return std::vector<std::string>(n, piece);
}

// One row of CaseTable. motifs, weights and spans are indexed together, so they need equal
// lengths; warning counts are checked just for accepted rows and error pieces just for refused
// ones.
struct pattern_case {
    const char* name;
    std::string arg;
    bool ok;
    std::vector<std::string> motifs; // stored seeds after the sort
    std::vector<int64_t> weights;
    std::vector<int64_t> spans;
    int invalid_warnings;
    int border_warnings;
    std::string error_c;      // third error piece when !ok (the first is "pattern \"", the second the value)
    // Left empty, it stands for the whole argument. A weight error names one piece in its
    // rewritten form instead, so 1111111111111111 has to be given here as sixteen # signs.
    std::string error_b = ""; // second piece when it is not the whole argument
};

const std::string no_weight = "\"  doesn't have any \"#,1,N\" / \"@,X\" / \",R,Y\" symbol so no weight";
const std::string too_many = "\" has too many seeds";

TEST(Patterns, CaseTable) {
    const std::vector<std::string> p32 = repeat("##", 32);
    // Weights are in bits: # and N count 2, @ and the capitals R, Y, S, W, M, K count 1, jokers
    // and the remaining letters 0. The conversions row therefore gives 2 + 1 + 2 + 6 + 2 = 13. The
    // exchange row shows ties changing order: with spans 5, 5, 3, swapping the first and last seed
    // puts ##### behind @@@@@.
    const std::vector<pattern_case> cases = {
        {"one becomes a full match", "1", true, {"#"}, {2}, {1}, 0, 0, ""},
        {"conversions", "1X_*0NRYSWMKacgtrysmkwn#", true, {"#@---NRYSWMKacgtrysmkwn#"}, {13}, {24}, 0, 0, ""},
        {"capital letters kept, weightless", "#ACGTn#", true, {"#ACGTn#"}, {4}, {7}, 0, 0, ""},
        {"invalid char once", "#-x#", true, {"#--#"}, {4}, {4}, 1, 0, ""},
        {"each invalid char warns", "#u#x#", true, {"#-#-#"}, {6}, {5}, 2, 0, ""},
        {"invalid char at an end warns twice", "#x", true, {"#-"}, {2}, {2}, 1, 1, ""},
        {"jokers at both ends", "-##-", true, {"-##-"}, {4}, {4}, 0, 2, ""},
        {"plain seed prints nothing", "##", true, {"##"}, {4}, {2}, 0, 0, ""},
        {"partial matches at ends", "R#Y", true, {"R#Y"}, {4}, {3}, 0, 0, ""},
        {"fixed letter first", "AC##", true, {"AC##"}, {4}, {4}, 0, 1, ""},
        {"lowercase n last", "##n", true, {"##n"}, {4}, {3}, 0, 1, ""},
        {"one-character pattern tested once", "##,-", true, {"-", "##"}, {0, 4}, {1, 2}, 0, 1, ""},
        {"no weight", "acgt", false, {}, {}, {}, 0, 0, no_weight},
        {"no weight with commas", ",x,-", false, {}, {}, {}, 0, 0, no_weight},
        {"X alone is weight", "X", true, {"@"}, {1}, {1}, 0, 0, ""},
        {"N makes weight", "acgtN", true, {"acgtN"}, {2}, {5}, 0, 1, ""},
        {"empty piece", "##,,##", true, {"", "##", "##"}, {0, 4, 4}, {0, 2, 2}, 0, 0, ""},
        {"sorted by span", "###--#,##", true, {"##", "###--#"}, {4, 8}, {2, 6}, 0, 0, ""},
        {"exchange sort is not stable",
         "#####,@@@@@,###",
         true,
         {"###", "@@@@@", "#####"},
         {6, 5, 10},
         {3, 5, 5},
         0,
         0,
         ""},
        {"32 seeds accepted", join(p32), true, p32, std::vector<int64_t>(32, 4), std::vector<int64_t>(32, 2),
         0, 0, ""},
        {"33 seeds refused", join(repeat("##", 33)), false, {}, {}, {}, 0, 0, too_many},
        {"32 pieces and a trailing comma refused", join(p32) + ",", false, {}, {}, {}, 0, 0, too_many},
        {"30 bits accepted", "###############", true, {"###############"}, {30}, {15}, 0, 0, ""},
        {"31 bits refused",
         "##,###############@",
         false,
         {},
         {},
         {},
         0,
         0,
         "\" weighs 31 bits, more than the limit of 30 bits per seed",
         "###############@"},
        {"32 bits refused after rewriting",
         "1111111111111111",
         false,
         {},
         {},
         {},
         0,
         0,
         "\" weighs 32 bits, more than the limit of 30 bits per seed",
         "################"},
    };
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.name);
        // New parameters for each row start from the two default seeds, so no row can lean on the
        // result of the one before.
        run_parameters p;
        tarvik::seed::pattern_error err;
        // Capture has to end before the first ASSERT: a failed ASSERT returns from the test at
        // once and would leave stderr redirected.
        testing::internal::CaptureStderr();
        const bool ok = tarvik::seed::parse_patterns(c.arg, p, err);
        const std::string warnings = testing::internal::GetCapturedStderr();
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(err.a, "pattern \"");
            EXPECT_EQ(err.b, c.error_b.empty() ? c.arg : c.error_b);
            EXPECT_EQ(err.c, c.error_c);
            continue;
        }
        EXPECT_EQ(occurrences(warnings, invalid_warning), c.invalid_warnings);
        EXPECT_EQ(occurrences(warnings, border_warning), c.border_warnings);
        // With both counts right, the total length shows that nothing else was printed. For #x
        // that is one invalid text plus one border text.
        EXPECT_EQ(warnings.size(),
                  c.invalid_warnings * invalid_warning.size() + c.border_warnings * border_warning.size());
        ASSERT_EQ(p.gv_motif_count, static_cast<int64_t>(c.motifs.size()));
        // Start values for the running minimum and maximum. An empty seed takes part with span 0,
        // so ##,,## expects a minimum of 0 and a maximum of 2.
        int64_t lo = INT64_MAX, hi = 0;
        for (size_t i = 0; i < c.motifs.size(); ++i) {
            EXPECT_EQ(p.gp_motif[i], c.motifs[i]) << i;
            EXPECT_EQ(p.gv_bitweight[i], c.weights[i]) << i;
            EXPECT_EQ(p.gv_span[i], c.spans[i]) << i;
            lo = std::min(lo, c.spans[i]);
            hi = std::max(hi, c.spans[i]);
        }
        // A row with a single seed must also clear slot 1, which held the second default seed.
        for (size_t i = c.motifs.size(); i < p.gp_motif.size(); ++i)
            EXPECT_TRUE(p.gp_motif[i].empty()) << "stale seed " << i;
        EXPECT_EQ(p.gv_span_min, lo);
        EXPECT_EQ(p.gv_span_max, hi);
    }
}

TEST(Patterns, DefaultsAreNormalisedAndSorted) {
    run_parameters p;
    EXPECT_EQ(p.gv_motif_count, 2);
    // Both defaults weigh 18 bits, as 8 * 2 + 2 * 1 and 9 * 2; their spans, 12 and 15, set the
    // order.
    EXPECT_EQ(p.gp_motif[0], "###-#@-##@##");
    EXPECT_EQ(p.gp_motif[1], "###--#-#--#-###");
    // Weighing the defaults again changes nothing and prints nothing.
    run_parameters q = p;
    testing::internal::CaptureStderr();
    tarvik::seed::weigh_seeds(q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(q, p);
}

TEST(Patterns, LaterPatternReplacesEarlier) {
    run_parameters p;
    tarvik::seed::pattern_error err;
    // Three seeds go in first so that the single seed parsed next leaves slots 1 and 2 to be
    // cleared.
    ASSERT_TRUE(tarvik::seed::parse_patterns("#@#--##--#-##@#,##-#-#@#-##@-##,##@#--@--##-#--###", p, err));
    ASSERT_TRUE(tarvik::seed::parse_patterns("RYNNNNNnnnNNNN", p, err));
    ASSERT_EQ(p.gv_motif_count, 1);
    EXPECT_EQ(p.gp_motif[0], "RYNNNNNnnnNNNN");
    // R and Y give 1 bit each and the nine N 2 bits each, so 2 + 18 = 20; the three lowercase n
    // weigh nothing but count in the span of 14.
    EXPECT_EQ(p.gv_bitweight[0], 20);
    EXPECT_EQ(p.gv_span[0], 14);
    EXPECT_TRUE(p.gp_motif[1].empty());
    EXPECT_TRUE(p.gp_motif[2].empty());
}

// The command line reports the pattern errors through its error frame and ends with status 1.
TEST(Patterns, CommandLineRefusesHeavySeed) {
    testkit::temp_dir dir;
    const std::string fa = dir.write("a.fa", ">a\nACGTACGTACGTACGTACGTACGT\n");
    const auto r = testkit::run_tarvik({"-p", "################", fa});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                testing::StartsWith("* Error : \" pattern \"################\" weighs 32 bits, more than "
                                    "the limit of 30 bits per seed \"\n"));
    // The whole list is quoted back here, not one piece, since the number of seeds is what gets
    // refused.
    const auto many = testkit::run_tarvik({"-p", join(repeat("#", 33)), fa});
    EXPECT_EQ(many.status, 1);
    EXPECT_THAT(many.err, testing::StartsWith("* Error : \" pattern \"" + join(repeat("#", 33)) +
                                              "\" has too many seeds \"\n"));
}

} // namespace
