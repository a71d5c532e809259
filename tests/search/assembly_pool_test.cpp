// The chain-assembly pool: a scan whose handed-over chains are assembled by helper threads leaves the same
// alignments, in the same order, with the same counters, -O class counts and thresholds, as the scan that
// assembles them in place; also where the -O limit raises thresholds in the middle of the run.
#include "search/assembly_pool.h"
#include "search_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace search_test;

// What a scan leaves in its record, in a form two runs can be compared by.
struct scan_outcome {
    std::vector<std::vector<int64_t>> mas; // per MA: borders, gains, score, chunk, tuples
    std::vector<int64_t> counts;           // the -O classes
    int64_t ungapped_threshold = 0, min_score = 0, chains = 0, detected = 0, hits = 0;
    std::string err;

    bool operator==(const scan_outcome&) const = default;
};

scan_outcome outcome_of(const search::hits& f, const std::string& err) {
    scan_outcome o;
    for (const search::ma_record* m : ma_list(f)) {
        std::vector<int64_t> row = {m->left_begin,     m->right_begin,     m->left_end, m->right_end,
                                    m->left_ext_score, m->right_ext_score, m->score,    m->right_chunk};
        for (const search::tuple* t = m->tuples; t; t = t->next)
            row.insert(row.end(), {t->right_end, t->diag, t->size});
        o.mas.push_back(row);
    }
    o.counts = f.tu_count;
    o.ungapped_threshold = f.ungapped_threshold;
    o.min_score = f.min_score;
    o.chains = f.nb_chains_built;
    o.detected = f.nb_align_detected;
    o.hits = f.nb_single_hit;
    o.err = err;
    return o;
}

struct pool_fixture : ::testing::Test {
    search_env env;
    testkit::rng g{29};
    std::string left;

    pool_fixture() {
        // Divergent copies among random letters on three second-file chunks: thousands of chance chains
        // per pass, so that every pass hands batches to the helpers.
        left = testkit::random_dna(g, 150000);
        std::vector<std::string> chunks;
        for (int c = 0; c < 3; ++c) {
            std::string s;
            for (int r = 0; r < 6; ++r) {
                s += testkit::random_dna(g, 4000 + g.below(8000));
                const int64_t from = static_cast<int64_t>(g.below(left.size() - 3000));
                s += testkit::mutate(g, left.substr(static_cast<size_t>(from), 2500), 0.2, 0.04);
            }
            chunks.push_back(s);
        }
        fill_file(env.second, chunks);
    }

    int64_t guest_grains = 0; // of the last scan

    /* With scan helpers, those join the pool's batches as guests whenever they have nothing to classify.
     * With `held_guest`, the pool has one guest more, as which the thread that starts a batch runs the
     * batch's first grain of jobs before the helpers start: guests then take part in every batch, however
     * the threads are scheduled. */
    scan_outcome scan(int helpers, int64_t reverse, int scan_helpers = 0, bool held_guest = false) {
        const auto l = letters(reverse ? testkit::reverse_complement(left) : left);
        auto f = make_feature(env.files, l.data(), static_cast<int64_t>(left.size()), reverse, 45);
        f->config = &env.config;
        search::assembly_pool_ptr pool;
        search::scan_workers_ptr scan_pool;
        if (helpers > 0) {
            pool = search::create_assembly_pool(helpers, scan_helpers + (held_guest ? 1 : 0));
            if (held_guest)
                pool->on_batch_start([](search::assembly_pool& p, void*) { p.guest(p.guests()); }, nullptr);
            f->pool = pool.get();
        }
        if (scan_helpers > 0) {
            scan_pool = search::create_scan_workers(scan_helpers);
            f->scan_pool = scan_pool.get();
        }
        testing::internal::CaptureStderr();
        search::scan_two_sequences(*f, *f);
        const std::string err = testing::internal::GetCapturedStderr();
        driver::gv_line_pending = false;
        guest_grains = pool ? pool->guest_grains() : 0;
        return outcome_of(*f, err);
    }
};

