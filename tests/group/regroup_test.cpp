// Regrouping sweeps on hand-built alignment lists: the link score, overlaps, windows, the -w and -W
// limits, positions past 2^31 and the absorption of a run's first alignment.
#include "group_fixture.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace grouptest;
using tarvik::group::next_window;

int64_t tuple_count(const ma_record* a) {
    int64_t n = 0;
    for (const tuple* t = a->tuples; t != nullptr; t = t->next)
        ++n;
    return n;
}

int64_t count_of(const std::string& text, const std::string& piece) {
    int64_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

using Regroup = sweep_values;

// Diagonal 0: A on [0,100), B on [110,210): gL = gR = 10, link score sA + sB - 16 - 4*0 - 5*10.
TEST_F(Regroup, TenLetterGapLinksExactlyWhenTheScoreBeatsBoth) {
    struct tc {
        int64_t a, b;
        bool linked;
    };
    const tc cases[] = {
        {100, 67, true}, {100, 66, false}, {66, 100, false}, {67, 67, true}, {300, 300, true}};
    for (const tc& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        strand s;
        ma_record* a = s.add({{{0, 0, 100}}, c.a});
        ma_record* b = s.add({{{110, 110, 100}}, c.b});
        s.regroup();
        const std::vector<ma_record*> list = s.list();
        if (c.linked) {
            ASSERT_EQ(list, std::vector<ma_record*>{a});
            EXPECT_EQ(a->score, c.a + c.b - 66);
            EXPECT_EQ(a->left_begin, 0);
            EXPECT_EQ(a->right_begin, 0);
            EXPECT_EQ(a->left_end, 210);
            EXPECT_EQ(a->right_end, 210);
            ASSERT_EQ(tuple_count(a), 2);
            EXPECT_EQ(a->tuples->next->right_end, 210);
            EXPECT_EQ(a->tuples->next->size, 100);
            EXPECT_EQ(s.g.nb_align_linked, 1);
            EXPECT_EQ(s.g.nb_align_postpros, 2 + 1 + 1); // windows 64, 1024, 16384
            EXPECT_EQ(s.g.nb_grouping_tests, 1 + 2 + 1 + 1 + 1);
        } else {
            ASSERT_EQ(list, (std::vector<ma_record*>{a, b}));
            EXPECT_EQ(a->score, c.a);
            EXPECT_EQ(b->score, c.b);
            EXPECT_EQ(a->right_end, 100);
            EXPECT_EQ(s.g.nb_align_linked, 0);
            EXPECT_EQ(s.g.nb_align_postpros, 6);
        }
        EXPECT_EQ(s.f.list_ma_tail, list.back());
        EXPECT_EQ(s.f.list_ma_tail->next, nullptr);
    }
}

// A on [0,100) both sides, B of 100 letters starting at 100 + gL on the left and 100 + gR on the right.
// Penalty O + X*|gL - gR| + (2*M*v if v < 0 else -M*v), v = min(gL, gR), O = -16, X = -4, M = 5.
TEST_F(Regroup, GapsAndOverlapsArePenalised) {
    struct tc {
        int64_t gL, gR, penalty, last_size;
    };
    const tc cases[] = {
        {10, 10, -16 - 50, 100},      // gap on both sides
        {-10, -10, -16 - 100, 90},    // overlap: 2*M per letter, the second tuple trimmed
        {0, 0, -16, 100},             // adjacent
        {5, -5, -16 - 40 - 50, 95},   // overlap on the right only
        {20, 10, -16 - 40 - 50, 100}, // unequal gaps
        {-30, -30, -16 - 300, 70},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(testing::Message() << "gL " << c.gL << " gR " << c.gR);
        strand s;
        ma_record* a = s.add({{{0, 0, 100}}, 1000});
        s.add({{{100 + c.gL, 100 + c.gR, 100}}, 1000});
        s.regroup();
        ASSERT_EQ(s.list(), std::vector<ma_record*>{a});
        EXPECT_EQ(a->score, 2000 + c.penalty);
        EXPECT_EQ(a->left_end, 200 + c.gL);
        EXPECT_EQ(a->right_end, 200 + c.gR);
        ASSERT_EQ(tuple_count(a), 2);
        const tuple* p = a->tuples->next;
        EXPECT_EQ(p->size, c.last_size);
        EXPECT_GE(p->right_end - p->size, 100); // starts at or after the first tuple's end
        EXPECT_GE(p->right_end - p->diag - p->size, 100);
    }
}

// The overlap penalty decides: sA + sB - 16 - 2*5*10 must beat both.
TEST_F(Regroup, OverlapLinksOnlyWhenItsPenaltyIsCovered) {
    for (int64_t b_score : {116, 117}) {
        SCOPED_TRACE(b_score);
        strand s;
        s.add({{{0, 0, 100}}, 200});
        s.add({{{90, 90, 110}}, b_score});
        s.regroup();
        EXPECT_EQ(s.list().size(), b_score > 116 ? 1u : 2u);
    }
}

// A and B 500 letters apart on one diagonal, an unrelated X between them on the second file. With a
// window of 64, X's entry retires A before B arrives; with 1024 both are in the window together.
// The offsets put the second-file positions across 2^31 and far above it.
TEST_F(Regroup, WindowDecidesWhetherADistantPairMeets) {
    struct tc {
        const char* name;
        int64_t lo, hi;
        bool linked;
    };
    const tc windows[] = {
        {"64", 64, 64, false}, {"1024", 1024, 1024, true}, {"64,1024,16384", 64, 65536, true}};
    const int64_t offsets[] = {0, (int64_t{1} << 31) - 150, int64_t{5000000000}, (int64_t{1} << 33) + 7};
    for (int64_t o : offsets) {
        for (const tc& w : windows) {
            SCOPED_TRACE(testing::Message() << "offset " << o << " windows " << w.name);
            set_windows(w.lo, w.hi, 16.0);
            strand s;
            ma_record* a = s.add({{{o, o, 100}}, 3000});
            ma_record* x = s.add({{{o + 50000, o + 300, 100}}, 3000});
            ma_record* b = s.add({{{o + 600, o + 600, 100}}, 3000});
            s.regroup();
            if (w.linked) {
                ASSERT_EQ(s.list(), (std::vector<ma_record*>{a, x}));
                EXPECT_EQ(a->score, 6000 - 16 - 5 * 500);
                EXPECT_EQ(a->right_end, o + 700);
                EXPECT_EQ(a->left_end, o + 700);
            } else {
                ASSERT_EQ(s.list(), (std::vector<ma_record*>{a, x, b}));
                EXPECT_EQ(a->right_end, o + 100);
            }
        }
    }
}

TEST_F(Regroup, CoefficientUpToOneLeavesTheListAlone) {
    for (double coef : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(coef);
        set_windows(64, 65536, coef);
        strand s;
        ma_record* a = s.add({{{0, 0, 100}}, 300});
        ma_record* b = s.add({{{110, 110, 100}}, 300});
        ma_record stray;
        b->next = &stray; // whatever follows the tail is cut off
        s.regroup();
        EXPECT_EQ(b->next, nullptr);
        ASSERT_EQ(s.list(), (std::vector<ma_record*>{a, b}));
        EXPECT_EQ(a->score, 300);
        EXPECT_EQ(a->right_end, 100);
        EXPECT_EQ(tuple_count(a), 1);
        EXPECT_EQ(s.g.nb_align_postpros, 0);
        EXPECT_EQ(s.g.nb_grouping_tests, 0);
    }
}

// Two runs (second-file chunks 0 and 1), each a linkable pair.
TEST_F(Regroup, WindowRangeAppliesToEveryRun) {
    struct tc {
        int64_t lo, hi;
        size_t kept;
    };
    const tc cases[] = {{2000, 1000, 4}, {64, 64, 2}, {64, 65536, 2}};
    for (const tc& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << "," << c.hi);
        set_windows(c.lo, c.hi, 16.0);
        strand s;
        for (int64_t chunk : {0, 1}) {
            s.add({{{0, 0, 100}}, 300, chunk});
            s.add({{{110, 110, 100}}, 300, chunk});
        }
        s.regroup();
        const std::vector<ma_record*> list = s.list();
        ASSERT_EQ(list.size(), c.kept);
        EXPECT_EQ(list.front()->right_chunk, 0);
        EXPECT_EQ(list.back()->right_chunk, 1);
        EXPECT_EQ(s.f.list_ma_tail, list.back());
    }
}

