// The seed scans: pair conditions, chain creation and extension, hit criterion 1, the touched-slot reset
// between chunks, progress dots and cpu time; planted similarities found on the right strand, with the MA
// invariants on everything found.
#include "common/clock.h"
#include "search/search_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace search_test {
namespace {

using search::tuple;

// Copies of the chains handed to the assembly, in the order they are assembled.
struct chain_log {
    std::vector<std::vector<tuple>> chains;
    static void observe(void* ctx, const tuple* first, int64_t) {
        auto* log = static_cast<chain_log*>(ctx);
        log->chains.emplace_back();
        for (const tuple* t = first; t; t = t->next)
            log->chains.back().push_back({nullptr, t->right_end, t->diag, t->size});
    }
    chain_log() { search::set_chain_observer(&observe, this); }
    ~chain_log() { search::set_chain_observer(nullptr, nullptr); }
    chain_log(const chain_log&) = delete;
    chain_log& operator=(const chain_log&) = delete;
};

struct simple_tuple {
    int64_t right_end, diag, size;
    bool operator==(const simple_tuple&) const = default;
};
std::vector<std::vector<simple_tuple>> simple(const chain_log& log) {
    std::vector<std::vector<simple_tuple>> v;
    for (const auto& c : log.chains) {
        v.emplace_back();
        for (const tuple& t : c)
            v.back().push_back({t.right_end, t.diag, t.size});
    }
    return v;
}

// A letter that pairs with c as a transversion (-4), to break a match at a flank.
char other_letter(char c) {
    return c == 'A' ? 'C' : c == 'C' ? 'G' : c == 'G' ? 'T' : 'A';
}

// One contiguous seed of S letters (22 bits): chance hits between a few hundred random letters are rare.
constexpr int64_t S = 11;

struct scan_fixture : ::testing::Test {
    search_env env;
    testkit::rng g{2024};

    scan_fixture() {
        env.config.set_seeds({std::string(S, '#')});
        env.config.entropy_min = -1;
    }
    // Copies left[i - n, i) to right[u - n, u) and makes the pairs just outside mismatch.
    static void plant(const std::string& left, std::string& right, int64_t i, int64_t u, int64_t n) {
        for (int64_t k = 0; k < n; ++k)
            right[u - n + k] = left[i - n + k];
        if (u < static_cast<int64_t>(right.size()) && i < static_cast<int64_t>(left.size()))
            right[u] = other_letter(left[i]);
        if (u - n - 1 >= 0 && i - n - 1 >= 0)
            right[u - n - 1] = other_letter(left[i - n - 1]);
    }
    // The second file (several chunks) against `left`, forward task.
    feature_ptr two_sequences(const std::string& left, const std::vector<std::string>& chunks,
                              std::vector<uint8_t>& left_letters, int64_t threshold = 1000000) {
        fill_file(env.second, chunks);
        left_letters = letters(left);
        auto f =
            make_feature(env.files, left_letters.data(), static_cast<int64_t>(left.size()), 0, threshold);
        f->config = &env.config;
        f->progress = progress;
        search::scan_two_sequences(*f, *f);
        return f;
    }
    // The progress callback of the records two_sequences makes (the driver's dots, or none).
    void (*progress)(search::hits& f, int64_t pos, int64_t total) = nullptr;
};

TEST_F(scan_fixture, forward_scan_respects_the_tandem_distance) {
    struct tcase {
        int64_t distance, tandem;
        int64_t hits;
    };
    const tcase cases[] = {{16, 16, 0}, {17, 16, 1}, {40, 16, 1}, {17, 30, 0}, {31, 30, 1}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + " apart, -T " + std::to_string(c.tandem));
        env.config.tandem_distance = c.tandem;
        std::string s = testkit::random_dna(g, 500);
        plant(s, s, 112, 112 + c.distance, S);
        const auto l = letters(s);
        auto f = make_feature(env.files, l.data(), 500, 0, 1000000);
        f->config = &env.config;
        search::scan_one_sequence_forward(*f, *f);
        EXPECT_EQ(f->diag_offset, 0);
        EXPECT_EQ(f->nb_single_hit, c.hits);
    }
}

