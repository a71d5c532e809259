// The vector kernels written once for the AVX2 and the AVX-512 files (private to src/search): the bridge's
// band on 16-bit cells in 256-bit registers, the greedy extension's passes sixteen pairs at a time and its
// shifted passes side by side; each file instantiates them with its own lane masks and registers.
//
// Everything here lies in an unnamed namespace, on purpose: each file compiles its own copy with its own
// instruction set, and no copy of the wider set can be picked by the linker for the other file. For the
// same reason the standard library's inline templates are not used here (min64, max64, abs64 instead).
#pragma once

#include "search/extend_kernels.h"
#include "stats/scoring.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {
namespace {

inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
inline int64_t max64(int64_t a, int64_t b) {
    return a < b ? b : a;
}
inline int64_t abs64(int64_t a) {
    return a < 0 ? -a : a;
}

/* The bridge sixteen or thirty-two cells a half at a time (16-bit cells). The band is held as two halves
 * around the centre diagonal, each in the lanes of R registers with lane j = |k| (lane 0, the centre, in
 * both): the right half k = j >= 0 (cell (l + j, l)), the left half k = -j (cell (l, l + j)). In half
 * coordinates both gap chains of a step run outwards with the lane index:
 *   G1[j] = max(C[j], G1[j-1] + ext),  C[j] = max(G0[j+1] + ext, max(P1[j-1], P0[j+1]) + open)
 * so G1[j] = max over i <= j of C[i] + (j - i) ext: a prefix maximum. It is taken on biased values
 * D[i] = C[i] - i ext, for which it needs no additions, G1[j] = j ext + max over i <= j of D[i], in shifted
 * steps of 1, 2, 4 lanes within registers and 8 (and 16) lanes across them. The centre's C comes from the
 * previous step alone and is the same biased value for every lane of both halves: it joins the maximum at
 * its end, off the chain's path. The candidate P1[j-1] + open - j ext is computed from P1's own operands,
 * so the chain waits on one addition and one shift between the previous step's G and its first maximum.
 * P1 needs the previous step only. The letters of one half's cells are consecutive (the left letters of
 * the right half, the right letters of the left half) and their scores come from the byte tables by a
 * 32-entry shuffle.
 *
 * Why 16-bit cells give the same values as the 64-bit kernel: the note above narrow_sentinel in
 * extend_kernels.h. The biased values stay within 16 bits: C lies within the sentinel + 2 open .. the alive
 * bound, and j (-ext) is at most 15 x 235 on two registers and 31 x 121 on four (bridge_narrow_regs). The
 * lanes the masks leave out hold the sentinel, and the centre's value is at least the sentinel, so a G
 * computed from dead values alone is at least the sentinel + j ext and at most the sentinel: dead, like
 * the cell it stands for.
 *
 * Register layout: half-lanes 8r..8r+7 of both halves in register r (the right half in its low 128 bits,
 * the left half in its high 128 bits), R registers for 8R half-lanes. A shift by whole half-lanes is then
 * a byte alignment within each 128-bit lane of neighbouring registers, so that the chains of a step never
 * wait on a lane-crossing permutation (except for the centre, which takes both halves and is off their
 * path). R = 2 holds the bands of most bridges (|k| up to 15); R = 4 those of bridges whose gaps differ in
 * length by up to about 20 letters (|k| up to 31). The lane masks are the instruction set's: V (avx2_lanes,
 * avx512_lanes) gives them and the operations under them. */
template <int R> struct band_regs { __m256i v[R]; };

template <int R> inline band_regs<R> regs_max(band_regs<R> a, band_regs<R> b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_max_epi16(a.v[r], b.v[r]);
    return a;
}
template <int R> inline band_regs<R> regs_add(band_regs<R> a, band_regs<R> b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_add_epi16(a.v[r], b.v[r]);
    return a;
}

// Half-lane j takes half-lane j - N (N < 8); the N lowest take `fill`.
template <int N, int R> inline band_regs<R> lanes_up(band_regs<R> v, __m256i fill) {
    band_regs<R> o;
    o.v[0] = _mm256_alignr_epi8(v.v[0], fill, 16 - 2 * N);
    for (int r = 1; r < R; ++r)
        o.v[r] = _mm256_alignr_epi8(v.v[r], v.v[r - 1], 16 - 2 * N);
    return o;
}

// Half-lane j takes half-lane j + 1; the highest takes `fill`.
template <int R> inline band_regs<R> lane_down(band_regs<R> v, __m256i fill) {
    band_regs<R> o;
    for (int r = 0; r + 1 < R; ++r)
        o.v[r] = _mm256_alignr_epi8(v.v[r + 1], v.v[r], 2);
    o.v[R - 1] = _mm256_alignr_epi8(fill, v.v[R - 1], 2);
    return o;
}

// Scores of sixteen letters against one fixed letter: table[letter] for letters 0..31, in bytes.
inline __m128i lookup_scores(const int8_t* table, __m128i letters) {
    const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), letters);
    const __m128i hi =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16)), letters);
    // Bit 4 of each letter, moved to the byte's top bit, picks the upper table.
    return _mm_blendv_epi8(lo, hi, _mm_slli_epi16(letters, 3));
}

