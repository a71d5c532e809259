// The AVX2 kernels of the ungapped extensions (16-bit cells): the bridge on two or four registers a half of
// the band, the greedy extensions sixteen pairs and up to fifteen shifted passes at a time, the segment
// score. Built with -mavx2 (src/search/CMakeLists.txt) and chosen at run time by kernels() in extend.cpp.
#include "search/extend_kernels.h"
#include "search/search.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

// Helpers of this file's own, in place of the standard library's inline templates: their copies compiled
// here would use AVX2, and the linker may pick such a copy for the files built without it.
inline int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
inline int64_t max64(int64_t a, int64_t b) {
    return a < b ? b : a;
}
inline int64_t abs64(int64_t a) {
    return a < 0 ? -a : a;
}

/* The bridge sixteen or thirty-two cells a half at a time (AVX2, 16-bit cells). The band is held as two
 * halves around the centre diagonal, each in the lanes of R registers with lane j = |k| (lane 0, the
 * centre, in both): the right half k = j >= 0 (cell (l + j, l)), the left half k = -j (cell (l, l + j)).
 * In half coordinates both gap chains of a step run outwards with the lane index:
 *   G1[j] = max(C[j], G1[j-1] + ext),  C[j] = max(G0[j+1] + ext, max(P1[j-1], P0[j+1]) + open)
 * so G1[j] = max over i <= j of C[i] + (j - i) ext: a prefix maximum, taken in shifted steps of 1, 2, 4,
 * 8 (and 16) lanes. P1 needs the previous step only. The letters of one half's cells are consecutive
 * (the left letters of the right half, the right letters of the left half) and their scores come from
 * the byte tables by a 32-entry shuffle. Why 16-bit cells give the 64-bit kernel's values: the note above
 * narrow_sentinel in extend_kernels.h. */

/* Register layout: half-lanes 8r..8r+7 of both halves in register r (the right half in its low 128 bits,
 * the left half in its high 128 bits), R registers for 8R half-lanes. A shift by whole half-lanes is then
 * a byte alignment within each 128-bit lane of neighbouring registers, so that the chains of a step never
 * wait on a lane-crossing permutation (except for the centre, which takes both halves). R = 2 holds the
 * bands of most bridges; R = 4 those of bridges whose gaps differ in length by up to about 20 letters. */
template <int R> struct band_regs { __m256i v[R]; };

template <int R> inline band_regs<R> regs_max(band_regs<R> a, band_regs<R> b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_max_epi16(a.v[r], b.v[r]);
    return a;
}
template <int R> inline band_regs<R> regs_add(band_regs<R> a, __m256i c) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_add_epi16(a.v[r], c);
    return a;
}
template <int R> inline band_regs<R> regs_add(band_regs<R> a, band_regs<R> b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_add_epi16(a.v[r], b.v[r]);
    return a;
}
// mask ? a : b, lane by lane.
template <int R> inline band_regs<R> regs_select(band_regs<R> mask, band_regs<R> a, __m256i b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_blendv_epi8(b, a.v[r], mask.v[r]);
    return a;
}
template <int R> inline band_regs<R> regs_and(band_regs<R> a, band_regs<R> b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_and_si256(a.v[r], b.v[r]);
    return a;
}
template <int R> inline band_regs<R> regs_gt(band_regs<R> a, __m256i b) {
    for (int r = 0; r < R; ++r)
        a.v[r] = _mm256_cmpgt_epi16(a.v[r], b);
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

// Half-lanes rlo..rhi of the right half and llo..lhi of the left half (empty when hi < lo).
template <int R>
inline band_regs<R> lane_ranges(band_regs<R> index, int64_t rlo, int64_t rhi, int64_t llo, int64_t lhi) {
    const __m256i below = per_half(rlo - 1, llo - 1), above = per_half(rhi + 1, lhi + 1);
    for (int r = 0; r < R; ++r)
        index.v[r] =
            _mm256_and_si256(_mm256_cmpgt_epi16(index.v[r], below), _mm256_cmpgt_epi16(above, index.v[r]));
    return index;
}

// Position of half-lane j of one half in the 16 R cells of the registers stored in order.
inline int64_t cell_slot(bool left_half, int64_t j) {
    return (j / 8) * 16 + (left_half ? 8 : 0) + j % 8;
}

/* Bit of diagonal k in the mask of the registers packed to bytes two at a time: registers 2p and 2p + 1
 * give bits 32p to 32p + 31, the right half's lanes first (k = j >= 0), then the left half's (k = -j). */
inline int64_t diagonal_bit(int64_t k) {
    const int64_t j = k >= 0 ? k : -k;
    return 32 * (j / 16) + (k >= 0 ? 0 : 16) + j % 16;
}

template <int R> inline int16_t cell_value(band_regs<R> v, bool left_half, int64_t j) {
    alignas(32) int16_t a[16 * R];
    for (int r = 0; r < R; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(a + 16 * r), v.v[r]);
    return a[cell_slot(left_half, j)];
}

// One bit per lane of v (all ones or zero), laid out as diagonal_bit says.
template <int R> inline uint64_t lane_bits(band_regs<R> v) {
    uint64_t bits = 0;
    for (int r = 0; r < R; r += 2)
        bits |= static_cast<uint64_t>(
                    static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(v.v[r], v.v[r + 1]))))
                << (16 * r);
    return bits;
}

