// The banded engine: paths of small regions drawn by hand, the traceback's tie-breaks against an exhaustive
// search of all paths, the begin side's forced pair, the self-comparison rule, and path scores against an
// independent full-matrix alignment on generated related sequences.
#include "align_fixture.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <functional>

namespace align_test {
namespace {

using align::region;

template <region K>
std::string run_region(const std::vector<uint8_t>& l, int64_t lpos, int64_t Ll, const std::vector<uint8_t>& r,
                       int64_t rpos, int64_t Lr) {
    capture_recorder rec;
    align::align_region<K>(testkit::current_scoring(), l.data(), lpos, Ll, r.data(), rpos, Lr, rec);
    return rec.path();
}

class engine_paths : public scoring_fixture {};

// Regions with one optimal path (or a tie the rules decide), drawn in the comments; default scores
// (match 5, transversion -4, transition -3, gap -16 then -4 per letter) unless a case says otherwise.
TEST_F(engine_paths, small_regions_between_tuples) {
    struct case_t {
        const char* name;
        const char* left;
        const char* right;
        std::array<int64_t, 4> costs;
        const char* expected;
        int64_t delta = 6;
    };
    const case_t cases[] = {
        // Adjacent tuples: nothing to align.
        {"both lengths 0", "", "", {5, -4, -3, -4}, ""},
        // One sequence only: one run, opened on its first letter.
        {"left letters only", "ACGT", "", {5, -4, -3, -4}, "Llll"},
        {"right letters only", "", "GGT", {5, -4, -3, -4}, "Rrr"},
        // GGGGGCC--TTTTT    with mismatches at -40 the two letters of each side are cheaper as one run
        // GGGGG--AATTTTT    (-16 -3*4) than as pairs (-80); the run opens on the right letters because the
        //                   traceback tries the left side's extension first at the run's last letter.
        {"gap run turning sides", "GGGGGCCTTTTT", "GGGGGAATTTTT", {5, -40, -40, -40}, "MMMMMRrllMMMMM"},
        // The same run in the narrowest band that holds it: its two right letters reach d = -2.
        {"gap run turning at the band's edge",
         "GGGGGCCTTTTT",
         "GGGGGAATTTTT",
         {5, -40, -40, -40},
         "MMMMMRrllMMMMM",
         1},
        // AAA   the gap may stand at any of the three letters (score -6 each): the corner prefers M on a tie,
        // -AA   and each pair prefers a predecessor in M, which pushes the gap to the start.
        {"tie: pair from M first", "AAA", "AA", {5, -4, -3, -4}, "LMM"},
        // AAAA  the run of two gap letters pushed to the start likewise.
        // --AA
        {"tie: run at the start", "AAAA", "AA", {5, -4, -3, -4}, "LlMM"},
        // Right side longer: the same rules mirrored.
        {"tie: right side longer", "CC", "CCC", {5, -4, -3, -4}, "RMM"},
        // -AC   both paths score -27; at the corner's gap state the opening on the longer side (left on equal
        // CA-   lengths) is tried first, so the last letter is the left C.
        {"tie: opening on the longer side", "AC", "CA", {5, -40, -40, -40}, "RML"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_scores(c.costs, -16, -4, c.delta);
        const auto l = encode(c.left), r = encode(c.right);
        const int64_t Ll = static_cast<int64_t>(l.size()), Lr = static_cast<int64_t>(r.size());
        EXPECT_EQ(run_region<region::between>(l, 0, Ll, r, 0, Lr), c.expected);
        if (Ll > 0 && Lr > 0 && std::abs(Ll - Lr) <= c.delta + 1) {
            EXPECT_EQ(run_region<region::end_side>(l, 0, Ll, r, 0, Lr), c.expected);
        }
    }
}

TEST_F(engine_paths, begin_side_records_its_first_pair_even_when_a_gap_scores_higher) {
    // The begin side of an MA whose first tuple starts at (Ll, Lr): the region is left[0, Ll) x right[0, Lr),
    // and its path always starts with the MA's first pair (0, 0).
    struct case_t {
        const char* name;
        const char* left;
        const char* right;
        std::array<int64_t, 4> costs;
        const char* expected;
    };
    const case_t cases[] = {
        // TAA   the best path would leave T unpaired (-16 + 10); the forced pair T/A (-4) is followed by the
        // AA-   best rest: A/A, then the left A as a gap next to the anchor (-15).
        {"forced pair, gap next to the anchor", "TAA", "AA", {5, -4, -3, -4}, "MML"},
        // T     with mismatches at -40 one turning gap run (-20) would beat the pair; the pair is recorded.
        // G
        {"single pair", "T", "G", {5, -40, -40, -40}, "M"},
        // TAA   after the forced pair only the closing run is left; it lies against the first tuple and is
        // G--   opened, as the backward tables see it, on the letter next to the anchor.
        {"closing run against the tuple", "TAA", "G", {5, -4, -3, -4}, "MlL"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        set_scores(c.costs, -16, -4, 6);
        const auto l = encode(c.left), r = encode(c.right);
        const int64_t Ll = static_cast<int64_t>(l.size()), Lr = static_cast<int64_t>(r.size());
        capture_recorder rec;
        align::align_region<region::begin_side>(testkit::current_scoring(), l.data(), Ll, Ll, r.data(), Lr,
                                                Lr, rec);
        EXPECT_EQ(rec.path(), c.expected);
        ASSERT_FALSE(rec.steps.empty());
        EXPECT_EQ(rec.steps[0].P, 0);
        EXPECT_EQ(rec.steps[0].Q, 0);
    }
}

TEST_F(engine_paths, self_comparison_never_pairs_a_letter_with_itself) {
    // The same array on both sides, region starting at the same position: the identity diagonal is the
    // region's own diagonal, so the path must leave it.
    const auto s = encode("ACGTTGCAACGT");
    for (int64_t len : {2, 4, 7, 12}) {
        SCOPED_TRACE(len);
        capture_recorder rec;
        align::align_region<region::between>(testkit::current_scoring(), s.data(), 0, len, s.data(), 0, len,
                                             rec);
        int64_t left_used = 0, right_used = 0;
        for (const step& st : rec.steps) {
            if (st.kind == 'M') {
                EXPECT_NE(st.P, st.Q);
            }
            left_used += st.P >= 0;
            right_used += st.Q >= 0;
        }
        EXPECT_EQ(left_used, len);
        EXPECT_EQ(right_used, len);
    }
    // Two copies of the sequence: pairs between different positions are allowed as usual.
    const auto copy = s;
    capture_recorder rec;
    align::align_region<region::between>(testkit::current_scoring(), s.data(), 0, 12, copy.data(), 0, 12,
                                         rec);
    EXPECT_EQ(rec.path(), std::string(12, 'M'));
}

TEST_F(engine_paths, degenerate_regions_are_left_empty) {
    const auto l = encode("ACGTACGTACGTACGTACGT"), r = encode("ACGTACGTACGTACGTACGT");
    // Negative lengths (overlapping tuples).
    EXPECT_EQ(run_region<region::between>(l, 5, -1, r, 5, 3), "");
    EXPECT_EQ(run_region<region::between>(l, 5, 3, r, 5, -2), "");
    // Begin and end sides whose far corner lies outside the band (delta 6: more than 7 letters apart).
    EXPECT_EQ(run_region<region::end_side>(l, 0, 10, r, 0, 2), "");
    EXPECT_EQ(run_region<region::begin_side>(l, 12, 2, r, 12, 10), "");
    // At the band's edge the region is aligned.
    EXPECT_NE(run_region<region::end_side>(l, 0, 9, r, 0, 2), "");
    // A begin side needs a letter on both sides for its first pair.
    EXPECT_EQ(run_region<region::begin_side>(l, 5, 3, r, 5, 0), "");
}

// ---- Tie-breaks against every path ----

// A path as steps from the region's start corner: 'M' pair, 'l' left gap letter, 'r' right gap letter.
// Its score: pairs from the matrix, a gap letter costs the opening when it follows a pair or starts the
// region, the extension otherwise.
struct enumerated {
    std::string steps;
    int64_t score;
};

// Every path of an Ll x Lr region through the cells whose diagonal d (letters of the longer side minus
// letters of the other) lies in [lo, hi]; `backward` reads letters from the anchor towards lower positions.
std::vector<enumerated> all_paths(const uint8_t* l, int64_t lpos, int64_t Ll, const uint8_t* r, int64_t rpos,
                                  int64_t Lr, bool backward, int64_t lo, int64_t hi) {
    const auto& m = gv().gv_matrix;
    const int64_t open = gp().gp_gap_open, ext = gp().gp_gap_extend;
    auto lx = [&](int64_t i) { return backward ? l[lpos - i] : l[lpos + i - 1]; };
    auto ry = [&](int64_t j) { return backward ? r[rpos - j] : r[rpos + j - 1]; };
    std::vector<enumerated> out;
    std::string cur;
    std::function<void(int64_t, int64_t, int64_t)> go = [&](int64_t i, int64_t j, int64_t sc) {
        const int64_t d = Ll >= Lr ? i - j : j - i;
        if (d < lo || d > hi)
            return;
        if (i == Ll && j == Lr) {
            out.push_back({cur, sc});
            return;
        }
        const bool after_gap = !cur.empty() && cur.back() != 'M';
        const int64_t gap = after_gap ? ext : open;
        if (i < Ll && j < Lr) {
            cur.push_back('M');
            go(i + 1, j + 1, sc + m[lx(i + 1)][ry(j + 1)]);
            cur.pop_back();
        }
        if (i < Ll) {
            cur.push_back('l');
            go(i + 1, j, sc + gap);
            cur.pop_back();
        }
        if (j < Lr) {
            cur.push_back('r');
            go(i, j + 1, sc + gap);
            cur.pop_back();
        }
    };
    go(0, 0, 0);
    return out;
}

// The preferences of the traceback, each of which a variant reverses.
struct preferences {
    bool corner_gap_first = false; // a tie at the corner goes to G
    bool pair_from_gap_first = false;
    bool extension_first = false; // extension before opening
    bool shorter_side_first = false;
    bool left_side_first = false; // the left side instead of the longer one
};

// The decisions of the traceback along a path, read from the corner back: the corner's state, then at every
// cell with both coordinates above 0 the way in. The traceback takes the smallest sequence among the
// optimal paths.
std::vector<int> decisions(const std::string& path, int64_t Ll, int64_t Lr, const preferences& pref) {
    const bool a_left = pref.left_side_first ? true : Ll >= Lr;
    std::vector<int> key;
    const size_t n = path.size();
    if (n == 0)
        return key;
    const bool last_pair = path[n - 1] == 'M';
    key.push_back(last_pair != pref.corner_gap_first ? 0 : 1);
    int64_t i = Ll, j = Lr;
    for (size_t k = n; k-- > 0;) {
        if (i == 0 || j == 0)
            break;
        const char s = path[k];
        const bool prev_gap = k > 0 && path[k - 1] != 'M';
        if (s == 'M') {
            key.push_back(prev_gap != pref.pair_from_gap_first ? 1 : 0);
            --i;
            --j;
        } else {
            const bool on_a = (s == 'l') == a_left;
            const int side = on_a != pref.shorter_side_first ? 0 : 1;
            const int kind = prev_gap != pref.extension_first ? 1 : 0; // 0 opening, 1 extension
            key.push_back(2 * kind + side);
            if (s == 'l')
                --i;
            else
                --j;
        }
    }
    return key;
}

std::string preferred_path(const std::vector<enumerated>& paths, int64_t Ll, int64_t Lr,
                           bool forced_first_pair, const preferences& pref) {
    int64_t best = INT64_MIN;
    for (const auto& p : paths)
        if (!forced_first_pair || (!p.steps.empty() && p.steps.back() == 'M'))
            best = std::max(best, p.score);
    const enumerated* chosen = nullptr;
    std::vector<int> chosen_key;
    for (const auto& p : paths) {
        if (p.score != best || (forced_first_pair && p.steps.back() != 'M'))
            continue;
        auto k = decisions(p.steps, Ll, Lr, pref);
        if (!chosen || k < chosen_key) {
            chosen = &p;
            chosen_key = std::move(k);
        }
    }
    return chosen ? chosen->steps : std::string();
}

// The engine's path spelled like the enumeration, from the start corner of the tables (for the begin side
// from the anchor, the reverse of sequence order).
std::string engine_steps(const capture_recorder& rec, bool backward) {
    std::string s;
    for (const step& st : rec.steps)
        s += st.kind == 'M' ? 'M' : (st.kind == 'L' || st.kind == 'l') ? 'l' : 'r';
    if (backward)
        std::reverse(s.begin(), s.end());
    return s;
}

TEST_F(engine_paths, tie_breaks_match_an_exhaustive_search) {
    struct scoring {
        std::array<int64_t, 4> costs;
        int64_t open, ext;
    };
    const scoring scorings[] = {{{5, -4, -3, -4}, -16, -4},
                                {{1, -3, -2, -3}, -4, -4},
                                {{2, -3, -2, -3}, -6, -2},
                                {{5, -4, -2, -4}, -8, -4},
                                // Mismatches dearer than gaps: gap letters on both sides compete.
                                {{5, -40, -40, -40}, -16, -4},
                                {{1, -9, -9, -9}, -4, -2}};
    testkit::rng rng(2024);
    const char* alphabets[] = {"AG", "AC", "ACGT", "A"};
    // Variants: how often each reversed preference would pick another path on these regions.
    int differs[5] = {};
    int compared = 0;
    // delta 6 puts every cell of these regions inside the band; 1 and 0 make its edges decide.
    for (const int64_t delta : {6, 1, 0})
        for (const scoring& sc : scorings) {
            set_scores(sc.costs, sc.open, sc.ext, delta);
            for (int n = 0; n < 80; ++n) {
                const char* alpha = alphabets[rng.below(4)];
                const int64_t Ll = static_cast<int64_t>(rng.below(6)),
                              Lr = static_cast<int64_t>(rng.below(6));
                std::string ls, rs;
                for (int64_t k = 0; k < Ll; ++k)
                    ls += alpha[rng.below(std::strlen(alpha))];
                for (int64_t k = 0; k < Lr; ++k)
                    rs += alpha[rng.below(std::strlen(alpha))];
                const auto l = encode(ls), r = encode(rs);
                for (int kind = 0; kind < 3; ++kind) {
                    const bool backward = kind == 0;
                    if ((kind != 1) && (Ll == 0 || Lr == 0))
                        continue;
                    SCOPED_TRACE(ls + " / " + rs + " kind " + std::to_string(kind) + " delta " +
                                 std::to_string(delta));
                    // Forward regions start at 0; the begin side's anchor is the end of both texts.
                    const int64_t lpos = backward ? Ll : 0, rpos = backward ? Lr : 0;
                    capture_recorder rec;
                    if (kind == 0)
                        align::align_region<region::begin_side>(testkit::current_scoring(), l.data(), lpos,
                                                                Ll, r.data(), rpos, Lr, rec);
                    else if (kind == 1)
                        align::align_region<region::between>(testkit::current_scoring(), l.data(), lpos, Ll,
                                                             r.data(), rpos, Lr, rec);
                    else
                        align::align_region<region::end_side>(testkit::current_scoring(), l.data(), lpos, Ll,
                                                              r.data(), rpos, Lr, rec);
                    const int64_t hi = (kind == 1 ? std::abs(Ll - Lr) : 0) + delta + 1;
                    const auto paths =
                        all_paths(l.data(), lpos, Ll, r.data(), rpos, Lr, backward, -(delta + 1), hi);
                    const std::string expected = preferred_path(paths, Ll, Lr, backward, {});
                    ASSERT_EQ(engine_steps(rec, backward), expected);
                    ++compared;
                    preferences variants[5];
                    variants[0].corner_gap_first = true;
                    variants[1].pair_from_gap_first = true;
                    variants[2].extension_first = true;
                    variants[3].shorter_side_first = true;
                    variants[4].left_side_first = true;
                    for (int v = 0; v < 5; ++v)
                        differs[v] += preferred_path(paths, Ll, Lr, backward, variants[v]) != expected;
                }
            }
        }
    // Every rule decided some of these regions, so each was checked.
    EXPECT_GT(compared, 2000);
    for (int v = 0; v < 5; ++v)
        EXPECT_GT(differs[v], 0) << "variant " << v;
}

// ---- Scores against an independent full-matrix alignment ----

// Best scores at the far corner of a full (Ll+1) x (Lr+1) affine-gap alignment with one gap state, plain
// (i, j) indexing; cells with d outside [lo, hi] are excluded when a band is given (d measured on the
// longer side as the engine does).
struct full_result {
    int64_t M, G;
};
full_result full_alignment(const uint8_t* l, int64_t lpos, int64_t Ll, const uint8_t* r, int64_t rpos,
                           int64_t Lr, bool backward, bool banded, int64_t lo, int64_t hi) {
    const auto& m = gv().gv_matrix;
    const int64_t open = gp().gp_gap_open, ext = gp().gp_gap_extend;
    const int64_t NEG = align::minus_infinity;
    const bool same = l == r;
    std::vector<std::vector<int64_t>> M(Ll + 1, std::vector<int64_t>(Lr + 1, NEG)), G = M;
    auto inside = [&](int64_t i, int64_t j) {
        if (!banded)
            return true;
        const int64_t d = Ll >= Lr ? i - j : j - i;
        return d >= lo && d <= hi;
    };
    for (int64_t i = 0; i <= Ll; ++i) {
        for (int64_t j = 0; j <= Lr; ++j) {
            if (!inside(i, j))
                continue;
            if (i == 0 && j == 0) {
                M[0][0] = 0;
                continue;
            }
            if (i == 0 || j == 0) {
                G[i][j] = open + (i + j - 1) * ext;
                continue;
            }
            const int64_t P = backward ? lpos - i : lpos + i - 1, Q = backward ? rpos - j : rpos + j - 1;
            const int64_t s = same && P == Q ? NEG : m[l[P]][r[Q]];
            M[i][j] = std::max(M[i - 1][j - 1], G[i - 1][j - 1]) + s;
            G[i][j] =
                std::max(ext + std::max(G[i - 1][j], G[i][j - 1]), open + std::max(M[i - 1][j], M[i][j - 1]));
        }
    }
    return {M[Ll][Lr], G[Ll][Lr]};
}

// Score of a captured path, from its steps; checks that the steps consume the region in order.
int64_t path_score(const capture_recorder& rec, const uint8_t* l, const uint8_t* r) {
    const auto& m = gv().gv_matrix;
    const int64_t open = gp().gp_gap_open, ext = gp().gp_gap_extend;
    int64_t sc = 0;
    for (const step& st : rec.steps) {
        if (st.kind == 'M')
            sc += (l == r && st.P == st.Q) ? align::minus_infinity : m[st.x][st.y];
        else
            sc += (st.kind == 'L' || st.kind == 'R') ? open : ext;
    }
    return sc;
}

// Every step advances by one letter on its sides, in sequence order, from `lstart`/`rstart`; the counts of
// letters used are returned.
void expect_contiguous(const capture_recorder& rec, int64_t lstart, int64_t rstart, int64_t& lused,
                       int64_t& rused) {
    int64_t P = lstart, Q = rstart;
    for (const step& st : rec.steps) {
        if (st.P >= 0) {
            ASSERT_EQ(st.P, P);
            ++P;
        }
        if (st.Q >= 0) {
            ASSERT_EQ(st.Q, Q);
            ++Q;
        }
    }
    lused = P - lstart;
    rused = Q - rstart;
}

// A generated MA: letters and its tuples, built from planted related pieces.
struct planted {
    std::string left, right;
    int64_t left_begin = 0, right_begin = 0, left_end = 0, right_end = 0;
    std::vector<segment> tuples;
};

planted plant(testkit::rng& rng, int64_t tuples, int64_t delta) {
    planted p;
    auto flank = [&] { return testkit::random_dna(rng, 5 + rng.below(20)); };
    // A related pair of pieces; `max_diff` bounds the difference of their lengths (-1: no bound).
    auto related = [&](size_t len, int64_t max_diff) {
        for (;;) {
            std::string a = testkit::random_dna(rng, len);
            std::string b = testkit::mutate(rng, a, 0.25, 0.08);
            const int64_t diff = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
            if (max_diff < 0 || std::abs(diff) <= max_diff)
                return std::make_pair(a, b);
        }
    };
    p.left = flank();
    p.right = flank();
    p.left_begin = static_cast<int64_t>(p.left.size());
    p.right_begin = static_cast<int64_t>(p.right.size());
    auto [bl, br] = related(4 + rng.below(40), delta + 1);
    p.left += bl;
    p.right += br;
    for (int64_t t = 0; t < tuples; ++t) {
        if (t > 0) {
            auto [gl, gr] = related(rng.below(60), -1);
            p.left += gl;
            p.right += gr;
        }
        std::string seg = testkit::random_dna(rng, 6 + rng.below(25));
        std::string seg2 = testkit::mutate(rng, seg, 0.1, 0.0);
        p.tuples.push_back({static_cast<int64_t>(p.left.size()), static_cast<int64_t>(p.right.size()),
                            static_cast<int64_t>(seg.size())});
        p.left += seg;
        p.right += seg2;
    }
    auto [el, er] = related(4 + rng.below(40), delta + 1);
    p.left += el;
    p.right += er;
    p.left_end = static_cast<int64_t>(p.left.size());
    p.right_end = static_cast<int64_t>(p.right.size());
    p.left += flank();
    p.right += flank();
    return p;
}

struct region_check {
    int regions = 0, optimum_in_band = 0;
};

// Aligns one region with the capture recorder and compares its path with the full-matrix optimum.
template <region K>
void check_region(const uint8_t* l, int64_t lpos, int64_t Ll, const uint8_t* r, int64_t rpos, int64_t Lr,
                  region_check& out) {
    if (Ll < 0 || Lr < 0 || (Ll == 0 && Lr == 0))
        return;
    constexpr bool backward = K == region::begin_side;
    capture_recorder rec;
    align::align_region<K>(testkit::current_scoring(), l, lpos, Ll, r, rpos, Lr, rec);
    int64_t lused = 0, rused = 0;
    expect_contiguous(rec, backward ? lpos - Ll : lpos, backward ? rpos - Lr : rpos, lused, rused);
    ASSERT_EQ(lused, Ll);
    ASSERT_EQ(rused, Lr);
    for (const step& st : rec.steps) {
        if (l == r && st.kind == 'M') {
            ASSERT_NE(st.P, st.Q) << "a letter aligned with itself";
        }
    }
    const int64_t delta = gv().gv_delta;
    const int64_t hi = (K == region::between ? std::abs(Ll - Lr) : 0) + delta + 1;
    const full_result full = full_alignment(l, lpos, Ll, r, rpos, Lr, backward, false, 0, 0);
    const full_result band = full_alignment(l, lpos, Ll, r, rpos, Lr, backward, true, -(delta + 1), hi);
    // The begin side is compared under its forced first pair: the optimum that ends in M at the far corner.
    const int64_t full_best = backward ? full.M : std::max(full.M, full.G);
    const int64_t band_best = backward ? band.M : std::max(band.M, band.G);
    const int64_t got = path_score(rec, l, r);
    EXPECT_EQ(got, band_best);
    EXPECT_LE(got, full_best);
    if (band_best == full_best) {
        // Some optimal path stays inside the band: the engine found an optimum.
        EXPECT_EQ(got, full_best);
        ++out.optimum_in_band;
    }
    ++out.regions;
}

void check_ma(const uint8_t* l, const uint8_t* r, const planted& p, region_check& out) {
    const int64_t lb = p.tuples.front().left_begin, rb = p.tuples.front().right_begin;
    if (p.left_begin < lb && rb - p.right_begin > 0)
        check_region<region::begin_side>(l, lb, lb - p.left_begin, r, rb, rb - p.right_begin, out);
    for (size_t k = 0; k + 1 < p.tuples.size(); ++k) {
        const segment& t = p.tuples[k];
        const segment& u = p.tuples[k + 1];
        check_region<region::between>(l, t.left_begin + t.size, u.left_begin - t.left_begin - t.size, r,
                                      t.right_begin + t.size, u.right_begin - t.right_begin - t.size, out);
    }
    const segment& t = p.tuples.back();
    if (t.right_begin + t.size < p.right_end && p.left_end - t.left_begin - t.size > 0)
        check_region<region::end_side>(l, t.left_begin + t.size, p.left_end - t.left_begin - t.size, r,
                                       t.right_begin + t.size, p.right_end - t.right_begin - t.size, out);
}

TEST_F(engine_paths, path_scores_equal_the_full_matrix_optimum_inside_the_band) {
    // delta 6 is the value of the default parameters; delta 1 makes the band's edges matter on most regions.
    for (int64_t delta : {6, 1}) {
        SCOPED_TRACE(delta);
        set_scores({5, -4, -3, -4}, -16, -4, delta);
        testkit::rng rng(77 + static_cast<uint64_t>(delta));
        region_check total;
        for (int n = 0; n < 60; ++n) {
            const planted p = plant(rng, 1 + static_cast<int64_t>(rng.below(4)), delta);
            const auto l = encode(p.left), r = encode(p.right);
            check_ma(l.data(), r.data(), p, total);

            // The whole MA walked at once: every letter of its span is used once, in order.
            work_record w;
            search::ma_record* ma =
                make_ma(w, p.left_begin, p.right_begin, p.left_end, p.right_end, p.tuples);
            capture_recorder rec;
            align::walk_ma(testkit::current_scoring(), l.data(), r.data(), *ma, rec);
            int64_t lused = 0, rused = 0;
            expect_contiguous(rec, p.left_begin, p.right_begin, lused, rused);
            EXPECT_EQ(lused, p.left_end - p.left_begin);
            EXPECT_EQ(rused, p.right_end - p.right_begin);
            ASSERT_FALSE(rec.steps.empty());
            EXPECT_EQ(rec.steps.front().kind, 'M');
        }
        EXPECT_GT(total.regions, 150);
        // Most planted regions have their optimum within delta + 1 diagonals of the corner-to-corner segment.
        if (delta == 6) {
            EXPECT_GT(total.optimum_in_band, total.regions * 3 / 4);
        } else {
            EXPECT_LT(total.optimum_in_band, total.regions);
        }
    }
}

TEST_F(engine_paths, self_comparison_regions_score_as_the_full_matrix_without_identity_pairs) {
    // One array on both sides: a tandem repeat whose copies lie a few letters apart, so that the band of
    // the regions between them contains the identity diagonal.
    testkit::rng rng(5);
    region_check total;
    for (int n = 0; n < 40; ++n) {
        const int64_t period = 2 + static_cast<int64_t>(rng.below(5));
        const std::string unit = testkit::random_dna(rng, static_cast<size_t>(period));
        std::string text = testkit::random_dna(rng, 10);
        while (text.size() < 90)
            text += testkit::mutate(rng, unit, 0.2, 0.05);
        text += testkit::random_dna(rng, 10);
        const auto s = encode(text);
        const int64_t lpos = 12, rpos = 12 + period;
        const int64_t Ll = 20 + static_cast<int64_t>(rng.below(30)),
                      Lr = Ll + static_cast<int64_t>(rng.below(5)) - 2;
        check_region<region::between>(s.data(), lpos, Ll, s.data(), rpos, Lr, total);
        check_region<region::end_side>(s.data(), lpos, Ll, s.data(), rpos, Lr, total);
        check_region<region::begin_side>(s.data(), lpos + Ll, Ll, s.data(), rpos + Lr, Lr, total);
    }
    EXPECT_EQ(total.regions, 120);
}

} // namespace
} // namespace align_test
