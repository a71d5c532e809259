// The statistics pass (mutation classes, codon positions, gap counters, trinucleotide tables) and the
// filtering pass (score test, entropy, mutual information, list pruning).
#include "align_fixture.h"
#include "testkit/testkit.h"

#include <cmath>

namespace align_test {
namespace {

class statistics : public scoring_fixture {};

// Counters of a single pair at positions (0, 0).
TEST_F(statistics, mismatch_classes_follow_the_folded_letters) {
    struct case_t {
        char left, right;
        int64_t ts, tv; // both 0: a match
    };
    const case_t cases[] = {
        {'A', 'A', 0, 0}, {'N', 'N', 0, 0}, {'a', 'A', 0, 0}, {'U', 'T', 0, 0},
        {'u', 't', 0, 0}, {'R', 'N', 1, 0}, // 4 and 6 differ by XOR 2
        {'A', 'N', 0, 1}, {'A', 'G', 1, 0}, {'C', 'T', 1, 0}, {'U', 'C', 1, 0},
        {'A', 'C', 0, 1}, {'G', 'T', 0, 1}, {'R', 'Y', 0, 1}, {'g', 'A', 1, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(1, c.left) + "/" + c.right);
        work_record w;
        const auto l = encode(std::string(1, c.left)), r = encode(std::string(1, c.right));
        search::ma_record& ma = *make_ma(w, 0, 0, 1, 1, {{0, 0, 1}}); // one pair, no region around it
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), ma, w.tri);
        EXPECT_EQ(ma.ts, c.ts);
        EXPECT_EQ(ma.tv, c.tv);
        const int64_t mismatches = c.ts + c.tv;
        EXPECT_EQ(ma.mutations_left[0], mismatches);
        EXPECT_EQ(ma.mutations_right[0], mismatches);
        EXPECT_EQ(ma.gaps, 0);
    }
}

TEST_F(statistics, codon_classes_use_absolute_positions) {
    // One tuple at left 7, right 11; mismatches at offsets 0, 1 and 3: left positions 7, 8, 10 (classes
    // 1, 2, 1) and right positions 11, 12, 14 (classes 2, 0, 2).
    const auto l = encode("CCCCCCCAAAAAAC"), r = encode("GGGGGGGGGGGCCACAA");
    work_record w;
    search::ma_record* ma = make_ma(w, 7, 11, 13, 17, {{7, 11, 6}});
    align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
    EXPECT_EQ(ma->mutations_left[0], 0);
    EXPECT_EQ(ma->mutations_left[1], 2);
    EXPECT_EQ(ma->mutations_left[2], 1);
    EXPECT_EQ(ma->mutations_right[0], 1);
    EXPECT_EQ(ma->mutations_right[1], 0);
    EXPECT_EQ(ma->mutations_right[2], 2);
    EXPECT_EQ(ma->tv, 3);
    EXPECT_EQ(ma->ts, 0);
}

int64_t sum(const std::array<int64_t, 64>& t) {
    int64_t s = 0;
    for (int64_t v : t)
        s += v;
    return s;
}
int64_t pair_sum(const align::trinucleotide_counts& f) {
    int64_t s = 0;
    for (int64_t x = 0; x < 64; ++x)
        for (int64_t y = 0; y < 64; ++y)
            s += f.pair[x][y];
    return s;
}
int64_t tri(const char* t) {
    auto code = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
    return 16 * code(t[0]) + 4 * code(t[1]) + code(t[2]);
}

TEST_F(statistics, match_window_restarts_after_a_mismatch) {
    {
        // AC | TA : two matches on each side of a mismatch form no matched trinucleotide.
        const auto l = encode("ACGTA"), r = encode("ACTTA");
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 0, 5, 5, {{0, 0, 5}});
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
        EXPECT_EQ(sum(w.tri.match), 0);
        // The left and right windows are not reset by a mismatch.
        EXPECT_EQ(sum(w.tri.left), 3);
        EXPECT_EQ(w.tri.left[tri("ACG")], 1);
        EXPECT_EQ(w.tri.right[tri("CTT")], 1);
    }
    {
        // Three matches after the mismatch: TAG.
        const auto l = encode("ACGTAG"), r = encode("ACTTAG");
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 0, 6, 6, {{0, 0, 6}});
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
        EXPECT_EQ(sum(w.tri.match), 1);
        EXPECT_EQ(w.tri.match[tri("TAG")], 1);
    }
}