// Scores of sixteen letters below 16 (no lowercase letter) against one fixed letter: table[letter].
inline __m128i lookup_upper_scores(const int8_t* table, __m128i letters) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)), letters);
}

// The band of the bridge over the gap's letters lbuf[0, dl) and rbuf[0, dr), each followed by 32 letters
// of padding; self_k is the diagonal whose cells pair a letter with itself. Upper: every letter of both
// gaps is below 16, so a score takes one 16-entry look-up. Self: the self diagonal lies in the band.
template <int R, bool Upper, bool Self>
int64_t bridge_band_avx2(const stats::scoring& sc, const uint8_t* lbuf, int64_t dl, const uint8_t* rbuf,
                         int64_t dr, int64_t x, int64_t self_k) {
    using regs = band_regs<R>;
    const int64_t w = sc.delta + 1;
    const int64_t k_end = dl - dr;
    const int64_t kmin = min64(0, k_end) - w, kmax = max64(0, k_end) + w;
    const int64_t steps = min64(dl, dr);

    const __m256i S = _mm256_set1_epi16(narrow_sentinel);
    const regs index = lane_index<R>();
    const int16_t open16 = static_cast<int16_t>(sc.gap_open), ext16 = static_cast<int16_t>(sc.gap_extend);
    const __m256i open = _mm256_set1_epi16(open16);
    const __m256i ext1 = _mm256_set1_epi16(ext16);
    const __m256i ext2 = _mm256_set1_epi16(static_cast<int16_t>(2 * ext16));
    const __m256i ext4 = _mm256_set1_epi16(static_cast<int16_t>(4 * ext16));
    const __m256i neg_x = _mm256_set1_epi16(static_cast<int16_t>(-x));
    const __m256i centre_lanes = _mm256_cmpeq_epi16(index.v[0], _mm256_setzero_si256());
    regs full;
    for (int r = 0; r < R; ++r)
        full.v[r] = _mm256_set1_epi16(-1);

    // Cells pairing a letter with itself lie on one diagonal (see run_band); its cells score the sentinel.
    regs keep = full;
    if (Self) {
        const __m256i lane = per_half(self_k >= 0 ? self_k : -1, self_k <= 0 ? -self_k : -1);
        for (int r = 0; r < R; ++r)
            keep.v[r] = _mm256_andnot_si256(_mm256_cmpeq_epi16(index.v[r], lane), keep.v[r]);
    }

    // Start row: P = 0 at the centre; G of the cell t letters into one sequence = open + (t - 1) ext, for t
    // up to the band's edge and the room on that side.
    regs P0;
    for (int r = 0; r < R; ++r)
        P0.v[r] = S;
    P0.v[0] = _mm256_andnot_si256(centre_lanes, S);
    const __m256i one = _mm256_set1_epi16(1);
    regs gap_cost;
    for (int r = 0; r < R; ++r)
        gap_cost.v[r] = _mm256_add_epi16(open, _mm256_mullo_epi16(_mm256_sub_epi16(index.v[r], one), ext1));
    regs G0 = regs_select(lane_ranges(index, 1, min64(kmax, dl), 1, min64(-kmin, dr)), gap_cost, S);

    int64_t klo = kmin, khi = kmax; // the diagonals still in the band
    uint64_t edge_bits = (uint64_t{1} << diagonal_bit(klo)) | (uint64_t{1} << diagonal_bit(khi));
    int64_t valid_a = 1, valid_b = 0; // the diagonals `valid` holds (none yet)
    int64_t valid_until = 0;          // the last step `valid` is known to fit without a look
    regs valid{}, valid_kept{};
    for (int64_t l = 1;; ++l) {
        // This step's cells: in the band and within both rooms (x = l + k <= dl, y = l - k <= dr). The
        // masks change only when the band narrows or a room runs out: while neither room limits the band,
        // up to step min(klo + dr, dl - khi), the masks are those of the whole band.
        if (l > valid_until) {
            const int64_t a = max64(klo, l - dr), b = min64(khi, dl - l);
            if (a != valid_a || b != valid_b) {
                valid = lane_ranges(index, max64(a, 0), b, max64(-b, 0), -a);
                valid_kept = regs_and(valid, keep);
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
        const regs admit = Self ? regs_and(regs_gt(from, S), valid_kept) : valid;
        regs P1 = regs_select(admit, regs_add(from, score), S);

        const regs g_next = lane_down(G0, S), p_next = lane_down(P0, S);
        // The centre's G comes from the previous step on both sides: one half's candidate in each 128-bit
        // lane, then the larger of the two in both.
        const __m256i side =
            _mm256_max_epi16(_mm256_add_epi16(g_next.v[0], ext1), _mm256_add_epi16(p_next.v[0], open));
        const __m256i centre =
            _mm256_max_epi16(_mm256_max_epi16(side, _mm256_permute2x128_si256(side, side, 0x01)), S);
        regs C = regs_max(regs_add(g_next, ext1), regs_add(regs_max(lanes_up<1>(P1, S), p_next), open));
        C.v[0] = _mm256_blendv_epi8(C.v[0], centre, centre_lanes);
        C = regs_select(valid, C, S);
        // The prefix maximum: within each register in three shifted steps, then across registers, from
        // the last one down so that each step reads the values of the step before.
        C = regs_max(C, regs_add(lanes_up<1>(C, S), ext1));
        C = regs_max(C, regs_add(lanes_up<2>(C, S), ext2));
        C = regs_max(C, regs_add(lanes_up<4>(C, S), ext4));
        for (int span = 1; span < R; span *= 2) {
            const __m256i e = _mm256_set1_epi16(static_cast<int16_t>(8 * span * ext16));
            for (int r = R - 1; r >= span; --r)
                C.v[r] = _mm256_max_epi16(C.v[r], _mm256_add_epi16(C.v[r - span], e));
        }
        regs G1 = regs_select(valid, C, S);

        if (l == steps) {
            // The end cell, read before the edges are narrowed (as in the portable kernel).
            if (k_end < klo || k_end > khi)
                return -x;
            const int64_t v = cell_value(regs_max(P1, G1), k_end < 0, k_end < 0 ? -k_end : k_end);
            return v <= narrow_sentinel / 2 ? -x : v;
        }

        // Edge diagonals whose P of this and of the previous step are both below -x leave the band. The
        // test of all diagonals as one bit mask (diagonal_bit); most steps drop nothing, and only the two
        // edge bits are looked at then.
        regs low;
        for (int r = 0; r < R; ++r)
            low.v[r] =
                _mm256_and_si256(_mm256_cmpgt_epi16(neg_x, P1.v[r]), _mm256_cmpgt_epi16(neg_x, P0.v[r]));
        const uint64_t low_bits = lane_bits(low);
        if ((low_bits & edge_bits) != 0) {
            auto below = [low_bits](int64_t k) { return ((low_bits >> diagonal_bit(k)) & 1U) != 0; };
            while (klo <= khi && below(khi))
                --khi;
            while (klo <= khi && below(klo))
                ++klo;
            if (klo > khi)
                return -x;
            edge_bits = (uint64_t{1} << diagonal_bit(klo)) | (uint64_t{1} << diagonal_bit(khi));
            valid_until = 0;
            const regs band = lane_ranges(index, max64(klo, 0), khi, max64(-khi, 0), -klo);
            P1 = regs_select(band, P1, S);
            G1 = regs_select(band, G1, S);
        }
        P0 = P1;
        G0 = G1;
    }
}

// The bridge of the portable kernel on R registers, for dl, dr >= 1 and the limits of bridge_narrow_regs.
template <int R>
int64_t bridge_avx2(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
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
        return upper ? bridge_band_avx2<R, true, true>(sc, lbuf, dl, rbuf, dr, x, self_k)
                     : bridge_band_avx2<R, false, true>(sc, lbuf, dl, rbuf, dr, x, self_k);
    return upper ? bridge_band_avx2<R, true, false>(sc, lbuf, dl, rbuf, dr, x, self_k)
                 : bridge_band_avx2<R, false, false>(sc, lbuf, dl, rbuf, dr, x, self_k);
}

/* The greedy extension sixteen pairs at a time (AVX2, 16-bit sums): the scores of a pass's next sixteen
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
 * s = p - delta on the end side and s = 15 - delta - p on the begin side, which puts the right letters of
 * the step's pairs (right[rb + c + s], or right[rb - 1 - c - s]) in one 16-letter window, scored against
 * the step's left letter by one table look-up. A pass that improves the best gain, or that would consume
 * the pair at the limit (which ends the extension), changes what the later passes do: at the first step
 * where some lane does either, the earliest pass in the order 0, +1, -1, +2, ... still running is taken
 * alone (greedy_pass_avx2, which runs a pass exactly as the portable kernel does), and the side-by-side
 * run restarts with the passes after it. The passes before that one had dropped below -X without either,
 * which is exactly what they do on their own: they change nothing. */
constexpr int64_t side_by_side_delta = 7; // largest delta whose 2 x delta + 1 shifts fit in 16 lanes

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

// One pass of the greedy extension at shift s, as the portable kernel runs it, sixteen pairs at a time
// where the letters allow; true when it consumed letters up to the limit, which ends the extension.
template <bool End>
inline bool greedy_pass_avx2(const stats::scoring& sc, const uint8_t* left, int64_t lb, const uint8_t* right,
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
template <bool End, bool Upper>
inline bool side_by_side_step(const int8_t* tables, const uint8_t* left, int64_t lb, int64_t c,
                              __m128i window, __m256i best_v, __m256i neg_x, __m256i& alive, __m256i& sum,
                              __m128i& seen) {
    if constexpr (Upper)
        seen = _mm_or_si128(seen, window);
    const int8_t* const row = tables + int64_t{32} * (End ? left[lb + c] : left[lb - 1 - c]);
    const __m128i scores = Upper ? lookup_upper_scores(row, window) : lookup_scores(row, window);
    sum = _mm256_add_epi16(sum, _mm256_cvtepi8_epi16(scores));
    const __m256i up = _mm256_and_si256(alive, _mm256_cmpgt_epi16(sum, best_v));
    if (!_mm256_testz_si256(up, up))
        return true;
    alive = _mm256_andnot_si256(_mm256_cmpgt_epi16(neg_x, sum), alive);
    return false;
}

/* One side-by-side run of the passes in `alive` from step c0, their sums at `sum`: the lanes running at the
 * first step where one of them rises above best_v or would consume the pair at the limit, or none when
 * every one drops first. The window of step c starts at right[rb + c - delta] (end side) or
 * right[rb - 16 - c + delta]; up to step direct_until its sixteen letters lie within the letters the passes
 * may read, later windows are copied. Upper: scores by the 16-entry look-up, which holds for letters below
 * 16 only; `upper` is cleared when a window held another letter, and the result then stands for nothing. */
template <bool End, bool Upper>
inline __m256i side_by_side_run(const int8_t* tables, const uint8_t* left, int64_t lb, const uint8_t* right,
                                int64_t rb, int64_t delta, int64_t limit, int64_t direct_until, int64_t c0,
                                __m256i alive, __m256i sum, __m256i best_v, __m256i neg_x, bool& upper) {
    __m128i seen = _mm_setzero_si128();
    __m256i event = _mm256_setzero_si256();
    int64_t c = c0;
    const int64_t direct_end = min64(limit - 1, direct_until + 1);
    for (; c < direct_end && !_mm256_testz_si256(alive, alive); ++c) {
        const uint8_t* const w = End ? right + rb + c - delta : right + rb - 16 - c + delta;
        if (side_by_side_step<End, Upper>(tables, left, lb, c,
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), best_v, neg_x,
                                          alive, sum, seen)) {
            event = alive;
            goto done;
        }
    }
    for (;; ++c) {
        if (_mm256_testz_si256(alive, alive))
            break;
        if (c >= limit - 1) {
            event = alive;
            break;
        }
        const uint8_t* const w = End ? right + rb + c - delta : right + rb - 16 - c + delta;
        alignas(16) uint8_t buf[16] = {};
        const int64_t n = 16 - (c - direct_until);
        if constexpr (End)
            __builtin_memcpy(buf, w, static_cast<size_t>(n));
        else
            __builtin_memcpy(buf + (16 - n), w + (16 - n), static_cast<size_t>(n));
        if (side_by_side_step<End, Upper>(tables, left, lb, c,
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(buf)), best_v,
                                          neg_x, alive, sum, seen)) {
            event = alive;
            break;
        }
    }
done:
    if (Upper && !_mm_testz_si128(seen, _mm_set1_epi8(static_cast<char>(0xF0))))
        upper = false;
    return event;
}

template <bool End>
extension greedy_extension_avx2(const stats::scoring& sc, const uint8_t* left, int64_t lb, int64_t lroom,
                                const uint8_t* right, int64_t rb, int64_t rroom, int64_t X) {
    greedy_state g;
    g.e = {0, lb, rb};
    const int64_t delta = sc.delta;
    const int64_t limit = min64(lroom, rroom) - delta;
    if (limit <= 0)
        return g.e;
    const int64_t open = sc.gap_open;
    const int64_t ext = sc.gap_extend;
    const __m256i neg_x = _mm256_set1_epi16(static_cast<int16_t>(-X));
    const __m256i index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    auto pass = [&](int64_t s) { return greedy_pass_avx2<End>(sc, left, lb, right, rb, limit, X, s, g); };

    if (pass(0) || delta <= 0) {
        g.e.gain = g.best;
        return g.e;
    }
    if (delta > side_by_side_delta) {
        for (int64_t s = 1; s <= delta; s = s <= 0 ? 1 - s : -s)
            if (pass(s))
                break;
        g.e.gain = g.best;
        return g.e;
    }

    // Lane p's shift, its place in the pass order, and the lanes that hold a shift at all.
    const __m256i shift = End ? _mm256_sub_epi16(index, _mm256_set1_epi16(static_cast<int16_t>(delta)))
                              : _mm256_sub_epi16(_mm256_set1_epi16(static_cast<int16_t>(15 - delta)), index);
    const __m256i order = _mm256_add_epi16(_mm256_abs_epi16(_mm256_add_epi16(shift, shift)),
                                           _mm256_cmpgt_epi16(shift, _mm256_setzero_si256()));
    __m256i lanes =
        _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<int16_t>(delta + 1)), _mm256_abs_epi16(shift));
    // The shift whose diagonal pairs each letter with itself (none when out of reach) is never walked.
    const auto self_s = static_cast<int64_t>(
        End ? reinterpret_cast<uintptr_t>(left + lb) - reinterpret_cast<uintptr_t>(right + rb)
            : reinterpret_cast<uintptr_t>(right + rb) - reinterpret_cast<uintptr_t>(left + lb));
    if (self_s >= -delta && self_s <= delta)
        lanes = _mm256_andnot_si256(
            _mm256_cmpeq_epi16(shift, _mm256_set1_epi16(static_cast<int16_t>(self_s))), lanes);
    // The window of step c starts at right[rb + c - delta] (end side) or right[rb - 16 - c + delta]; its
    // 16 letters lie within the letters the passes may read, right[rb - delta, rb + limit + delta) or
    // right[rb - limit - delta, rb + delta), up to step limit + 2 delta - 16; later steps copy them.
    const int64_t direct_until = limit + 2 * delta - 16;
    const int8_t* const tables = &sc.by_left[0][0];

    int64_t next = 1; // the first pass not yet run, in pass order
    while (next <= 2 * delta) {
        __m256i alive = _mm256_and_si256(
            lanes, _mm256_cmpgt_epi16(order, _mm256_set1_epi16(static_cast<int16_t>(next - 1))));
        const __m256i best_v = _mm256_set1_epi16(static_cast<int16_t>(g.best));
        __m256i sum = _mm256_add_epi16(
            _mm256_set1_epi16(static_cast<int16_t>(open + g.best)),
            _mm256_mullo_epi16(_mm256_set1_epi16(static_cast<int16_t>(ext)),
                               _mm256_abs_epi16(_mm256_sub_epi16(
                                   shift, _mm256_set1_epi16(static_cast<int16_t>(g.best_shift))))));
        // The lanes at the first step where a pass improves the best gain or reaches the limit; none when
        // every pass dropped first. Windows holding a letter from 16 up (lowercase) take the full look-up.
        bool upper = true;
        __m256i at_event =
            side_by_side_run<End, true>(tables, left, lb, right, rb, delta, limit, direct_until, g.counted,
                                        alive, sum, best_v, neg_x, upper);
        if (!upper)
            at_event = side_by_side_run<End, false>(tables, left, lb, right, rb, delta, limit, direct_until,
                                                    g.counted, alive, sum, best_v, neg_x, upper);
        if (_mm256_testz_si256(at_event, at_event))
            break;
        // The earliest pass among those still running at that step goes one pair at a time.
        const auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(at_event));
        int64_t o = next;
        for (;; ++o) {
            const int64_t s = pass_shift(o);
            const int64_t p = End ? s + delta : 15 - delta - s;
            if ((bits >> (2 * p)) & 1U)
                break;
        }
        if (pass(pass_shift(o)))
            break;
        next = o + 1;
    }
    g.e.gain = g.best;
    return g.e;
}

