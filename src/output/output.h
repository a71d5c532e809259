// Ordering and output: sort criteria and merges of alignment lists, and the six output layouts.
#pragma once

#include "input/input.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarvik::search {
struct ma_record;
struct hits;
} // namespace tarvik::search
namespace tarvik::stats {
struct scoring;
}
namespace tarvik::common {
enum class output_format : int64_t;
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
// the key of its first element. Keys in 0 .. 2^31 - 1 are sorted from `bit` (2^30 from every caller) down;
// when a key lies outside that range the keys are ranked from the smallest and the start widened to their
// range.
ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files);
// The same with the chunk key of tens digit `chunk_key_index` instead of gp_sort_chunk_key.
ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files,
                     int64_t chunk_key_index);
// The worker's sorting phase: the whole list (gp_sort < 20) or each run of equal right_chunk.
void sort_strand_list(search::hits& f);
// One list of both strands' alignments; on a tie the reverse one comes first.
ma_list merge_sort_forward_reverse(ma_list forward, ma_list reverse, const input::file_pair& files);
// Merges one first-file chunk's list into the run's result list; on a tie the result's element comes first.
void merge_sort_ma_lists(ma_list chunk, ma_list& result, const input::file_pair& files);
// What the merges of sort groups 0, 2 and 5 keep of a result list from one chunk to the next: the last
// element of each of its blocks, by the place of the block's first element in the merge order (sort.cpp tells
// why).
struct merge_index {
    struct place {
        int64_t right_chunk; // 0 for group 0
        int64_t key;
        bool operator<(const place& o) const { // comes strictly before: chunk ascending, then key descending
            return right_chunk < o.right_chunk || (right_chunk == o.right_chunk && key > o.key);
        }
    };
    std::map<place, search::ma_record*> last_of_block;
    bool built = false;
};
// The same merge with the index of `result`, kept by every merge into it since the result was empty: a merge
// costs the chunk's length times log(blocks), not a pass over the result.
void merge_sort_ma_lists(ma_list chunk, ma_list& result, const input::file_pair& files, merge_index& index);
// Prints the layout's header and the alignments of the list (at most gp_max_ungapped), formatted on up to
// `threads` threads; the text is the same for every count.
void display_ma_list(FILE* out, const search::ma_record* first, const input::file_pair& files,
                     const stats::scoring& sc, int threads = 1);
// The same list in one of the formats of --format (blast6, PAF, MAF, PSL, BED), with the same limit; records
// named by the first word of their header.
void display_ma_list_format(FILE* out, const search::ma_record* first, common::output_format format,
                            const input::file_pair& files, const stats::scoring& sc, int threads = 1);
// The name the formats and the dot plot give record k: the first word of its header (its stored name for a
// record read without one).
const std::string& record_word(const input::dnafile& f, int64_t k);
// The alignments from `first` that a listing prints: at most gp_max_ungapped.
std::vector<const search::ma_record*> listed_alignments(const search::ma_record* first);
// Calls print(to, i) for every alignment i of `list`, on up to `threads` threads, so that `out` receives
// what the calls in list order would print into it. print must only read shared state.
void print_in_order(FILE* out, const std::vector<const search::ma_record*>& list, int threads,
                    const std::function<void(FILE*, size_t)>& print);
int64_t count_masked_letters(const uint8_t* text, int64_t start, int64_t count);
int64_t count_n_letters(const uint8_t* text, int64_t start, int64_t count);
double triplet_mutation_probability(int64_t a, int64_t b, int64_t c);

// One alignment as the dot plot draws it, on the forward strands of both records (0-based, ends exclusive):
// first_begin meets second_begin on the forward strand, first_end meets second_begin on the reverse one.
struct plot_alignment {
    int64_t first_record = 0, first_begin = 0, first_end = 0;
    int64_t second_record = 0, second_begin = 0, second_end = 0;
    bool reverse = false;
    int64_t score = 0;
    double evalue = 0, bits = 0; // as the layouts print them
    double identity = 0;         // percent, as the twelve-field table prints it
};
// The list's first max_alignments alignments (the ones the output prints), for the dot plot.
std::vector<plot_alignment> plot_alignments(const search::ma_record* first, const input::file_pair& files,
                                            int64_t max_alignments);

// What a dot plot file's name asks for: an HTML page (.html, .htm), a picture format that is not written
// (.png, .jpg, .pdf, ...), else SVG.
enum class dotplot_kind { svg, page, refused };
dotplot_kind dotplot_kind_of(const std::string& path);
// The SVG picture: the first file along the horizontal axis and the second along the vertical one (the same
// record twice in a one-file run, which also shows each alignment mirrored and the main diagonal), records
// end to end, alignments with an e-value above max_evalue left out.
std::string dotplot_svg(const std::vector<plot_alignment>& list, const input::file_pair& files,
                        double max_evalue);
// The same plot as one self-contained HTML page: zoom and pan, an alignment's details on hover or click, a
// region box, the current view as SVG.
std::string dotplot_page(const std::vector<plot_alignment>& list, const input::file_pair& files,
                         double max_evalue);
// The page or the picture, as the name of `path` asks.
std::string dotplot_text(const std::string& path, const std::vector<plot_alignment>& list,
                         const input::file_pair& files, double max_evalue);

} // namespace tarvik::output