// Scores of sixteen letters below 16 (no lowercase letter) against one fixed letter: table[letter].
inline __m128i lookup_upper_scores(const int8_t* table, __m128i letters) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), letters);
}

// The same 16-bit value in the right half's lanes (low 128 bits) and another in the left half's.
inline __m256i per_half(int64_t right, int64_t left) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<int16_t>(right))),
                                   _mm_set1_epi16(static_cast<int16_t>(left)), 1);
}

// Each lane's half-lane number j.
template <int R> inline band_regs<R> lane_index() {
    band_regs<R> o;
    for (int r = 0; r < R; ++r) {
        const auto b = static_cast<int16_t>(8 * r);
        const __m128i h = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(b));
        o.v[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(h), h, 1);
    }
    return o;
}

// Position of half-lane j of one half in the 16 R cells of the registers stored in order.
inline int64_t cell_slot(bool left_half, int64_t j) {
    return (j / 8) * 16 + (left_half ? 8 : 0) + j % 8;
}

template <int R> inline int16_t cell_value(band_regs<R> v, bool left_half, int64_t j) {
    alignas(32) int16_t a[16 * R];
    for (int r = 0; r < R; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + 16 * r), v.v[r]);
    return a[cell_slot(left_half, j)];
}

/* The band of the bridge over the gap's letters lbuf[0, dl) and rbuf[0, dr), each followed by 32 letters
 * of padding; self_k is the diagonal whose cells pair a letter with itself. Upper: every letter of both
 * gaps is below 16, so a score takes one 16-entry look-up. Self: the self diagonal lies in the band.
 * V gives the lane masks (V::lanes<R>) and, for them:
 *   ranges(index, rlo, rhi, llo, lhi)  half-lanes rlo..rhi of the right half and llo..lhi of the left one
 *   both(a, b), without(a, b)          lanes in both; lanes of a but not of b
 *   above(v, S)                        lanes where v > S
 *   select(m, a, fill), add_select(m, a, b, fill)   a (a + b) in the lanes of m, fill elsewhere
 *   below_bits(v, neg_x)               one bit per lane where v < -x, at diagonal_bit(k) of its diagonal */
