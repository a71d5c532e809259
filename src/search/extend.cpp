// Ungapped extensions around a chain of tuples: the portable kernels (the greedy X-drop walks along shifted
// diagonals, the banded affine-gap extensions and the bridge between two tuples in one banded engine, the
// segment score), the premises of the 16-bit vector kernels, the one place that chooses a kernel set, and
// the single-hit extension of one seed hit.
#include "search/extend_kernels.h"
#include "search/search.h"
#include "seed/seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tarvik::search {

namespace {

/* Greedy extension, begin side (End = false) or end side (End = true).
 * Pass at shift s, c letters consumed on the left:
 *   begin side: pair (left[lb - 1 - c], right[rb - 1 - c - s])
 *   end side:   pair (left[lb + c],     right[rb + c + s])
 * The first pass (s = 0) starts at sum 0 next to the border; a later pass starts just beyond the letters
 * of the best gain so far, at sum gap_open + best + gap_extend * |s - d|, d being the shift of the best.
 * Shifts run 0, +1, -1, +2, -2, ... up to +-gv_delta; limit = min(rooms) - gv_delta letters. */
template <bool End>
extension greedy_extension(const stats::scoring& sc, const uint8_t* left, int64_t lb, int64_t lroom,
                           const uint8_t* right, int64_t rb, int64_t rroom, int64_t X) {
    extension e{0, lb, rb};
    const int64_t delta = sc.delta;
    const int64_t limit = std::min(lroom, rroom) - delta;
    if (limit <= 0)
        return e;
    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;

    int64_t best = 0, best_shift = 0, counted = 0;
    for (int64_t s = 0;; s = s <= 0 ? 1 - s : -s) {
        if (s > delta)
            break;
        const int64_t start = counted;
        // A diagonal that pairs every letter with itself (self-comparison) is never walked.
        const uint8_t* lp0 = End ? left + lb + start : left + lb - 1 - start;
        const uint8_t* rp0 = End ? right + rb + start + s : right + rb - 1 - start - s;
        if (lp0 == rp0)
            continue;
        int64_t sum = s == 0 ? 0 : open + best + ext * std::abs(s - best_shift);
        // c counts the letters consumed on the left, the pair that drops the sum below -X included: when
        // that pair is the one at the limit, the limit has been reached and no further shift is tried.
        int64_t c = start;
        while (c < limit) {
            sum += greedy_pair_score<End>(sc, left, lb, right, rb, c, s);
            if (sum > best) {
                best = sum;
                best_shift = s;
                counted = c + 1;
                set_greedy_ends<End>(e, lb, rb, c, s);
            }
            ++c;
            if (sum < -X)
                break;
        }
        if (c >= limit)
            break;
    }
    e.gain = best;
    return e;
}

/* Banded affine-gap engine. Cell (x, y): x left and y right letters consumed from the start point; its band
 * diagonal k = x - y runs over [kmin, kmax]; step l holds the cells with min(x, y) = l:
 *   k >= 0: (l + k, l)     k < 0: (l, l - k)
 * P = ends with an aligned pair, G = ends in a gap (either sequence):
 *   P(x, y) = max(P(x-1, y-1), G(x-1, y-1)) + M[x-th left][y-th right]   (sentinel for a letter with itself)
 *   G(x, y) = max(G(x-1, y) + ext, G(x, y-1) + ext, P(x-1, y) + open, P(x, y-1) + open)
 * Start: P(0, 0) = 0; G(t, 0) = G(0, t) = open + (t - 1) ext; everything else the sentinel.
 * Within a step, G on diagonal k > 0 needs (x-1, y) of the same step (diagonal k - 1) and G on k < 0 needs
 * (x, y-1) of the same step (diagonal k + 1): G is computed from the centre outwards, P (previous step only)
 * in any order, and the best-gain scan then visits the step from kmax down to kmin.
 * After each step, edge diagonals whose P of this and of the previous step are both below -X are dropped.
 * Rows (band index b = kmax - k, padded by one sentinel cell on each side) live in the record's buffer01. */
struct band_request {
    const uint8_t* left;
    int64_t lstart; // begin side: the border (letters lstart - 1, lstart - 2, ...); else the first letter
    int64_t lroom;
    const uint8_t* right;
    int64_t rstart;
    int64_t rroom;
    int64_t kmin, kmax;
    int64_t X;
    int64_t target_k; // bridge: diagonal of the end cell
};

enum class band_kind { begin, end, bridge };

template <band_kind Kind, bool Self>
int64_t run_band_cells(const stats::scoring& sc, const band_request& q, hits& f, extension* out,
                       bool& reached) {
    constexpr int64_t S = band_sentinel;
    constexpr bool is_begin = Kind == band_kind::begin;
    const int64_t W = q.kmax - q.kmin + 1;
    const int64_t stride = W + 2;
    reached = false;
    if (4 * stride > f.buffer01_capacity)
        return S;
    grow_buffer01(f, 4 * stride);
    int64_t* P0 = f.buffer01.data() + 1;
    int64_t* G0 = P0 + stride;
    int64_t* P1 = G0 + stride;
    int64_t* G1 = P1 + stride;
    P0[-1] = G0[-1] = P1[-1] = G1[-1] = S;
    P0[W] = G0[W] = P1[W] = G1[W] = S;

    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;
    const auto& M = sc.matrix;
    const int64_t kmax = q.kmax;
    const int64_t lroom = q.lroom, rroom = q.rroom;
    const int64_t X = q.X;
    // The x-th letter of either sequence is base[dir * x].
    constexpr int64_t dir = is_begin ? -1 : 1;
    const uint8_t* const lbase = is_begin ? q.left + q.lstart : q.left + q.lstart - 1;
    const uint8_t* const rbase = is_begin ? q.right + q.rstart : q.right + q.rstart - 1;

    for (int64_t b = 0; b < W; ++b) {
        const int64_t k = kmax - b;
        const int64_t x = std::max<int64_t>(k, 0), y = std::max<int64_t>(-k, 0);
        P0[b] = G0[b] = S;
        if (x > lroom || y > rroom)
            continue;
        if (k == 0)
            P0[b] = 0;
        else
            G0[b] = open + (std::abs(k) - 1) * ext;
    }

    const int64_t b0 = kmax; // band index of diagonal 0
    const int64_t steps = std::min(lroom, rroom);
    const int64_t target_b = kmax - q.target_k;
    int64_t lo = 0, hi = W - 1;
    int64_t best = 0;
    for (int64_t l = 1; l <= steps; ++l) {
        // Cells within the rooms: x = l + k <= lroom on the k >= 0 side, y = l - k <= rroom on the other.
        const int64_t bl = std::max(lo, l + kmax - lroom);
        const int64_t bh = std::min(hi, rroom - l + kmax);
        for (int64_t b = lo; b < bl; ++b)
            P1[b] = G1[b] = S;
        for (int64_t b = bh + 1; b <= hi; ++b)
            P1[b] = G1[b] = S;

        // One pass per side from the centre outwards computes P and G of each cell. G(x,y) takes (x-1,y)
        // and (x,y-1):
        //   k > 0: (x-1,y) = this step b+1, (x,y-1) = previous step b-1
        //   k = 0: both from the previous step (b+1 and b-1)
        //   k < 0: (x-1,y) = previous step b+1, (x,y-1) = this step b-1
        // Aligned pairs: k >= 0 (b <= b0): y = l, x = l + kmax - b; k < 0: x = l, y = l + b - kmax.
        // The values of this step's neighbour and the previous step's cells ride along in locals. On the
        // sides G is left unclamped: a value below the sentinel acts exactly as the sentinel (the P test, the
        // next G and the end cell only see its max with the sentinel), and it never falls below sentinel +
        // open + the lowest pair score, as each G takes a P plus open.
        const uint8_t* const rp = rbase + dir * l; // right letter of the k >= 0 side
        const uint8_t* const lp = lbase + dir * l; // left letter of the k < 0 side
        const uint8_t rl = *rp;
        const int64_t* const Ml = M[*lp]; // scores of the k < 0 side, by right letter
        if (b0 >= bl && b0 <= bh) {
            const int64_t from = std::max(P0[b0], G0[b0]);
            P1[b0] = ((Self && lp == rp) || from <= S) ? S : from + M[*lp][*rp];
            const int64_t v =
                std::max(std::max(G0[b0 + 1], G0[b0 - 1]) + ext, std::max(P0[b0 + 1], P0[b0 - 1]) + open);
            G1[b0] = std::max(v, S);
        }
        {
            int64_t b = std::min(b0 - 1, bh);
            if (b >= bl) {
                int64_t p1n = P1[b + 1], g1n = G1[b + 1], p0 = P0[b], g0 = G0[b];
                for (; b >= bl; --b) {
                    const int64_t p0m = P0[b - 1], g0m = G0[b - 1];
                    const uint8_t* const lq = lbase + dir * (l + kmax - b);
                    const int64_t from = std::max(p0, g0);
                    const int64_t p1 = ((Self && lq == rp) || from <= S) ? S : from + M[*lq][rl];
                    const int64_t g1 = std::max(g1n + ext, std::max(g0m + ext, std::max(p1n, p0m) + open));
                    P1[b] = p1;
                    G1[b] = g1;
                    p1n = p1;
                    g1n = g1;
                    p0 = p0m;
                    g0 = g0m;
                }
            }
        }
        {
            int64_t b = std::max(b0 + 1, bl);
            if (b <= bh) {
                int64_t p1p = P1[b - 1], g1p = G1[b - 1], p0 = P0[b], g0 = G0[b];
                for (; b <= bh; ++b) {
                    const int64_t p0n = P0[b + 1], g0n = G0[b + 1];
                    const uint8_t* const rq = rbase + dir * (l + b - kmax);
                    const int64_t from = std::max(p0, g0);
                    const int64_t p1 = ((Self && lp == rq) || from <= S) ? S : from + Ml[*rq];
                    const int64_t g1 = std::max(g1p + ext, std::max(g0n + ext, std::max(p0n, p1p) + open));
                    P1[b] = p1;
                    G1[b] = g1;
                    p1p = p1;
                    g1p = g1;
                    p0 = p0n;
                    g0 = g0n;
                }
            }
        }

        if constexpr (Kind != band_kind::bridge) {
            for (int64_t b = lo; b <= hi; ++b) {
                if (P1[b] > best) {
                    best = P1[b];
                    const int64_t k = kmax - b;
                    const int64_t x = l + std::max<int64_t>(k, 0), y = l + std::max<int64_t>(-k, 0);
                    out->gain = best;
                    out->left = is_begin ? q.lstart - x : q.lstart + x;
                    out->right = is_begin ? q.rstart - y : q.rstart + y;
                }
            }
        } else {
            // The end cell is read on the step that reaches it, before the edges are narrowed; an end cell
            // already dropped from the band, like a band that empties on an earlier step, gives no score.
            if (l == steps) {
                if (target_b < lo || target_b > hi)
                    return S;
                reached = true;
                return std::max(P1[target_b], G1[target_b]);
            }
        }

        while (lo <= hi && P1[lo] < -X && P0[lo] < -X) {
            P0[lo] = G0[lo] = P1[lo] = G1[lo] = S;
            ++lo;
        }
        while (hi >= lo && P1[hi] < -X && P0[hi] < -X) {
            P0[hi] = G0[hi] = P1[hi] = G1[hi] = S;
            --hi;
        }
        if (lo > hi)
            return S;
        std::swap(P0, P1);
        std::swap(G0, G1);
    }
    if constexpr (Kind == band_kind::bridge) {
        // No step at all: the end cell lies on the start row.
        if (target_b < lo || target_b > hi)
            return S;
        reached = true;
        return std::max(P0[target_b], G0[target_b]);
    }
    return best;
}

/* The x-th left and the y-th right letter are the same byte exactly when dir * (x - y), the cell's diagonal
 * times dir, equals the distance from the left to the right base address: all such cells lie on one
 * diagonal. When it is outside the band, no cell pairs a letter with itself and the test is left out. */
template <band_kind Kind>
int64_t run_band(const stats::scoring& sc, const band_request& q, hits& f, extension* out, bool& reached) {
    constexpr bool is_begin = Kind == band_kind::begin;
    const uintptr_t lbase = reinterpret_cast<uintptr_t>(q.left) + static_cast<uintptr_t>(q.lstart);
    const uintptr_t rbase = reinterpret_cast<uintptr_t>(q.right) + static_cast<uintptr_t>(q.rstart);
    const int64_t distance = static_cast<int64_t>(rbase - lbase);
    const int64_t self_k = is_begin ? -distance : distance;
    if (self_k >= q.kmin && self_k <= q.kmax)
        return run_band_cells<Kind, true>(sc, q, f, out, reached);
    return run_band_cells<Kind, false>(sc, q, f, out, reached);
}

} // namespace

