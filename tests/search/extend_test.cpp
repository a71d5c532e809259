// Ungapped extensions: greedy and banded walks, the bridge between tuples, the segment score.
#include "search/extend_kernels.h"
#include "search/search_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace search_test {
namespace {

using search::extension;

struct extend_fixture : ::testing::Test {
    search_env env;
    feature_ptr f = make_feature(nullptr, 0, 0, 0);
    const int64_t open = driver::gp().gp_gap_open;  // -16
    const int64_t ext = driver::gp().gp_gap_extend; // -4
};

/* Reference for the banded recurrences: the whole grid in row order (every dependency comes first), cells
 * limited to the band kmin <= x - y <= kmax and to the rooms, no drop bound.
 * Letters: begin side x-th left letter = left[ls - x]; otherwise left[ls + x - 1] (same on the right). */
struct grid_result {
    int64_t best = 0;    // largest aligned-pair value, at least 0
    int64_t end_val = 0; // max(P, G) at (lroom, rroom)
};
grid_result reference_band(const uint8_t* left, int64_t ls, int64_t lroom, const uint8_t* right, int64_t rs,
                           int64_t rroom, int64_t kmin, int64_t kmax, bool begin) {
    const int64_t S = search::band_sentinel;
    const auto& M = driver::gv().gv_matrix;
    const int64_t open = driver::gp().gp_gap_open, ext = driver::gp().gp_gap_extend;
    std::vector<std::vector<int64_t>> P(lroom + 1, std::vector<int64_t>(rroom + 1, S)), G = P;
    grid_result r;
    for (int64_t x = 0; x <= lroom; ++x)
        for (int64_t y = 0; y <= rroom; ++y) {
            if (x - y < kmin || x - y > kmax)
                continue;
            if (x == 0 && y == 0) {
                P[0][0] = 0;
                continue;
            }
            if (x > 0 && y > 0) {
                const uint8_t* lp = begin ? left + ls - x : left + ls + x - 1;
                const uint8_t* rp = begin ? right + rs - y : right + rs + y - 1;
                const int64_t from = std::max(P[x - 1][y - 1], G[x - 1][y - 1]);
                if (lp != rp && from > S / 2)
                    P[x][y] = from + M[*lp][*rp];
            }
            int64_t g = S;
            if (x > 0)
                g = std::max({g, G[x - 1][y] + ext, P[x - 1][y] + open});
            if (y > 0)
                g = std::max({g, G[x][y - 1] + ext, P[x][y - 1] + open});
            if (g > S / 2)
                G[x][y] = g;
            r.best = std::max(r.best, P[x][y]);
        }
    r.end_val = std::max(P[lroom][rroom], G[lroom][rroom]);
    return r;
}

TEST_F(extend_fixture, no_room_leaves_the_border) {
    const auto l = letters("ACGTACGTAC"), r = letters("ACGTACGTAC");
    for (int64_t lroom : {0, 5})
        for (int64_t rroom : {0, 5}) {
            if (lroom && rroom)
                continue;
            SCOPED_TRACE(std::to_string(lroom) + "," + std::to_string(rroom));
            for (const extension e : {search::greedy_end_extension(testkit::current_scoring(), l.data(), 5,
                                                                   lroom, r.data(), 5, rroom, 25),
                                      search::greedy_begin_extension(testkit::current_scoring(), l.data(), 5,
                                                                     lroom, r.data(), 5, rroom, 25),
                                      search::banded_end_extension(testkit::current_scoring(), l.data(), 5,
                                                                   lroom, r.data(), 5, rroom, 25, *f),
                                      search::banded_begin_extension(testkit::current_scoring(), l.data(), 5,
                                                                     lroom, r.data(), 5, rroom, 25, *f)}) {
                EXPECT_EQ(e.gain, 0);
                EXPECT_EQ(e.left, 5);
                EXPECT_EQ(e.right, 5);
            }
        }
}

TEST_F(extend_fixture, identical_sequences) {
    testkit::rng g(11);
    const std::string s = testkit::random_dna(g, 300);
    const auto l = letters(s), r = letters(s); // two copies: no letter is paired with itself
    const int64_t delta = driver::gv().gv_delta;
    // Greedy end side: straight to the limit (smaller room minus delta) on shift 0.
    extension e =
        search::greedy_end_extension(testkit::current_scoring(), l.data(), 100, 120, r.data(), 100, 90, 25);
    EXPECT_EQ(e.gain, 5 * (90 - delta));
    EXPECT_EQ(e.left, 100 + 90 - delta);
    EXPECT_EQ(e.right, 100 + 90 - delta);
    e = search::greedy_begin_extension(testkit::current_scoring(), l.data(), 200, 80, r.data(), 200, 100, 25);
    EXPECT_EQ(e.gain, 5 * (80 - delta));
    EXPECT_EQ(e.left, 200 - (80 - delta));
    EXPECT_EQ(e.right, 200 - (80 - delta));
    // Banded: up to the smaller room.
    e = search::banded_end_extension(testkit::current_scoring(), l.data(), 100, 120, r.data(), 100, 90, 25,
                                     *f);
    EXPECT_EQ(e.gain, 5 * 90);
    EXPECT_EQ(e.left, 190);
    EXPECT_EQ(e.right, 190);
    e = search::banded_begin_extension(testkit::current_scoring(), l.data(), 200, 80, r.data(), 200, 100, 25,
                                       *f);
    EXPECT_EQ(e.gain, 5 * 80);
    EXPECT_EQ(e.left, 120);
    EXPECT_EQ(e.right, 120);
}

TEST_F(extend_fixture, greedy_first_pair_below_drop_then_shifted_diagonal) {
    // The right copy has one extra letter at the border: shift 0 fails at once (transversion -4 < -3), shift
    // +1 then runs to the limit, charged gap_open + gap_extend * 1. Cheap gaps keep the shifted pass's start
    // (-3) above -X.
    driver::gp_mutable().gp_gap_open = -2;
    driver::gp_mutable().gp_gap_extend = -1;
    testkit::rng g(5);
    std::string s = testkit::random_dna(g, 200);
    s[50] = 'A';
    std::string t = s.substr(0, 50) + "C" + s.substr(50);
    const auto l = letters(s), r = letters(t);
    const int64_t limit = 100 - driver::gv().gv_delta;
    const extension e =
        search::greedy_end_extension(testkit::current_scoring(), l.data(), 50, 100, r.data(), 50, 100, 3);
    EXPECT_EQ(e.gain, -2 - 1 + 5 * limit);
    EXPECT_EQ(e.left, 50 + limit);
    EXPECT_EQ(e.right, 51 + limit);
}

TEST_F(extend_fixture, self_comparison_never_walks_the_main_diagonal) {
    // Poly-A against itself: every shifted diagonal matches, the main diagonal pairs letters with themselves.
    const auto a = letters(std::string(100, 'A'));
    const int64_t delta = driver::gv().gv_delta;
    const int64_t limit = 60 - delta;
    extension e =
        search::greedy_end_extension(testkit::current_scoring(), a.data(), 20, 60, a.data(), 20, 60, 25);
    EXPECT_EQ(e.gain, open + ext + 5 * limit);
    EXPECT_EQ(e.left, 20 + limit);
    EXPECT_EQ(e.right, 21 + limit);
    // Banded: one gap letter then a neighbouring diagonal; k = +1 and k = -1 tie and the cell farthest
    // along the left sequence, visited first, keeps the best.
    e = search::banded_end_extension(testkit::current_scoring(), a.data(), 20, 60, a.data(), 20, 60, 25, *f);
    EXPECT_EQ(e.gain, open + 5 * (60 - 1));
    EXPECT_EQ(e.left, 20 + 60);
    EXPECT_EQ(e.right, 20 + 59);
    e = search::banded_begin_extension(testkit::current_scoring(), a.data(), 80, 60, a.data(), 80, 60, 25,
                                       *f);
    EXPECT_EQ(e.gain, open + 5 * (60 - 1));
    EXPECT_EQ(e.left, 20);
    EXPECT_EQ(e.right, 21);
    // Two copies of the same letters do use the main diagonal.
    const auto b = letters(std::string(100, 'A'));
    e = search::banded_end_extension(testkit::current_scoring(), a.data(), 20, 60, b.data(), 20, 60, 25, *f);
    EXPECT_EQ(e.gain, 5 * 60);
}

TEST_F(extend_fixture, banded_gap_and_drop_bound) {
    testkit::rng g(17);
    const std::string head = testkit::random_dna(g, 20), tail = testkit::random_dna(g, 40);
    struct tcase {
        const char* name;
        std::string left, right;
        int64_t X;
        int64_t gain;
        int64_t stop; // letters of each sequence covered by the best, -1 for all
    };
    const std::string a20(20, 'A'), c20(20, 'C');
    const tcase cases[] = {
        {"two-letter insertion on the right", head + tail, head + "GG" + tail, 25,
         5 * 20 + open + ext + 5 * 40, -1},
        {"two-letter deletion on the right", head + "GG" + tail, head + tail, 25,
         5 * 20 + open + ext + 5 * 40, -1},
        {"mismatch run stops the band", head.substr(0, 10) + a20 + tail.substr(0, 30),
         head.substr(0, 10) + c20 + tail.substr(0, 30), 25, 50, 10},
        {"large drop bound crosses the run", head.substr(0, 10) + a20 + tail.substr(0, 30),
         head.substr(0, 10) + c20 + tail.substr(0, 30), 1000, 50 - 80 + 150, -1},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = letters(c.left), r = letters(c.right);
        const int64_t lroom = static_cast<int64_t>(l.size()), rroom = static_cast<int64_t>(r.size());
        const extension e = search::banded_end_extension(testkit::current_scoring(), l.data(), 0, lroom,
                                                         r.data(), 0, rroom, c.X, *f);
        const int64_t lend = c.stop < 0 ? lroom : c.stop, rend = c.stop < 0 ? rroom : c.stop;
        EXPECT_EQ(e.gain, c.gain);
        EXPECT_EQ(e.left, lend);
        EXPECT_EQ(e.right, rend);
        // The same text read backwards from its end gives the same gain on the begin side.
        std::vector<uint8_t> lr(l.rbegin(), l.rend()), rr(r.rbegin(), r.rend());
        const extension b = search::banded_begin_extension(testkit::current_scoring(), lr.data(), lroom,
                                                           lroom, rr.data(), rroom, rroom, c.X, *f);
        EXPECT_EQ(b.gain, c.gain);
        EXPECT_EQ(b.left, lroom - lend);
        EXPECT_EQ(b.right, rroom - rend);
    }
}

TEST_F(extend_fixture, banded_matches_full_recurrence) {
    // Without a drop bound the band must give exactly the best cell of the affine-gap recurrences; gaps
    // within one step (several letters of one sequence) are where the visiting order matters.
    testkit::rng g(23);
    const int64_t w = driver::gv().gv_delta + 1;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const std::string s = testkit::random_dna(g, 60);
        const std::string t = testkit::mutate(g, s, 0.2, 0.08);
        const auto l = letters(s), r = letters(t);
        const int64_t lroom = 10 + static_cast<int64_t>(g.below(50));
        const int64_t rroom =
            std::min<int64_t>(static_cast<int64_t>(r.size()), 10 + static_cast<int64_t>(g.below(50)));
        const extension e = search::banded_end_extension(testkit::current_scoring(), l.data(), 0, lroom,
                                                         r.data(), 0, rroom, 1 << 20, *f);
        const grid_result ref = reference_band(l.data(), 0, lroom, r.data(), 0, rroom, -w, w, false);
        ASSERT_EQ(e.gain, ref.best);
        const extension b = search::banded_begin_extension(testkit::current_scoring(), l.data(), lroom, lroom,
                                                           r.data(), rroom, rroom, 1 << 20, *f);
        const grid_result refb = reference_band(l.data(), lroom, lroom, r.data(), rroom, rroom, -w, w, true);
        ASSERT_EQ(b.gain, refb.best);
        // The bridge is a global alignment of the gap in the band around both diagonals.
        const int64_t dl = static_cast<int64_t>(g.below(40)), dr = static_cast<int64_t>(g.below(40));
        if (dl <= static_cast<int64_t>(l.size()) && dr <= static_cast<int64_t>(r.size())) {
            const int64_t k = dl - dr;
            const grid_result refg =
                reference_band(l.data(), 0, dl, r.data(), 0, dr, std::min<int64_t>(0, k) - w,
                               std::max<int64_t>(0, k) + w, false);
            ASSERT_EQ(
                search::bridge(testkit::current_scoring(), l.data(), 0, dl, r.data(), 0, dr, 1 << 20, *f),
                refg.end_val)
                << "dl " << dl << " dr " << dr;
        }
    }
}

