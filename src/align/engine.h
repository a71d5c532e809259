// The banded affine-gap engine shared by the three alignment families (statistics, aligned text, PSL
// blocks), written once over a recorder policy: the regions, the recorder concept, align_region (its fill
// and its traceback), walk_ma and the tuple coordinate helpers. Only files of src/align/ and the align tests
// include this header.
#pragma once

#include "common/messages.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace tarvik::align {

// A cell that no path may use; sums with it stay far below any real score and never overflow.
inline constexpr int64_t minus_infinity = -1056964608; // -0x3F000000

// Letter comparison: x mod 16 with U folded onto T, so case and U/T never matter.
inline int fold(uint8_t x) {
    const int f = x & 15;
    return f == 7 ? 3 : f;
}
inline bool letters_match(uint8_t x, uint8_t y) {
    return fold(x) == fold(y);
}
inline bool is_transition(uint8_t x, uint8_t y) {
    return (fold(x) ^ fold(y)) == 2;
}

// The three kinds of gapped region of an MA. The begin side is aligned backwards from the anchor (the
// first tuple's begin) towards the MA's begin, the other two forwards from their start corner.
enum class region { begin_side, between, end_side };

// The operation names under which one family reports its consistency warnings ("<name>() 1", 2, 3) and
// the failure to allocate its step buffer.
struct family_names {
    const char* begin_side;
    const char* between;
    const char* end_side;
    const char* bk_between;  // step buffer of a region between tuples
    const char* bk_end_side; // step buffer of the end-side region
};

// What a family does with each step of a path, in sequence order. Positions are those of the two
// sequences passed to the engine (0-based); `opening` marks the letter at which a gap run was opened.
template <class R>
concept step_recorder = requires(R& r, uint8_t x, int64_t p, bool opening) {
    { R::names } -> std::convertible_to<family_names>;
    r.pair(x, p, x, p);
    r.gap_left(x, p, opening);
    r.gap_right(x, p, opening);
};

/* Step codes of the forward aligners' step buffer "bk":
   1 pair from M, 2 pair from G (the pair follows a gap run), 3 left letter opening a gap run,
   4 right letter opening a gap run, 5 left letter extending a run, 6 right letter extending a run. */

namespace engine_detail {

inline void consistency_warning(const char* name, int which) {
    std::string text = name;
    text += "() ";
    text += static_cast<char>('0' + which);
    common::warning(text);
}

} // namespace engine_detail

/* Global alignment of one region with affine gaps, restricted to a band of diagonals.

   i, j count the left and right letters consumed from the region's start corner (for the begin side:
   from the anchor towards lower positions). s(i, j) = gv_matrix[left letter][right letter], or -inf when
   both sequences are the same array and the two letters are the same position (a letter is never aligned
   with itself).
     M(0,0) = 0, G(0,0) = -inf; M(i,0) = M(0,j) = -inf; G(i,0) = open + (i-1) ext; G(0,j) = open + (j-1) ext
     M(i,j) = max(M(i-1,j-1), G(i-1,j-1)) + s(i,j)
     G(i,j) = max(ext + max(G(i-1,j), G(i,j-1)), open + max(M(i-1,j), M(i,j-1)))
   One gap matrix serves both sequences, so a run may turn from left to right letters at extension cost.

   Layout. A is the longer side (left on equal lengths), B the other; a, b the letters of A and B consumed,
   d = a - b. Band: -(delta+1) <= d <= hi, hi = |Ll-Lr| + delta + 1 between tuples and delta + 1 on the
   begin and end sides. Row r of a table holds the L-shaped layer min(a, b) = r, column c the diagonal
   d = c - (delta+1): (r, d >= 0) is (a = r+d, b = r), (r, d < 0) is (a = r, b = r-d). The diagonal
   predecessor is the same column of row r-1; the gap predecessors (a-1, b) and (a, b-1) are
     d < 0: row r-1 column c-1, and row r column c+1
     d = 0: row r-1 columns c-1 and c+1
     d > 0: row r column c-1, and row r-1 column c+1
   and a predecessor outside the band is -inf. Rows are filled from 1: M over the row's cells inside the
   rectangle, then G at d = 0, d = -1, -2, ... and d = 1, 2, ...

   Traceback from the final corner (state G when G > M there, else M). State M: the pair (i, j), from M
   (code 1) before G (code 2). State G: opening on A, opening on B, extension on A, extension on B, the
   first whose equation holds. When i or j reaches 0 the k letters left on the other side are one gap run.
   The forward aligners write the codes from the corner backwards and record them afterwards from the start
   corner on; the begin-side aligner records each step as it is found, which is sequence order, and always
   starts with the pair at the MA's begin: its walk starts in state M at the corner, so the path is the
   best one that begins with that pair.

   A region with a negative length (overlapping tuples), or a begin-side or end-side region whose corner
   lies outside its band, is left empty: nothing is read, written or recorded for it. */
