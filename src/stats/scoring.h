// The scoring values the alignment kernels take: the substitution matrix, the gap costs, the band half-width
// and the x-drop bound. The driver builds one record after the composition adjustment, before the workers
// start; it stays read-only while they run.
#pragma once

#include <cstdint>

namespace tarvik::common {
struct run_parameters;
struct run_values;
} // namespace tarvik::common

namespace tarvik::stats {

struct scoring {
    int64_t matrix[32][32] = {}; // [first-file letter][second-file letter]
    int64_t gap_open = 0;
    int64_t gap_extend = 0;
    int64_t delta = 0;    // band half-width around a diagonal (gv_delta)
    int64_t xdrop = 0;    // drop bound of the ungapped extensions
    int64_t max_cost = 0; // largest absolute matrix entry ever entered
    // The matrix in bytes, for the kernels that look scores up sixteen letters at a time: by right letter
    // the scores of the 32 left letters, and by left letter the scores of the 32 right letters. Valid
    // (narrow = true) only when every entry lies within -127..127; narrow_bound is then the largest
    // absolute entry.
    bool narrow = false;
    int64_t narrow_bound = 0;
    int8_t by_right[32][32] = {}; // [right letter][left letter] = matrix[left][right]
    int8_t by_left[32][32] = {};  // [left letter][right letter] = matrix[left][right]
    int8_t acgt_pairs[16] = {};   // [4 x left + right] = matrix[left][right], left and right 0..3 (A C G T)
};

// Fills the byte tables of s from its matrix (narrow stays false when an entry does not fit in a byte).
void fill_narrow_tables(scoring& s);

// The record of the run's current parameters and values.
scoring make_scoring(const common::run_parameters& p, const common::run_values& v);

} // namespace tarvik::stats