/* The segment score sixteen pairs at a time: when all letters of sixteen pairs are A, C, G or T, their
 * scores M[right][left] = acgt_pairs[4 x right + left] come from one 16-entry shuffle, and their sum from
 * one sum of absolute differences over the scores biased by 128 (the bias is taken off afterwards). The
 * last pairs (fewer than sixteen) are read in the window of sixteen pairs that ends with the tuple, with
 * the pairs before them masked off, when that window lies within both sequences (the tuple begins at
 * least sixteen letters minus its size into each); other pairs are taken one at a time. */
// The sum over the lanes `keep` holds of 128 + acgt_pairs[4 x right + left], for letters below 4 in them.
inline int64_t biased_score_sum(__m128i pairs, __m128i lv, __m128i rv, __m128i keep) {
    const __m128i code = _mm_or_si128(_mm_slli_epi16(rv, 2), lv);
    const __m128i scores = _mm_and_si128(
        _mm_xor_si128(_mm_shuffle_epi8(pairs, code), _mm_set1_epi8(static_cast<char>(0x80))), keep);
    const __m128i sums = _mm_sad_epu8(scores, _mm_setzero_si128());
    return _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1);
}

int64_t segment_score_avx2(const stats::scoring& sc, const uint8_t* l, const uint8_t* r, int64_t n,
                           bool window_fits) {
    const auto& M = sc.matrix;
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sc.acgt_pairs));
    const __m128i not_acgt = _mm_set1_epi8(static_cast<char>(0xFC));
    const __m128i all = _mm_set1_epi8(-1);
    int64_t s = 0, i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
        if (_mm_testz_si128(_mm_or_si128(lv, rv), not_acgt)) {
            s += biased_score_sum(pairs, lv, rv, all) - int64_t{2048}; // 16 biases of 128
            continue;
        }
        for (int64_t j = i; j < i + 16; ++j)
            s += M[r[j]][l[j]];
    }
    const int64_t rest = n - i;
    if (rest == 0)
        return s;
    if (window_fits) {
        const __m128i lv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + n - 16));
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + n - 16));
        // Lanes 16 - rest .. 15 hold the last pairs.
        const __m128i keep =
            _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm_set1_epi8(static_cast<char>(15 - rest)));
        if (_mm_testz_si128(_mm_and_si128(_mm_or_si128(lv, rv), not_acgt), keep))
            return s + biased_score_sum(pairs, lv, rv, keep) - 128 * rest;
    }
    for (; i < n; ++i)
        s += M[r[i]][l[i]];
    return s;
}