TEST_F(scan_fixture, reverse_scan_counts_each_inverted_repeat_once) {
    struct tcase {
        const char* name;
        int64_t a, b; // the reverse complement of s[a, a+S) is written at b
        int64_t hits;
    };
    const tcase cases[] = {
        {"copy before the original", 300, 100, 1},
        {"copy after the original", 100, 300, 1},
        {"a palindromic window with itself", 200, -1, 0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = testkit::random_dna(g, 600);
        if (c.b >= 0) {
            s.replace(c.b, S, testkit::reverse_complement(s.substr(c.a, S)));
            // A letter is never its own complement: the inverted match stops at S letters.
            s[c.b - 1] = s[c.a + S];
            s[c.b + S] = s[c.a - 1];
        } else
            s.replace(c.a, 12, "ACGTACGTACGT"); // its two windows are each other's reverse complement
        const std::string rc = testkit::reverse_complement(s);
        const auto fw = letters(s), rv = letters(rc);
        auto f = make_feature(env.files, rv.data(), 600, 1, 1000000);
        f->config = &env.config;
        search::scan_one_sequence_reverse(fw.data(), *f, *f);
        EXPECT_EQ(f->diag_offset, 600);
        EXPECT_EQ(f->nb_single_hit, c.hits);
    }
}

TEST_F(scan_fixture, criterion_2_chains) {
    const int64_t L = 400;
    const int64_t off = L;
    struct tcase {
        const char* name;
        std::vector<std::array<int64_t, 2>> hits; // (i, u): left[i-S, i) planted at right[u-S, u)
        std::vector<std::vector<simple_tuple>> chains;
    };
    const tcase cases[] = {
        {"isolated hit: no tuple", {{150, 200}}, {}},
        {"second hit on the diagonal 60 letters on: two tuples",
         {{150, 200}, {210, 260}},
         {{{200, 50 + off, S}, {260, 50 + off, S}}}},
        {"second hit span + 1 letters on: the first tuple grows",
         {{150, 200}, {150 + S + 1, 200 + S + 1}},
         {{{200 + S + 1, 50 + off, 2 * S + 1}}}},
        {"second hit span + 2 letters on: a second tuple",
         {{150, 200}, {150 + S + 2, 200 + S + 2}},
         {{{200, 50 + off, S}, {200 + S + 2, 50 + off, S}}}},
        {"second hit two diagonals off",
         {{150, 200}, {208, 260}},
         {{{200, 50 + off, S}, {260, 52 + off, S}}}},
        {"second hit beyond rho: nothing", {{150, 200}, {290, 340}}, {}},
        {"second hit seven diagonals off (delta 6): nothing", {{150, 200}, {203, 260}}, {}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string left = testkit::random_dna(g, L);
        std::string right = testkit::random_dna(g, 400);
        for (const auto& h : c.hits)
            plant(left, right, h[0], h[1], S);
        chain_log log;
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {right}, ll);
        EXPECT_EQ(simple(log), c.chains);
        EXPECT_EQ(f->nb_single_hit, static_cast<int64_t>(c.hits.size()));
        EXPECT_EQ(f->nb_chains_built, static_cast<int64_t>(c.chains.size()));
        EXPECT_EQ(f->nb_single_hit_tests, 0);
    }
}

/* Neighbours that the classification meets only through what it carries from one block of positions to
 * the next (blocks end at the multiples of 16384): a hit `before` letters ahead of a block's end and a
 * second hit on its diagonal `gap` letters on, in the next block. The right sequence is masked letters
 * but for the planted windows, so no other hit occurs. */
TEST_F(scan_fixture, criterion_2_neighbours_across_a_block_end) {
    const int64_t L = 400, off = L, block = 16384;
    struct tcase {
        int64_t before, gap;
        bool chained;
    };
    const tcase cases[] = {
        {1, S + 2, true}, {40, 60, true}, {100, 135, true}, {130, 135, true}, {130, 136, false},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " letters before the end, " << c.gap << " on");
        const std::string left = testkit::random_dna(g, L);
        std::string right(block + 400, 'N');
        const int64_t u1 = block - c.before + S, u2 = u1 + c.gap;
        plant(left, right, 150, u1, S);
        plant(left, right, 150 + c.gap, u2, S);
        chain_log log;
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {right}, ll);
        const int64_t d = u1 - 150 + off;
        const std::vector<std::vector<simple_tuple>> expected = {{{u1, d, S}, {u2, d, S}}};
        EXPECT_EQ(simple(log), c.chained ? expected : std::vector<std::vector<simple_tuple>>{});
        EXPECT_EQ(f->nb_single_hit, 2);
        EXPECT_EQ(f->nb_chains_built, c.chained ? 1 : 0);
    }
}