template <region K, step_recorder R>
void align_region(const stats::scoring& sc, const uint8_t* left, int64_t lpos, int64_t Ll,
                  const uint8_t* right, int64_t rpos, int64_t Lr, R& rec) {
    constexpr bool backward = K == region::begin_side;
    constexpr const char* name = K == region::begin_side ? R::names.begin_side
                                 : K == region::between  ? R::names.between
                                                         : R::names.end_side;
    if (Ll < 0 || Lr < 0 || (Ll == 0 && Lr == 0))
        return;
    const bool a_left = Ll >= Lr;
    const int64_t La = a_left ? Ll : Lr;
    const int64_t Lb = a_left ? Lr : Ll;
    const int64_t delta = sc.delta;
    const int64_t lo = -(delta + 1);
    const int64_t hi = (K == region::between ? La - Lb : 0) + delta + 1;
    if (La - Lb > hi)
        return;
    // The begin side starts with its forced pair, which needs a letter on both sides.
    if (backward && Lb == 0)
        return;

    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;
    const auto& matrix = sc.matrix;

    // i-th left letter (1-based) and its position; the same for the right letters.
    auto lpos_of = [&](int64_t i) { return backward ? lpos - i : lpos + i - 1; };
    auto rpos_of = [&](int64_t j) { return backward ? rpos - j : rpos + j - 1; };

    if (Lb == 0) {
        // One-sided region between tuples or at the end: its letters are one gap run, opened on the first.
        for (int64_t k = 1; k <= La; ++k) {
            if (a_left)
                rec.gap_left(left[lpos_of(k)], lpos_of(k), k == 1);
            else
                rec.gap_right(right[rpos_of(k)], rpos_of(k), k == 1);
        }
        return;
    }

    const int64_t W = hi - lo + 1;
    seed::int_directtable M(Lb + 1, W, minus_infinity);
    seed::int_directtable G(Lb + 1, W, minus_infinity);

    // Self-comparison: the cells that pair a letter with itself lie on one diagonal, i - j = self_ij.
    int64_t self_col = -1;
    if (left == right) {
        const int64_t self_ij = backward ? lpos - rpos : rpos - lpos;
        const int64_t self_d = a_left ? self_ij : -self_ij;
        if (self_d >= lo && self_d <= hi)
            self_col = self_d - lo;
    }

    for (int64_t c = 0; c < W; ++c) {
        const int64_t d = c + lo;
        if (d == 0)
            M[0][c] = 0;
        else
            G[0][c] = open + ((d > 0 ? d : -d) - 1) * ext;
    }

    for (int64_t r = 1; r <= Lb; ++r) {
        int64_t* Mr = M[r];
        int64_t* Gr = G[r];
        const int64_t* Mp = M[r - 1];
        const int64_t* Gp = G[r - 1];
        const int64_t dmin = lo > -(Lb - r) ? lo : -(Lb - r);
        const int64_t dmax = hi < La - r ? hi : La - r;
        const int64_t cmin = dmin - lo, cmax = dmax - lo;
        for (int64_t c = cmin; c <= cmax; ++c) {
            const int64_t d = c + lo;
            const int64_t a = d >= 0 ? r + d : r;
            const int64_t b = d >= 0 ? r : r - d;
            const int64_t i = a_left ? a : b, j = a_left ? b : a;
            const int64_t s = c == self_col ? minus_infinity : matrix[left[lpos_of(i)]][right[rpos_of(j)]];
            Mr[c] = (Mp[c] > Gp[c] ? Mp[c] : Gp[c]) + s;
        }
        const int64_t c0 = -lo;
        auto gap_cell = [&](int64_t ma, int64_t ga, int64_t mb, int64_t gb) {
            const int64_t e = ext + (ga > gb ? ga : gb);
            const int64_t o = open + (ma > mb ? ma : mb);
            return e > o ? e : o;
        };
        // d = 0: both gap predecessors in the previous row.
        Gr[c0] = gap_cell(Mp[c0 - 1], Gp[c0 - 1], Mp[c0 + 1], Gp[c0 + 1]);
        for (int64_t c = c0 - 1; c >= cmin; --c) {
            const int64_t mpa = c > 0 ? Mp[c - 1] : minus_infinity;
            const int64_t gpa = c > 0 ? Gp[c - 1] : minus_infinity;
            Gr[c] = gap_cell(mpa, gpa, Mr[c + 1], Gr[c + 1]);
        }
        for (int64_t c = c0 + 1; c <= cmax; ++c) {
            const int64_t mpb = c + 1 < W ? Mp[c + 1] : minus_infinity;
            const int64_t gpb = c + 1 < W ? Gp[c + 1] : minus_infinity;
            Gr[c] = gap_cell(Mr[c - 1], Gr[c - 1], mpb, gpb);
        }
    }

    // Cell (a, b) of a table; a, b >= 0 here.
    auto at = [&](const seed::int_directtable& T, int64_t a, int64_t b) -> int64_t {
        const int64_t d = a - b;
        if (d < lo || d > hi)
            return minus_infinity;
        return T[a < b ? a : b][d - lo];
    };
    auto score = [&](int64_t i, int64_t j) -> int64_t {
        const int64_t a = a_left ? i : j, b = a_left ? j : i;
        if (a - b - lo == self_col)
            return minus_infinity;
        return matrix[left[lpos_of(i)]][right[rpos_of(j)]];
    };

    std::vector<int32_t> bk;
    int64_t n = 0;
    if constexpr (!backward) {
        try {
            bk.assign(static_cast<size_t>(Ll + Lr + 1), 0);
        } catch (const std::exception&) {
            common::allocation_failed("bk",
                                      K == region::between ? R::names.bk_between : R::names.bk_end_side);
        }
    }
    auto emit = [&](int32_t code, int64_t i, int64_t j) {
        if constexpr (backward) {
            if (code <= 2)
                rec.pair(left[lpos_of(i)], lpos_of(i), right[rpos_of(j)], rpos_of(j));
            else if (code == 3 || code == 5)
                rec.gap_left(left[lpos_of(i)], lpos_of(i), code == 3);
            else
                rec.gap_right(right[rpos_of(j)], rpos_of(j), code == 4);
        } else {
            bk[static_cast<size_t>(n++)] = code;
        }
    };

    int64_t i = Ll, j = Lr;
    // The begin side records the MA's first pair whatever the corner's states say; the walk then goes on
    // from the pair's own predecessor, so the path stays the best one that starts with this pair. Going on
    // from the state the corner would have chosen could leave that path, and even pair a letter with itself.
    bool in_gap = !backward && at(G, La, Lb) > at(M, La, Lb);
    while (i >= 1 && j >= 1) {
        const int64_t a = a_left ? i : j, b = a_left ? j : i;
        if (!in_gap) {
            const int64_t s = score(i, j);
            const int64_t v = at(M, a, b);
            int32_t code;
            if (at(M, a - 1, b - 1) + s == v) {
                code = 1;
            } else if (at(G, a - 1, b - 1) + s == v) {
                code = 2;
                in_gap = true;
            } else {
                // Tables and traceback disagree: abandon the region, nothing more is recorded for it.
                engine_detail::consistency_warning(name, 1);
                return;
            }
            emit(code, i, j);
            --i;
            --j;
        } else {
            const int64_t v = at(G, a, b);
            bool on_a, opening;
            if (v == open + at(M, a - 1, b)) {
                on_a = true, opening = true;
            } else if (v == open + at(M, a, b - 1)) {
                on_a = false, opening = true;
            } else if (v == ext + at(G, a - 1, b)) {
                on_a = true, opening = false;
            } else if (v == ext + at(G, a, b - 1)) {
                on_a = false, opening = false;
            } else {
                // As above: abandon the region.
                engine_detail::consistency_warning(name, 2);
                return;
            }
            in_gap = !opening;
            if (on_a == a_left) {
                emit(opening ? 3 : 5, i, j);
                --i;
            } else {
                emit(opening ? 4 : 6, i, j);
                --j;
            }
        }
    }

    // The closing gap run at the start corner. Forwards it is recorded opening first; on the begin side it
    // lies against the anchor, met from the far end, and the backward tables opened it next to the anchor.
    if constexpr (backward) {
        for (; i >= 1; --i)
            rec.gap_left(left[lpos_of(i)], lpos_of(i), i == 1);
        for (; j >= 1; --j)
            rec.gap_right(right[rpos_of(j)], rpos_of(j), j == 1);
        return;
    } else {
        for (int64_t k = i; k >= 1; --k)
            emit(k == 1 ? 3 : 5, k, 0);
        for (int64_t k = j; k >= 1; --k)
            emit(k == 1 ? 4 : 6, 0, k);

        int64_t ci = 0, cj = 0;
        for (int64_t k = n - 1; k >= 0 && (ci < Ll || cj < Lr); --k) {
            switch (bk[static_cast<size_t>(k)]) {
            case 1:
            case 2:
                rec.pair(left[lpos + ci], lpos + ci, right[rpos + cj], rpos + cj);
                ++ci;
                ++cj;
                break;
            case 3:
            case 5:
                rec.gap_left(left[lpos + ci], lpos + ci, bk[static_cast<size_t>(k)] == 3);
                ++ci;
                break;
            case 4:
            case 6:
                rec.gap_right(right[rpos + cj], rpos + cj, bk[static_cast<size_t>(k)] == 4);
                ++cj;
                break;
            default:
                engine_detail::consistency_warning(name, 3);
                break;
            }
        }
    }
}

