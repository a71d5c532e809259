// Ordering and output: sort criteria and merges of alignment lists, and the six output layouts.
#pragma once

#include "input/input.h"

#include <cstdint>
#include <cstdio>

namespace tarvik::search {
struct ma_record;
struct hits;
} // namespace tarvik::search
namespace tarvik::stats {
struct scoring;
}

namespace tarvik::output {

// A list of MAs linked through `next`: its first and last element (both null when empty).
struct ma_list {
    search::ma_record* head = nullptr;
    search::ma_record* last = nullptr;
};

// Key functions: larger is better. criterion_key(u) is the key of units digit u (0..8) of the sort number;
// chunk_key_function(g) the chunk key of tens digit g (0..8), constant 0 for g = 0..3. Two keys read the
// files: the first-file chunk sizes and the second file's chunk count.
using key_function = int64_t (*)(const search::ma_record&, const input::file_pair&);
key_function criterion_key(int64_t u);
key_function chunk_key_function(int64_t g);
int64_t sort_key(const search::ma_record& ma, const input::file_pair& files);  // criterion gp_sort_key
int64_t chunk_key(const search::ma_record& ma, const input::file_pair& files); // chunk key gp_sort_chunk_key

// Sorts the list best key first (stable); grouped mode moves each run of equal chunk key as a unit, placed by
// the key of its first element. Every 64-bit key is ordered: `bit` (2^30 from every caller) is widened to the
// range of the keys present.
ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files);
// The same with the chunk key of tens digit `chunk_key_index` instead of gp_sort_chunk_key.
ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files,
                     int64_t chunk_key_index);
// The worker's sorting phase: the whole list (gp_sort < 20) or each run of equal right_chunk.
void sort_strand_list(search::hits& f);
// One list of both strands' alignments; on a tie the reverse one comes first.
ma_list merge_sort_forward_reverse(search::hits& forward, search::hits& reverse);
// Merges one first-file chunk's list into the run's result list; on a tie the result's element comes first.
void merge_sort_ma_lists(ma_list chunk, ma_list& result, const input::file_pair& files);
// Prints the layout's header and the alignments of the list (at most gp_max_ungapped).
void display_ma_list(FILE* out, const search::ma_record* first, const input::file_pair& files,
                     const stats::scoring& sc);
int64_t count_masked_letters(const uint8_t* text, int64_t start, int64_t count);
int64_t count_n_letters(const uint8_t* text, int64_t start, int64_t count);
double triplet_mutation_probability(int64_t a, int64_t b, int64_t c);

} // namespace tarvik::output
