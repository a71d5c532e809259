// The one-block two-dimensional table.
#include "seed/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using tarvik::seed::int_directtable;

// The zero fill is read back through row pointers, and the spacing of those pointers shows how the
// rows are laid out.
TEST(DirectTable, RowsAndFill) {
    int_directtable t(64, 64, 0);
    for (int64_t i = 0; i < 64; ++i) {
        for (int64_t j = 0; j < 64; ++j)
            ASSERT_EQ(t[i][j], 0);
        if (i > 0) {
            // Neighbouring rows start exactly one column count apart, so the cells form one block
            // without padding.
            EXPECT_EQ(t[i] - t[i - 1], 64);
        }
    }
    int_directtable u(3, 5, -7);
    u[2][4] = 11;
    EXPECT_EQ(u[0][0], -7);
    EXPECT_EQ(u[1][0], -7);
    EXPECT_EQ(u[2][4], 11);
    u.fill(2);
    EXPECT_EQ(u[2][4], 2);
    int_directtable empty(0, 0, 1);
    EXPECT_EQ(empty.rows(), 0);
}

TEST(DirectTable, TooLargeIsAnAllocationFailure) {
    // 2^32 rows of 2^32 columns make 2^64 cells, more than int64_t can count.
    EXPECT_EXIT(int_directtable(int64_t{1} << 32, int64_t{1} << 32, 0), testing::ExitedWithCode(1),
                testing::Eq("* Error : allocation failed \"itable\", function \"int_directtable()\"\n"));
    EXPECT_EXIT(int_directtable(-1, 4, 0), testing::ExitedWithCode(1),
                testing::Eq("* Error : allocation failed \"itable\", function \"int_directtable()\"\n"));
}

} // namespace