TEST(Windows, SequenceEndsForEveryCoefficient) {
    struct tc {
        int64_t window;
        double coef;
        bool more;
        int64_t next;
    };
    const int64_t max = INT64_MAX;
    const tc cases[] = {
        {64, 16.0, true, 1024},
        {1024, 16.0, true, 16384},
        {0, 16.0, true, 1}, // the product truncates back: one more
        {1, 1.5, true, 2},
        {4, 1.5, true, 6},
        {2147483647, 1e16, false, 0},
        {int64_t{1} << 62, 2.0, false, 0},
        {int64_t{1} << 62, 1.5, true, int64_t{6917529027641081856}},
        {max, 1.0000001, false, 0},
        {max, 2.0, false, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window << " x " << c.coef);
        int64_t out = -1;
        EXPECT_EQ(next_window(c.window, c.coef, out), c.more);
        if (c.more) {
            EXPECT_EQ(out, c.next);
        }
    }
}

// Two alignments that never link (far apart diagonals): each sweep enters both, so
// nb_align_postpros / 2 counts the windows.
TEST_F(Regroup, NumberOfSweeps) {
    struct tc {
        int64_t lo, hi;
        double coef;
        int64_t sweeps;
    };
    const tc cases[] = {
        {64, 65536, 16.0, 3}, // 64, 1024, 16384
        {0, 10, 1.5, 7},      // 0, 1, 2, 3, 4, 6, 9
        {2147483647, 2147483647, 1e16, 1},
        {0, 2147483647, 1e16, 2}, // 0, 1
        {100, 50, 16.0, 0},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << "," << c.hi << " x " << c.coef);
        set_windows(c.lo, c.hi, c.coef);
        strand s;
        s.add({{{0, 0, 100}}, 300});
        s.add({{{90000, 200, 100}}, 300});
        s.regroup();
        EXPECT_EQ(s.g.nb_align_postpros, 2 * c.sweeps);
        EXPECT_EQ(s.list().size(), 2u);
    }
}