TEST_F(extend_fixture, bridge_values) {
    testkit::rng g(3);
    const std::string s = testkit::random_dna(g, 80);
    const auto l = letters(s), r = letters(s);
    const auto a = letters(std::string(10, 'A')), c = letters(std::string(10, 'C'));
    struct tcase {
        const char* name;
        const std::vector<uint8_t>*left, *right;
        int64_t dl, dr, x, expected;
    };
    const tcase cases[] = {
        {"adjacent tuples", &l, &r, 0, 0, 25, 0},
        {"one letter on the left", &l, &r, 1, 0, 25, open},
        {"three letters on the left", &l, &r, 3, 0, 25, open + 2 * ext},
        {"three letters on the right", &l, &r, 0, 3, 25, open + 2 * ext},
        {"twenty letters on the left, beyond delta", &l, &r, 20, 0, 25, open + 19 * ext},
        {"five matching pairs", &l, &r, 5, 5, 25, 25},
        {"five transversions within the bound", &a, &c, 5, 5, 100, -20},
        {"five transversions beyond the bound", &a, &c, 5, 5, 10, -10},
    };
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(search::bridge(testkit::current_scoring(), t.left->data(), 0, t.dl, t.right->data(), 0,
                                 t.dr, t.x, *f),
                  t.expected);
    }
}

