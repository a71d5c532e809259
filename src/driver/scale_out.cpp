// Runs over parts of one comparison: the composition file (sizes and letter counts of whole input files,
// written by one run and read by the runs on parts of the first file) and the merge-keys file (what a merge
// of such runs needs to restore the order of one run over the whole files).
#include "driver/driver.h"
#include "driver/strand.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace tarvik::driver {

namespace {

void write_counts(FILE* f, const char* label, const input::dnafile& d) {
    std::fprintf(f, "%s_nucleotides", label);
    for (int64_t c : d.nucleotide_count)
        std::fprintf(f, " %" PRId64, c);
    std::fprintf(f, "\n%s_trinucleotides", label);
    for (int64_t c : d.trinucleotide_count)
        std::fprintf(f, " %" PRId64, c);
    std::fputc('\n', f);
}

// Reads "<label> c1 c2 ..." into counts; false when the line is missing or malformed.
template <size_t count>
bool read_counts(FILE* f, const std::string& label, std::array<int64_t, count>& counts) {
    char word[64] = {};
    if (std::fscanf(f, " %63s", word) != 1 || label != word)
        return false;
    for (int64_t& c : counts)
        if (std::fscanf(f, " %" SCNd64, &c) != 1 || c < 0)
            return false;
    return true;
}

} // namespace

/* Composition file, one line each:
 *   search_space <m> <n>                      the sizes a run over these files uses for its statistics
 *   first_nucleotides <A> <C> <G> <T>         counts folded over both strands, as read
 *   first_trinucleotides <64 counts>          16*x1 + 4*x2 + x3
 *   second_nucleotides ..., second_trinucleotides ...
 */
void write_composition_file(FILE* f, const run_parameters& p, const input::file_pair& files) {
    const stats::search_space sizes =
        stats::statistics_sizes(p, files, p.gp_selected_chunk > 0 ? p.gp_selected_chunk - 1 : 0);
    std::fprintf(f, "search_space %" PRId64 " %" PRId64 "\n", sizes.m, sizes.n);
    write_counts(f, "first", *files.first);
    write_counts(f, "second", *files.second);
}

// Replaces the letter counts of the input files by those of the composition file, so that the matrix
// adjustment, lambda, K and the trinucleotide pair frequencies are those of the whole files.
void apply_composition_file(const run_parameters& p, run_files& in) {
    const std::string& path = p.composition_in_path;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        error("cannot open composition file \"" + path + "\"");
    const bool one_file = in.pair.one_file();
    input::dnafile& first = in.first;
    input::dnafile& second = one_file ? in.first : in.second;
    int64_t m = 0, n = 0;
    std::array<int64_t, 4> n1{}, n2{};
    std::array<int64_t, 64> t1{}, t2{};
    const bool ok = std::fscanf(f, " search_space %" SCNd64 " %" SCNd64, &m, &n) == 2 &&
                    read_counts(f, "first_nucleotides", n1) && read_counts(f, "first_trinucleotides", t1) &&
                    read_counts(f, "second_nucleotides", n2) && read_counts(f, "second_trinucleotides", t2);
    std::fclose(f);
    if (!ok)
        error("composition file \"" + path + "\" is not in the form written by --write-composition");
    if (one_file && (n1 != n2 || t1 != t2))
        error("composition file \"" + path + "\" holds two different files, but only one file is compared");
    first.nucleotide_count = n1;
    first.trinucleotide_count = t1;
    second.nucleotide_count = n2;
    second.trinucleotide_count = t2;
}

/* Merge-keys file, for runs over parts of the first file:
 *   layout <-d> sort <-s> limit <-O> second_chunks <count> ungapped_threshold <t> min_score <t>
 *   chunk <index> <length> <name>             every first-file chunk, 0-based index
 *   counts <strand 0|1> <64 counts>           candidates per score class of the -O limit, per strand
 *   record <left_chunk> <right_chunk> <key>   every alignment of the result list, in printed order;
 *                                             only the first `limit` of them are printed
 * The thresholds are those computed for the first chunk processed, before any -O raise.
 */
void write_merge_keys(FILE* f, const run_parameters& p, const input::file_pair& files,
                      const output::ma_list& result, const strand& forward, const strand& reverse) {
    const input::dnafile& first = *files.first;
    int64_t ungapped_threshold = 0, min_score = 0;
    chunk_thresholds(p, files, p.gp_selected_chunk > 0 ? p.gp_selected_chunk - 1 : 0, ungapped_threshold,
                     min_score);
    std::fprintf(f,
                 "layout %" PRId64 " sort %" PRId64 " limit %" PRId64 " second_chunks %" PRId64
                 " ungapped_threshold %" PRId64 " min_score %" PRId64 "\n",
                 p.gp_display, p.gp_sort, p.gp_max_ungapped, files.second->nbchunks, ungapped_threshold,
                 min_score);
    for (int64_t k = 0; k < first.nbchunks; ++k)
        std::fprintf(f, "chunk %" PRId64 " %" PRId64 " %s\n", k, first.chunksize[k],
                     first.chunkname[k].c_str());
    const strand* strands[2] = {&forward, &reverse};
    for (int s = 0; s < 2; ++s) {
        std::fprintf(f, "counts %d", s);
        for (size_t c = 0; c < 64; ++c)
            std::fprintf(f, " %" PRId64,
                         c < strands[s]->hits.tu_count.size() ? strands[s]->hits.tu_count[c] : 0);
        std::fputc('\n', f);
    }
    for (const search::ma_record* a = result.head; a; a = a->next)
        std::fprintf(f, "record %" PRId64 " %" PRId64 " %" PRId64 "\n", a->left_chunk, a->right_chunk,
                     output::sort_key(*a, files));
}

} // namespace tarvik::driver