TEST_F(statistics, gap_letters_restart_the_match_window_but_not_the_sequence_windows) {
    // Tuples AC and GT with one left letter T between them: A C (T) G T.
    const auto l = encode("ACTGT"), r = encode("ACGT");
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 5, 4, {{0, 0, 2}, {3, 2, 2}});
    align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
    EXPECT_EQ(sum(w.tri.match), 0);
    // The left window skips the gap letter: ACG and CGT.
    EXPECT_EQ(sum(w.tri.left), 2);
    EXPECT_EQ(w.tri.left[tri("ACG")], 1);
    EXPECT_EQ(w.tri.left[tri("CGT")], 1);
    EXPECT_EQ(w.tri.right[tri("ACG")], 1);
    EXPECT_EQ(w.tri.pair[tri("CGT")][tri("CGT")], 1);
    EXPECT_EQ(ma->gaps, 1);
    EXPECT_EQ(ma->q_base_insert, 1);
    EXPECT_EQ(ma->q_num_insert, 1);
    EXPECT_EQ(ma->t_base_insert, 0);
    EXPECT_EQ(ma->t_num_insert, 0);
}

TEST_F(statistics, aaa_never_enters_the_pair_table) {
    struct case_t {
        const char* left;
        const char* right;
        int64_t pairs;
    };
    const case_t cases[] = {
        {"AAAC", "AAAC", 1},                      // AAA/AAA is no pair, AAC/AAC is
        {"AAAC", "CAAC", 1},                      // AAA/CAA is no pair
        {"CAAA", "CAAA", 1},                      // CAA/CAA is, AAA/AAA is not
        {"AAAA", "AAAA", 0}, {"NNNN", "AAAA", 0}, // ambiguity letters code as A
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.left) + "/" + c.right);
        const auto l = encode(c.left), r = encode(c.right);
        work_record w;
        search::ma_record* ma = make_ma(w, 0, 0, 4, 4, {{0, 0, 4}});
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
        EXPECT_EQ(pair_sum(w.tri), c.pairs);
        // AAA still counts in the single-sequence tables.
        EXPECT_EQ(sum(w.tri.left), 2);
        EXPECT_EQ(sum(w.tri.right), 2);
    }
}

