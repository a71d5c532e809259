// The statistics family of the gapped engine: mutation, transition/transversion and gap counters of an MA,
// and the record's trinucleotide tables, gathered along the MA's gapped path in sequence order.
#include "align/align.h"
#include "align/engine.h"

#include <algorithm>

namespace tarvik::align {

int alignment_ungapped_stats(const uint8_t* left, int64_t left_start, const uint8_t* right,
                             int64_t right_start, int64_t length, trinucleotide_windows& w,
                             search::ma_record& ma, record& f) {
    stats_recorder rec{w, ma, f};
    align_ungapped(left, left_start, right, right_start, length, rec);
    return 0;
}

int alignment_sg_stats_ma(const uint8_t* left, const uint8_t* right, search::ma_record& ma, record& f) {
    std::fill(std::begin(ma.mutations_left), std::end(ma.mutations_left), 0);
    std::fill(std::begin(ma.mutations_right), std::end(ma.mutations_right), 0);
    ma.ts = ma.tv = ma.gaps = 0;
    ma.q_base_insert = ma.t_base_insert = ma.q_num_insert = ma.t_num_insert = 0;
    f.tri_count_left.fill(0);
    f.tri_count_right.fill(0);
    f.tri_count_match.fill(0);
    if (f.tri_count_pair.rows() != 64 || f.tri_count_pair.cols() != 64)
        f.tri_count_pair = seed::int_directtable(64, 64, 0);
    else
        f.tri_count_pair.fill(0);

    trinucleotide_windows w;
    stats_recorder rec{w, ma, f};
    walk_ma(*f.scores, left, right, ma, rec);
    return 0;
}

void init_record(record& f) {
    search::init_hits(f);
    f.tri_count_pair = seed::int_directtable(64, 64, 0);
}

} // namespace tarvik::align
