// The per-strand work record at creation and the one-block two-dimensional table.
#include "seed/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

using tarvik::seed::feature;
using tarvik::seed::int_directtable;

TEST(Feature, CreationState) {
    std::unique_ptr<feature> f;
    // InitFeature creates the record in the caller's empty pointer, so the next check must stop
    // the test before anything is dereferenced.
    tarvik::seed::InitFeature(f);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->nb_dots, 1);
    EXPECT_EQ(f->buffer01_capacity, 4194305);
    EXPECT_TRUE(f->buffer01.empty()); // allocated as the extensions use it
    EXPECT_EQ(f->TUcount, std::vector<int64_t>(64, 0));
    // Both dimensions are asserted first because the loops below index up to [63][63].
    ASSERT_EQ(f->tri_count_pair.rows(), 64);
    ASSERT_EQ(f->tri_count_pair.cols(), 64);
    for (int64_t i = 0; i < 64; ++i)
        for (int64_t j = 0; j < 64; ++j)
            ASSERT_EQ(f->tri_count_pair[i][j], 0);
    for (int s = 0; s < 32; ++s) {
        EXPECT_TRUE(f->keycode_first_list_pos[s].empty()); // sized by CreateKeyList for the seeds in use
        EXPECT_EQ(f->keycode_first_list_size[s], 0);
        EXPECT_TRUE(f->keycode_first[s].empty());
        EXPECT_TRUE(f->keycode_bucket[s].empty());
        EXPECT_TRUE(f->keycode_count[s].empty());
    }
    EXPECT_EQ(f->tl_head, nullptr);
    EXPECT_EQ(f->list_MA_head, nullptr);
    EXPECT_EQ(f->list_MA_tail, nullptr);
    EXPECT_EQ(f->diag_offset + f->ungapped_threshold + f->min_score + f->right_pos + f->right_chunk, 0);
    EXPECT_EQ(f->cputime_preproc + f->cputime_chain + f->cputime_align + f->cputime_postpro, 0);
    EXPECT_EQ(f->nb_keys_removed + f->nb_single_hit + f->nb_single_hit_tests + f->nb_single_hit_ext +
                  f->nb_chains_built + f->nb_align_detected + f->nb_grouping_tests + f->nb_align_postpros +
                  f->nb_align_linked,
              0);
}

TEST(Feature, DirectTableRowsAndFill) {
    int_directtable t(64, 64, 0);
    for (int64_t i = 0; i < 64; ++i) {
        for (int64_t j = 0; j < 64; ++j)
            ASSERT_EQ(t[i][j], 0);
        if (i > 0) {
            // Subtracting row pointers gives a distance in cells: 64 means each row begins where
            // the previous one ends.
            EXPECT_EQ(t[i] - t[i - 1], 64);
        }
    }
    int_directtable u(3, 5, -7);
    // The last cell of the 3 by 5 table, 2 * 5 + 4 = 14 cells from the start; the other rows must
    // keep -7.
    u[2][4] = 11;
    EXPECT_EQ(u[0][0], -7);
    EXPECT_EQ(u[1][0], -7);
    EXPECT_EQ(u[2][4], 11);
    // A fill also replaces cells that were written one by one, here the 11.
    u.fill(2);
    EXPECT_EQ(u[2][4], 2);
    // Zero rows and columns are a valid size, unlike the negative count tested below.
    int_directtable empty(0, 0, 1);
    EXPECT_EQ(empty.rows(), 0);
}

TEST(Feature, DirectTableTooLargeIsAnAllocationFailure) {
    // The product is 2^64 cells, beyond int64_t. The constructor ends the process, so EXPECT_EXIT
    // runs it in a child and compares the whole error output.
    EXPECT_EXIT(int_directtable(int64_t{1} << 32, int64_t{1} << 32, 0), testing::ExitedWithCode(1),
                testing::Eq("* Error : allocation failed \"itable\", function \"int_directtable()\"\n"));
    // A negative row count takes the same exit with the same message.
    EXPECT_EXIT(int_directtable(-1, 4, 0), testing::ExitedWithCode(1),
                testing::Eq("* Error : allocation failed \"itable\", function \"int_directtable()\"\n"));
}

} // namespace
