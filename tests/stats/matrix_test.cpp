// The substitution matrix: costs by letter pair, the 16-value form, the U rule, gv_max_cost, the
// printed block.
#include "driver/driver.h"
#include "input/input.h"
#include "stats/stats.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace in = tarvik::input;
using tarvik::driver::run_values;

namespace {

// The letter must occur in the alphabet: find would otherwise return npos, which is no usable
// matrix index.
int idx(char c) {
    return static_cast<int>(std::string(in::alphabet).find(c));
}
int64_t score(const run_values& v, char a, char b) {
    return v.gv_matrix[idx(a)][idx(b)];
}

// In order: equal letters, A/C-like pairs, the A/G and C/T pairs, and pairs with an unscored
// letter such as N. The second and fourth are equal here, so these defaults cannot tell those two
// cases apart; CostsCountByTheirLow32Bits uses different values for them.
const std::array<int64_t, 4> default_costs = {5, -4, -3, -4};
const std::array<int64_t, 16> identity16 = {1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1};

// Tests need their own object because gv_max_cost carries over from one matrix build to the next.
std::unique_ptr<run_values> fresh() {
    return std::make_unique<run_values>();
}

// Checks rows and columns 7 and 23 against 3 for all 32 partners, so the rule holds on either side
// of a pair and for unscored letters too.
void expect_u_scores_as_t(const run_values& v) {
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v.gv_matrix[k][7], v.gv_matrix[k][3]);
        EXPECT_EQ(v.gv_matrix[k][23], v.gv_matrix[k][3]);
        EXPECT_EQ(v.gv_matrix[7][k], v.gv_matrix[3][k]);
        EXPECT_EQ(v.gv_matrix[23][k], v.gv_matrix[3][k]);
    }
}

TEST(Matrix, DefaultCostsByLetterPair) {
    auto v = fresh();
    tarvik::stats::build_matrix_from_costs(default_costs, *v);
    struct pair_case {
        char a, b;
        int64_t expected;
    };
    // Equal letters are not enough for a match: N/N and K/K score -4. R matches itself in either
    // case, but against A or G it gets -3 and against C or Y -4.
    const pair_case cases[] = {
        {'A', 'A', 5},  {'A', 'G', -3}, {'A', 'C', -4}, {'A', 'T', -4}, {'C', 'T', -3},
        {'C', 'G', -4}, {'G', 'T', -4}, {'A', 'N', -4}, {'a', 'A', 5},  {'t', 'c', -3},
        {'U', 'T', 5},  {'U', 'A', -4}, {'u', 'C', -3}, {'R', 'R', 5},  {'R', 'A', -3},
        {'G', 'R', -3}, {'R', 'C', -4}, {'R', 'Y', -4}, {'Y', 'Y', 5},  {'y', 'T', -3},
        {'Y', 'A', -4}, {'N', 'N', -4}, {'K', 'K', -4}, {'b', 'A', -4}, {'r', 'R', 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.a) + "/" + c.b);
        EXPECT_EQ(score(*v, c.a, c.b), c.expected);
    }
    EXPECT_EQ(v->gv_max_cost, 5);
    expect_u_scores_as_t(*v);
}

