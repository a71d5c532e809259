// A batch of first-file records scanned at once against each record scanned alone (C11 in
// src/search/classify.h): per record its alignments in order and its dots, and the chains handed to
// assembly, the counters and the -O class counts, with and without classification helpers and an assembly
// pool, on records (one shorter than a seed's span, one empty, one of exactly a span) whose copies lie in a
// second file of three records, with pairs of hits planted where the batch's bounds are tight.
#include "search/search_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace search_test {
namespace {

constexpr int64_t S = 11; // one contiguous seed (22 bits): chance hits stay few

struct ma_view {
    int64_t left_begin, left_end, right_begin, right_end, left_ext, right_ext, score, left_chunk, right_chunk;
    std::vector<std::array<int64_t, 3>> tuples; // right end, diagonal, size
    bool operator==(const ma_view&) const = default;
};

struct scan_result {
    std::vector<std::vector<ma_view>> lists;    // per record, in list order
    std::vector<int64_t> dots;                  // per record
    std::vector<std::array<int64_t, 3>> chains; // every tuple of every chain handed to assembly, sorted
    int64_t hits = 0, built = 0, detected = 0;
    std::vector<int64_t> tu_count;
};

std::vector<ma_view> view_of(const search::ma_record* m) {
    std::vector<ma_view> v;
    for (; m; m = m->next) {
        v.push_back({m->left_begin,
                     m->left_end,
                     m->right_begin,
                     m->right_end,
                     m->left_ext_score,
                     m->right_ext_score,
                     m->score,
                     m->left_chunk,
                     m->right_chunk,
                     {}});
        for (const search::tuple* t = m->tuples; t; t = t->next)
            v.back().tuples.push_back({t->right_end, t->diag, t->size});
    }
    return v;
}

// The chains handed to assembly, their diagonals less the record's offset: the record's own, in a batch too.
struct observed_tuples {
    std::vector<std::array<int64_t, 3>> tuples;
    static void observe(void* ctx, const search::tuple* first, int64_t offset) {
        auto& log = *static_cast<observed_tuples*>(ctx);
        for (const search::tuple* t = first; t; t = t->next)
            log.tuples.push_back({t->right_end, t->diag - offset, t->size});
        log.tuples.push_back({-1, -1, -1}); // the end of a chain
    }
    observed_tuples() { search::set_chain_observer(&observe, this); }
    ~observed_tuples() { search::set_chain_observer(nullptr, nullptr); }
    observed_tuples(const observed_tuples&) = delete;
    observed_tuples& operator=(const observed_tuples&) = delete;
};

// Dots as the driver draws them, with a budget of its own for every record.
void count_dots(search::hits& f, int64_t pos, int64_t total) {
    const int64_t budget = 5 + f.left_chunk;
    while (f.nb_dots < budget && pos * budget > f.nb_dots * total)
        ++f.nb_dots;
}

// Copies left[i - n, i) to right[u - n, u) and makes the pairs just outside it mismatch.
void plant(const std::string& left, std::string& right, int64_t i, int64_t u, int64_t n) {
    for (int64_t k = 0; k < n; ++k)
        right[u - n + k] = left[i - n + k];
    auto other = [](char c) { return c == 'A' ? 'C' : c == 'C' ? 'G' : c == 'G' ? 'T' : 'A'; };
    if (u < static_cast<int64_t>(right.size()))
        right[u] = i < static_cast<int64_t>(left.size()) ? other(left[i]) : other(right[u]);
    if (u - n - 1 >= 0)
        right[u - n - 1] = i - n - 1 >= 0 ? other(left[i - n - 1]) : other(right[u - n - 1]);
}

struct batch_fixture : ::testing::Test {
    search_env env;
    testkit::rng g{3311};
    std::vector<std::string> records;
    std::vector<std::vector<uint8_t>> record_letters;
    static constexpr int64_t threshold = 25;

    /* Ten records and a second file of three: mutated copies of pieces of the records, exact copies of
     * each record's first and last 90 letters (chains in the first and last block of left positions of a
     * record), long copies across the periodic assembly passes, and on the second file's first record two
     * planted pairs (for one contiguous seed):
     * - the last window of record 6 at F and the first window of record 7 at F + rho: in the batch their
     *   left ends lie gap + S apart, one more than rho, so that with one masked letter less between the
     *   records the second would find the first on the same diagonal;
     * - the last window of record 2 at u and its window 19 letters before at u - 20, one diagonal below:
     *   the records's own clamping leaves the later hit lone, as alone; the batch's length would not. */
    void make_input() {
        const int64_t lengths[] = {2600, 5, 3100, 0, 2200, S, 1900, 2800, S + 1, 2400};
        records.clear();
        for (const int64_t n : lengths)
            records.push_back(testkit::random_dna(g, static_cast<size_t>(n)));
        std::string r0 = testkit::random_dna(g, 70000), r2 = testkit::random_dna(g, 12000);
        const std::string r1 = testkit::random_dna(g, 2000);
        auto copy_into = [&](std::string& r, size_t at, const std::string& piece) {
            r.replace(at, piece.size(), piece);
        };
        size_t at = 500;
        for (const size_t j : {0, 2, 4, 6, 7, 9}) {
            const std::string& s = records[j];
            copy_into(r0, at, testkit::mutate(g, s.substr(300, 1200), 0.1, 0.02));
            at += 1600;
            copy_into(r0, at, s.substr(0, 90));
            at += 150;
            copy_into(r0, at, s.substr(s.size() - 90));
            at += 150;
            copy_into(r2, 600 * j, testkit::mutate(g, s.substr(s.size() - 500), 0.15, 0.03));
        }
        // Long copies across the periodic assembly passes at 32768 and 65536, whose chains are still open
        // there while those of the copies before are done.
        copy_into(r0, 32000, testkit::mutate(g, records[2], 0.08, 0.01));
        copy_into(r0, 64800, testkit::mutate(g, records[0], 0.08, 0.01));
        copy_into(r0, 36000, testkit::mutate(g, records[9], 0.2, 0.04));
        const int64_t rho = env.config.rho, F = 24000;
        plant(records[6], r0, static_cast<int64_t>(records[6].size()), F, S);
        plant(records[7], r0, S, F + rho, S);
        const int64_t L2 = static_cast<int64_t>(records[2].size()), u = 27000;
        plant(records[2], r0, L2 - 19, u - 20, S);
        plant(records[2], r0, L2, u, S);
        fill_file(env.first, records);
        fill_file(env.second, {r0, r1, r2});
        record_letters.clear();
        for (const std::string& s : records)
            record_letters.push_back(letters(s));
    }

