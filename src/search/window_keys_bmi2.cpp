// The key walk's window keys as bit-extracts (BMI2): each seed's key is the bit-extract of its letters'
// rolling word. Built with -mbmi2 (src/search/CMakeLists.txt); the kernel tables of the AVX2 and AVX-512 sets
// take it where the processor extracts bits fast (kernels_of in extend.cpp). It calls no inline function of
// the headers, whose copy built here the linker could pick for other files.
#include "search/scan_index.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

namespace {

/* The words after each letter, and each seed's key of the window that starts span_max - 1 letters before
 * it: the bit-extract of the whole word (rolling_seeds), rejected when one of its letters' mask bits is set.
 * N seeds when N > 0, rs.n otherwise (the seeds' values then stay in memory). */
template <int N>
void keys_of(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len, int64_t t0,
             int64_t n, int64_t* ring) {
    constexpr int64_t most = N > 0 ? N : 32;
    const int64_t nseeds = N > 0 ? N : rs.n, back = rs.span_max - 1;
    uint64_t extract[most], window[most];
    for (int64_t s = 0; s < nseeds; ++s) {
        extract[s] = rs.seeds[static_cast<size_t>(s)].extract;
        window[s] = rs.seeds[static_cast<size_t>(s)].window;
    }
    uint64_t word = w.word, masks = w.masks;
    for (int64_t t = t0; t < t0 + n; ++t) {
        const uint8_t v = t < r_len ? rs.code_and_mask[R[t] & 31u] : 4;
        word = (word << 2) | (v & 3u);
        masks = (masks << 1) | (v >> 2);
        int64_t* const at = ring + ((t - back) & ring_mask);
        for (int64_t s = 0; s < nseeds; ++s) {
            const auto key = static_cast<int64_t>(_pext_u64(word, extract[s]));
            at[s * ring_size] = (masks & window[s]) != 0 ? -1 : key;
        }
    }
    w.word = word;
    w.masks = masks;
}

} // namespace

void window_keys_bmi2(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len, int64_t t0,
                      int64_t n, int64_t* ring) {
    switch (rs.n) {
    case 1:
        return keys_of<1>(rs, w, R, r_len, t0, n, ring);
    case 2:
        return keys_of<2>(rs, w, R, r_len, t0, n, ring);
    case 3:
        return keys_of<3>(rs, w, R, r_len, t0, n, ring);
    default:
        return keys_of<0>(rs, w, R, r_len, t0, n, ring);
    }
}

} // namespace tarvik::search
