// Ordering and output: sort criteria and merges of alignment lists, and the six output layouts.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarvik::search {
struct MA;
}
namespace tarvik::seed {
struct feature;
}
namespace tarvik::driver {
enum class output_format : int64_t;
}

namespace tarvik::output {

// A list of MAs linked through `next`: its first and last element (both null when empty).
struct ma_list {
    search::MA* head = nullptr;
    search::MA* last = nullptr;
};

// Key functions: larger is better. criterion_key(u) is the key of units digit u (0..8) of the sort number;
// chunk_key_function(g) the chunk key of tens digit g (0..8), constant 0 for g = 0..3.
using key_function = int64_t (*)(const search::MA&);
key_function criterion_key(int64_t u);
key_function chunk_key_function(int64_t g);
int64_t sort_key(const search::MA& ma);  // criterion gp_sort_key
int64_t chunk_key(const search::MA& ma); // chunk key gp_sort_chunk_key

// Sorts the list best key first (stable); grouped mode moves each run of equal chunk key as a unit, placed by
// the key of its first element. Every 64-bit key is ordered: `bit` (2^30 from every caller) is widened to the
// range of the keys present.
ma_list sort_list_MA(ma_list list, int64_t bit, bool grouped);
// The worker's sorting phase: the whole list (gp_sort < 20) or each run of equal right_chunk.
void sort_strand_list(seed::feature& f);
// One list of both strands' alignments; on a tie the reverse one comes first.
ma_list MergeSort_forward_reverse(seed::feature& forward, seed::feature& reverse);
// Merges one first-file chunk's list into the run's result list; on a tie the result's element comes first.
void MergeSort_MALists(ma_list chunk, ma_list& result);
// Prints the layout's header and the alignments of the list (at most gp_max_ungapped).
void display_MA_list(FILE* out, const search::MA* first);
// The same list in one of the formats of --format (blast6, PAF, MAF), with the same limit; records named by
// the first word of their header.
void display_MA_list_format(FILE* out, const search::MA* first, driver::output_format format);
int64_t count_masked_letters(const uint8_t* text, int64_t start, int64_t count);
int64_t count_N_letters(const uint8_t* text, int64_t start, int64_t count);
double triplet_mutation_probability(int64_t a, int64_t b, int64_t c);

} // namespace tarvik::output
