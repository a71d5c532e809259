// Gapped alignment: the banded affine-gap engine over the regions around and between an alignment's
// tuples, with its recorders (statistics, aligned text, PSL blocks), and the filtering pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvik::search {
struct MA;
}
namespace tarvik::seed {
struct feature;
}

namespace tarvik::align {

// Statistics pass over one MA: clears and fills its mutation, gap and trinucleotide counters.
// `right` points at the MA's second-file chunk start.
int alignment_SG_stats_MA(const uint8_t* left, const uint8_t* right, search::MA& ma, seed::feature& f);

// Filtering pass over the feature's list (pruned in place); returns 0.
int filter_list_MA(seed::feature& f, const uint8_t* left, const uint8_t* second_data,
                   const int64_t* second_chunkstart);
// 1 when the MA is to be dropped.
int filter_MA(seed::feature& f, search::MA& ma, const uint8_t* left, const uint8_t* right);
double trinucleotide_mutual_information(const seed::feature& f);

// Aligned text (layout 1) to `out`.
void display_alignment_SG_MA(FILE* out, const uint8_t* left, const uint8_t* right, const search::MA& ma);
// The columns of the MA's gapped path in sequence order, one code each: 'M' a pair, 'I' a left letter facing
// a gap, 'D' a right letter facing a gap; the path of the aligned text, starting at (left_begin,
// right_begin) and covering both spans exactly.
std::string alignment_columns(const uint8_t* left, const uint8_t* right, const search::MA& ma);
// PSL lists (layout 5): kind 4 block count, 3 block sizes, 1 left starts, 2 right starts.
void alignment_SG_PSL_MA(FILE* out, const uint8_t* left, const uint8_t* right, const search::MA& ma, int kind);

}  // namespace tarvik::align
