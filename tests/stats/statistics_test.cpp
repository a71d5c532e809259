// Karlin-Altschul parameters, score thresholds and the composition adjustment, run the way the driver runs
// them: frequencies, matrix adjustment, lambda, K, thresholds.
#include "driver/driver.h"
#include "stats/stats.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace tarvik;

// NaN is unequal even to itself, so a row carrying this marker has to be recognised with
// std::isnan; a comparison with == would never hold.
constexpr double not_checked = std::numeric_limits<double>::quiet_NaN();

// The \\' in the literal puts a real backslash before each apostrophe, so the expected output
// contains backslashes, which exactly() then escapes.
const std::string lambda_message =
    "* Error : \"Lambda value cannot be computed : a common reason is a strong AT/GC sequence bias, so "
    "please fix "
    "it with the \\'-L\\' option, or change the scoring system with the \\'-C\\' parameter\" \n";

// A regular expression matching exactly `text` as the whole of standard error.
std::string exactly(const std::string& text) {
    // A death test looks for its pattern anywhere in standard error. The two anchors turn that
    // search into a comparison of the whole output, so an additional line before or after the
    // message fails the test.
    std::string re = "^";
    for (char ch : text) {
        // Characters with a meaning in regular expressions get a backslash. For example "(-C
        // parameter)" becomes "\(-C parameter\)"; unescaped, the parentheses would form a group
        // and match nothing in the real text.
        if (std::string("\\.[]{}()*+?^$|").find(ch) != std::string::npos)
            re += '\\';
        re += ch;
    }
    return re + "$";
}

// The default scores (match 5, transition -3, transversion -4) in the four case blocks, U repeating T; every
// other letter pair holds -99 so that a test can see it untouched.
void fill_matrix(stats::matrix32& m, int64_t match, int64_t transition, int64_t transversion) {
    // Every cell is set first, so callers may pass an uninitialised matrix, and cells outside the
    // letter pairs written below keep -99.
    for (auto& row : m)
        for (int64_t& cell : row)
            cell = -99;
    // Codes 0 to 3 are A, C, G, T and 7 is U. Adding 16 to a code gives the same letter in the
    // other case block.
    const int acgtu[5] = {0, 1, 2, 3, 7};
    for (int ro : {0, 16})
        for (int co : {0, 16})
            for (int i : acgtu)
                for (int j : acgtu) {
                    // U takes the code of T before the comparison, so U against T scores as a
                    // match and U against C as a transition.
                    const int a = i == 7 ? 3 : i, b = j == 7 ? 3 : j;
                    // With A=0, C=1, G=2, T=3, both transitions differ in bit 1 alone: 0^2 and 1^3
                    // give 2. A/C gives 1 and A/T gives 3, which are transversions.
                    const bool is_transition = (a ^ b) == 2; // A<->G, C<->T
                    m[ro + i][co + j] = a == b ? match : is_transition ? transition : transversion;
                }
}

// F(lambda), the sum of p * exp(lambda * score) over the sixteen upper-case pairs. With
// frequencies that sum to 1, F(0) is 1 as well; the Karlin-Altschul lambda is the positive root of
// F = 1.
double lambda_equation(const std::array<double, 16>& p, const stats::matrix32& s, double lambda) {
    double f = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            f += p[4 * i + j] * std::exp(lambda * static_cast<double>(s[i][j]));
    return f;
}

// One row of the table that CaseTable walks. lambda_error is looked at first and rules out the
// numeric checks; otherwise a NaN lambda selects the check by equation, which also ignores the K
// given here.
struct stats_case {
    const char* name;
    std::array<int64_t, 4> first_counts;  // A, C, G, T
    std::array<int64_t, 4> second_counts; // A, C, G, T
    bool adjust;                          // false: the matrix was given with -C
    bool expect_change;
    std::array<int64_t, 16> expected_block; // A/C/G/T scores after the adjustment, row = first-file letter
    double lambda, K;                       // to five digits; not_checked: only F(lambda) = 1 is checked
    int64_t threshold_e10, threshold_e0001; // compute_minimal_score with m = n = 1e6; -1: not checked
    bool lambda_error;                      // the run ends with the Lambda message
};

