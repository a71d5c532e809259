// The AVX2 kernels of the ungapped extensions (16-bit cells): the bridge on two or four registers a half of
// the band, the greedy extensions sixteen pairs and up to 31 shifted passes at a time (15 in one register,
// 31 in two), the segment score. Built with -mavx2 (src/search/CMakeLists.txt) and chosen at run time by
// kernels() in extend.cpp.
#include "search/extend_kernels.h"
#include "search/extend_vector.h"
#include "search/search.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

/* The bridge's lane masks in AVX2 registers: all ones or zero in each 16-bit lane. below_bits packs the
 * registers to bytes two at a time: registers 2p and 2p + 1 give bits 32p to 32p + 31, the right half's
 * lanes first (k = j >= 0), then the left half's (k = -j). */
struct avx2_lanes {
    template <int R> using lanes = band_regs<R>;

    template <int R>
    static band_regs<R> ranges(band_regs<R> index, int64_t rlo, int64_t rhi, int64_t llo, int64_t lhi) {
        const __m256i below = per_half(rlo - 1, llo - 1), above = per_half(rhi + 1, lhi + 1);
        for (int r = 0; r < R; ++r)
            index.v[r] = _mm256_and_si256(_mm256_cmpgt_epi16(index.v[r], below),
                                          _mm256_cmpgt_epi16(above, index.v[r]));
        return index;
    }
    template <int R> static band_regs<R> both(band_regs<R> a, band_regs<R> b) {
        for (int r = 0; r < R; ++r)
            a.v[r] = _mm256_and_si256(a.v[r], b.v[r]);
        return a;
    }
    template <int R> static band_regs<R> without(band_regs<R> a, band_regs<R> b) {
        for (int r = 0; r < R; ++r)
            a.v[r] = _mm256_andnot_si256(b.v[r], a.v[r]);
        return a;
    }
    template <int R> static band_regs<R> above(band_regs<R> v, __m256i s) {
        for (int r = 0; r < R; ++r)
            v.v[r] = _mm256_cmpgt_epi16(v.v[r], s);
        return v;
    }
    template <int R> static band_regs<R> select(band_regs<R> m, band_regs<R> a, __m256i fill) {
        for (int r = 0; r < R; ++r)
            a.v[r] = _mm256_blendv_epi8(fill, a.v[r], m.v[r]);
        return a;
    }
    template <int R>
    static band_regs<R> add_select(band_regs<R> m, band_regs<R> a, band_regs<R> b, __m256i fill) {
        return select<R>(m, regs_add(a, b), fill);
    }
    template <int R> static uint64_t below_bits(band_regs<R> v, __m256i neg_x) {
        uint64_t bits = 0;
        for (int r = 0; r < R; r += 2) {
            const __m256i lo = _mm256_cmpgt_epi16(neg_x, v.v[r]), hi = _mm256_cmpgt_epi16(neg_x, v.v[r + 1]);
            bits |=
                static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(lo, hi))))
                << (16 * r);
        }
        return bits;
    }
    static int64_t diagonal_bit(int64_t k) {
        const int64_t j = k >= 0 ? k : -k;
        return 32 * (j / 16) + (k >= 0 ? 0 : 16) + j % 16;
    }
};

// The greedy extension's side-by-side passes in one AVX2 register: sixteen lanes, masks of all ones or zero.
struct avx2_passes {
    static constexpr int64_t width = 16;
    using vec = __m256i;
    using mask = __m256i;
    using window = __m128i;