TEST_F(statistics, gap_counters_of_whole_mas) {
    struct case_t {
        const char* name;
        const char* left;
        const char* right;
        std::array<int64_t, 4> costs;
        int64_t left_begin, right_begin, left_end, right_end;
        std::vector<segment> tuples;
        int64_t gaps, qBase, qNum, tBase, tNum;
    };
    const case_t cases[] = {
        {"adjacent tuples",
         "ACGTAC",
         "ACGTAC",
         {5, -4, -3, -4},
         0,
         0,
         6,
         6,
         {{0, 0, 3}, {3, 3, 3}},
         0,
         0,
         0,
         0,
         0},
        {"one-sided region of 3 left letters",
         "ACGTTTGCA",
         "ACGGCA",
         {5, -4, -3, -4},
         0,
         0,
         9,
         6,
         {{0, 0, 3}, {6, 3, 3}},
         3,
         3,
         1,
         0,
         0},
        {"one-sided region of 2 right letters",
         "ACGGCA",
         "ACGTTGCA",
         {5, -4, -3, -4},
         0,
         0,
         6,
         8,
         {{0, 0, 3}, {3, 5, 3}},
         2,
         0,
         0,
         2,
         1},
        // GGGGGCC--TTTTT: one run of four letters opened on the right side. It holds letters of both sides,
        // GGGGG--AATTTTT  so it counts one insert on each, as the space between the two PSL blocks does.
        {"gap run turning sides",
         "GGGGGCCTTTTT",
         "GGGGGAATTTTT",
         {5, -40, -40, -40},
         0,
         0,
         12,
         12,
         {{0, 0, 5}, {7, 7, 5}},
         4,
         2,
         1,
         2,
         1},
        // ACGTACGG--CATG: 2 left letters, a tuple without pairs, 2 more left letters: one run, one insert.
        // ACGTAC----CATG
        {"runs on both sides of an empty tuple",
         "ACGTACGGTTCATG",
         "ACGTACCATG",
         {5, -4, -3, -4},
         0,
         0,
         14,
         10,
         {{0, 0, 6}, {8, 6, 0}, {10, 6, 4}},
         4,
         4,
         1,
         0,
         0},
        // The begin side is aligned only when both its lengths are above 0.
        {"begin side with one length 0",
         "TTACGT",
         "ACGT",
         {5, -4, -3, -4},
         0,
         0,
         6,
         4,
         {{2, 0, 4}},
         0,
         0,
         0,
         0,
         0},
        {"end side with one length 0",
         "ACGTTT",
         "ACGT",
         {5, -4, -3, -4},
         0,
         0,
         6,
         4,
         {{0, 0, 4}},
         0,
         0,
         0,
         0,
         0},
        // ACGTAC--   end side: two pairs after the tuple, then the right letters left over.
        // ACGTACGG
        {"end side closing run",
         "ACGTAC",
         "ACGTACGG",
         {5, -4, -3, -4},
         0,
         0,
         6,
         8,
         {{0, 0, 4}},
         2,
         0,
         0,
         2,
         1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_scores(c.costs, -16, -4, 6);
        const auto l = encode(c.left), r = encode(c.right);
        work_record w;
        search::ma_record* ma = make_ma(w, c.left_begin, c.right_begin, c.left_end, c.right_end, c.tuples);
        // Counters left over from an earlier pass are cleared first.
        ma->gaps = 99;
        ma->ts = 7;
        align::alignment_sg_stats_ma(*w.f->scores, l.data(), r.data(), *ma, w.tri);
        EXPECT_EQ(ma->gaps, c.gaps);
        EXPECT_EQ(ma->q_base_insert, c.qBase);
        EXPECT_EQ(ma->q_num_insert, c.qNum);
        EXPECT_EQ(ma->t_base_insert, c.tBase);
        EXPECT_EQ(ma->t_num_insert, c.tNum);
        EXPECT_EQ(ma->ts + ma->tv, 0);
    }
}

// ---- Filtering ----

double shannon(const std::array<int64_t, 64>& c) {
    double n = 0, h = 0;
    for (int64_t v : c)
        n += static_cast<double>(v);
    if (n == 0)
        return 0;
    for (int64_t v : c)
        if (v)
            h -= (v / n) * std::log(v / n);
    return h / std::log(2.0);
}

class filtering : public scoring_fixture {
  protected:
    void SetUp() override {
        scoring_fixture::SetUp();
        testkit::rng rng(99);
        text_ = testkit::random_dna(rng, 400);
        copy_ = testkit::mutate(rng, text_, 0.05, 0.0);
        l_ = encode(text_);
        r_ = encode(copy_);
    }
    // An MA over the first n letters of the related pair, as one tuple.
    search::ma_record* ma_over(work_record& w, int64_t n, int64_t score, float entropy, bool own = true) {
        search::ma_record* ma = make_ma(w, 0, 0, n, n, {{0, 0, n}}, own);
        ma->score = score;
        ma->entropy = entropy;
        return ma;
    }
    std::string text_, copy_;
    std::vector<uint8_t> l_, r_;
};

TEST_F(filtering, score_must_exceed_min_score) {
    driver::gp_mutable().gp_entropy = 0;
    work_record w;
    w.f->min_score = 100;
    search::ma_record* at = ma_over(w, 300, 100, 6);
    search::ma_record* above = ma_over(w, 300, 101, 6);
    at->gaps = 42; // untouched: nothing is computed for a dropped score
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *at, l_.data(), r_.data()), 1);
    EXPECT_EQ(at->gaps, 42);
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *above, l_.data(), r_.data()), 0);
}

