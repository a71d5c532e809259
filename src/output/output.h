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

namespace tarvik::output {

struct ma_list {
    search::MA* head = nullptr;
    search::MA* last = nullptr;
};

// Sorts the list best key first (stable); grouped mode keeps runs of equal chunk key together.
ma_list sort_list_MA(ma_list list, int64_t bit, bool grouped);
void sort_strand_list(seed::feature& f);
ma_list MergeSort_forward_reverse(seed::feature& forward, seed::feature& reverse);
// Merges one chunk's list into the run's result list.
void MergeSort_MALists(ma_list chunk, ma_list& result);

// Prints the layout's header and the alignments of the list (at most gp_max_ungapped).
void display_MA_list(FILE* out, const search::MA* first);
int64_t count_masked_letters(const uint8_t* text, int64_t start, int64_t count);
int64_t count_N_letters(const uint8_t* text, int64_t start, int64_t count);
double triplet_mutation_probability(int64_t a, int64_t b, int64_t c);

}  // namespace tarvik::output
