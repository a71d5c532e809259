// Gapped alignment: the banded affine-gap engine over the regions around and between an alignment's
// tuples, with its recorders (statistics, aligned text, PSL blocks), and the filtering pass.
#pragma once

#include "search/search.h"
#include "seed/seed.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvik::stats {
struct scoring;
}

namespace tarvik::align {

// The alignment phase's record of one strand task: the hit state whose list it filters, and the
// trinucleotide counts its statistics pass gathers over one MA at a time.
struct record : search::hits {
    std::array<int64_t, 64> tri_count_left = {};
    std::array<int64_t, 64> tri_count_right = {};
    std::array<int64_t, 64> tri_count_match = {};
    seed::int_directtable tri_count_pair; // 64 x 64
    // Processor time the scan's helpers spent filtering this record's list, microseconds, by their own
    // thread clocks; the driver adds it to the post-processing time.
    int64_t cputime_filter_helpers = 0;
};

// A fresh record: init_hits and the pair table.
void init_record(record& f);

// Statistics pass over one MA with the record's scoring: clears and fills its mutation, gap and trinucleotide
// counters.
// `right` points at the MA's second-file chunk start.
int alignment_sg_stats_ma(const uint8_t* left, const uint8_t* right, search::ma_record& ma, record& f);

// Filtering pass over the record's list (pruned in place); returns 0.
int filter_list_ma(record& f, const uint8_t* left, const uint8_t* second_data,
                   const int64_t* second_chunkstart);
// 1 when the MA is to be dropped.
int filter_ma(record& f, search::ma_record& ma, const uint8_t* left, const uint8_t* right);
double trinucleotide_mutual_information(const record& f);

// Characters printed for v by "%ld".
int64_t nb_digits(int64_t v);
// Aligned text (layout 1) to `out`; the left numbers of the reverse strand count down from the chunk's size.
void display_alignment_sg_ma(FILE* out, const uint8_t* left, const uint8_t* right,
                             const search::ma_record& ma, int64_t left_chunk_size, const stats::scoring& sc);
// The columns of the MA's gapped path in sequence order, one code each: 'M' a pair, 'I' a left letter facing
// a gap, 'D' a right letter facing a gap; the path of the aligned text, starting at (left_begin,
// right_begin) and covering both spans exactly.
std::string alignment_columns(const uint8_t* left, const uint8_t* right, const search::ma_record& ma,
                              const stats::scoring& sc);
// PSL lists (layout 5): kind 4 block count, 3 block sizes, 1 left starts, 2 right starts.
void alignment_sg_psl_ma(FILE* out, const uint8_t* left, const uint8_t* right, const search::ma_record& ma,
                         int kind, const stats::scoring& sc);

} // namespace tarvik::align