// The pairs of one tuple, in order.
template <step_recorder R>
void align_ungapped(const uint8_t* left, int64_t lpos, const uint8_t* right, int64_t rpos, int64_t length,
                    R& rec) {
    for (int64_t k = 0; k < length; ++k)
        rec.pair(left[lpos + k], lpos + k, right[rpos + k], rpos + k);
}

// Tuple coordinates inside an MA (diagonals without offset; 0-based, ends exclusive).
inline int64_t tuple_left_begin(const search::tuple& t) {
    return t.right_end - t.diag - t.size;
}
inline int64_t tuple_left_end(const search::tuple& t) {
    return t.right_end - t.diag;
}
inline int64_t tuple_right_begin(const search::tuple& t) {
    return t.right_end - t.size;
}

// The whole path of an MA in sequence order: the begin-side region (when both its lengths are above 0),
// each tuple and the region to the next one, the end-side region (likewise).
template <step_recorder R>
void walk_ma(const stats::scoring& sc, const uint8_t* left, const uint8_t* right, const search::ma_record& ma,
             R& rec) {
    const search::tuple* t = ma.tuples;
    if (!t)
        return;
    const int64_t lb = tuple_left_begin(*t), rb = tuple_right_begin(*t);
    if (ma.left_begin < lb && rb - ma.right_begin > 0)
        align_region<region::begin_side>(sc, left, lb, lb - ma.left_begin, right, rb, rb - ma.right_begin,
                                         rec);
    const search::tuple* last = t;
    for (; t; t = t->next) {
        align_ungapped(left, tuple_left_begin(*t), right, tuple_right_begin(*t), t->size, rec);
        if (const search::tuple* u = t->next) {
            const int64_t le = tuple_left_end(*t), re = t->right_end;
            align_region<region::between>(sc, left, le, tuple_left_begin(*u) - le, right, re,
                                          tuple_right_begin(*u) - re, rec);
        }
        last = t;
    }
    const int64_t le = tuple_left_end(*last), re = last->right_end;
    if (re < ma.right_end && ma.left_end - le > 0)
        align_region<region::end_side>(sc, left, le, ma.left_end - le, right, re, ma.right_end - re, rec);
}

} // namespace tarvik::align
