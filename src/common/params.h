// Run parameters (gp_) set by the command line, derived run values (gv_), and the seal that keeps both
// read-only while the workers run. Every subsystem reads the two tables through gp() and gv(); only the
// driver holds the mutable handles, and it seals them before the first worker starts.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tarvik::common {

inline constexpr int64_t max_seeds = 32;
inline constexpr int64_t max_seed_weight = 30; // bits; larger seeds would overflow the key tables

// Built-in cost rows selected by -M: match, transversion, transition, other; and gap open, extend.
inline constexpr int64_t gp_cost_sets[5][4] = {
    {1, -3, -2, -3}, {2, -3, -2, -3}, {3, -3, -2, -3}, {5, -4, -3, -4}, {5, -4, -2, -4}};
inline constexpr int64_t gp_gap_sets[5][2] = {{-8, -2}, {-12, -4}, {-16, -4}, {-16, -4}, {-16, -4}};

// Output formats for other tools (--format), printed in place of the -d layout.
enum class output_format : int64_t { none = 0, blast6, paf, maf, psl, bed, bed2 };

// Values set by the command line; defaults are those before parsing.
struct run_parameters {
    int64_t gp_display = 1;                        // output layout 0..5
    output_format gp_format = output_format::none; // --format; none: the layout of gp_display
    int64_t gp_reverse = 2;                        // 0 forward task only, 1 reverse only, 2 both
    int64_t gp_lowercase_mask = 0;                 // -l: lowercase letters masked for seeds
    int64_t gp_sort = 70;                          // the sort number 0..88
    int64_t gp_sort_group = 7;                     // tens digit of gp_sort
    int64_t gp_sort_key = 0;                       // index in the units key table (units digit)
    int64_t gp_sort_chunk_key = 7;                 // index in the tens key table; entries 0..3 are "none"
    std::string gp_output_path;                    // -o file name; empty for standard output
    std::string gp_dotplot_path;                   // --dotplot file name (SVG or HTML); empty: no plot
    double gp_dotplot_evalue = 1e-3;               // --dotplot-evalue: largest e-value the plot draws
    int64_t gp_tandem_distance = 16;               // bp
    int64_t gp_max_ungapped = 1000000;
    int64_t gp_selected_chunk = 0;                     // 1-based; 0 = every chunk
    std::array<int64_t, 4> gp_costs = {5, -4, -3, -4}; // match, transversion, transition, other
    int64_t gp_matrix_given = 0;                       // 1 when -C gave 16 values
    int64_t gp_gap_open = -16;
    int64_t gp_gap_extend = -4;
    int64_t gp_xdrop = 25;
    double gp_evalue = 10.0;
    double gp_lambda = -1.0; // negative: computed
    double gp_k = -1.0;      // negative: computed
    int64_t gp_window_min = 64;
    int64_t gp_window_max = 65536;
    double gp_window_coef = 16.0;
    int64_t gp_hit_criterion = 2;
    double gp_entropy = 2.8;
    double gp_trim = 0.001;
    int64_t gp_mutation = 25; // percent
    int64_t gp_alpha = 5;     // percent
    int64_t gp_indel = 8;     // percent
    int64_t gp_threads = 0;   // --threads: threads the run may use; 0 = one per processor it may run on
    std::string kernels_name; // --kernels: the extensions' kernel set; empty = the widest the processor runs
    std::vector<std::string> gp_presets; // --preset names, in command-line order (for the run report)
    // --strands: how the two strand tasks of a chunk share the threads; empty = by the chunk's size
    std::string strands_schedule;

    // Seed tables, kept sorted by increasing span.
    std::array<std::string, max_seeds> gp_motif = {"###-#@-##@##", "###--#-#--#-###"};
    int64_t gv_motif_count = 2;
    std::array<int64_t, max_seeds> gv_bitweight = {18, 18};
    std::array<int64_t, max_seeds> gv_span = {12, 15};
    int64_t gv_span_max = 15;
    int64_t gv_span_min = 12;

    std::vector<std::string> gp_file_names; // 0, 1 or 2 names, in command-line order

    // Runs over parts of a comparison (--search-space, --composition, --write-composition, --merge-keys).
    int64_t search_space_m = 0;       // first-file letters for thresholds and e-values; 0: from the file
    int64_t search_space_n = 0;       // second-file letters for thresholds and e-values; 0: from the file
    std::string composition_in_path;  // letter counts used in place of those of the input files
    std::string composition_out_path; // where the input files' sizes and letter counts are written
    std::string merge_keys_path;      // where the ordering keys of the result list are written

    bool operator==(const run_parameters&) const = default;
};

// Values the driver derives after parsing; written before the workers start, read-only afterwards.
struct run_values {
    double gv_mutation = 0, gv_indel = 0, gv_alpha = 0; // the percentages / 100
    int64_t gv_rho = 0;
    int64_t gv_delta = 0;
    int64_t gv_rho_delta = 0;            // gv_rho + gv_delta + 1
    std::vector<int64_t> gv_delta_shift; // 0, -1, +1, ..., -gv_delta, +gv_delta

    int64_t gv_matrix[32][32] = {}; // [first-file letter][second-file letter]
    int64_t gv_max_cost = 0;        // largest absolute score ever entered; only grows

    // Composition statistics of the two files.
    std::array<double, 8> gv_letter_freq = {}; // A, C, G, T of the first file, then of the second
    std::array<double, 16> gv_pair_freq = {};  // letter_freq[i] * letter_freq[4 + j]
    std::vector<double> gv_tri_pair_freq;      // 4096 products of trinucleotide frequencies

    FILE* gp_output = nullptr; // the alignment stream (standard output unless -o)

    run_values() = default;
    run_values(const run_values&) = delete;
    run_values& operator=(const run_values&) = delete;
};

// Read-only views, for every subsystem.
const run_parameters& gp();
const run_values& gv();

// Mutable handles: the driver only, and only before seal().
run_parameters& gp_mutable();
run_values& gv_mutable();

// Marks the moment the workers start; checked builds verify after the joins that nothing changed.
void seal();
void check_sealed();

} // namespace tarvik::common

namespace tarvik {
using common::gp;
using common::gv;
} // namespace tarvik