int bridge_narrow_regs(const stats::scoring& sc, int64_t dl, int64_t dr, int64_t x) {
    if (!sc.narrow)
        return 0;
    const int64_t w = sc.delta + 1;
    const int64_t k = dl - dr;
    const int64_t reach = std::max(std::max<int64_t>(0, k) + w, w - std::min<int64_t>(0, k));
    if (w < 1 || reach > narrow_half(4))
        return 0;
    if (dl > narrow_letters || dr > narrow_letters || x > narrow_alive_bound || x < -narrow_alive_bound)
        return 0;
    const int64_t open = sc.gap_open, ext = sc.gap_extend;
    if (open < -1024 || open > 0 || ext < -1024 || ext > 0)
        return 0;
    const int regs = reach <= narrow_half(2) ? 2 : 4;
    const int64_t pen = std::max({sc.narrow_bound, -open, -ext});
    const int64_t steps = std::min(dl, dr);
    const bool bounded = (2 * steps + 2 * narrow_half(regs) + 2) * pen <= narrow_alive_bound &&
                         steps * sc.narrow_bound <= narrow_alive_bound;
    return bounded ? regs : 0;
}

bool greedy_fits_narrow(const stats::scoring& sc, int64_t limit, int64_t X) {
    if (!sc.narrow || X < -8000 || X > 8000 || sc.delta > 64)
        return false;
    const int64_t open = sc.gap_open, ext = sc.gap_extend;
    if (open < -1024 || open > 0 || ext < -1024 || ext > 0)
        return false;
    const int64_t pen = std::max({sc.narrow_bound, -open, -ext});
    // The best gain is at most limit x the largest entry; a pass starts at open + best + ext x |s - d| and
    // runs while its sum is at least -X, ending one pair lower.
    return limit <= 4000 && (limit + 2 * sc.delta + 4) * pen + (X < 0 ? -X : X) <= 16000;
}