template <class V, int R, bool Upper, bool Self>
int64_t bridge_band(const stats::scoring& sc, const uint8_t* lbuf, int64_t dl, const uint8_t* rbuf,
                    int64_t dr, int64_t x, int64_t self_k) {
    using regs = band_regs<R>;
    using lanes = typename V::template lanes<R>;
    const int64_t w = sc.delta + 1;
    const int64_t k_end = dl - dr;
    const int64_t kmin = min64(0, k_end) - w, kmax = max64(0, k_end) + w;
    const int64_t steps = min64(dl, dr);

    const __m256i S = _mm256_set1_epi16(narrow_sentinel);
    const regs index = lane_index<R>();
    const int16_t open16 = static_cast<int16_t>(sc.gap_open), ext16 = static_cast<int16_t>(sc.gap_extend);
    const __m256i open = _mm256_set1_epi16(open16);
    const __m256i ext = _mm256_set1_epi16(ext16);
    const __m256i neg_x = _mm256_set1_epi16(static_cast<int16_t>(-x));
    // Lane j's bias -j ext with the gap costs of its candidates: p_bias for P1 of lane j, taken by lane
    // j + 1 (open - (j + 1) ext); g_bias and q_bias for G0 and P0 of lane j, taken by lane j - 1
    // (ext - (j - 1) ext, open - (j - 1) ext), which in lane 1 are the centre's own ext and open.
    regs j_ext, p_bias, g_bias, q_bias;
    for (int r = 0; r < R; ++r) {
        j_ext.v[r] = _mm256_mullo_epi16(index.v[r], ext);
        p_bias.v[r] = _mm256_sub_epi16(_mm256_sub_epi16(open, j_ext.v[r]), ext);
        g_bias.v[r] = _mm256_sub_epi16(_mm256_add_epi16(ext, ext), j_ext.v[r]);
        q_bias.v[r] = _mm256_sub_epi16(_mm256_add_epi16(open, ext), j_ext.v[r]);
    }
    // Lane 1 of each half in all the half's lanes.
    const __m256i lane_one = _mm256_setr_epi8(2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2,
                                              3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3);

    // Cells pairing a letter with itself lie on one diagonal (see run_band); its cells score the sentinel.
    lanes self_lanes{};
    if (Self)
        self_lanes = V::template ranges<R>(index, self_k >= 0 ? self_k : 1, self_k >= 0 ? self_k : 0,
                                           self_k <= 0 ? -self_k : 1, self_k <= 0 ? -self_k : 0);
    const lanes centre_lanes = V::template ranges<R>(index, 0, 0, 0, 0);

    // Start row: P = 0 at the centre; G of the cell t letters into one sequence = open + (t - 1) ext, for t
    // up to the band's edge and the room on that side.
    regs start_gap;
    for (int r = 0; r < R; ++r)
        start_gap.v[r] = _mm256_sub_epi16(j_ext.v[r], _mm256_sub_epi16(ext, open));
    regs P0 = V::template select<R>(centre_lanes, regs{}, S);
    regs G0 = V::template select<R>(V::template ranges<R>(index, 1, min64(kmax, dl), 1, min64(-kmin, dr)),
                                    start_gap, S);
    uint64_t low0 = V::template below_bits<R>(P0, neg_x); // P0 < -x, by diagonal_bit

    int64_t klo = kmin, khi = kmax; // the diagonals still in the band
    uint64_t edge_bits = (uint64_t{1} << V::diagonal_bit(klo)) | (uint64_t{1} << V::diagonal_bit(khi));
    int64_t valid_a = 1, valid_b = 0; // the diagonals `valid` holds (none yet)
    int64_t valid_until = 0;          // the last step `valid` is known to fit without a look
    lanes valid{}, valid_kept{}, valid_outer{};
    bool centre_valid = false; // the band holds the centre
    for (int64_t l = 1;; ++l) {
        // This step's cells: in the band and within both rooms (x = l + k <= dl, y = l - k <= dr). The
        // masks change only when the band narrows or a room runs out: while neither room limits the band,
        // up to step min(klo + dr, dl - khi), the masks are those of the whole band.
        if (l > valid_until) {
            const int64_t a = max64(klo, l - dr), b = min64(khi, dl - l);
            if (a != valid_a || b != valid_b) {
                valid = V::template ranges<R>(index, max64(a, 0), b, max64(-b, 0), -a);
                valid_kept = V::template without<R>(valid, self_lanes);
                valid_outer = V::template without<R>(valid, centre_lanes);
                centre_valid = a <= 0 && b >= 0;
                valid_a = a;
                valid_b = b;
            }
            if (a == klo && b == khi)
                valid_until = min64(klo + dr, dl - khi);
        }

        // Right half: left letters l + j against right letter l; left half: the other way round.
        regs score;
        for (int h = 0; h < R / 2; ++h) {
            const __m128i lv =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(lbuf + l - 1 + int64_t{16} * h));
            const __m128i rv =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rbuf + l - 1 + int64_t{16} * h));
            const __m128i sr = Upper ? lookup_upper_scores(sc.by_right[rbuf[l - 1]], lv)
                                     : lookup_scores(sc.by_right[rbuf[l - 1]], lv);
            const __m128i sl = Upper ? lookup_upper_scores(sc.by_left[lbuf[l - 1]], rv)
                                     : lookup_scores(sc.by_left[lbuf[l - 1]], rv);
            score.v[2 * h] = _mm256_cvtepi8_epi16(_mm_unpacklo_epi64(sr, sl));
            score.v[2 * h + 1] = _mm256_cvtepi8_epi16(_mm_unpackhi_epi64(sr, sl));
        }

        // Without a self diagonal every cell the masks admit has an alive predecessor: the predecessor
        // lies on the same diagonal one step back, where the masks admitted it too (the band only narrows
        // and the rooms only run out), and an admitted cell's P is alive whenever its predecessor is (the
        // start row's cells are alive through their gap costs). The sentinel test of the 64-bit kernel
        // then always passes on admitted cells, and only the masks are needed. A self cell's P is the
        // sentinel, and its successor is alive only through the self cell's G, which may be dead.
        const regs from = regs_max(P0, G0);
        const lanes admit = Self ? V::template both<R>(V::template above<R>(from, S), valid_kept) : valid;
        regs P1 = V::template add_select<R>(admit, from, score, S);
        // The candidates P1[j - 1] + open, biased, from P1's own operands.
        const regs d_pair =
            lanes_up<1>(V::template add_select<R>(admit, from, regs_add(score, p_bias), S), S);
        // The candidates of the previous step, biased: G0[j + 1] + ext and P0[j + 1] + open, the larger of
        // the two taken before the move down; the centre's own (lane 1's) go into the centre's value.
        const regs prev = regs_max(regs_add(G0, g_bias), regs_add(P0, q_bias));
        const regs d_prev = V::template select<R>(valid_outer, lane_down(prev, S), S);
        // The centre's G: the larger of both halves' candidates, and at least the sentinel; the sentinel when
        // the band no longer holds the centre.
        const __m256i side = _mm256_shuffle_epi8(prev.v[0], lane_one);
        const __m256i centre =
            centre_valid
                ? _mm256_max_epi16(_mm256_max_epi16(side, _mm256_permute2x128_si256(side, side, 0x01)), S)
                : S;

        // The prefix maximum: within each register in three shifted steps, then across registers, from the
        // last one down so that each step reads the values of the step before.
        regs D = regs_max(d_pair, d_prev);
        D = regs_max(D, lanes_up<1>(D, S));
        D = regs_max(D, lanes_up<2>(D, S));
        D = regs_max(D, lanes_up<4>(D, S));
        for (int span = 1; span < R; span *= 2)
            for (int r = R - 1; r >= span; --r)
                D.v[r] = _mm256_max_epi16(D.v[r], D.v[r - span]);
        for (int r = 0; r < R; ++r)
            D.v[r] = _mm256_max_epi16(D.v[r], centre);
        regs G1 = V::template add_select<R>(valid, D, j_ext, S);

        if (l == steps) {
            // The end cell, read before the edges are narrowed (as in the portable kernel).
            if (k_end < klo || k_end > khi)
                return -x;
            const int64_t v = cell_value(regs_max(P1, G1), k_end < 0, k_end < 0 ? -k_end : k_end);
            return v <= narrow_sentinel / 2 ? -x : v;
        }

        // Edge diagonals whose P of this and of the previous step are both below -x leave the band. The
        // test of all diagonals as one bit mask; most steps drop nothing, and only the two edge bits are
        // looked at then. A dropped lane's P becomes the sentinel, below -x too, so its bit stays right.
        const uint64_t low1 = V::template below_bits<R>(P1, neg_x);
        const uint64_t low = low1 & low0;
        low0 = low1;
        if ((low & edge_bits) != 0) {
            auto below = [low](int64_t k) { return ((low >> V::diagonal_bit(k)) & 1U) != 0; };
            while (klo <= khi && below(khi))
                --khi;
            while (klo <= khi && below(klo))
                ++klo;
            if (klo > khi)
                return -x;
            edge_bits = (uint64_t{1} << V::diagonal_bit(klo)) | (uint64_t{1} << V::diagonal_bit(khi));
            valid_until = 0;
            const lanes band = V::template ranges<R>(index, max64(klo, 0), khi, max64(-khi, 0), -klo);
            P1 = V::template select<R>(band, P1, S);
            G1 = V::template select<R>(band, G1, S);
        }
        P0 = P1;
        G0 = G1;
    }
}

