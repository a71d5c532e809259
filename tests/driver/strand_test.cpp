// The per-strand composite at creation: every phase's record empty, the work buffers sized.
#include "driver/strand.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Pins the state that create_strand hands to the first phase of a run. Counters, times, positions
// and list heads start at zero or null, while nb_dots starts at 1. The count tables already have
// their full size.
TEST(Strand, CreationState) {
    const std::unique_ptr<tarvik::driver::strand> f = tarvik::driver::create_strand();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->nb_dots, 1);
    // The capacity, 4194304 + 1, is recorded before any storage exists, so it must not be taken
    // for the current size of buffer01.
    EXPECT_EQ(f->buffer01_capacity, 4194305);
    EXPECT_TRUE(f->buffer01.empty()); // allocated as the extensions use it
    EXPECT_EQ(f->tu_count, std::vector<int64_t>(64, 0));
    // The dimensions are asserted first because the loops below index all 64 by 64 cells.
    ASSERT_EQ(f->tri_count_pair.rows(), 64);
    ASSERT_EQ(f->tri_count_pair.cols(), 64);
    for (int64_t i = 0; i < 64; ++i)
        for (int64_t j = 0; j < 64; ++j)
            ASSERT_EQ(f->tri_count_pair[i][j], 0);
    // All 32 seed slots are checked, whether or not a run would use them.
    for (int s = 0; s < 32; ++s) {
        EXPECT_TRUE(f->keycode_first_list_pos[s].empty()); // sized by create_key_list for the seeds in use
        EXPECT_EQ(f->keycode_first_list_size[s], 0);
        EXPECT_TRUE(f->keycode_first[s].empty());
        EXPECT_TRUE(f->keycode_bucket[s].empty());
        EXPECT_TRUE(f->keycode_count[s].empty());
    }
    EXPECT_EQ(f->tl_head, nullptr);
    EXPECT_EQ(f->list_ma_head, nullptr);
    EXPECT_EQ(f->list_ma_tail, nullptr);
    EXPECT_EQ(f->diag_offset + f->ungapped_threshold + f->min_score + f->right_pos + f->right_chunk, 0);
    EXPECT_EQ(f->cputime_preproc + f->cputime_chain + f->cputime_align + f->cputime_postpro, 0);
    EXPECT_EQ(f->nb_keys_removed + f->nb_single_hit + f->nb_single_hit_tests + f->nb_single_hit_ext +
                  f->nb_chains_built + f->nb_align_detected + f->nb_grouping_tests + f->nb_align_postpros +
                  f->nb_align_linked,
              0);
}

} // namespace
