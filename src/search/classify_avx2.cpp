// The classification's AVX2 kernel: the replay of a bucket's hits, each hit's recency test over its
// 2 delta + 1 diagonals in two overlapping loads of eight ends (more above delta 7). Built with -mavx2
// (src/search/CMakeLists.txt) and chosen at run time with the extensions' kernels (kernels() in extend.cpp).
// It calls no inline function of the headers, whose copy built here the linker could pick for other files.
#include "search/classify_kernels.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

using hit32 = classifier_of<int32_t>::gathered_hit;

/* A window of n ends, n <= 16, is read at m and at m + n - 8, which overlap (at m alone below 8 ends, under
 * a mask of its first n lanes); a longer one eight at a time, its last load overlapping. A hit's window
 * holds a recent end when some lane is not below `recent` (replay_frame). */
template <bool Long> void replay(const replay_frame<int32_t>& f, const hit32* e, const hit32* end) {
    const int64_t n = f.window, delta = f.delta, low = f.low;
    const int32_t rho64 = f.rho64;
    int32_t* const ends = f.ends;
    const int64_t second = n >= 8 ? n - 8 : 0;
    const __m256i lanes = n >= 8 ? _mm256_set1_epi32(-1)
                                 : _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(n)),
                                                      _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (; e < end; ++e) {
        const int32_t x = e->x;
        int32_t* const md = ends + (e->r - low);
        const __m256i recent = _mm256_set1_epi32((x & ~63) - rho64);
        const int32_t* const m = md - delta;
        auto below = [&](int64_t t) {
            return _mm256_cmpgt_epi32(recent, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + t)));
        };
        __m256i all_below = _mm256_and_si256(below(0), below(second));
        if constexpr (Long) {
            for (int64_t t = 8; t + 8 < n; t += 8)
                all_below = _mm256_and_si256(all_below, below(t));
        }
        if (!_mm256_testc_si256(all_below, lanes)) [[unlikely]] {
            // The recent ends by window position, eight at a time (the last load overlapping), up to 64.
            auto recent_at = [&](int64_t t) {
                return static_cast<uint64_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(below(t))) & 0xFF) << t;
            };
            uint64_t recent_bits = recent_at(0);
            if (second < 64)
                recent_bits |= recent_at(second);
            if constexpr (Long) {
                for (int64_t t = 8; t + 8 < n && t < 64; t += 8)
                    recent_bits |= recent_at(t);
            }
            find_neighbour(f, e->r, x, recent_bits);
        }
        if (*md < x)
            *md = x;
    }
}

} // namespace

void replay_avx2(const replay_frame<int32_t>& f, const hit32* e, const hit32* end) {
    if (f.window <= 16)
        replay<false>(f, e, end);
    else
        replay<true>(f, e, end);
}

} // namespace tarvik::search