// The bridge of the portable kernel on R registers a half, for dl, dr >= 1 and the limits of
// bridge_narrow_regs.
template <class V, int R>
int64_t bridge_narrow(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                      const uint8_t* right, int64_t rstart, int64_t dr, int64_t x) {
    // The gap's letters, followed by 32 letters of padding that only lanes outside the rooms read.
    alignas(32) uint8_t lbuf[narrow_letters + 32];
    alignas(32) uint8_t rbuf[narrow_letters + 32];
    __builtin_memcpy(lbuf, left + lstart, static_cast<size_t>(dl));
    __builtin_memset(lbuf + dl, 0, 32);
    __builtin_memcpy(rbuf, right + rstart, static_cast<size_t>(dr));
    __builtin_memset(rbuf + dr, 0, 32);
    __m256i any = _mm256_setzero_si256();
    for (int64_t i = 0; i < dl; i += 32)
        any = _mm256_or_si256(any, _mm256_load_si256(reinterpret_cast<const __m256i*>(lbuf + i)));
    for (int64_t i = 0; i < dr; i += 32)
        any = _mm256_or_si256(any, _mm256_load_si256(reinterpret_cast<const __m256i*>(rbuf + i)));
    const int64_t self_k = static_cast<int64_t>(reinterpret_cast<uintptr_t>(right + rstart) -
                                                reinterpret_cast<uintptr_t>(left + lstart));
    const bool upper = _mm256_testz_si256(any, _mm256_set1_epi8(static_cast<char>(0xF0))) != 0;
    const int64_t w = sc.delta + 1;
    const bool self = self_k >= min64(0, dl - dr) - w && self_k <= max64(0, dl - dr) + w;
    if (self)
        return upper ? bridge_band<V, R, true, true>(sc, lbuf, dl, rbuf, dr, x, self_k)
                     : bridge_band<V, R, false, true>(sc, lbuf, dl, rbuf, dr, x, self_k);
    return upper ? bridge_band<V, R, true, false>(sc, lbuf, dl, rbuf, dr, x, self_k)
                 : bridge_band<V, R, false, false>(sc, lbuf, dl, rbuf, dr, x, self_k);
}