TEST_F(extend_fixture, narrow_premises_pin_their_bounds) {
    // The premises of the 16-bit kernels at each bound and one past it: the band's reach over two and four
    // registers a half (15, 31), the gap letters the buffers hold (512), the drop bound (8000), and the
    // alive bound on pen (2 steps + 2 x 15 + 2, or 2 x 31 + 2, times pen up to 8000).
    struct tcase {
        const char* name;
        int64_t delta, dl, dr, x, open, ext;
        int regs;
    };
    const tcase cases[] = {
        {"reach 15", 6, 20, 12, 25, -16, -4, 2},
        {"reach 16", 6, 21, 12, 25, -16, -4, 4},
        {"reach 15, other side", 6, 12, 20, 25, -16, -4, 2},
        {"reach 16, other side", 6, 12, 21, 25, -16, -4, 4},
        {"reach 31", 6, 40, 16, 25, -16, -4, 4},
        {"reach 32", 6, 41, 16, 25, -16, -4, 0},
        {"half-width 14, one diagonal", 14, 30, 30, 25, -16, -4, 2},
        {"half-width 15, one diagonal", 15, 30, 30, 25, -16, -4, 4},
        {"half-width 30, one diagonal", 30, 30, 30, 25, -16, -4, 4},
        {"half-width 31, one diagonal", 31, 30, 30, 25, -16, -4, 0},
        {"512 letters", 6, 512, 512, 25, -1, -1, 2},
        {"513 letters", 6, 513, 512, 25, -1, -1, 0},
        {"drop bound 8000", 6, 10, 10, 8000, -16, -4, 2},
        {"drop bound 8001", 6, 10, 10, 8001, -16, -4, 0},
        {"pen 235 on two registers", 6, 1, 1, 25, -235, -4, 2},
        {"pen 236 on two registers", 6, 1, 1, 25, -236, -4, 0},
        {"pen 121 on four registers", 6, 1, 10, 25, -121, -4, 4},
        {"pen 122 on four registers", 6, 1, 10, 25, -122, -4, 0},
        {"gap open 0", 6, 10, 10, 25, 0, -4, 2},
        {"a positive gap cost", 6, 10, 10, 25, 1, -4, 0},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        driver::gp_mutable().gp_gap_open = c.open;
        driver::gp_mutable().gp_gap_extend = c.ext;
        stats::scoring sc = testkit::current_scoring();
        sc.delta = c.delta;
        EXPECT_EQ(search::bridge_narrow_regs(sc, c.dl, c.dr, c.x), c.regs);
    }
    // The greedy passes: a limit of 4000 letters at most, and (limit + 2 delta + 4) pen + |X| within 16000.
    driver::gp_mutable().gp_gap_open = -16;
    driver::gp_mutable().gp_gap_extend = -4;
    stats::scoring sc = testkit::current_scoring(); // pen 16
    sc.delta = 6;
    EXPECT_TRUE(search::greedy_fits_narrow(sc, 984, 0)); // 1000 x 16
    EXPECT_FALSE(search::greedy_fits_narrow(sc, 984, 1));
    EXPECT_FALSE(search::greedy_fits_narrow(sc, 984, -1));
    EXPECT_TRUE(search::greedy_fits_narrow(sc, 983, 16));
    EXPECT_FALSE(search::greedy_fits_narrow(sc, 983, 17));
    driver::gp_mutable().gp_gap_open = -1;
    driver::gp_mutable().gp_gap_extend = -1;
    stats::build_matrix_from_costs({1, -3, -2, -3}, driver::gv_mutable());
    sc = testkit::current_scoring(); // pen 3
    sc.delta = 6;
    EXPECT_TRUE(search::greedy_fits_narrow(sc, 4000, 25));
    EXPECT_FALSE(search::greedy_fits_narrow(sc, 4001, 25));
}