TEST(Matrix, CostsCountByTheirLow32Bits) {
    auto v = fresh();
    const int64_t big = (int64_t{1} << 32) + 7; // low bits 7
    tarvik::stats::build_matrix_from_costs({big, int64_t{0xFFFFFFFF}, int64_t{1} << 31, -(int64_t{1} << 32)},
                                           *v);
    EXPECT_EQ(score(*v, 'A', 'A'), 7);
    EXPECT_EQ(score(*v, 'A', 'C'), -1);
    EXPECT_EQ(score(*v, 'A', 'G'), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(score(*v, 'A', 'N'), 0);
    // The maximum is a magnitude taken after the cut to 32 bits: the cells are 7, -1, -2147483648
    // and 0, so 2147483648 wins, not the uncut first cost. It has to be held in 64 bits, as
    // int32_t ends one lower.
    EXPECT_EQ(v->gv_max_cost, int64_t{1} << 31);
}

TEST(Matrix, MaxCostOnlyGrows) {
    auto v = fresh();
    tarvik::stats::build_matrix_from_costs(default_costs, *v);
    // The largest magnitude here is 3, below the 5 already stored, so the maximum stays while the
    // scores change.
    tarvik::stats::build_matrix_from_costs({1, -3, -2, -3}, *v); // as -M 0 after start-up
    EXPECT_EQ(score(*v, 'A', 'A'), 1);
    EXPECT_EQ(v->gv_max_cost, 5);
    tarvik::stats::build_matrix_from_costs({9, -1, -1, -1}, *v);
    EXPECT_EQ(v->gv_max_cost, 9);
}

TEST(Matrix, SixteenValuesAfterStartUp) {
    auto v = fresh();
    tarvik::stats::build_matrix_from_costs(default_costs, *v);
    // The costs must be built first: they leave the maximum at 5, and the identity values, all of
    // magnitude 1, do not raise it.
    tarvik::stats::fill_matrix_from_values(identity16, *v);
    EXPECT_EQ(score(*v, 'R', 'R'), 1); // R takes A's row and column
    EXPECT_EQ(score(*v, 'R', 'G'), -1);
    EXPECT_EQ(score(*v, 'Y', 'c'), 1); // Y takes C's
    EXPECT_EQ(score(*v, 'g', 'G'), 1);
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v->gv_matrix[k][idx('N')], -5); // the start-up maximum carries over
        EXPECT_EQ(v->gv_matrix[idx('n')][k], -5);
    }
    EXPECT_EQ(v->gv_max_cost, 5);
    expect_u_scores_as_t(*v);
}

TEST(Matrix, SixteenValuesUseTheRunningMaximum) {
    // From a zero maximum, an unscored cell gets minus the largest value entered before it in fill order
    // (row by row, column by column).
    auto v = fresh();
    std::array<int64_t, 16> x;
    // Values run row by row in the order A, C, G, T, so the index is 4 * row + column: 15 is 4 * 3
    // + 3 and 6 is 4 * 1 + 2.
    x.fill(1);
    x[15] = 20; // T/T
    x[6] = -7;  // C/G
    tarvik::stats::fill_matrix_from_values(x, *v);
    EXPECT_EQ(v->gv_matrix[idx('A')][idx('N')], -1); // row A holds only 1s
    EXPECT_EQ(v->gv_matrix[idx('C')][idx('N')], -7); // C/G came first in row C
    EXPECT_EQ(v->gv_matrix[idx('G')][idx('N')], -7);
    EXPECT_EQ(v->gv_matrix[idx('T')][idx('N')], -20); // T/T came first in row T
    EXPECT_EQ(v->gv_matrix[idx('N')][idx('A')], -20);
    EXPECT_EQ(score(*v, 'u', 'U'), 20);
    EXPECT_EQ(v->gv_max_cost, 20);
    expect_u_scores_as_t(*v);
}

TEST(Matrix, SixteenValuesTakenInFull) {
    auto v = fresh();
    std::array<int64_t, 16> x = identity16;
    x[0] = int64_t{1} << 40;
    x[1] = std::numeric_limits<int64_t>::min(); // has no positive counterpart; held at the largest
    tarvik::stats::fill_matrix_from_values(x, *v);
    EXPECT_EQ(score(*v, 'A', 'A'), int64_t{1} << 40);
    EXPECT_EQ(score(*v, 'A', 'C'), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(v->gv_max_cost, std::numeric_limits<int64_t>::max());
    // Unscored cells get the negated maximum, which still fits: it is one above the int64_t
    // minimum. Unlike the four costs, these values are not cut to 32 bits, which would turn the
    // A/A score into 0.
    EXPECT_EQ(score(*v, 'N', 'N'), -std::numeric_limits<int64_t>::max());
}

TEST(Matrix, PrintedBlock) {
    auto v = fresh();
    tarvik::stats::build_matrix_from_costs(default_costs, *v);
    EXPECT_EQ(tarvik::stats::matrix_block(*v),
              "\t 5,-4,-3,-4\n\t-4, 5,-4,-3\n\t-3,-4, 5,-4\n\t-4,-3,-4, 5\n");
    // Values are padded to two characters and wider ones such as 100 and -12 push the row out
    // instead of being cut.
    tarvik::stats::fill_matrix_from_values({10, 2, 3, 4, 5, 6, 7, 8, 9, 100, -1, 0, 1, 2, 3, -12}, *v);
    EXPECT_EQ(tarvik::stats::matrix_block(*v),
              "\t10, 2, 3, 4\n\t 5, 6, 7, 8\n\t 9,100,-1, 0\n\t 1, 2, 3,-12\n");
}

} // namespace