/* Pairs of hits two diagonals apart, the second above the first and below it, each way on 64 diagonals
 * that meet every residue modulo 64: whatever the classification's grouping of nearby diagonals, some pairs
 * lie across the edge between two groups, and every pair makes one chain of two tuples. */
TEST_F(scan_fixture, criterion_2_neighbours_on_every_diagonal_residue) {
    const int64_t L = 400, off = L, pairs = 128, step = 250;
    const std::string left = testkit::random_dna(g, L);
    std::string right(300 + step * pairs + 200, 'N');
    std::vector<std::vector<simple_tuple>> expected;
    for (int64_t t = 0; t < pairs; ++t) {
        // diagonals 550 + 249 t + off, then 614 + 249 t + off: 249 is odd, so 64 t in a row meet every
        // residue
        const int64_t dir = t < 64 ? 2 : -2;
        const int64_t u = 300 + step * t, i = 150 + t % 64, d = u - i + off;
        plant(left, right, i, u, S);
        plant(left, right, i + 60 - dir, u + 60, S);
        expected.push_back({{u, d, S}, {u + 60, d + dir, S}});
    }
    chain_log log;
    std::vector<uint8_t> ll;
    auto f = two_sequences(left, {right}, ll);
    EXPECT_EQ(simple(log), expected);
    EXPECT_EQ(f->nb_single_hit, 2 * pairs);
    EXPECT_EQ(f->nb_chains_built, pairs);
}

TEST_F(scan_fixture, criterion_1_single_hit_extension) {
    env.config.hit_criterion = 1;
    const int64_t L = 600;
    const std::string left = testkit::random_dna(g, L);
    std::string right = testkit::random_dna(g, 600);
    // 60 identical letters, left[200, 260) at right[300, 360), inside 40 mismatching pairs on each side.
    for (int64_t k = -40; k < 100; ++k) {
        const bool inside = k >= 0 && k < 60;
        right[300 + k] = inside ? left[200 + k] : other_letter(left[200 + k]);
    }
    struct tcase {
        int64_t threshold;
        std::vector<std::vector<simple_tuple>> chains;
        int64_t tests, ext;
    };
    const tcase cases[] = {
        {299, {{{360, 100 + L, 60}}}, 1, 1},
        {300, {}, 1, 0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.threshold);
        chain_log log;
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {right}, ll, c.threshold);
        EXPECT_EQ(f->nb_single_hit_tests, c.tests);
        EXPECT_EQ(f->nb_single_hit_ext, c.ext);
        if (c.ext == 1) {
            EXPECT_EQ(simple(log), c.chains);
            EXPECT_EQ(f->nb_chains_built, 1);
            ASSERT_EQ(ma_list(*f).size(), 1u);
            EXPECT_LE(ma_list(*f)[0]->right_begin, 300);
            EXPECT_GE(ma_list(*f)[0]->right_end, 360);
            EXPECT_GE(ma_list(*f)[0]->score, 300);
        } else {
            // The failed extension leaves a lone hit; the next window makes the usual chain, which grows.
            ASSERT_EQ(log.chains.size(), 1u);
            ASSERT_EQ(log.chains[0].size(), 1u);
            EXPECT_EQ(log.chains[0][0].right_end, 360);
            EXPECT_EQ(log.chains[0][0].size, 60);
            EXPECT_EQ(f->nb_chains_built, 1);
        }
    }
}

TEST_F(scan_fixture, slots_of_one_chunk_do_not_reach_into_the_next) {
    const std::string left = testkit::random_dna(g, 400);
    std::string c0 = testkit::random_dna(g, 300), c1 = testkit::random_dna(g, 300);
    // Same diagonal: left window ending at 112 at c0 112, left window ending at 152 at c1 152.
    plant(left, c0, 112, 112, S);
    plant(left, c1, 152, 152, S);
    {
        chain_log log;
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {c0, c1}, ll);
        EXPECT_TRUE(log.chains.empty());
        EXPECT_EQ(f->nb_single_hit, 2);
        EXPECT_EQ(f->right_chunk, 2);
    }
    {
        // Control: both in one chunk, they chain.
        std::string one = c0;
        plant(left, one, 152, 152, S);
        chain_log log;
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {one}, ll);
        EXPECT_EQ(log.chains.size(), 1u);
    }
}