/* Each vector kernel set against the portable kernels, through the public entry points with that set
 * chosen; a set this processor cannot run is skipped with a message. */
struct vector_kernels : extend_fixture, ::testing::WithParamInterface<search::kernel_set> {
    search::kernel_set before = search::current_kernel_set();
    void SetUp() override {
        if (!search::use_kernel_set(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << search::kernel_set_name(GetParam())
                         << " kernels";
    }
    void TearDown() override { search::use_kernel_set(before); }
};

TEST_P(vector_kernels, bridge_matches_portable_kernel) {
    // The vector kernel must return the portable kernel's value for every shape: similar and unrelated
    // letters, the band's edges (|dl - dr| up to and beyond what its registers hold), drops on the first
    // rows, long one-sided gaps, every letter of the alphabet, letters paired with themselves and gaps
    // that end at the very end of the sequences.
    enum class text { mutated, identical, unrelated, any_letter, self };
    struct tcase {
        const char* name;
        text kind;
        int64_t dl_min, dl_max; // dl drawn in this range
        int64_t k_min, k_max;   // dr = dl - k, k drawn in this range
        int64_t x_min, x_max;
        bool at_end;       // the gap ends at the last letter of both sequences
        int64_t delta = 6; // the band's half-width is delta + 1
    };
    const tcase cases[] = {
        {"mutated copy, nearby diagonals", text::mutated, 1, 200, -7, 7, 25, 125, false},
        {"identical letters up to long gaps", text::identical, 1, 260, -3, 3, 25, 300, false},
        {"unrelated letters, drop on the first rows", text::unrelated, 1, 60, -7, 7, -4, 6, false},
        {"band edges and beyond", text::mutated, 1, 120, 6, 9, 25, 125, false},
        {"band edges and beyond, other side", text::mutated, 9, 120, -9, -6, 25, 125, false},
        {"long gap on one side", text::mutated, 1, 160, -150, 150, 25, 125, false},
        {"every letter of the alphabet", text::any_letter, 1, 150, -7, 7, 25, 125, false},
        {"letters paired with themselves", text::self, 1, 150, -7, 7, 25, 125, false},
        {"gaps ending at the sequence ends", text::mutated, 1, 100, -7, 7, 25, 125, true},
        {"large drop bounds", text::mutated, 1, 200, -7, 7, 5000, 9000, false},
        {"unrelated letters under large drop bounds", text::unrelated, 1, 200, -23, 23, 5000, 9000, false},
        {"no letters on one side", text::mutated, 0, 20, -20, 20, 25, 125, false},
        // Bands wider than two registers hold, up to four registers and beyond.
        {"wide bands", text::mutated, 1, 200, -23, 23, 25, 125, false},
        {"wide band edges and beyond", text::mutated, 1, 150, 20, 26, 25, 125, false},
        {"wide band edges and beyond, other side", text::mutated, 26, 150, -26, -20, 25, 125, false},
        {"wide bands, every letter of the alphabet", text::any_letter, 1, 150, -23, 23, 25, 125, false},
        {"wide bands, letters paired with themselves", text::self, 1, 150, -23, 23, 25, 125, false},
        {"wide bands ending at the sequence ends", text::mutated, 1, 100, -23, 23, 25, 125, true},
        {"wide bands, unrelated letters", text::unrelated, 1, 60, -23, 23, -4, 6, false},
        {"half-width 9", text::mutated, 1, 200, -23, 23, 25, 125, false, 8},
        {"half-width 21", text::mutated, 1, 200, -11, 11, 25, 125, false, 20},
        // The registers' limits: a half of two registers holds |k| up to 15 and one of four up to 31. With
        // delta 6 (7 diagonals beyond each tuple), k = 8, 9 put the band's far edge at 15, 16, and k = 24,
        // 25 at 31, 32; widths of 15, 16, 17, 31, 32 and 33 diagonals; delta 0 (3 diagonals and up); delta
        // 14, 15 and 30, 31 put both edges at the limits with the tuples on one diagonal.
        {"far edge at 15 and 16", text::mutated, 1, 150, 8, 9, 25, 125, false},
        {"far edge at 15 and 16, other side", text::mutated, 9, 150, -9, -8, 25, 125, false},
        {"far edge at 31 and 32", text::mutated, 1, 150, 24, 25, 25, 125, false},
        {"far edge at 31 and 32, other side", text::mutated, 25, 150, -25, -24, 25, 125, false},
        {"15 to 17 diagonals", text::mutated, 1, 150, -2, 2, 25, 125, false},
        {"31 to 33 diagonals", text::mutated, 1, 150, 16, 18, 25, 125, false},
        {"31 to 33 diagonals, other side", text::mutated, 18, 150, -18, -16, 25, 125, false},
        {"half-width 1", text::mutated, 1, 100, -3, 3, 25, 125, false, 0},
        {"both edges at 15", text::mutated, 1, 150, 0, 0, 25, 125, false, 14},
        {"both edges at 16", text::mutated, 1, 150, 0, 0, 25, 125, false, 15},
        {"both edges at 31", text::mutated, 1, 150, 0, 0, 25, 125, false, 30},
        {"both edges at 32", text::mutated, 1, 150, 0, 0, 25, 125, false, 31},
        {"edges at the limits, ending at the sequence ends", text::mutated, 1, 100, 8, 9, 25, 125, true},
        {"short gaps", text::mutated, 1, 4, -3, 3, 25, 125, false},
    };
    // Scorings at and beyond the bounds of the 16-bit cells: long bridges under heavy gap costs or large
    // matrix entries take the portable kernel, shorter ones the vector kernel.
    struct scoring_case {
        const char* name;
        int64_t open, ext;
        std::array<int64_t, 4> costs;
    };
    const scoring_case scorings[] = {
        {"default scoring", -16, -4, {5, -4, -3, -4}},
        {"heavy gap costs", -60, -45, {5, -4, -3, -4}},
        {"large entries", -16, -4, {100, -120, -90, -127}},
        {"entries beyond a byte", -16, -4, {200, -220, -190, -230}},
        // pen 235 and 121: the largest the alive bound admits on two and four registers, for one step.
        {"gap costs at the bound of two registers", -235, -235, {5, -4, -3, -4}},
        {"gap costs at the bound of four registers", -121, -121, {5, -4, -3, -4}},
    };
    const std::string alphabet = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    testkit::rng g(91);
    for (const scoring_case& sv : scorings)
        for (const tcase& t : cases) {
            SCOPED_TRACE(std::string(sv.name) + ", " + t.name);
            driver::gp_mutable().gp_gap_open = sv.open;
            driver::gp_mutable().gp_gap_extend = sv.ext;
            stats::build_matrix_from_costs(sv.costs, driver::gv_mutable());
            search_env::set_rho_delta(135, t.delta);
            const stats::scoring sc = testkit::current_scoring();
            for (int round = 0; round < 300; ++round) {
                const int64_t dl = t.dl_min + static_cast<int64_t>(g.below(t.dl_max - t.dl_min + 1));
                const int64_t k = t.k_min + static_cast<int64_t>(g.below(t.k_max - t.k_min + 1));
                const int64_t dr = dl - k;
                if (dr < 0)
                    continue;
                const int64_t x = t.x_min + static_cast<int64_t>(g.below(t.x_max - t.x_min + 1));
                const size_t n = static_cast<size_t>(std::max(dl, dr) + 40);
                std::string a = testkit::random_dna(g, n), b;
                if (t.kind == text::any_letter) {
                    for (char& c : a)
                        c = alphabet[g.below(alphabet.size())];
                    b = a;
                    for (char& c : b)
                        if (g.below(4) == 0)
                            c = alphabet[g.below(alphabet.size())];
                } else {
                    b = t.kind == text::unrelated ? testkit::random_dna(g, n)
                        : t.kind == text::mutated ? testkit::mutate(g, a, 0.2, 0.04)
                                                  : a;
                }
                const auto l = letters(a);
                const auto r0 = letters(b);
                // In the self case both sides read one array, with the starts a few letters apart.
                const std::vector<uint8_t>& r = t.kind == text::self ? l : r0;
                const int64_t ln = static_cast<int64_t>(l.size()), rn = static_cast<int64_t>(r.size());
                if (dl > ln || dr > rn)
                    continue;
                int64_t ls = t.at_end ? ln - dl : static_cast<int64_t>(g.below(ln - dl + 1));
                int64_t rs = t.at_end ? rn - dr : static_cast<int64_t>(g.below(rn - dr + 1));
                if (t.kind == text::self) {
                    ls = 7 + static_cast<int64_t>(
                                 g.below(static_cast<uint64_t>(std::max<int64_t>(1, ln - dl - 14))));
                    rs = ls + static_cast<int64_t>(g.below(15)) - 7;
                    if (ls + dl > ln || rs + dr > rn)
                        continue;
                }
                const int64_t expected =
                    search::portable_bridge(sc, l.data(), ls, dl, r.data(), rs, dr, x, *f);
                ASSERT_EQ(search::bridge(sc, l.data(), ls, dl, r.data(), rs, dr, x, *f), expected)
                    << "round " << round << " dl " << dl << " dr " << dr << " x " << x << " starts " << ls
                    << "," << rs;
            }
        }
}

TEST_P(vector_kernels, greedy_matches_portable_kernel) {
    // Both sides of the vector greedy extension against the portable kernel: passes that run to the limit
    // (identical letters), that drop on the first pair, limits just around one chunk of letters, letters
    // other than A, C, G, T inside a chunk, a sequence compared with itself and large drop bounds. The
    // shifted passes run side by side for band half-widths up to 7 and one by one beyond: half-widths
    // from 0 to 9, with rooms that end at the very ends of the sequences (the side-by-side run reads a
    // window of letters around the pairs it scores, which must stay within what the passes may read).
    enum class text { mutated, identical, unrelated, any_letter, any_letter_gapped, self };
    struct tcase {
        const char* name;
        text kind;
        int64_t room_min, room_max;
        int64_t x_min, x_max;
        int64_t delta_min = 6, delta_max = 6; // band half-width drawn in this range
        bool tight = false;                   // the rooms end at the ends of the sequences
    };
    const tcase cases[] = {
        {"mutated copy", text::mutated, 0, 142, 25, 25},
        {"identical letters, runs to the limit", text::identical, 0, 142, 25, 25},
        {"unrelated letters, drops on the first pairs", text::unrelated, 0, 142, -3, 3},
        {"limits around one chunk", text::mutated, 18, 26, 0, 60},
        {"every letter of the alphabet", text::any_letter, 0, 142, 25, 25},
        {"every letter of the alphabet, with indels", text::any_letter_gapped, 0, 142, 25, 25, 0, 9},
        {"a sequence against itself", text::self, 0, 142, 25, 60},
        {"large drop bounds", text::mutated, 0, 300, 1000, 8000},
        {"other band widths", text::mutated, 0, 142, 0, 60, 0, 9},
        {"other band widths against itself", text::self, 0, 142, 25, 60, 0, 9},
        {"rooms up to the sequence ends", text::mutated, 0, 60, 10, 60, 0, 9, true},
        {"rooms up to the sequence ends, identical letters", text::identical, 0, 40, 25, 25, 0, 9, true},
        // The lanes' limits: the 2 x delta + 1 shifts side by side in 16 lanes up to delta 7, in 32 up to 15,
        // one pass at a time beyond.
        {"half-widths 7 and 8", text::mutated, 0, 160, 10, 60, 7, 8},
        {"half-widths 15 to 17", text::mutated, 0, 200, 10, 60, 15, 17},
        {"half-widths 15 to 17, identical letters", text::identical, 0, 200, 25, 25, 15, 17},
        {"half-widths 15 to 17 against itself", text::self, 0, 160, 25, 60, 15, 17},
        {"half-widths 7, 8, 15, 16 up to the sequence ends", text::mutated, 0, 80, 10, 60, 7, 16, true},
        {"half-widths 15 to 17, every letter", text::any_letter_gapped, 0, 160, 25, 60, 15, 17},
    };
    struct scoring_case {
        const char* name;
        int64_t open, ext;
        std::array<int64_t, 4> costs;
        bool lowercase_apart = false; // rows and columns of lowercase letters redrawn within -5..5
    };
    const scoring_case scorings[] = {
        {"default scoring", -16, -4, {5, -4, -3, -4}},
        {"large entries", -16, -4, {100, -120, -90, -127}},
        {"entries beyond a byte", -16, -4, {200, -220, -190, -230}},
        {"lowercase letters scored apart", -16, -4, {5, -4, -3, -4}, true},
    };
    const std::string alphabet = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    testkit::rng g(57);
    for (const scoring_case& sv : scorings)
        for (const tcase& t : cases) {
            SCOPED_TRACE(std::string(sv.name) + ", " + t.name);
            driver::gp_mutable().gp_gap_open = sv.open;
            driver::gp_mutable().gp_gap_extend = sv.ext;
            stats::build_matrix_from_costs(sv.costs, driver::gv_mutable());
            if (sv.lowercase_apart) {
                auto& M = driver::gv_mutable().gv_matrix;
                for (int i = 0; i < 32; ++i)
                    for (int j = 0; j < 32; ++j)
                        if (i >= 16 || j >= 16)
                            M[i][j] = static_cast<int64_t>(g.below(11)) - 5;
            }
            stats::scoring sc = testkit::current_scoring();
            for (int round = 0; round < 300; ++round) {
                const int64_t lroom = t.room_min + static_cast<int64_t>(g.below(t.room_max - t.room_min + 1));
                const int64_t rroom = t.room_min + static_cast<int64_t>(g.below(t.room_max - t.room_min + 1));
                const int64_t X = t.x_min + static_cast<int64_t>(g.below(t.x_max - t.x_min + 1));
                if (t.delta_max != t.delta_min)
                    sc.delta = t.delta_min + static_cast<int64_t>(g.below(t.delta_max - t.delta_min + 1));
                const int64_t pad = 20;
                const size_t n = static_cast<size_t>(2 * std::max(lroom, rroom) + 2 * pad);
                std::string a = testkit::random_dna(g, n), b;
                if (t.kind == text::any_letter || t.kind == text::any_letter_gapped) {
                    for (char& c : a)
                        if (g.below(3) == 0)
                            c = alphabet[g.below(alphabet.size())];
                    b = testkit::mutate(g, a, 0.1, t.kind == text::any_letter ? 0.0 : 0.05);
                } else {
                    b = t.kind == text::unrelated ? testkit::random_dna(g, n)
                        : t.kind == text::mutated ? testkit::mutate(g, a, 0.2, 0.04)
                                                  : a;
                }
                // Indels may leave b shorter than its room on both sides of the border.
                if (b.size() < n)
                    b += testkit::random_dna(g, n - b.size());
                auto l = letters(a);
                auto r0 = letters(b);
                // Tight rooms: each sequence holds its room on both sides of its border and nothing more.
                if (t.tight) {
                    l.assign(l.begin() + static_cast<int64_t>(n) / 2 - lroom,
                             l.begin() + static_cast<int64_t>(n) / 2 + lroom);
                    r0.assign(r0.begin() + static_cast<int64_t>(n) / 2 - rroom,
                              r0.begin() + static_cast<int64_t>(n) / 2 + rroom);
                    l.shrink_to_fit();
                    r0.shrink_to_fit();
                }
                const std::vector<uint8_t>& r = t.kind == text::self ? l : r0;
                // Borders with the rooms inside the sequences on both sides; the self case puts the two
                // borders a few letters apart, so that one shifted diagonal pairs each letter with itself.
                const int64_t lb = t.tight ? lroom : std::max(lroom, rroom) + pad;
                const int64_t rb = t.tight                ? rroom
                                   : t.kind == text::self ? lb + static_cast<int64_t>(g.below(13)) - 6
                                                          : std::max(lroom, rroom) + pad;
                const extension eb =
                    search::greedy_begin_extension(sc, l.data(), lb, lroom, r.data(), rb, rroom, X);
                const extension pb =
                    search::portable_greedy_begin_extension(sc, l.data(), lb, lroom, r.data(), rb, rroom, X);
                const extension ee =
                    search::greedy_end_extension(sc, l.data(), lb, lroom, r.data(), rb, rroom, X);
                const extension pe =
                    search::portable_greedy_end_extension(sc, l.data(), lb, lroom, r.data(), rb, rroom, X);
                SCOPED_TRACE("round " + std::to_string(round) + " rooms " + std::to_string(lroom) + "," +
                             std::to_string(rroom) + " X " + std::to_string(X));
                ASSERT_EQ(eb.gain, pb.gain);
                ASSERT_EQ(eb.left, pb.left);
                ASSERT_EQ(eb.right, pb.right);
                ASSERT_EQ(ee.gain, pe.gain);
                ASSERT_EQ(ee.left, pe.left);
                ASSERT_EQ(ee.right, pe.right);
            }
        }
}

TEST_P(vector_kernels, greedy_pass_dropping_on_the_last_pair_ends_the_extension) {
    // Half-width 1, no gap charge, X = 3. The pass at shift 0 drops on its first pair (A:C, -4); the pass
    // at +1 scores A:G (-3), then A:C (-7) and drops on its second pair; the pass at -1 would start with
    // A:A (+5). With rooms of 3 the limit is 2 letters: the +1 pass drops on the pair at the limit, which
    // ends the extension before the -1 pass runs. With rooms of 4 it drops before the limit and the -1
    // pass gains 5 (A:A, then A:C, A:G). Both kernels, both sides.
    driver::gp_mutable().gp_gap_open = 0;
    driver::gp_mutable().gp_gap_extend = 0;
    stats::scoring sc = testkit::current_scoring();
    sc.delta = 1;
    const auto l = letters("AAAAAAAA");
    const auto r_end = letters("TACGCTTT");   // end side, borders (2, 2): right 1 A, 2 C, 3 G, 4 C
    const auto r_begin = letters("TTTCGCAT"); // begin side, borders (6, 6): right 3 C, 4 G, 5 C, 6 A
    struct tcase {
        const char* name;
        int64_t room, gain;
    };
    const tcase cases[] = {{"drop on the pair at the limit", 3, 0}, {"drop before the limit", 4, 5}};
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        const extension ee =
            search::greedy_end_extension(sc, l.data(), 2, t.room, r_end.data(), 2, t.room, 3);
        const extension pe =
            search::portable_greedy_end_extension(sc, l.data(), 2, t.room, r_end.data(), 2, t.room, 3);
        EXPECT_EQ(ee.gain, t.gain);
        EXPECT_EQ(pe.gain, t.gain);
        EXPECT_EQ(ee.left, pe.left);
        EXPECT_EQ(ee.right, pe.right);
        const extension eb =
            search::greedy_begin_extension(sc, l.data(), 6, t.room, r_begin.data(), 6, t.room, 3);
        const extension pb =
            search::portable_greedy_begin_extension(sc, l.data(), 6, t.room, r_begin.data(), 6, t.room, 3);
        EXPECT_EQ(eb.gain, t.gain);
        EXPECT_EQ(pb.gain, t.gain);
        EXPECT_EQ(eb.left, pb.left);
        EXPECT_EQ(eb.right, pb.right);
    }
}

TEST_P(vector_kernels, segment_score_matches_portable_sum) {
    // Tuples of 0 to 70 letters, beginning anywhere (within the first sixteen letters of a sequence too,
    // where the vector kernel cannot read the window that ends with the tuple), under an asymmetric matrix
    // of byte-sized entries: A, C, G, T only, and every letter of the alphabet mixed in.
    const std::string alphabet = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";
    testkit::rng g(23);
    auto& M = driver::gv_mutable().gv_matrix;
    for (auto& row : M)
        for (int64_t& m : row)
            m = static_cast<int64_t>(g.below(255)) - 127;
    const stats::scoring sc = testkit::current_scoring();
    ASSERT_TRUE(sc.narrow);
    struct tcase {
        const char* name;
        int other_letters; // one letter in this many is any letter of the alphabet (0: none)
    };
    const tcase cases[] = {{"A, C, G, T", 0}, {"every letter", 5}};
    for (const tcase& t : cases) {
        SCOPED_TRACE(t.name);
        for (int round = 0; round < 2000; ++round) {
            std::string a = testkit::random_dna(g, 100), b = testkit::random_dna(g, 100);
            if (t.other_letters)
                for (std::string* x : {&a, &b})
                    for (char& c : *x)
                        if (g.below(static_cast<uint64_t>(t.other_letters)) == 0)
                            c = alphabet[g.below(alphabet.size())];
            const auto l = letters(a), r = letters(b);
            const int64_t size = static_cast<int64_t>(g.below(71));
            const int64_t lb = static_cast<int64_t>(g.below(static_cast<uint64_t>(100 - size + 1)));
            const int64_t rb = static_cast<int64_t>(g.below(static_cast<uint64_t>(100 - size + 1)));
            const int64_t offset = 7;
            const search::tuple tu{nullptr, rb + size, static_cast<int32_t>(rb - lb + offset),
                                   static_cast<int32_t>(size)};
            ASSERT_EQ(search::segment_score(sc, l.data(), r.data(), tu, offset),
                      search::portable_segment_score(sc, l.data(), r.data(), tu, offset))
                << "round " << round << " size " << size << " begins " << lb << "," << rb;
        }
    }
}

TEST_F(extend_fixture, segment_score_reads_right_then_left) {
    // An asymmetric matrix shows the index order: segment score [right][left], extensions [left][right].
    auto& M = driver::gv_mutable().gv_matrix;
    const int A = 0, C = 1;
    M[A][C] = 2;
    M[C][A] = -7;
    const auto l = letters("AAAA"), r = letters("CCCC");
    const search::tuple t{nullptr, 4, 0, 4}; // right 0..4 against left 0..4
    EXPECT_EQ(search::segment_score(testkit::current_scoring(), l.data(), r.data(), t, 0), -28);
    const search::tuple shifted{nullptr, 4, 1 + 10, 3}; // with an offset of 10: left 0..3, right 1..4
    EXPECT_EQ(search::segment_score(testkit::current_scoring(), l.data(), r.data(), shifted, 10), -21);
    const extension e =
        search::banded_end_extension(testkit::current_scoring(), l.data(), 0, 4, r.data(), 0, 4, 25, *f);
    EXPECT_EQ(e.gain, 8);
}

INSTANTIATE_TEST_SUITE_P(sets, vector_kernels,
                         ::testing::Values(search::kernel_set::avx2, search::kernel_set::avx512),
                         [](const auto& info) { return std::string(search::kernel_set_name(info.param)); });

} // namespace
} // namespace search_test
