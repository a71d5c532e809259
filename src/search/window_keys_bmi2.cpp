// The key walk's window keys as bit-extracts (BMI2): each seed's key is the bit-extract of its letters'
// rolling word. Built with -mbmi2 (src/search/CMakeLists.txt); the kernel tables of the AVX2 and AVX-512 sets
// take it where the processor extracts bits fast (kernels_of in extend.cpp). It calls no inline function of
// the headers, whose copy built here the linker could pick for other files.
#include "search/scan_index.h"

#include <cstdint>
#include <immintrin.h>

namespace tarvik::search {

void window_keys_bmi2(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len, int64_t t0,
                      int64_t n, int64_t* ring) {
    uint64_t word = w.word, masks = w.masks;
    const int64_t nseeds = rs.n, back = rs.span_max - 1;
    for (int64_t t = t0; t < t0 + n; ++t) {
        const uint8_t v = t < r_len ? rs.code_and_mask[R[t] & 31u] : 4;
        word = (word << 2) | (v & 3u);
        masks = (masks << 1) | (v >> 2);
        const int64_t at = (t - back) & ring_mask;
        for (int64_t s = 0; s < nseeds; ++s) {
            const rolling_seeds::form& f = rs.seeds[static_cast<size_t>(s)];
            const auto key = static_cast<int64_t>(_pext_u64(word >> (2 * f.lag), f.extract));
            ring[s * ring_size + at] = ((masks >> f.lag) & f.window) != 0 ? -1 : key;
        }
    }
    w.word = word;
    w.masks = masks;
}

} // namespace tarvik::search
