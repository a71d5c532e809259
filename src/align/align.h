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

// The trinucleotide counts of one MA that the statistics pass gathers, along its gapped path: the filtering
// pass takes its entropy and mutual information from them, the grouping the same for the alignments it
// extends.
struct trinucleotide_counts {
    std::array<int64_t, 64> left = {};
    std::array<int64_t, 64> right = {};
    std::array<int64_t, 64> match = {};
    seed::int_directtable pair{64, 64, 0}; // 64 x 64; allocation failure ends the run
};

// Statistics pass over one MA: clears and fills its mutation and gap counters and the counts `tri`.
// `right` points at the MA's second-file chunk start.
int alignment_sg_stats_ma(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                          search::ma_record& ma, trinucleotide_counts& tri);

// Filtering pass over the list of the hit state f (pruned in place), with `tri` for the counts of each MA;
// the processor time the strand's helpers spend on it is added to helper_time (microseconds). Returns 0.
int filter_list_ma(search::hits& f, trinucleotide_counts& tri, const uint8_t* left,
                   const uint8_t* second_data, const int64_t* second_chunkstart, int64_t& helper_time);
// 1 when the MA of the hit state f is to be dropped; `tri` receives its counts.
int filter_ma(const search::hits& f, trinucleotide_counts& tri, search::ma_record& ma, const uint8_t* left,
              const uint8_t* right);
double trinucleotide_mutual_information(const trinucleotide_counts& tri);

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