/* The greedy extension sixteen pairs at a time (16-bit sums): the scores of a pass's next sixteen
 * pairs, when all their letters are A, C, G or T, come from one 16-entry shuffle; their running sums are a
 * prefix sum; the pass ends at the first sum below -X (that pair included); the best gain of the chunk is
 * the first of its largest sums. Chunks that reach past the limit or hold another letter take the
 * portable kernel's steps one pair at a time, so the values are the same as that kernel's, given the
 * bounds greedy_fits_narrow checks (every sum stays within -16000..16000). */
inline __m128i reversed(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

/* The shifted passes side by side. While no pass improves the best gain, every pass starts where the
 * previous one did (just beyond the letters of the best gain, c0) and from a sum fixed by the best gain and
 * its shift, so the passes still to come can all be run at once, one lane per shift: lane p holds shift
 * s = p - delta on the end side and s = W - 1 - delta - p on the begin side (W lanes), which puts the right
 * letters of the step's pairs (right[rb + c + s], or right[rb - 1 - c - s]) in one W-letter window, scored
 * against the step's left letter by one table look-up. A pass that improves the best gain, or that would
 * consume the pair at the limit (which ends the extension), changes what the later passes do: at the first
 * step where some lane does either, the earliest pass in the order 0, +1, -1, +2, ... still running is taken
 * alone (greedy_pass, which runs a pass exactly as the portable kernel does), and the side-by-side
 * run restarts with the passes after it. The passes before that one had dropped below -X without either,
 * which is exactly what they do on their own: they change nothing. */
// The shift of the pass at position `order` in the pass order 0, +1, -1, +2, -2, ...
inline int64_t pass_shift(int64_t order) {
    return order % 2 == 1 ? (order + 1) / 2 : -(order / 2);
}

// The best gain so far of a greedy extension: its value, its shift, the letters counted in it and the
// borders it moved to.
struct greedy_state {
    int64_t best = 0, best_shift = 0, counted = 0;
    extension e;
};

// The windows of 32 letters of the 32-lane passes (avx2_passes_wide, avx512_passes).
struct ymm_windows {
    using window = __m256i;
    static window load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static window no_letters() { return _mm256_setzero_si256(); }
    static window or_window(window a, window b) { return _mm256_or_si256(a, b); }
    static bool any_lowercase(window seen) {
        return !_mm256_testz_si256(seen, _mm256_set1_epi8(static_cast<char>(0xF0)));
    }
};

// The bridge on V's lane masks where the premises of the 16-bit band hold, `other` (a kernel of the same
// arguments) where they do not.
template <class V>
int64_t bridge_or(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                  const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f,
                  int64_t (*other)(const stats::scoring&, const uint8_t*, int64_t, int64_t, const uint8_t*,
                                   int64_t, int64_t, int64_t, hits&)) {
    if (dl > 0 && dr > 0) {
        const int regs = bridge_narrow_regs(sc, dl, dr, x);
        if (regs == 2)
            return bridge_narrow<V, 2>(sc, left, lstart, dl, right, rstart, dr, x);
        if (regs == 4)
            return bridge_narrow<V, 4>(sc, left, lstart, dl, right, rstart, dr, x);
    }
    return other(sc, left, lstart, dl, right, rstart, dr, x, f);
}

// One pass of the greedy extension at shift s, as the portable kernel runs it, sixteen pairs at a time
// where the letters allow; true when it consumed letters up to the limit, which ends the extension.
template <bool End>
inline bool greedy_pass(const stats::scoring& sc, const uint8_t* left, int64_t lb, const uint8_t* right,
                        int64_t rb, int64_t limit, int64_t X, int64_t s, greedy_state& g) {
    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sc.acgt_pairs));
    const __m128i not_acgt = _mm_set1_epi8(static_cast<char>(0xFC));
    const __m256i neg_x = _mm256_set1_epi16(static_cast<int16_t>(-X));
    const __m256i index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i lowest = _mm256_set1_epi16(-32768);
    const __m256i top_of_low =
        _mm256_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14,
                         15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15);
    int64_t& best = g.best;
    int64_t& best_shift = g.best_shift;
    int64_t& counted = g.counted;
    extension& e = g.e;
    const int64_t start = counted;
    const uint8_t* lp0 = End ? left + lb + start : left + lb - 1 - start;
    const uint8_t* rp0 = End ? right + rb + start + s : right + rb - 1 - start - s;
    if (lp0 == rp0)
        return false;
    int64_t sum = s == 0 ? 0 : open + best + ext * abs64(s - best_shift);
    int64_t c = start;
    bool dropped = false;
    while (c < limit && !dropped) {
        if (c + 16 <= limit) {
            __m128i lv, rv;
            if constexpr (End) {
                lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + lb + c));
                rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + rb + c + s));
            } else {
                lv = reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left + lb - 16 - c)));
                rv = reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right + rb - 16 - c - s)));
            }
            if (_mm_testz_si128(_mm_or_si128(lv, rv), not_acgt)) {
                // Letters below 4: 4 x left + right stays within each byte.
                const __m128i code = _mm_or_si128(_mm_slli_epi16(lv, 2), rv);
                __m256i ps = _mm256_cvtepi8_epi16(_mm_shuffle_epi8(pairs, code));
                ps = _mm256_add_epi16(ps, _mm256_slli_si256(ps, 2));
                ps = _mm256_add_epi16(ps, _mm256_slli_si256(ps, 4));
                ps = _mm256_add_epi16(ps, _mm256_slli_si256(ps, 8));
                ps = _mm256_add_epi16(
                    ps, _mm256_shuffle_epi8(_mm256_permute2x128_si256(ps, ps, 0x08), top_of_low));
                ps = _mm256_add_epi16(ps, _mm256_set1_epi16(static_cast<int16_t>(sum)));
                // Pairs consumed: up to the first sum below -X, included.
                const auto drops = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(neg_x, ps)));
                const int64_t n = drops ? __builtin_ctz(drops) / 2 + 1 : 16;
                const uint32_t live = n == 16 ? ~0U : (1U << (2 * n)) - 1;
                const auto above = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(
                                       ps, _mm256_set1_epi16(static_cast<int16_t>(best))))) &
                                   live;
                if (above) {
                    // The first largest sum: the first smallest of 0x7FFF - sum, compared unsigned.
                    const __m256i in_pass =
                        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(n)), index);
                    const __m256i key =
                        _mm256_sub_epi16(_mm256_set1_epi16(0x7FFF), _mm256_blendv_epi8(lowest, ps, in_pass));
                    const __m128i mlo = _mm_minpos_epu16(_mm256_castsi256_si128(key));
                    const __m128i mhi = _mm_minpos_epu16(_mm256_extracti128_si256(key, 1));
                    const int klo = _mm_extract_epi16(mlo, 0), khi = _mm_extract_epi16(mhi, 0);
                    const int64_t lane =
                        khi < klo ? 8 + _mm_extract_epi16(mhi, 1) : _mm_extract_epi16(mlo, 1);
                    best = 0x7FFF - min64(klo, khi);
                    best_shift = s;
                    const int64_t cc = c + lane;
                    counted = cc + 1;
                    set_greedy_ends<End>(e, lb, rb, cc, s);
                }
                // A dropped pass ends here; otherwise its sum goes on from the last pair.
                if (!drops)
                    sum = static_cast<int16_t>(_mm256_extract_epi16(ps, 15));
                c += n;
                dropped = drops != 0;
                continue;
            }
        }
        // One pair, as the portable kernel takes it.
        sum += greedy_pair_score<End>(sc, left, lb, right, rb, c, s);
        if (sum > best) {
            best = sum;
            best_shift = s;
            counted = c + 1;
            set_greedy_ends<End>(e, lb, rb, c, s);
        }
        ++c;
        dropped = sum < -X;
    }
    return c >= limit;
}

