// The classification's AVX-512 kernel (F): the replay of a bucket's hits, each hit's recency test over its
// 2 delta + 1 diagonals in one load of sixteen ends under a mask (more above delta 7). Built with the
// AVX-512 flags (src/search/CMakeLists.txt) and chosen at run time with the extensions' kernels (kernels()
// in extend.cpp). It calls no inline function of the headers, whose copy built here the linker could pick
// for other files.
#include "search/classify_kernels.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

using hit32 = classifier_of<int32_t>::gathered_hit;

/* A window of n ends, n <= 16, is one load at m under a mask of its first n lanes; a longer one sixteen at
 * a time, its last load overlapping. A hit's window holds a recent end when some lane is not below
 * `recent` (replay_frame). */
template <bool Long> void replay(const replay_frame<int32_t>& f, const hit32* e, const hit32* end) {
    const int64_t n = f.window, delta = f.delta, low = f.low;
    const int32_t rho64 = f.rho64;
    int32_t* const ends = f.ends;
    const auto lanes = static_cast<__mmask16>(n >= 16 ? 0xFFFF : (1u << n) - 1);
    for (; e < end; ++e) {
        const int32_t x = e->x;
        int32_t* const md = ends + (e->r - low);
        const __m512i recent = _mm512_set1_epi32((x & ~63) - rho64);
        const int32_t* const m = md - delta;
        auto at_least = [&](__mmask16 k, int64_t t) {
            return _mm512_mask_cmpge_epi32_mask(k, _mm512_loadu_si512(m + t), recent);
        };
        __mmask16 any = at_least(lanes, 0);
        if constexpr (Long) {
            any = static_cast<__mmask16>(any | at_least(0xFFFF, n - 16));
            for (int64_t t = 16; t + 16 < n; t += 16)
                any = static_cast<__mmask16>(any | at_least(0xFFFF, t));
        }
        if (any != 0) [[unlikely]] {
            // The recent ends by window position, sixteen at a time (the last load overlapping), up to 64.
            uint64_t recent_bits = at_least(lanes, 0);
            if constexpr (Long) {
                for (int64_t t = 16; t + 16 < n && t < 64; t += 16)
                    recent_bits |= static_cast<uint64_t>(at_least(0xFFFF, t)) << t;
                if (n - 16 < 64)
                    recent_bits |= static_cast<uint64_t>(at_least(0xFFFF, n - 16)) << (n - 16);
            }
            find_neighbour(f, e->r, x, recent_bits);
        }
        if (*md < x)
            *md = x;
    }
}

} // namespace

void replay_avx512(const replay_frame<int32_t>& f, const hit32* e, const hit32* end) {
    if (f.window <= 16)
        replay<false>(f, e, end);
    else
        replay<true>(f, e, end);
}

} // namespace tarvik::search