bool kernel_set_supported(kernel_set k) {
    switch (k) {
    case kernel_set::portable:
        return true;
    case kernel_set::avx2:
#if TARVIK_X86_KERNELS
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
#endif
        break;
    case kernel_set::avx512:
#if TARVIK_X86_KERNELS
        // The set falls back on the AVX2 kernels for what its own do not take, and takes its window keys
        // as bit-extracts (BMI2, which every processor with these AVX-512 sets has, and runs fast).
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("bmi2");
#endif
        break;
    }
    return false;
}

namespace {

/* Whether the processor extracts bits (BMI2's pext) in a few cycles: every one with BMI2 but AMD's before
 * Zen 3 (family 17h), which take dozens of cycles for a key. */
[[maybe_unused]] bool fast_bit_extract() {
#if TARVIK_X86_KERNELS
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("amdfam17h");
#else
    return false;
#endif
}

const kernel_table portable_kernels = {
    kernel_set::portable,          portable_bridge,        portable_greedy_begin_extension,
    portable_greedy_end_extension, portable_segment_score, replay_portable,
    window_keys_portable};

// Each set's table; a set this build has no file for falls back to the portable one (never chosen, as
// kernel_set_supported refuses it).
const kernel_table& kernels_of(kernel_set k) {
    switch (k) {
    case kernel_set::portable:
        break;
    case kernel_set::avx2:
#if TARVIK_X86_KERNELS
        return fast_bit_extract() ? avx2_kernels : avx2_kernels_slow_extract;
#endif
        break;
    case kernel_set::avx512:
#if TARVIK_X86_KERNELS
        return avx512_kernels;
#endif
        break;
    }
    return portable_kernels;
}

// The table every extension reads: the widest set this processor runs (all_kernel_sets goes from the
// narrowest to the widest), filled once at start-up and changed only by use_kernel_set before the workers
// start.
const kernel_table* widest_kernels() {
    const kernel_table* widest = &portable_kernels;
    for (kernel_set k : all_kernel_sets)
        if (kernel_set_supported(k))
            widest = &kernels_of(k);
    return widest;
}
const kernel_table* g_kernels = widest_kernels();

} // namespace