// The entry points of the table: each takes its kernel where the kernel's premises hold, and the portable
// kernel otherwise.
int64_t bridge_entry(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                     const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f) {
    if (dl > 0 && dr > 0) {
        const int regs = bridge_narrow_regs(sc, dl, dr, x);
        if (regs == 2)
            return bridge_avx2<2>(sc, left, lstart, dl, right, rstart, dr, x);
        if (regs == 4)
            return bridge_avx2<4>(sc, left, lstart, dl, right, rstart, dr, x);
    }
    return portable_bridge(sc, left, lstart, dl, right, rstart, dr, x, f);
}

template <bool End>
extension greedy_entry(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                       const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X) {
    if (greedy_fits_narrow(sc, min64(lroom, rroom) - sc.delta, X))
        return greedy_extension_avx2<End>(sc, left, lborder, lroom, right, rborder, rroom, X);
    return End ? portable_greedy_end_extension(sc, left, lborder, lroom, right, rborder, rroom, X)
               : portable_greedy_begin_extension(sc, left, lborder, lroom, right, rborder, rroom, X);
}

int64_t segment_score_entry(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                            const tuple& t, int64_t offset) {
    if (!sc.narrow)
        return portable_segment_score(sc, left, right, t, offset);
    const int64_t rb = t.right_end - t.size;
    const int64_t lb = t.right_end - t.diag + offset - t.size;
    return segment_score_avx2(sc, left + lb, right + rb, t.size, lb + t.size >= 16 && rb + t.size >= 16);
}

} // namespace

const extend_kernels avx2_kernels = {kernel_set::avx2, bridge_entry, greedy_entry<false>, greedy_entry<true>,
                                     segment_score_entry};

} // namespace tarvik::search