// Z and W link during the sweep; Z's merged self then finds Y (listed after both, ending after Z on the
// second file) as its best predecessor, and Y absorbs it: the run's first two alignments are gone.
// Q1 and Q2 lie far off the diagonal; their entries move the window on.
TEST_F(Regroup, FirstAlignmentOfARunAbsorbed) {
    for (bool earlier_run : {false, true}) {
        SCOPED_TRACE(earlier_run ? "after another run" : "at the head of the list");
        set_windows(64, 65536, 16.0);
        strand s;
        ma_record* before = earlier_run ? s.add({{{0, 0, 50}}, 100, 0}) : nullptr;
        ma_record* z = s.add({{{1000, 1000, 1000}}, 6000, 1});
        ma_record* w = s.add({{{2010, 2010, 1000}}, 6000, 1});
        ma_record* y = s.add({{{0, 0, 2005}}, 20000, 1});
        ma_record* q1 = s.add({{{100000, 2100, 100}}, 500, 1});
        ma_record* q2 = s.add({{{200000, 2200, 100}}, 500, 1});
        (void)z;
        (void)w;
        testing::internal::CaptureStderr();
        s.regroup();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(err, "* Warning : \"main_regroup() : prev_MA undefined\" \n"), 2);
        std::vector<ma_record*> expected = {y, q1, q2};
        if (before != nullptr)
            expected.insert(expected.begin(), before);
        ASSERT_EQ(s.list(), expected);
        EXPECT_EQ(s.f.list_ma_head, expected.front());
        EXPECT_EQ(s.g.nb_align_linked, 2);
        // Y's chain: its own tuple, then W's (Z's was passed over by the splice).
        ASSERT_EQ(tuple_count(y), 2);
        EXPECT_EQ(y->tuples->next->right_end, 3010);
        EXPECT_EQ(y->right_end, 3010);
        EXPECT_EQ(y->left_end, 3010);
        const int64_t zw = 6000 + 6000 - 16 - 50;
        EXPECT_EQ(y->score, 20000 + zw - 16 - 2 * 5 * 1005);
    }
}

} // namespace