const kernel_table& kernels() {
    return *g_kernels;
}

const char* kernel_set_name(kernel_set k) {
    switch (k) {
    case kernel_set::portable:
        return "portable";
    case kernel_set::avx2:
        return "avx2";
    case kernel_set::avx512:
        return "avx512";
    }
    return "portable";
}

bool kernel_set_named(const std::string& name, kernel_set& k) {
    for (kernel_set s : all_kernel_sets)
        if (name == kernel_set_name(s)) {
            k = s;
            return true;
        }
    return false;
}

kernel_set current_kernel_set() {
    return g_kernels->set;
}

bool use_kernel_set(kernel_set k) {
    if (!kernel_set_supported(k))
        return false;
    g_kernels = &kernels_of(k);
    return true;
}

extension greedy_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                 int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                 int64_t X) {
    return kernels().greedy_begin(sc, left, lborder, lroom, right, rborder, rroom, X);
}

extension greedy_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                               const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X) {
    return kernels().greedy_end(sc, left, lborder, lroom, right, rborder, rroom, X);
}

extension portable_greedy_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                          int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                          int64_t X) {
    return greedy_extension<false>(sc, left, lborder, lroom, right, rborder, rroom, X);
}

extension portable_greedy_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                        int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                        int64_t X) {
    return greedy_extension<true>(sc, left, lborder, lroom, right, rborder, rroom, X);
}