// One step of a side-by-side run on its window: adds the step's scores to the running lanes' sums; true
// when a running lane rises above best_v (`alive` is then left as it was at the step's start), otherwise
// the lanes that dropped below -X leave `alive`.
template <class L, bool End, bool Upper>
inline bool side_by_side_step(const int8_t* tables, const uint8_t* left, int64_t lb, int64_t c,
                              typename L::window window, typename L::vec best_v, typename L::vec neg_x,
                              typename L::mask& alive, typename L::vec& sum, typename L::window& seen) {
    if constexpr (Upper)
        seen = L::or_window(seen, window);
    const int8_t* const row = tables + int64_t{32} * (End ? left[lb + c] : left[lb - 1 - c]);
    sum = L::add(sum, L::template scores<Upper>(row, window));
    if (!L::none(L::both(alive, L::gt(sum, best_v))))
        return true;
    alive = L::without(alive, L::gt(neg_x, sum));
    return false;
}

/* One side-by-side run of the passes in `alive` from step c0, their sums at `sum`: the lanes running at the
 * first step where one of them rises above best_v or would consume the pair at the limit, or none when
 * every one drops first. The window of step c starts at right[rb + c - delta] (end side) or
 * right[rb - W - c + delta], W = L::width; up to step direct_until its W letters lie within the letters the
 * passes may read, later windows are copied. Upper: scores by the 16-entry look-up, which holds for letters
 * below 16 only; `upper` is cleared when a window held another letter, and the result then stands for
 * nothing. */