namespace {

// Random lists of many close alignments (several tuples each, overlaps, shifted diagonals, two chunks):
// every sweep keeps the partner tables reciprocal (no container warning), the list well formed, and
// accounts for every alignment as kept or linked. Under the sanitizers this also checks every free.
TEST_F(Regroup, RandomListsStayConsistent) {
    int64_t total_linked = 0, total = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        testkit::rng r(seed);
        strand s;
        const int64_t n = 50 + static_cast<int64_t>(r.below(300));
        int64_t right = 0;
        for (int64_t i = 0; i < n; ++i) {
            alignment_plan plan;
            plan.right_chunk = i < n / 2 ? 0 : 1;
            if (i == n / 2)
                right = 0;
            int64_t diag = static_cast<int64_t>(r.below(40)) - 20;
            int64_t rb = right;
            const int64_t pieces = 1 + static_cast<int64_t>(r.below(3));
            for (int64_t k = 0; k < pieces; ++k) {
                const int64_t size = 5 + static_cast<int64_t>(r.below(60));
                plan.pieces.push_back({rb - diag + 1000, rb, size});
                rb += size + static_cast<int64_t>(r.below(8));
                diag += static_cast<int64_t>(r.below(3)) - 1;
            }
            plan.score = 20 + static_cast<int64_t>(r.below(400));
            s.add(plan);
            right += static_cast<int64_t>(r.below(90)) - 20;
            if (right < 0)
                right = 0;
        }
        testing::internal::CaptureStderr();
        s.regroup();
        const std::string err = testing::internal::GetCapturedStderr();
        // Absorbing a run's first alignment is the one legitimate warning.
        std::string rest = err;
        for (size_t at;
             (at = rest.find("* Warning : \"main_regroup() : prev_MA undefined\" \n")) != std::string::npos;)
            rest.erase(at, 50);
        EXPECT_EQ(rest, "");
        const std::vector<ma_record*> list = s.list();
        EXPECT_EQ(static_cast<int64_t>(list.size()) + s.g.nb_align_linked, n);
        total_linked += s.g.nb_align_linked;
        total += n;
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(s.f.list_ma_tail, list.back());
        int64_t previous_chunk = 0;
        for (const ma_record* a : list) {
            ASSERT_NE(a->tuples, nullptr);
            EXPECT_GE(a->right_chunk, previous_chunk);
            previous_chunk = a->right_chunk;
            const tuple* t = a->tuples;
            while (t->next != nullptr)
                t = t->next;
            EXPECT_EQ(t->right_end, a->right_end);
            EXPECT_EQ(t->right_end - t->diag, a->left_end);
        }
    }
    // The lists are dense enough that a good share of the alignments links.
    EXPECT_GT(total_linked * 10, total) << total_linked << " of " << total;
    EXPECT_LT(total_linked, total);
}

} // namespace