    static vec set1(int64_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
    static vec index() { return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    static vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_epi16(a, b); }
    static vec mullo(vec a, vec b) { return _mm256_mullo_epi16(a, b); }
    static vec abs(vec a) { return _mm256_abs_epi16(a); }
    // 2 |s| - (s > 0): the comparison's all-ones lanes are -1.
    static vec pass_order(vec shift) {
        return _mm256_add_epi16(_mm256_abs_epi16(_mm256_add_epi16(shift, shift)),
                                _mm256_cmpgt_epi16(shift, _mm256_setzero_si256()));
    }
    static mask gt(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
    static mask eq(vec a, vec b) { return _mm256_cmpeq_epi16(a, b); }
    static mask both(mask a, mask b) { return _mm256_and_si256(a, b); }
    static mask without(mask a, mask b) { return _mm256_andnot_si256(b, a); }
    static bool none(mask m) { return _mm256_testz_si256(m, m) != 0; }
    static mask no_lanes() { return _mm256_setzero_si256(); }
    static uint64_t bits(mask m) {
        // Lanes 0..7 and 8..15 packed to bytes in the low halves of the two 128-bit lanes.
        const auto b = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(m, m)));
        return (b & 0xFFU) | ((b >> 8) & 0xFF00U);
    }
    static window load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    template <bool Upper> static vec scores(const int8_t* row, window w) {
        return _mm256_cvtepi8_epi16(Upper ? lookup_upper_scores(row, w) : lookup_scores(row, w));
    }
    static window no_letters() { return _mm_setzero_si128(); }
    static window or_window(window a, window b) { return _mm_or_si128(a, b); }
    static bool any_lowercase(window seen) {
        return !_mm_testz_si128(seen, _mm_set1_epi8(static_cast<char>(0xF0)));
    }
};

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

// The side-by-side passes in two AVX2 registers, lanes 0..15 and 16..31, for half-widths 8 to 15.
struct avx2_pair {
    __m256i lo, hi;
};
struct avx2_passes_wide : ymm_windows {
    static constexpr int64_t width = 32;
    using vec = avx2_pair;
    using mask = avx2_pair;
    using one = avx2_passes;

    template <class F> static avx2_pair each(avx2_pair a, avx2_pair b, F f) {
        return {f(a.lo, b.lo), f(a.hi, b.hi)};
    }
    static vec set1(int64_t v) { return {one::set1(v), one::set1(v)}; }
    static vec index() { return {one::index(), _mm256_add_epi16(one::index(), one::set1(16))}; }
    static vec add(vec a, vec b) { return each(a, b, one::add); }
    static vec sub(vec a, vec b) { return each(a, b, one::sub); }
    static vec mullo(vec a, vec b) { return each(a, b, one::mullo); }
    static vec abs(vec a) { return {one::abs(a.lo), one::abs(a.hi)}; }
    static vec pass_order(vec shift) { return {one::pass_order(shift.lo), one::pass_order(shift.hi)}; }
    static mask gt(vec a, vec b) { return each(a, b, one::gt); }
    static mask eq(vec a, vec b) { return each(a, b, one::eq); }
    static mask both(mask a, mask b) { return each(a, b, one::both); }
    static mask without(mask a, mask b) { return each(a, b, one::without); }
    static bool none(mask m) { return one::none(_mm256_or_si256(m.lo, m.hi)); }
    static mask no_lanes() { return {one::no_lanes(), one::no_lanes()}; }
    static uint64_t bits(mask m) { return one::bits(m.lo) | one::bits(m.hi) << 16; }
    template <bool Upper> static vec scores(const int8_t* row, window w) {
        return {one::scores<Upper>(row, _mm256_castsi256_si128(w)),
                one::scores<Upper>(row, _mm256_extracti128_si256(w, 1))};
    }
};

// The entry points of the table: each takes its kernel where the kernel's premises hold, and the portable
// kernel otherwise.
int64_t bridge_entry(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                     const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f) {
    return bridge_or<avx2_lanes>(sc, left, lstart, dl, right, rstart, dr, x, f, portable_bridge);
}

template <bool End>
extension greedy_entry(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                       const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X) {
    if (greedy_fits_narrow(sc, min64(lroom, rroom) - sc.delta, X)) {
        // Sixteen lanes hold the shifts of half-widths up to 7; two registers those up to 15.
        if (sc.delta <= 7)
            return greedy_extension_wide<avx2_passes, End>(sc, left, lborder, lroom, right, rborder, rroom,
                                                           X);
        return greedy_extension_wide<avx2_passes_wide, End>(sc, left, lborder, lroom, right, rborder, rroom,
                                                            X);
    }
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

const kernel_table avx2_kernels = {kernel_set::avx2,    bridge_entry, greedy_entry<false>, greedy_entry<true>,
                                   segment_score_entry, replay_avx2,  window_keys_bmi2};
const kernel_table avx2_kernels_slow_extract = {kernel_set::avx2,    bridge_entry,        greedy_entry<false>,
                                                greedy_entry<true>,  segment_score_entry, replay_avx2,
                                                window_keys_portable};

} // namespace tarvik::search