TEST_F(scan_fixture, full_reset_after_a_chunk_with_many_slots) {
    // Each chunk is the left sequence itself: ~20000 slot writes in the first, more than the record holds.
    const std::string left = testkit::random_dna(g, 20000);
    std::vector<uint8_t> ll;
    testing::internal::CaptureStderr();
    auto f = two_sequences(left, {left, left}, ll, 1000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto m = ma_list(*f);
    ASSERT_EQ(m.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(m[c]->right_chunk, c);
        EXPECT_EQ(m[c]->left_begin, 0);
        EXPECT_EQ(m[c]->right_begin, 0);
        EXPECT_EQ(m[c]->left_end, 20000);
        EXPECT_EQ(m[c]->right_end, 20000);
        EXPECT_EQ(m[c]->score, 5 * 20000);
    }
}

TEST_F(scan_fixture, one_file_chunks_meet_themselves_on_the_main_diagonal) {
    // A one-file run with two chunks: the forward task of chunk 0 scans chunk 0 itself, on the same letters.
    const std::string a = testkit::random_dna(g, 3000), b = testkit::random_dna(g, 3000);
    fill_file(env.first, {a, b});
    env.files.second = &env.first;
    auto f = make_feature(env.files, env.first.data.data(), 3000, 0, 100);
    f->config = &env.config;
    search::scan_two_sequences(*f, *f);
    const auto m = ma_list(*f);
    const auto self = std::find_if(m.begin(), m.end(), [](const search::ma_record* x) {
        return x->right_chunk == 0 && x->left_begin == 0 && x->right_begin == 0 && x->left_end == 3000 &&
               x->right_end == 3000;
    });
    ASSERT_NE(self, m.end());
    EXPECT_EQ((*self)->score, 5 * 3000);
    EXPECT_EQ((*self)->left_ext_score, 0);
    EXPECT_EQ((*self)->right_ext_score, 0);
}

TEST_F(scan_fixture, progress_dots_and_cpu_time) {
    struct tcase {
        const char* name;
        int64_t selected, reverse, chunk_dots;
        size_t dots;
    };
    const tcase cases[] = {
        {"one chunk selected, both strands", 1, 2, 0, 40},
        {"one chunk selected, one strand", 1, 0, 0, 80},
        {"every chunk: the chunk's own share", 0, 2, 7, 7},
    };
    const std::string left = testkit::random_dna(g, 5000);
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        auto& p = driver::gp_mutable(); // the driver's progress dots read these
        p.gp_selected_chunk = c.selected;
        p.gp_reverse = c.reverse;
        fill_file(env.first, {left});
        env.first.dots = {c.chunk_dots};
        progress = driver::draw_progress;
        driver::gv_line_pending = false;
        const int64_t t0 = tarvik::common::cpu_clock_us();
        testing::internal::CaptureStderr();
        std::vector<uint8_t> ll;
        auto f = two_sequences(left, {testkit::random_dna(g, 70000), testkit::random_dna(g, 30000)}, ll);
        const std::string err = testing::internal::GetCapturedStderr();
        const int64_t t1 = tarvik::common::cpu_clock_us();
        EXPECT_EQ(err, std::string(c.dots, '.'));
        EXPECT_EQ(f->nb_dots, static_cast<int64_t>(c.dots));
        EXPECT_EQ(driver::gv_line_pending.load(), c.dots > 0);
        const int64_t charged = f->cputime_preproc + f->cputime_chain + f->cputime_align;
        EXPECT_GE(f->cputime_preproc, 0);
        EXPECT_GE(f->cputime_chain, 0);
        EXPECT_GE(f->cputime_align, 0);
        EXPECT_GT(charged, 0);
        EXPECT_LE(charged, t1 - t0);
        EXPECT_LE(f->clock_last, t1);
        EXPECT_GE(f->clock_last, t0);
    }
    driver::gv_line_pending = false;
}