// The block that fill_matrix(5, -3, -4) produces, so both must change together. Row A reads 5
// against A, -4 against C, -3 against G, -4 against T.
constexpr std::array<int64_t, 16> default_block = {5,  -4, -3, -4, -4, 5,  -4, -3,
                                                   -3, -4, 5,  -4, -4, -3, -4, 5};

// clang-format off
const stats_case stats_cases[] = {
    {"uniform composition, default scores", {250, 250, 250, 250}, {1000, 1000, 1000, 1000}, true, false,
     default_block, 0.17758, 0.16214, 132, 184, false},
    {"no A/C/G/T letter counts as uniform", {0, 0, 0, 0}, {0, 0, 0, 0}, true, false,
     default_block, 0.17758, 0.16214, 132, 184, false},
    {"AT-rich composition A .35 C .15 G .15 T .35", {35, 15, 15, 35}, {350, 150, 150, 350}, true, true,
     {4, -4, -3, -5, -4, 6, -3, -3, -3, -3, 6, -4, -5, -3, -4, 4}, not_checked, not_checked, -1, -1, false},
    {"AT-rich composition, matrix given: scores kept", {35, 15, 15, 35}, {35, 15, 15, 35}, false, false,
     default_block, not_checked, not_checked, -1, -1, false},
    {"only A against only A, one strand counted", {700, 0, 0, 0}, {700, 0, 0, 0}, true, true,
     {0, -2, -2, -2, -2, 8, -2, -2, -2, -2, 8, -2, -2, -2, -2, 8}, not_checked, not_checked, -1, -1, true},
    {"only A against only A, both strands, matrix given", {70, 0, 0, 70}, {70, 0, 0, 70}, false, false,
     default_block, not_checked, not_checked, -1, -1, true},
    // Counted on both strands, only A is A and T half each; the adjusted scores (2, -8) make lambda exist.
    {"only A against only A, both strands, adjusted", {70, 0, 0, 70}, {70, 0, 0, 70}, true, true,
     {2, -2, -2, -8, -2, 8, -2, -2, -2, -2, 8, -2, -8, -2, -2, 2}, not_checked, not_checked, -1, -1, false},
    // Every pair of positive frequency scores negatively: F(lambda) < 1 for every lambda.
    {"only A against only C, both strands", {70, 0, 0, 70}, {0, 90, 90, 0}, true, true,
     {8, -8, -6, -2, -2, 8, -2, -2, -2, -2, 8, -2, -2, -6, -8, 8}, not_checked, not_checked, -1, -1, true},
    {"only A against only C, both strands, matrix given", {70, 0, 0, 70}, {0, 90, 90, 0}, false, false,
     default_block, not_checked, not_checked, -1, -1, true},
};
// clang-format on

// The driver's order: frequencies, adjustment, lambda and K, the two thresholds of a 1 Mb against 1 Mb run.
void run_statistics(const stats_case& c, driver::run_values& v, double& lambda, double& K) {
    // The step order matters: the adjustment reads the pair frequencies, lambda depends on the
    // adjusted scores, and K needs that lambda. The results go to the caller through the reference
    // parameters.
    input::dnafile first, second;
    first.nucleotide_count = c.first_counts;
    second.nucleotide_count = c.second_counts;
    stats::compute_letter_and_pair_freq(first, second, v);
    fill_matrix(v.gv_matrix, 5, -3, -4);
    // The && skips the adjustment altogether when c.adjust is false, so `changed` is then false
    // and the scores remain as filled.
    bool changed = c.adjust && stats::adjust_matrix_to_composition(v.gv_pair_freq, v.gv_matrix);
    EXPECT_EQ(changed, c.expect_change);
    // Checked before lambda is computed, so a wrong score is reported by its pair and not only as
    // a wrong lambda.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(v.gv_matrix[i][j], c.expected_block[4 * i + j]) << "pair " << i << "," << j;
    lambda = stats::compute_lambda(v.gv_pair_freq, v.gv_matrix);
    K = stats::compute_k(v.gv_pair_freq, lambda, v.gv_matrix);
}