template <class L, bool End, bool Upper>
inline typename L::mask
side_by_side_run(const int8_t* tables, const uint8_t* left, int64_t lb, const uint8_t* right, int64_t rb,
                 int64_t delta, int64_t limit, int64_t direct_until, int64_t c0, typename L::mask alive,
                 typename L::vec sum, typename L::vec best_v, typename L::vec neg_x, bool& upper) {
    constexpr int64_t W = L::width;
    typename L::window seen = L::no_letters();
    typename L::mask event = L::no_lanes();
    int64_t c = c0;
    const int64_t direct_end = min64(limit - 1, direct_until + 1);
    for (; c < direct_end && !L::none(alive); ++c) {
        const uint8_t* const w = End ? right + rb + c - delta : right + rb - W - c + delta;
        if (side_by_side_step<L, End, Upper>(tables, left, lb, c, L::load(w), best_v, neg_x, alive, sum,
                                             seen)) {
            event = alive;
            goto done;
        }
    }
    for (;; ++c) {
        if (L::none(alive))
            break;
        if (c >= limit - 1) {
            event = alive;
            break;
        }
        const uint8_t* const w = End ? right + rb + c - delta : right + rb - W - c + delta;
        alignas(64) uint8_t buf[W] = {};
        const int64_t n = W - (c - direct_until);
        if constexpr (End)
            __builtin_memcpy(buf, w, static_cast<size_t>(n));
        else
            __builtin_memcpy(buf + (W - n), w + (W - n), static_cast<size_t>(n));
        if (side_by_side_step<L, End, Upper>(tables, left, lb, c, L::load(buf), best_v, neg_x, alive, sum,
                                             seen)) {
            event = alive;
            break;
        }
    }
done:
    if (Upper && L::any_lowercase(seen))
        upper = false;
    return event;
}