TEST_F(pool_fixture, helpers_leave_what_assembly_in_place_leaves) {
    struct case_t {
        const char* name;
        int64_t max_ungapped;
        int64_t criterion;
        bool expect_raise;
    };
    const case_t cases[] = {
        {"no limit reached", 1000000, 2, false},
        {"criterion 1", 1000000, 1, false},
        {"limit reached early", 3, 2, true},
        {"limit reached mid-run", 400, 2, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        env.config.max_ungapped = c.max_ungapped;
        env.config.hit_criterion = c.criterion;
        for (int64_t reverse : {0, 1}) {
            const scan_outcome in_place = scan(0, reverse);
            ASSERT_FALSE(in_place.mas.empty());
            EXPECT_EQ(in_place.err.find("-O limit reached") != std::string::npos, c.expect_raise);
            for (int helpers : {1, 3}) {
                SCOPED_TRACE("helpers " + std::to_string(helpers) + (reverse ? ", reverse" : ", forward"));
                const scan_outcome pooled = scan(helpers, reverse);
                EXPECT_EQ(pooled.mas, in_place.mas);
                EXPECT_EQ(pooled.counts, in_place.counts);
                EXPECT_EQ(pooled.ungapped_threshold, in_place.ungapped_threshold);
                EXPECT_EQ(pooled.min_score, in_place.min_score);
                EXPECT_EQ(pooled.detected, in_place.detected);
                EXPECT_EQ(pooled.chains, in_place.chains);
                EXPECT_EQ(pooled.err, in_place.err);
            }
        }
    }
}

/* The scan's helpers, with nothing to classify while the chain pass is behind, run jobs of the running batch
 * as the pool's guests: the alignments, counts and thresholds stay those of assembly in place. Whether the
 * scan's helpers find jobs depends on timing, so a held guest takes the first grain of every batch
 * as well: guests run jobs on every machine, and at least once beside the scan's own helpers. */
TEST_F(pool_fixture, scan_helpers_as_guests_leave_what_assembly_in_place_leaves) {
    for (const int64_t max_ungapped : {int64_t{1000000}, int64_t{400}}) {
        env.config.max_ungapped = max_ungapped;
        for (int64_t reverse : {0, 1}) {
            SCOPED_TRACE("-O " + std::to_string(max_ungapped) + (reverse ? ", reverse" : ", forward"));
            const scan_outcome in_place = scan(0, reverse);
            EXPECT_EQ(scan(1, reverse, 3, true), in_place);
            EXPECT_GT(guest_grains, 0);
            // The scan's helpers alone, as guests when timing lets them.
            EXPECT_EQ(scan(1, reverse, 3), in_place);
        }
    }
}

// The job list in blocks: entries stay where they were put across block boundaries, clear() keeps one
// block and the list refills from it, and swap exchanges contents and sizes.
TEST(block_list, keeps_its_entries_through_growth_clear_and_swap) {
    using list = search::block_list<int64_t, 4>;
    const auto contents = [](const list& l) {
        std::vector<int64_t> v;
        for (size_t i = 0; i < l.size(); ++i)
            v.push_back(l[i]);
        return v;
    };
    const auto filled = [](int64_t n, int64_t base) {
        std::vector<int64_t> v;
        for (int64_t i = 0; i < n; ++i)
            v.push_back(base + 7 * i);
        return v;
    };
    list a, b;
    EXPECT_TRUE(a.empty());
    for (const int64_t x : filled(10, 1))
        a.push_back(x);
    EXPECT_EQ(contents(a), filled(10, 1));
    EXPECT_EQ(a.blocks(), 3u);
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.blocks(), 1u);
    for (const int64_t x : filled(9, 100))
        a.push_back(x);
    EXPECT_EQ(contents(a), filled(9, 100));
    EXPECT_EQ(a.blocks(), 3u);
    for (const int64_t x : filled(4, 500))
        b.push_back(x);
    a.swap(b);
    EXPECT_EQ(contents(a), filled(4, 500));
    EXPECT_EQ(contents(b), filled(9, 100));
    b.push_back(-1);
    std::vector<int64_t> more = filled(9, 100);
    more.push_back(-1);
    EXPECT_EQ(contents(b), more);
}

} // namespace
