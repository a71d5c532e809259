// The kernel sets of the hit search (private to src/search): the table of entry points each instruction
// set's files fill, the extensions' kernels and the classification's, and the one choice among them.
#pragma once

#include "search/classify_kernels.h"
#include "search/search.h"
#include "stats/scoring.h"

#include <cstdint>

namespace tarvik::search {

/* One set of kernels: the extensions' complete entry points, with the arguments and results of the public
 * functions of the same names (search.h), the classification's replay of a bucket (classify_kernels.h) and
 * the key walk's window keys (scan_index.h).
 * A vector set's entry checks the premises of its kernels itself and takes the portable kernel where they
 * fail, so every set gives the same values on every input. extend.cpp chooses the set once, from the
 * processor's features (kernels()), and --kernels or a test may choose another (use_kernel_set). */
struct kernel_table {
    kernel_set set;
    int64_t (*bridge)(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                      const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f);
    extension (*greedy_begin)(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                              const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X);
    extension (*greedy_end)(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                            const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X);
    int64_t (*segment_score)(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                             const tuple& t, int64_t offset);
    replay_kernel replay;
    window_key_kernel window_keys;
};

// The set chosen for this run.
const kernel_table& kernels();

// Each instruction set's table, in its own file compiled with that set's flags (x86-64 builds only).
extern const kernel_table avx2_kernels; // extend_avx2.cpp
// The same with the portable window keys, for a processor whose bit-extracts are slow.
extern const kernel_table avx2_kernels_slow_extract;
extern const kernel_table avx512_kernels; // extend_avx512.cpp (AVX-512F, BW and VL)

} // namespace tarvik::search