/* The greedy extension with the shifted passes side by side in the W = L::width lanes of L's registers, for
 * delta up to (W - 1) / 2, and one by one beyond. L gives, for its registers of W 16-bit lanes (vec), their
 * lane masks (mask) and its windows of W letters (window):
 *   width, set1, index, add, sub, mullo, abs, pass_order(shift)   lanes and arithmetic; the pass order
 *                                                                 2 |s| - (s > 0) of each lane's shift s
 *   gt, eq, both, without, none, no_lanes, bits                   comparisons and masks (bits: bit p for
 *                                                                 lane p)
 *   load, scores<Upper>(row, window), no_letters, or_window,      the windows and their scores against a
 *   any_lowercase                                                 table row */
template <class L, bool End>
extension greedy_extension_wide(const stats::scoring& sc, const uint8_t* left, int64_t lb, int64_t lroom,
                                const uint8_t* right, int64_t rb, int64_t rroom, int64_t X) {
    using vec = typename L::vec;
    using mask = typename L::mask;
    constexpr int64_t W = L::width;
    greedy_state g;
    g.e = {0, lb, rb};
    const int64_t delta = sc.delta;
    const int64_t limit = min64(lroom, rroom) - delta;
    if (limit <= 0)
        return g.e;
    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;
    auto pass = [&](int64_t s) { return greedy_pass<End>(sc, left, lb, right, rb, limit, X, s, g); };

    if (pass(0) || delta <= 0) {
        g.e.gain = g.best;
        return g.e;
    }
    if (delta > (W - 1) / 2) {
        for (int64_t s = 1; s <= delta; s = s <= 0 ? 1 - s : -s)
            if (pass(s))
                break;
        g.e.gain = g.best;
        return g.e;
    }

    // Lane p's shift (s = p - delta on the end side, W - 1 - delta - p on the begin side), its place in the
    // pass order, and the lanes that hold a shift at all.
    const vec neg_x = L::set1(-X);
    const vec index = L::index();
    const vec shift = End ? L::sub(index, L::set1(delta)) : L::sub(L::set1(W - 1 - delta), index);
    const vec order = L::pass_order(shift);
    mask lanes = L::gt(L::set1(delta + 1), L::abs(shift));
    // The shift whose diagonal pairs each letter with itself (none when out of reach) is never walked.
    const auto self_s = static_cast<int64_t>(
        End ? reinterpret_cast<uintptr_t>(left + lb) - reinterpret_cast<uintptr_t>(right + rb)
            : reinterpret_cast<uintptr_t>(right + rb) - reinterpret_cast<uintptr_t>(left + lb));
    if (self_s >= -delta && self_s <= delta)
        lanes = L::without(lanes, L::eq(shift, L::set1(self_s)));
    // The window of step c starts at right[rb + c - delta] (end side) or right[rb - W - c + delta]; its
    // W letters lie within the letters the passes may read, right[rb - delta, rb + limit + delta) or
    // right[rb - limit - delta, rb + delta), up to step limit + 2 delta - W; later steps copy them.
    const int64_t direct_until = limit + 2 * delta - W;
    const int8_t* const tables = &sc.by_left[0][0];

    int64_t next = 1; // the first pass not yet run, in pass order
    while (next <= 2 * delta) {
        const mask alive = L::both(lanes, L::gt(order, L::set1(next - 1)));
        const vec best_v = L::set1(g.best);
        const vec sum = L::add(L::set1(open + g.best),
                               L::mullo(L::set1(ext), L::abs(L::sub(shift, L::set1(g.best_shift)))));
        // The lanes at the first step where a pass improves the best gain or reaches the limit; none when
        // every pass dropped first. Windows holding a letter from 16 up (lowercase) take the full look-up.
        bool upper = true;
        mask at_event =
            side_by_side_run<L, End, true>(tables, left, lb, right, rb, delta, limit, direct_until, g.counted,
                                           alive, sum, best_v, neg_x, upper);
        if (!upper)
            at_event =
                side_by_side_run<L, End, false>(tables, left, lb, right, rb, delta, limit, direct_until,
                                                g.counted, alive, sum, best_v, neg_x, upper);
        if (L::none(at_event))
            break;
        // The earliest pass among those still running at that step goes one pair at a time.
        const uint64_t bits = L::bits(at_event);
        int64_t o = next;
        for (;; ++o) {
            const int64_t s = pass_shift(o);
            const int64_t p = End ? s + delta : W - 1 - delta - s;
            if ((bits >> p) & 1U)
                break;
        }
        if (pass(pass_shift(o)))
            break;
        next = o + 1;
    }
    g.e.gain = g.best;
    return g.e;
}

} // namespace
} // namespace tarvik::search