TEST_F(filtering, entropy_only_goes_down) {
    driver::gp_mutable().gp_entropy = 0;
    work_record w;
    search::ma_record* high = ma_over(w, 300, 1000, 6.0f);
    ASSERT_EQ(align::filter_ma(*w.f, w.tri, *high, l_.data(), r_.data()), 0);
    const double e = std::min({shannon(w.tri.match), shannon(w.tri.left), shannon(w.tri.right)});
    EXPECT_GT(e, 4.0);
    EXPECT_NEAR(high->entropy, static_cast<float>(e), 1e-5);
    EXPECT_LT(high->entropy, 6.0f);

    search::ma_record* low = ma_over(w, 300, 1000, 0.5f);
    ASSERT_EQ(align::filter_ma(*w.f, w.tri, *low, l_.data(), r_.data()), 0);
    EXPECT_EQ(low->entropy, 0.5f);
}

TEST_F(filtering, threshold_compares_the_single_precision_value) {
    work_record w;
    // The alignment's own entropies are far above 2.8, so the stored value stays 2.8f = 2.7999999523...
    search::ma_record* ma = ma_over(w, 300, 1000, 2.8f);
    driver::gp_mutable().gp_entropy = 2.8;
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *ma, l_.data(), r_.data()), 1);
    EXPECT_EQ(ma->entropy, 2.8f);
    driver::gp_mutable().gp_entropy = 2.79999995;
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *ma, l_.data(), r_.data()), 0);
}

TEST_F(filtering, no_three_consecutive_matches_means_entropy_zero) {
    // Every third pair mismatches: the matched-trinucleotide table stays empty.
    const auto l = encode("ACGACGACGACGACGACGACG"), r = encode("ACTACTACTACTACTACTACT");
    work_record w;
    search::ma_record* ma = make_ma(w, 0, 0, 21, 21, {{0, 0, 21}});
    ma->score = 10;
    ma->entropy = 5;
    driver::gp_mutable().gp_entropy = 0.01;
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *ma, l.data(), r.data()), 1);
    EXPECT_EQ(ma->entropy, 0.0f);
    driver::gp_mutable().gp_entropy = 0;
    EXPECT_EQ(align::filter_ma(*w.f, w.tri, *ma, l.data(), r.data()), 0);
}

TEST_F(filtering, mutual_information_of_a_known_table) {
    auto& v = driver::gv_mutable();
    v.gv_tri_pair_freq.assign(4096, 1.0 / 4096);
    v.gv_tri_pair_freq[64 * 5 + 9] = 0; // a pair the composition never saw
    work_record w;
    EXPECT_EQ(align::trinucleotide_mutual_information(w.tri), 0.0); // empty table
    w.tri.pair[1][1] = 2;
    w.tri.pair[1][2] = 1;
    w.tri.pair[5][9] = 1; // contributes 0
    const double f11 = 2.0 / 4, f12 = 1.0 / 4096;
    const double expected = (f11 * std::log(f11) + f12 * std::log(f12)) / 0.6931471805599453;
    const double got = align::trinucleotide_mutual_information(w.tri);
    EXPECT_FALSE(std::isnan(got));
    EXPECT_DOUBLE_EQ(got, expected);
}

TEST_F(filtering, filter_stores_mutual_information) {
    auto& v = driver::gv_mutable();
    v.gv_tri_pair_freq.assign(4096, 1.0 / 4096);
    driver::gp_mutable().gp_entropy = 0;
    work_record w;
    search::ma_record* ma = ma_over(w, 300, 1000, 6);
    ASSERT_EQ(align::filter_ma(*w.f, w.tri, *ma, l_.data(), r_.data()), 0);
    EXPECT_EQ(ma->mutual_information, static_cast<float>(align::trinucleotide_mutual_information(w.tri)));
    EXPECT_LT(ma->mutual_information, 0.0f);
    // Fewer than three pairs: an empty pair table.
    search::ma_record* tiny = ma_over(w, 2, 1000, 6);
    ASSERT_EQ(align::filter_ma(*w.f, w.tri, *tiny, l_.data(), r_.data()), 0);
    EXPECT_EQ(tiny->mutual_information, 0.0f);
}