    // The scan of record j alone, or of all the records as one batch (j < 0), with `helpers` classification
    // helpers and, with them, an assembly pool of one helper they join as guests; the -O class counts start
    // from `counts`.
    scan_result scan(int64_t j, int helpers, std::vector<int64_t> counts) {
        const size_t first = j < 0 ? 0 : static_cast<size_t>(j);
        auto f = make_feature(env.files, record_letters[first].data(),
                              static_cast<int64_t>(records[first].size()), 0, threshold);
        f->config = &env.config;
        f->progress = count_dots;
        f->left_chunk = static_cast<int64_t>(first);
        f->tu_count = counts;
        search::scan_workers_ptr workers;
        search::assembly_pool_ptr pool;
        if (helpers > 0) {
            workers = search::create_scan_workers(helpers);
            f->scan_pool = workers.get();
            pool = search::create_assembly_pool(1, helpers);
            f->pool = pool.get();
        }
        search::left_batch batch;
        if (j < 0) {
            for (size_t k = 0; k < records.size(); ++k) {
                search::batch_record r;
                r.left_data = record_letters[k].data();
                r.left_size = static_cast<int64_t>(records[k].size());
                r.left_chunk = static_cast<int64_t>(k);
                r.ungapped_threshold = threshold;
                batch.records.push_back(r);
            }
            f->batch = &batch;
        }
        scan_result out;
        observed_tuples log;
        search::scan_two_sequences(*f, *f);
        if (j < 0) {
            for (search::batch_record& r : batch.records) {
                out.lists.push_back(view_of(r.list_ma_head));
                out.dots.push_back(r.nb_dots);
                search::swap_record(*f, r);
                clear_mas(*f);
                search::swap_record(*f, r);
            }
        } else {
            out.lists.push_back(view_of(f->list_ma_head));
            out.dots.push_back(f->nb_dots);
        }
        out.chains = log.tuples;
        out.hits = f->nb_single_hit;
        out.built = f->nb_chains_built;
        out.detected = f->nb_align_detected;
        out.tu_count = f->tu_count;
        return out;
    }
};

// Chains as a sorted list of chains.
std::vector<std::vector<std::array<int64_t, 3>>>
chains_of(const std::vector<std::array<int64_t, 3>>& tuples) {
    std::vector<std::vector<std::array<int64_t, 3>>> chains(1);
    for (const auto& t : tuples) {
        if (t[0] < 0)
            chains.emplace_back();
        else
            chains.back().push_back(t);
    }
    chains.pop_back();
    std::sort(chains.begin(), chains.end());
    return chains;
}

TEST_F(batch_fixture, a_batch_makes_what_each_record_makes_alone) {
    struct seed_case {
        const char* name;
        std::vector<std::string> seeds;
    };
    const seed_case seed_cases[] = {{"one contiguous seed", {std::string(S, '#')}},
                                    {"the default seeds", {"###-#@-##@##", "###--#-#--#-###"}}};
    for (const seed_case& sc : seed_cases) {
        env.config.set_seeds(sc.seeds);
        env.config.max_ungapped = 1000000;
        make_input();
        for (const int helpers : {0, 2}) {
            SCOPED_TRACE(testing::Message() << sc.name << ", " << helpers << " helpers");
            scan_result alone;
            std::vector<int64_t> counts(64, 0);
            for (size_t j = 0; j < records.size(); ++j) {
                const scan_result one = scan(static_cast<int64_t>(j), helpers, counts);
                alone.lists.push_back(one.lists[0]);
                alone.dots.push_back(one.dots[0]);
                alone.chains.insert(alone.chains.end(), one.chains.begin(), one.chains.end());
                alone.hits += one.hits;
                alone.built += one.built;
                alone.detected += one.detected;
                counts = one.tu_count;
            }
            const scan_result batch = scan(-1, helpers, std::vector<int64_t>(64, 0));
            ASSERT_GT(alone.detected, 20);
            ASSERT_GT(alone.built, 50);
            for (size_t j = 0; j < records.size(); ++j) {
                SCOPED_TRACE(testing::Message() << "record " << j);
                EXPECT_TRUE(batch.lists[j] == alone.lists[j]) << "alignments differ";
                EXPECT_EQ(batch.dots[j], alone.dots[j]);
            }
            EXPECT_TRUE(chains_of(batch.chains) == chains_of(alone.chains)) << "chains differ";
            EXPECT_EQ(batch.hits, alone.hits);
            EXPECT_EQ(batch.built, alone.built);
            EXPECT_EQ(batch.detected, alone.detected);
            EXPECT_EQ(batch.tu_count, counts);
        }
    }
}

} // namespace
} // namespace search_test
