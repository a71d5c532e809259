// The strand record at creation: every phase's part empty, the work buffers sized.
#include "driver/strand.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks a record fresh from create_strand, before a phase has run on it: the pair table is
// zeroed, list heads are null, key lists are empty, and times and tallies are zero. The hits, key
// index and grouping state are members of that one record.
TEST(Strand, CreationState) {
    const std::unique_ptr<tarvik::driver::strand> s = tarvik::driver::create_strand();
    ASSERT_TRUE(s);
    const tarvik::search::hits* f = &s->hits;
    // Expected to be 1 from the start, while the tallies summed further down begin at 0.
    EXPECT_EQ(f->nb_dots, 1);
    EXPECT_EQ(f->buffer01_capacity, 4194305);
    EXPECT_TRUE(f->buffer01.empty()); // allocated as the extensions use it
    EXPECT_EQ(f->tu_count, std::vector<int64_t>(64, 0));
    // The sizes are asserted before the loops index the table, so a smaller one ends the test
    // instead of being read out of bounds.
    ASSERT_EQ(s->tri.pair.rows(), 64);
    ASSERT_EQ(s->tri.pair.cols(), 64);
    for (int64_t i = 0; i < 64; ++i)
        for (int64_t j = 0; j < 64; ++j)
            ASSERT_EQ(s->tri.pair[i][j], 0);
    const tarvik::seed::key_index& k = s->keys;
    for (int i = 0; i < 32; ++i) {
        EXPECT_TRUE(k.keycode_first_list_pos[i].empty()); // sized by create_key_list for the seeds in use
        EXPECT_EQ(k.keycode_first_list_size[i], 0);
        EXPECT_TRUE(k.keycode_first[i].empty());
        EXPECT_TRUE(k.keycode_bucket[i].empty());
        EXPECT_TRUE(k.keycode_count[i].empty());
    }
    EXPECT_EQ(f->tl_head, nullptr);
    EXPECT_EQ(f->list_ma_head, nullptr);
    EXPECT_EQ(f->list_ma_tail, nullptr);
    EXPECT_EQ(f->diag_offset + f->ungapped_threshold + f->min_score + f->right_pos + f->right_chunk, 0);
    EXPECT_EQ(f->cputime_preproc + f->cputime_chain + f->cputime_align + s->cputime_postpro, 0);
    const tarvik::group::state& g = s->grouping;
    EXPECT_EQ(k.nb_keys_removed + f->nb_single_hit + f->nb_single_hit_tests + f->nb_single_hit_ext +
                  f->nb_chains_built + f->nb_align_detected + g.nb_grouping_tests + g.nb_align_postpros +
                  g.nb_align_linked,
              0);
}

} // namespace