extension banded_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                 int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                 int64_t X, hits& f) {
    extension e{0, lborder, rborder};
    const int64_t w = sc.delta + 1;
    bool reached = false;
    run_band<band_kind::begin>(sc, {left, lborder, lroom, right, rborder, rroom, -w, w, X, 0}, f, &e,
                               reached);
    return e;
}

extension banded_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                               const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X, hits& f) {
    extension e{0, lborder, rborder};
    const int64_t w = sc.delta + 1;
    bool reached = false;
    run_band<band_kind::end>(sc, {left, lborder, lroom, right, rborder, rroom, -w, w, X, 0}, f, &e, reached);
    return e;
}

int64_t bridge(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
               const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f) {
    return kernels().bridge(sc, left, lstart, dl, right, rstart, dr, x, f);
}

int64_t portable_bridge(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                        const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f) {
    const int64_t w = sc.delta + 1;
    const int64_t k = dl - dr;
    const band_request q{
        left, lstart, dl, right, rstart, dr, std::min<int64_t>(0, k) - w, std::max<int64_t>(0, k) + w, x, k};
    bool reached = false;
    const int64_t v = run_band<band_kind::bridge>(sc, q, f, nullptr, reached);
    // No surviving path to the end cell (it left the band, or the band emptied): the bridge scores -x.
    if (!reached || v <= band_sentinel / 2)
        return -x;
    return v;
}

int64_t segment_score(const stats::scoring& sc, const uint8_t* left, const uint8_t* right, const tuple& t,
                      int64_t offset) {
    return kernels().segment_score(sc, left, right, t, offset);
}

int64_t portable_segment_score(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                               const tuple& t, int64_t offset) {
    const auto& M = sc.matrix;
    const int64_t rb = t.right_end - t.size;
    const int64_t lb = t.right_end - t.diag + offset - t.size;
    const uint8_t* l = left + lb;
    const uint8_t* r = right + rb;
    int64_t s = 0;
    for (int64_t i = 0; i < t.size; ++i)
        s += M[r[i]][l[i]];
    return s;
}

// Both directions walk one diagonal from the hit and stop once the sum falls more than X below the best.
int64_t single_hit_extension(const stats::scoring& sc, const uint8_t* left, int64_t left_len,
                             const uint8_t* right, int64_t right_len, int64_t i, int64_t u, int64_t& begin,
                             int64_t& end) {
    const auto& M = sc.matrix;
    const int64_t X = sc.xdrop;
    int64_t best_r = 0, sum = 0;
    end = u;
    for (int64_t l = i, r = u; l < left_len && r < right_len; ++l, ++r) {
        sum += M[left[l]][right[r]];
        if (sum > best_r) {
            best_r = sum;
            end = r + 1;
        } else if (sum < -(best_r + X)) {
            break;
        }
    }
    int64_t best_l = 0;
    sum = 0;
    begin = u;
    for (int64_t l = i - 1, r = u - 1; l >= 0 && r >= 0; --l, --r) {
        sum += M[left[l]][right[r]];
        if (sum > best_l) {
            best_l = sum;
            begin = r;
        } else if (sum < -(best_l + X)) {
            break;
        }
    }
    return best_r + best_l;
}

} // namespace tarvik::search