TEST_F(filtering, list_pruning_keeps_head_and_tail_right) {
    driver::gp_mutable().gp_entropy = 0;
    struct case_t {
        const char* name;
        std::vector<int64_t> scores; // 10 is dropped (min_score 20), 50 stays
    };
    const case_t cases[] = {
        {"drop the first", {10, 10, 50, 50}},
        {"drop the last", {50, 50, 10, 10}},
        {"drop all", {10, 10, 10}},
        {"drop the middle", {50, 10, 50}},
        {"keep all", {50, 50}},
        {"single kept", {50}},
    };
    const int64_t chunkstart[1] = {0};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        work_record w;
        w.f->min_score = 20;
        std::vector<search::ma_record*> kept;
        for (int64_t s : c.scores) {
            search::ma_record* ma = ma_over(w, 60, s, 6, false);
            (w.f->list_ma_head ? w.f->list_ma_tail->next : w.f->list_ma_head) = ma;
            w.f->list_ma_tail = ma;
            if (s > 20)
                kept.push_back(ma);
        }
        EXPECT_EQ(align::filter_list_ma(*w.f, w.tri, l_.data(), r_.data(), chunkstart, w.helper_time), 0);
        std::vector<search::ma_record*> listed;
        for (search::ma_record* m = w.f->list_ma_head; m; m = m->next)
            listed.push_back(m);
        EXPECT_EQ(listed, kept);
        EXPECT_EQ(w.f->list_ma_head, kept.empty() ? nullptr : kept.front());
        EXPECT_EQ(w.f->list_ma_tail, kept.empty() ? nullptr : kept.back());
        for (search::ma_record* m : listed)
            w.owned.push_back(m);
    }
}

// A long list filtered on three helper threads keeps the same MAs, in the same order, with the same
// statistics, as the filter on one thread: dropped by score, by entropy, or kept.
TEST_F(filtering, list_filtered_on_helpers_matches_one_thread) {
    driver::gp_mutable().gp_entropy = 3.5;
    const int64_t chunkstart[1] = {0};
    search::scan_workers_ptr helpers = search::create_scan_workers(3);
    work_record one, many;
    many.f->scan_pool = helpers.get();
    for (work_record* w : {&one, &many}) {
        w->f->min_score = 20;
        testkit::rng rng(5);
        for (int k = 0; k < 300; ++k) {
            const auto n = static_cast<int64_t>(3 + rng.below(397));
            const int64_t score = rng.below(4) == 0 ? 10 : 50;
            search::ma_record* ma = ma_over(*w, n, score, static_cast<float>(rng.below(7)), false);
            (w->f->list_ma_head ? w->f->list_ma_tail->next : w->f->list_ma_head) = ma;
            w->f->list_ma_tail = ma;
        }
        align::filter_list_ma(*w->f, w->tri, l_.data(), r_.data(), chunkstart, w->helper_time);
    }
    auto listed = [](const work_record& w) {
        std::vector<const search::ma_record*> v;
        for (const search::ma_record* m = w.f->list_ma_head; m; m = m->next)
            v.push_back(m);
        return v;
    };
    const auto a = listed(one), b = listed(many);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GT(a.size(), 50u);
    EXPECT_LT(a.size(), 250u); // some go for their score and some for their entropy
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i]->left_end, b[i]->left_end);
        EXPECT_EQ(a[i]->entropy, b[i]->entropy);
        EXPECT_EQ(a[i]->mutual_information, b[i]->mutual_information);
        EXPECT_EQ(a[i]->ts, b[i]->ts);
        EXPECT_EQ(a[i]->tv, b[i]->tv);
        EXPECT_EQ(a[i]->mutations_left[1], b[i]->mutations_left[1]);
    }
    EXPECT_EQ(one.f->list_ma_tail, a.empty() ? nullptr : a.back());
    EXPECT_EQ(many.f->list_ma_tail, b.empty() ? nullptr : b.back());
    for (work_record* w : {&one, &many})
        for (search::ma_record* m = w->f->list_ma_head; m; m = m->next)
            w->owned.push_back(m);
}

} // namespace
} // namespace align_test