// Similar sequences with the default seeds and parameters.
struct planted_fixture : ::testing::Test {
    search_env env;
    testkit::rng g{7};
    static constexpr int64_t threshold = 60;
    static void check_all(const search::hits& f, int64_t left_len, const input::dnafile& second) {
        for (const search::ma_record* m : ma_list(f)) {
            SCOPED_TRACE("MA " + std::to_string(m->left_begin) + ".." + std::to_string(m->left_end) + " / " +
                         std::to_string(m->right_begin) + ".." + std::to_string(m->right_end));
            EXPECT_EQ(m->reverse, f.reverse);
            ASSERT_LT(m->right_chunk, second.nbchunks);
            expect_ma_invariants(*m, left_len, second.chunksize[m->right_chunk]);
        }
    }
};

TEST_F(planted_fixture, every_planted_region_is_found_on_its_strand) {
    const int64_t N = 200000;
    const std::string left = testkit::random_dna(g, N);
    struct region {
        int64_t source, at, length;
        bool reversed;
    };
    std::vector<region> regions;
    std::string right;
    for (int r = 0; r < 20; ++r) {
        right += testkit::random_dna(g, 300 + g.below(700));
        const int64_t source = static_cast<int64_t>(g.below(N - 1000));
        std::string copy = testkit::mutate(g, left.substr(source, 1000), 0.20, 0.03);
        const bool reversed = r % 2 == 1;
        if (reversed)
            copy = testkit::reverse_complement(copy);
        regions.push_back(
            {source, static_cast<int64_t>(right.size()), static_cast<int64_t>(copy.size()), reversed});
        right += copy;
    }
    right += testkit::random_dna(g, 500);

    fill_file(env.second, {right});
    const auto fw = letters(left), rv = letters(testkit::reverse_complement(left));
    auto f0 = make_feature(env.files, fw.data(), N, 0, threshold);
    auto f1 = make_feature(env.files, rv.data(), N, 1, threshold);
    search::scan_two_sequences(*f0, *f0);
    search::scan_two_sequences(*f1, *f1);
    check_all(*f0, N, env.second);
    check_all(*f1, N, env.second);

    for (const region& r : regions) {
        SCOPED_TRACE("region at " + std::to_string(r.at) + (r.reversed ? " (reverse)" : " (forward)"));
        const search::hits& f = r.reversed ? *f1 : *f0;
        const search::hits& other = r.reversed ? *f0 : *f1;
        // The source on the indexed sequence of the right strand.
        const int64_t lb = r.reversed ? N - r.source - 1000 : r.source, le = lb + 1000;
        std::vector<bool> covered(static_cast<size_t>(r.length), false);
        for (const search::ma_record* m : ma_list(f)) {
            if (m->left_end <= lb || m->left_begin >= le || m->right_end <= r.at ||
                m->right_begin >= r.at + r.length)
                continue;
            // On the planted diagonal, up to the indels: left offset and right offset agree.
            const int64_t shift = (m->right_begin - r.at) - (m->left_begin - lb);
            if (std::abs(shift) > 60)
                continue;
            for (int64_t p = std::max(m->right_begin, r.at); p < std::min(m->right_end, r.at + r.length); ++p)
                covered[static_cast<size_t>(p - r.at)] = true;
        }
        const auto n = std::count(covered.begin(), covered.end(), true);
        EXPECT_GE(n, r.length * 9 / 10) << "planted letters covered by MAs of the right strand";
        for (const search::ma_record* m : ma_list(other))
            EXPECT_FALSE(m->right_begin < r.at + r.length && m->right_end > r.at && m->score > 300)
                << "a strong MA of the other strand over the region";
    }
}

TEST_F(planted_fixture, long_similar_sequences_through_many_periodic_passes) {
    // 600 kb scanned against a mutated copy: the assembly runs about twenty times while chains are open.
    const int64_t N = 600000;
    const std::string left = testkit::random_dna(g, N);
    const std::string right = testkit::mutate(g, left, 0.12, 0.01);
    fill_file(env.second, {right});
    const auto fw = letters(left);
    auto f = make_feature(env.files, fw.data(), N, 0, threshold);
    search::scan_two_sequences(*f, *f);
    check_all(*f, N, env.second);
    int64_t covered = 0;
    for (const search::ma_record* m : ma_list(*f))
        covered += m->right_end - m->right_begin;
    EXPECT_GT(covered, static_cast<int64_t>(right.size()) * 9 / 10);
}