namespace {

// A gap extension cost of 0 (-G o,0) puts every diagonal within reach instead of dividing by zero.
TEST_F(Regroup, ZeroGapExtensionCost) {
    for (int64_t open : {-16, 0}) {
        SCOPED_TRACE(open);
        auto& p = tarvik::driver::gp_mutable();
        p.gp_gap_open = open;
        p.gp_gap_extend = 0;
        strand s;
        ma_record* a = s.add({{{0, 0, 100}}, 100});
        s.add({{{130, 110, 100}}, 100}); // gL 30, gR 10: no length cost, 5 * 10 for the shorter gap
        s.regroup();
        ASSERT_EQ(s.list(), std::vector<ma_record*>{a});
        EXPECT_EQ(a->score, 200 + open - 50);
    }
}

} // namespace

namespace {

// Candidates are looked for on the diagonals d0 - reach - 1 .. d0 + reach + 1 around the new alignment's
// begin diagonal d0, reach = trunc(score / 4) + trunc(-16 / -4) = 25 + 4 for a score of 100. B, on
// diagonal k, is examined (one grouping test more) exactly when k is in -30..30.
TEST_F(Regroup, CandidatesComeFromTheDiagonalRange) {
    struct tc {
        int64_t k;
        int64_t tests;
    };
    const tc cases[] = {{30, 3}, {31, 2}, {-30, 3}, {-31, 2}, {0, 3}};
    for (const tc& c : cases) {
        SCOPED_TRACE(c.k);
        set_windows(64, 64, 16.0);
        strand s;
        s.add({{{c.k, 0, 100}}, 100});     // B: ends on diagonal k (left - right)
        s.add({{{1000, 1000, 100}}, 100}); // A: d0 = 0
        s.regroup();
        EXPECT_EQ(s.g.nb_grouping_tests, c.tests);
    }
}

} // namespace

/* Tandem-like lists, where every alignment is a candidate partner of many others: the partner search
 * and the links must find the end of an alignment's chain once per tree element, not once per candidate
 * visit. The tuple steps spent on chain ends stay within the tuples of the list per sweep.
 *   spread:  n alignments on diagonals 0, 12, 24, ..., each of k tuples of 10 letters 10 apart, over the
 *            same stretch: all overlap and none links; each is tested against those within its reach.
 *   chained: n alignments on one diagonal, each of k such tuples, 10 letters apart: they link into one. */
TEST_F(Regroup, ChainEndsAreFoundOncePerElement) {
    struct tc {
        const char* name;
        int64_t n, k;
        bool chained;
    };
    const tc cases[] = {{"spread", 60, 50, false}, {"chained", 40, 20, true}};
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        strand s;
        const int64_t piece = 20 * c.k - 10; // letters of one alignment
        for (int64_t a = 0; a < c.n; ++a) {
            alignment_plan plan{{}, 1000};
            const int64_t start = c.chained ? a * (piece + 10) : 0;
            const int64_t diag = c.chained ? 0 : 12 * a;
            for (int64_t t = 0; t < c.k; ++t)
                plan.pieces.push_back({start + 20 * t, start + 20 * t + diag, 10});
            s.add(plan);
        }
        s.regroup();
        const int64_t sweeps = 3; // windows 64, 1024, 16384
        EXPECT_LE(s.g.tuple_steps, sweeps * c.n * c.k);
        if (c.chained) {
            const std::vector<ma_record*> list = s.list();
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(s.g.nb_align_linked, c.n - 1);
            EXPECT_EQ(tuple_count(list[0]), c.n * c.k);
            EXPECT_EQ(list[0]->right_end, c.n * (piece + 10) - 10);
        } else {
            EXPECT_EQ(s.list().size(), static_cast<size_t>(c.n));
            EXPECT_EQ(s.g.nb_align_linked, 0);
            // Each alignment meets its neighbours on some twenty diagonals either side, in every sweep.
            EXPECT_GT(s.g.nb_grouping_tests, 10 * sweeps * c.n);
        }
    }
}
