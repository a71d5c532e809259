// The AVX-512 kernels of the ungapped extensions (16-bit cells; AVX-512F, BW and VL): the bridge's band of
// extend_vector.h under mask registers. Built with its instruction set's flags (src/search/CMakeLists.txt)
// and chosen at run time by kernels() in extend.cpp; what it has no kernel of its own for goes to the AVX2
// set.
#include "search/extend_kernels.h"
#include "search/extend_vector.h"
#include "search/search.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

template <int R> struct kmasks { __mmask16 m[R]; };

/* The bridge's lane masks in mask registers, one bit per 16-bit lane: register r's mask holds half-lanes
 * 8r..8r+7 of the right half in its low byte and of the left half in its high byte. A masked addition or
 * move takes the place of an addition and a blend, and the drop test reads the comparison's mask. */
struct avx512_lanes {
    template <int R> using lanes = kmasks<R>;

    // Bits lo..hi of a word (none when hi < lo); 0 <= lo; the bits from 64 up are left out.
    static uint64_t span(int64_t lo, int64_t hi) {
        if (hi < lo || lo > 63)
            return 0;
        const uint64_t upto = hi >= 63 ? ~uint64_t{0} : (uint64_t{2} << hi) - 1;
        return upto & ~((uint64_t{1} << lo) - 1);
    }
    template <int R>
    static kmasks<R> ranges(band_regs<R>, int64_t rlo, int64_t rhi, int64_t llo, int64_t lhi) {
        const uint64_t right = span(rlo, rhi), left = span(llo, lhi);
        kmasks<R> o;
        for (int r = 0; r < R; ++r)
            o.m[r] = static_cast<__mmask16>(((right >> (8 * r)) & 0xFF) | (((left >> (8 * r)) & 0xFF) << 8));
        return o;
    }
    template <int R> static kmasks<R> both(kmasks<R> a, kmasks<R> b) {
        for (int r = 0; r < R; ++r)
            a.m[r] = static_cast<__mmask16>(a.m[r] & b.m[r]);
        return a;
    }
    template <int R> static kmasks<R> without(kmasks<R> a, kmasks<R> b) {
        for (int r = 0; r < R; ++r)
            a.m[r] = static_cast<__mmask16>(a.m[r] & ~b.m[r]);
        return a;
    }
    template <int R> static kmasks<R> above(band_regs<R> v, __m256i s) {
        kmasks<R> o;
        for (int r = 0; r < R; ++r)
            o.m[r] = _mm256_cmpgt_epi16_mask(v.v[r], s);
        return o;
    }
    template <int R> static band_regs<R> select(kmasks<R> m, band_regs<R> a, __m256i fill) {
        for (int r = 0; r < R; ++r)
            a.v[r] = _mm256_mask_mov_epi16(fill, m.m[r], a.v[r]);
        return a;
    }
    template <int R>
    static band_regs<R> add_select(kmasks<R> m, band_regs<R> a, band_regs<R> b, __m256i fill) {
        for (int r = 0; r < R; ++r)
            a.v[r] = _mm256_mask_add_epi16(fill, m.m[r], a.v[r], b.v[r]);
        return a;
    }
    template <int R> static uint64_t below_bits(band_regs<R> v, __m256i neg_x) {
        uint64_t bits = 0;
        for (int r = 0; r < R; ++r)
            bits |= static_cast<uint64_t>(_mm256_cmplt_epi16_mask(v.v[r], neg_x)) << (16 * r);
        return bits;
    }
    static int64_t diagonal_bit(int64_t k) {
        const int64_t j = k >= 0 ? k : -k;
        return 16 * (j / 8) + (k >= 0 ? 0 : 8) + j % 8;
    }
};

/* The greedy extension's side-by-side passes in one AVX-512 register: thirty-two lanes, so that the passes of
 * every shift run side by side for delta up to 15 (AVX2: 7), under mask registers. A window's scores come
 * from the byte table by shuffles within 128-bit lanes of the table repeated in each. */
struct avx512_passes : ymm_windows {
    static constexpr int64_t width = 32;
    using vec = __m512i;
    using mask = __mmask32;

    static vec set1(int64_t v) { return _mm512_set1_epi16(static_cast<int16_t>(v)); }
    static vec index() {
        return _mm512_cvtepu8_epi16(_mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                                     31));
    }
    static vec add(vec a, vec b) { return _mm512_add_epi16(a, b); }
    static vec sub(vec a, vec b) { return _mm512_sub_epi16(a, b); }
    static vec mullo(vec a, vec b) { return _mm512_mullo_epi16(a, b); }
    static vec abs(vec a) { return _mm512_abs_epi16(a); }
    static vec pass_order(vec shift) {
        const vec twice = _mm512_abs_epi16(_mm512_add_epi16(shift, shift));
        return _mm512_mask_sub_epi16(twice, _mm512_cmpgt_epi16_mask(shift, _mm512_setzero_si512()), twice,
                                     _mm512_set1_epi16(1));
    }
    static mask gt(vec a, vec b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static mask eq(vec a, vec b) { return _mm512_cmpeq_epi16_mask(a, b); }
    static mask both(mask a, mask b) { return a & b; }
    static mask without(mask a, mask b) { return a & ~b; }
    static bool none(mask m) { return m == 0; }
    static mask no_lanes() { return 0; }
    static uint64_t bits(mask m) { return m; }
    template <bool Upper> static vec scores(const int8_t* row, window w) {
        const __m256i lo =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
        if constexpr (Upper)
            return _mm512_cvtepi8_epi16(_mm256_shuffle_epi8(lo, w));
        const __m256i hi =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
        // Bit 4 of each letter picks the upper half of the table.
        return _mm512_cvtepi8_epi16(_mm256_mask_blend_epi8(_mm256_test_epi8_mask(w, _mm256_set1_epi8(16)),
                                                           _mm256_shuffle_epi8(lo, w),
                                                           _mm256_shuffle_epi8(hi, w)));
    }
};

// The entry points of the table: each takes its kernel where the kernel's premises hold, and the AVX2 set's
// entry otherwise.
int64_t bridge_entry(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                     const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f) {
    return bridge_or<avx512_lanes>(sc, left, lstart, dl, right, rstart, dr, x, f, avx2_kernels.bridge);
}

template <bool End>
extension greedy_entry(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                       const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X) {
    if (greedy_fits_narrow(sc, min64(lroom, rroom) - sc.delta, X))
        return greedy_extension_wide<avx512_passes, End>(sc, left, lborder, lroom, right, rborder, rroom, X);
    return End ? portable_greedy_end_extension(sc, left, lborder, lroom, right, rborder, rroom, X)
               : portable_greedy_begin_extension(sc, left, lborder, lroom, right, rborder, rroom, X);
}

int64_t segment_score_entry(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                            const tuple& t, int64_t offset) {
    return avx2_kernels.segment_score(sc, left, right, t, offset);
}

} // namespace

const kernel_table avx512_kernels = {kernel_set::avx512, bridge_entry,        greedy_entry<false>,
                                     greedy_entry<true>, segment_score_entry, replay_avx512,
                                     window_keys_bmi2};

} // namespace tarvik::search