TEST_F(planted_fixture, a_chain_that_only_grows_stays_open_through_periodic_passes) {
    // An identical copy: one tuple on one diagonal grows all the way, so the chain keeps no tuple that ends
    // near the scan but that one. No pass may take it while it grows: it comes out whole.
    const int64_t N = 100000;
    const std::string left = testkit::random_dna(g, N);
    fill_file(env.second, {left});
    const auto fw = letters(left);
    auto f = make_feature(env.files, fw.data(), N, 0, threshold);
    search::scan_two_sequences(*f, *f);
    check_all(*f, N, env.second);
    bool whole = false;
    for (const search::ma_record* m : ma_list(*f))
        whole = whole || (m->right_begin < 100 && m->right_end > N - 100 && m->left_begin == m->right_begin);
    EXPECT_TRUE(whole) << "one MA over the whole copy";
}

TEST_F(planted_fixture, one_sequence_scans_on_dispersed_repeats) {
    // Mutated copies of a few units scattered in one sequence: many chains open on many diagonals at once.
    std::vector<std::string> units;
    for (int u = 0; u < 4; ++u)
        units.push_back(testkit::random_dna(g, 3000));
    std::string s;
    while (s.size() < 300000) {
        s += testkit::random_dna(g, 200 + g.below(2000));
        std::string copy = testkit::mutate(g, units[g.below(units.size())], 0.1, 0.02);
        s += g.below(2) ? testkit::reverse_complement(copy) : copy;
    }
    const int64_t N = static_cast<int64_t>(s.size());
    fill_file(env.first, {s});
    const auto fw = letters(s), rv = letters(testkit::reverse_complement(s));
    auto f0 = make_feature(env.files, fw.data(), N, 0, threshold);
    search::scan_one_sequence_forward(*f0, *f0);
    auto f1 = make_feature(env.files, rv.data(), N, 1, threshold);
    search::scan_one_sequence_reverse(fw.data(), *f1, *f1);
    check_all(*f0, N, env.first);
    check_all(*f1, N, env.first);
    EXPECT_GT(ma_list(*f0).size(), 10u);
    EXPECT_GT(ma_list(*f1).size(), 10u);
    for (const search::ma_record* m : ma_list(*f0))
        EXPECT_GT(m->right_begin - m->left_begin, driver::gp().gp_tandem_distance - driver::gv().gv_delta - 2)
            << "the forward self-scan stays above the main diagonal";
}

/* A tandem array: every window meets every copy of its unit, so nearly every hit finds a neighbour. The
 * split scan classifies such a stretch in pieces and hands the chain pass their found hits a piece at a
 * time, on its own thread and with scan helpers alike; a block's whole list (some 90% of its hits) was
 * held before. The chains, and so the alignments, are those of the scan without helpers. */
TEST_F(planted_fixture, a_tandem_array_is_chained_a_piece_at_a_time) {
    const std::string unit = testkit::random_dna(g, 96);
    std::string s;
    while (s.size() < 34000)
        s += testkit::mutate(g, unit, 0.02, 0);
    const int64_t N = static_cast<int64_t>(s.size());
    fill_file(env.first, {s});
    const auto fw = letters(s);
    std::vector<std::vector<int64_t>> reference;
    for (const int helpers : {0, 2}) {
        SCOPED_TRACE(std::to_string(helpers) + " scan helpers");
        auto f = make_feature(env.files, fw.data(), N, 0, threshold);
        search::scan_workers_ptr pool;
        if (helpers > 0) {
            pool = search::create_scan_workers(helpers);
            f->scan_pool = pool.get();
        }
        search::scan_one_sequence_forward(*f, *f);
        ASSERT_GT(f->nb_single_hit, 5000000) << "a dense array";
        EXPECT_GT(f->found_hits_held, 0);
        EXPECT_LE(f->found_hits_held * 4, f->nb_single_hit);
        std::vector<std::vector<int64_t>> mas;
        for (const search::ma_record* m : ma_list(*f)) {
            std::vector<int64_t> row = {m->left_begin, m->right_begin, m->left_end, m->right_end, m->score};
            for (const search::tuple* t = m->tuples; t; t = t->next)
                row.insert(row.end(), {t->right_end, t->diag, t->size});
            mas.push_back(row);
        }
        EXPECT_GT(mas.size(), 200u) << f->found_hits_held << " " << f->nb_single_hit;
        if (helpers == 0)
            reference = mas;
        else
            EXPECT_EQ(mas, reference);
    }
}

} // namespace
} // namespace search_test