TEST(Statistics, CaseTable) {
    // The threadsafe style starts the test binary again for each death test instead of continuing
    // in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const stats_case& c : stats_cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh run values, so no frequencies or adjusted scores carry over from
        // the case before.
        auto v = std::make_unique<driver::run_values>();
        double lambda = 0, K = 0;
        if (c.lambda_error) {
            // The statement runs in a child process, which must exit with status 1. Nothing it
            // computes reaches this process: lambda and K are still 0 here, so the numeric checks
            // are skipped.
            EXPECT_EXIT(run_statistics(c, *v, lambda, K), testing::ExitedWithCode(1),
                        exactly(lambda_message));
            continue;
        }
        run_statistics(c, *v, lambda, K);
        if (std::isnan(c.lambda)) {
            // Without a reference value, lambda is put back into its defining equation, using the
            // matrix as it stands after any adjustment.
            EXPECT_NEAR(lambda_equation(v->gv_pair_freq, v->gv_matrix, lambda), 1.0, 1e-8);
            EXPECT_GT(K, 0.0);
            EXPECT_LT(K, 1.0);
        } else {
            // Half a unit of the fifth decimal, the precision to which the table gives its values.
            EXPECT_NEAR(lambda, c.lambda, 5e-6);
            EXPECT_NEAR(K, c.K, 5e-6);
        }
        if (c.threshold_e10 >= 0) {
            // The threshold is floor(ln(K * m * n / E) / lambda). For the uniform case and E = 10,
            // ln(1.6214e10) = 23.509, divided by 0.17758 gives 132.39, hence 132; E = 0.001 gives
            // 184.25, hence 184.
            EXPECT_EQ(stats::compute_minimal_score(1000000, 1000000, K, lambda, 10.0), c.threshold_e10);
            EXPECT_EQ(stats::compute_minimal_score(1000000, 1000000, K, lambda, 0.001), c.threshold_e0001);
        }
    }
}

