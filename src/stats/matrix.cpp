// The substitution matrix gv_matrix[first-file letter][second-file letter]: built from the four costs or
// filled from 16 values, with U and u scoring as T, and the largest absolute entry kept in gv_max_cost.
#include "common/params.h"
#include "stats/scoring.h"
#include "stats/stats.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarvik::stats {

namespace {

// Letter indexes 0..5 and 16..21: A, C, G, T, R, Y in both cases.
constexpr uint32_t scored_letters = 0x3F003F;

bool scored(int i) {
    return (scored_letters >> i) & 1u;
}
bool is_u(int i) {
    return i == 7 || i == 23;
}

// |x|, with the one value that has no positive counterpart held at the largest one.
int64_t magnitude(int64_t x) {
    if (x == std::numeric_limits<int64_t>::min())
        return std::numeric_limits<int64_t>::max();
    return x < 0 ? -x : x;
}

// Fills all 32 x 32 entries row by row, column by column, with entry(i, j) for every cell outside the U
// rows and columns; a U cell copies the T cell of its row or column, which is already set because 3 < 7.
// Every computed entry raises gv_max_cost at the moment it is made, so entry() may read the running value.
template <class entry_fn> void fill(common::run_values& v, entry_fn entry) {
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j) {
            if (is_u(i)) {
                v.gv_matrix[i][j] = v.gv_matrix[3][j];
            } else if (is_u(j)) {
                v.gv_matrix[i][j] = v.gv_matrix[i][3];
            } else {
                const int64_t e = entry(i, j);
                v.gv_matrix[i][j] = e;
                const int64_t m = magnitude(e);
                if (m > v.gv_max_cost)
                    v.gv_max_cost = m;
            }
        }
    }
}

} // namespace

void build_matrix_from_costs(const std::array<int64_t, 4>& costs, common::run_values& v) {
    // Each cost counts by its low 32 bits, taken as signed.
    const int64_t match = static_cast<int32_t>(static_cast<uint32_t>(costs[0]));
    const int64_t transversion = static_cast<int32_t>(static_cast<uint32_t>(costs[1]));
    const int64_t transition = static_cast<int32_t>(static_cast<uint32_t>(costs[2]));
    const int64_t other = static_cast<int32_t>(static_cast<uint32_t>(costs[3]));
    // With the alphabet order A C G T R Y, i XOR j is 0 mod 16 for the same letter (any case), even for
    // A/G, C/T, R/A, R/G, Y/C, Y/T (transitions) and odd for the transversions.
    fill(v, [&](int i, int j) -> int64_t {
        if (!scored(i) || !scored(j))
            return other;
        const int d = i ^ j;
        if ((d & 15) == 0)
            return match;
        return (d & 1) == 0 ? transition : transversion;
    });
}

void fill_matrix_from_values(const std::array<int64_t, 16>& x, common::run_values& v) {
    // A lowercase letter takes the row or column of its upper case, R those of A and Y those of C (i mod 4).
    // An unscored letter gets minus the running maximum, which includes every value entered so far.
    fill(v, [&](int i, int j) -> int64_t {
        if (scored(i) && scored(j))
            return x[4 * (i % 4) + (j % 4)];
        return -v.gv_max_cost;
    });
}

std::string matrix_block(const common::run_values& v) {
    std::string out;
    char cell[32];
    for (int r = 0; r < 4; ++r) {
        out += '\t';
        for (int c = 0; c < 4; ++c) {
            std::snprintf(cell, sizeof cell, "%2" PRId64, v.gv_matrix[r][c]);
            if (c > 0)
                out += ',';
            out += cell;
        }
        out += '\n';
    }
    return out;
}

} // namespace tarvik::stats

namespace tarvik::stats {

scoring make_scoring(const common::run_parameters& p, const common::run_values& v) {
    scoring s;
    std::memcpy(s.matrix, v.gv_matrix, sizeof s.matrix);
    s.gap_open = p.gp_gap_open;
    s.gap_extend = p.gp_gap_extend;
    s.delta = v.gv_delta;
    s.xdrop = p.gp_xdrop;
    s.max_cost = v.gv_max_cost;
    fill_narrow_tables(s);
    return s;
}

void fill_narrow_tables(scoring& s) {
    int64_t bound = 0;
    bool narrow = true;
    for (const auto& row : s.matrix)
        for (const int64_t m : row) {
            narrow = narrow && m >= -127 && m <= 127;
            if (narrow)
                bound = std::max(bound, m < 0 ? -m : m);
        }
    s.narrow = narrow;
    s.narrow_bound = narrow ? bound : 0;
    for (int l = 0; l < 32; ++l)
        for (int r = 0; r < 32; ++r) {
            const int8_t m = s.narrow ? static_cast<int8_t>(s.matrix[l][r]) : int8_t{0};
            s.by_right[r][l] = m;
            s.by_left[l][r] = m;
            if (l < 4 && r < 4)
                s.acgt_pairs[4 * l + r] = m;
        }
}

} // namespace tarvik::stats