TEST(Statistics, EmptyFileCountsBecomeOnes) {
    auto v = std::make_unique<driver::run_values>();
    input::dnafile first, second;
    first.nucleotide_count = {0, 0, 0, 0};
    second.nucleotide_count = {3, 1, 1, 3};
    stats::compute_letter_and_pair_freq(first, second, *v);
    // The function changes the counts it is given: four zeros become four ones, which makes each
    // letter 1/4. The file that has letters keeps its counts.
    EXPECT_EQ(first.nucleotide_count, (std::array<int64_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(second.nucleotide_count, (std::array<int64_t, 4>{3, 1, 1, 3}));
    // The first four entries belong to the first file, the last four to the second: 3 of 8 letters
    // is 0.375, 1 of 8 is 0.125.
    const std::array<double, 8> freq = {0.25, 0.25, 0.25, 0.25, 0.375, 0.125, 0.125, 0.375};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(v->gv_letter_freq[i], freq[i]);
    // The index is 4 * first-file letter + second-file letter. The two files differ in
    // composition, so swapped roles would show: this product is 0.09375, the next one 0.03125.
    EXPECT_DOUBLE_EQ(v->gv_pair_freq[4 * 1 + 3], 0.25 * 0.375); // C of the first file against T of the second
    EXPECT_DOUBLE_EQ(v->gv_pair_freq[4 * 3 + 1], 0.25 * 0.125);
}

TEST(Statistics, LowerCaseBlocksAndUFollowTheAdjustment) {
    auto v = std::make_unique<driver::run_values>();
    input::dnafile first, second;
    first.nucleotide_count = {35, 15, 15, 35};
    second.nucleotide_count = {35, 15, 15, 35};
    stats::compute_letter_and_pair_freq(first, second, *v);
    fill_matrix(v->gv_matrix, 5, -3, -4);
    // Stops the test if nothing was adjusted, because the checks below are about scores that have
    // moved from their defaults.
    ASSERT_TRUE(stats::adjust_matrix_to_composition(v->gv_pair_freq, v->gv_matrix));
    const auto& m = v->gv_matrix;
    for (int ro : {0, 16})
        for (int co : {0, 16}) {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    EXPECT_EQ(m[ro + i][co + j], m[i][j]);
            for (int i = 0; i < 4; ++i) {
                // U must follow T as a column and, in the next check, as a row, in all four case
                // blocks.
                EXPECT_EQ(m[ro + i][co + 7], m[ro + i][co + 3]);
                EXPECT_EQ(m[ro + 7][co + i], m[ro + 3][co + i]);
            }
            // The loop above stops at T, so U/U needs its own check. 4 is the adjusted T/T score
            // for this composition; a U cell left out of the adjustment would still hold 5.
            EXPECT_EQ(m[ro + 7][co + 7], 4);
        }
    EXPECT_EQ(m[6][6], -99);  // N/N untouched
    EXPECT_EQ(m[0][6], -99);  // A/N
    EXPECT_EQ(m[4][20], -99); // R/r
}

TEST(Statistics, EvalueBitScoreAndThresholdFormulas) {
    const double lambda = 0.17758, K = 0.16214;
    // K * m * n * exp(-lambda * score): 1.6214e11 * exp(-35.516) is about 6.10e-05.
    EXPECT_NEAR(stats::compute_evalue(1000000, 1000000, 200, K, lambda), 6.1e-05, 0.05e-05);
    // (lambda * score - ln K) / ln 2: (35.516 + 1.819) / 0.6931 is about 53.86.
    EXPECT_NEAR(stats::compute_bit_score(200, K, lambda), 53.86, 0.005);
    // Score 0 makes the exponential 1, leaving 0.5 * 10 * 20 = 100. Likewise the next bit score is
    // just -log2(0.25) = 2.
    EXPECT_DOUBLE_EQ(stats::compute_evalue(10, 20, 0, 0.5, 1.0), 100.0);
    EXPECT_DOUBLE_EQ(stats::compute_bit_score(0, 0.25, 1.0), 2.0);
    // floor, not truncation toward zero: quotients 25.9 and -0.5.
    EXPECT_EQ(stats::compute_minimal_score(1, 1, 1.0, 1.0, std::exp(-25.9)), 25);
    // With K, m, n and lambda all 1 the quotient is -ln(E), here -0.5. Truncation would give 0,
    // and the result is not clamped at zero either.
    EXPECT_EQ(stats::compute_minimal_score(1, 1, 1.0, 1.0, std::exp(0.5)), -1);
    // A threshold is the smallest score whose e-value is at most E... plus the floor: one more point passes.
    const int64_t t = stats::compute_minimal_score(1000000, 1000000, K, lambda, 10.0);
    // Here t is 132, with an e-value of about 10.71; one point more brings it down to about 8.97.
    EXPECT_GT(stats::compute_evalue(1000000, 1000000, t, K, lambda), 10.0);
    EXPECT_LE(stats::compute_evalue(1000000, 1000000, t + 1, K, lambda), 10.0);
}

TEST(Statistics, ScoresTooLargeForK) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    stats::matrix32 m;
    fill_matrix(m, 300000, -3, -4); // 20 * (300000 + 4) + 21 entries exceed the 4194305 limit
    std::array<double, 16> p;
    p.fill(1.0 / 16);
    EXPECT_EXIT(
        stats::compute_k(p, 0.1, m), testing::ExitedWithCode(1),
        exactly("* Error : \"compute K is not possible, because the scores given (-C parameter) are too "
                "large\" \n"));
    // The same count for these scores: 20 * (5 + 20000) + 21 = 400121. It grows with the distance
    // between highest and lowest score, so a very negative mismatch counts like a large match.
    fill_matrix(m, 5, -3, -20000); // 400121 entries: allowed
    const double lambda = stats::compute_lambda(p, m);
    const double K = stats::compute_k(p, lambda, m);
    // Infinity would pass the comparison with zero below, so finiteness is checked separately.
    EXPECT_TRUE(std::isfinite(K));
    EXPECT_GT(K, 0.0);
}

TEST(Statistics, TrinucleotidePairFrequencies) {
    std::array<int64_t, 64> first = {}, second = {};
    for (int k = 0; k < 64; ++k) {
        // Both patterns contain zeros, at multiples of 5 and of 3. Their pairs must come out as
        // exactly 0: a file that has some triplets gets no substitute for its missing ones.
        first[k] = k % 5;
        second[k] = (k * 7) % 3;
    }
    std::vector<double> f;
    stats::compute_tri_pair_freq(first, second, f);
    // An assertion that stops the test, since the loops below index up to 4095.
    ASSERT_EQ(f.size(), 4096u);
    double s1 = 0, s2 = 0;
    for (int k = 0; k < 64; ++k) {
        s1 += first[k];
        s2 += second[k];
    }
    // Index 64 * x + y has the first file's triplet as x. For x = 17, y = 40 the counts are 2 and
    // 1 and the sums 126 and 63, so 2/7938 is expected.
    for (int x : {0, 1, 17, 63})
        for (int y : {0, 2, 40, 63})
            EXPECT_DOUBLE_EQ(f[64 * x + y], first[x] * second[y] / (s1 * s2));
}

// A file without any complete A/C/G/T triplet counts as uniform: every later log, ratio and entropy stays
// finite.
TEST(Statistics, TrinucleotidePairFrequenciesWithoutTriplets) {
    std::array<int64_t, 64> none = {}, some = {};
    // Starting at 1 leaves no zero in `some`, so below a zero count can only come from the array
    // without triplets.
    for (int k = 0; k < 64; ++k)
        some[k] = k + 1;
    const double some_sum = 64.0 * 65.0 / 2.0;
    // The rows hold references to `none` and `some`, which therefore have to outlive the table.
    struct {
        const char* name;
        const std::array<int64_t, 64>& first;
        const std::array<int64_t, 64>& second;
    } cases[] = {{"first file without triplets", none, some},
                 {"second file without triplets", some, none},
                 {"neither file with triplets", none, none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> f;
        stats::compute_tri_pair_freq(c.first, c.second, f);
        ASSERT_EQ(f.size(), 4096u);
        double total = 0, information = 0;
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 64; ++y) {
                const double v = f[64 * x + y];
                ASSERT_TRUE(std::isfinite(v));
                // Must hold before the logarithm below, which is infinite at 0.
                ASSERT_GT(v, 0.0);
                // The expected frequency is count / 2080, or 1/64 for each triplet of a file that
                // has none.
                const double fx = c.first[x] ? c.first[x] / some_sum : 1.0 / 64;
                const double fy = c.second[y] ? c.second[y] / some_sum : 1.0 / 64;
                EXPECT_NEAR(v, fx * fy, 1e-15);
                total += v;
                information += v * std::log(v);
            }
        EXPECT_NEAR(total, 1.0, 1e-12);
        EXPECT_TRUE(std::isfinite(information));
    }
}

TEST(Statistics, TrinucleotideEntropy) {
    struct {
        const char* name;
        std::array<int64_t, 64> counts;
        // Entropy in bits; counts not listed in a row are zero. For 1:3 it is 0.25 * 2 + 0.75 *
        // 0.415 = 0.811, and for no counts at all 0 is expected instead of NaN.
        double bits;
    } cases[] = {{"all zero", {}, 0.0},
                 {"one trinucleotide", {0, 0, 9}, 0.0},
                 {"two alike", {3, 3}, 1.0},
                 {"1:3", {1, 0, 0, 3}, 0.8112781244591328}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(stats::trinucleotide_entropy(c.counts.data()), c.bits, 1e-12);
    }
    std::array<int64_t, 64> flat;
    // Equal counts give the maximum, log2(64) = 6, whatever the count is.
    flat.fill(5);
    EXPECT_NEAR(stats::trinucleotide_entropy(flat.data()), 6.0, 1e-12);
}

} // namespace
