// Run parameters (gp_), derived run values (gv_), messages, and the driver's operations.
// Every subsystem reads the two tables through gp() and gv(); only the driver holds the mutable handles,
// and it seals them before the first worker starts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"

namespace tarvik::seed {
struct feature;
}
namespace tarvik::output {
struct ma_list;
}

namespace tarvik::driver {

inline constexpr int64_t max_seeds = 32;
inline constexpr int64_t max_seed_weight = 30;  // bits; larger seeds would overflow the key tables

// Built-in cost rows selected by -M: match, transversion, transition, other; and gap open, extend.
inline constexpr int64_t gp_cost_sets[5][4] = {{1, -3, -2, -3}, {2, -3, -2, -3}, {3, -3, -2, -3}, {5, -4, -3, -4},
                                               {5, -4, -2, -4}};
inline constexpr int64_t gp_gap_sets[5][2] = {{-8, -2}, {-12, -4}, {-16, -4}, {-16, -4}, {-16, -4}};

// Values set by the command line; defaults are those before parsing.
struct run_parameters {
    int64_t gp_display = 1;           // output layout 0..5
    int64_t gp_reverse = 2;           // 0 forward task only, 1 reverse only, 2 both
    int64_t gp_lowercase_mask = 0;    // -l: lowercase letters masked for seeds
    int64_t gp_sort = 70;             // the sort number 0..88
    int64_t gp_sort_group = 7;        // tens digit of gp_sort
    int64_t gp_sort_key = 0;          // index in the units key table (units digit)
    int64_t gp_sort_chunk_key = 7;    // index in the tens key table; entries 0..3 are "none"
    std::string gp_output_path;       // -o file name; empty for standard output
    int64_t gp_tandem_distance = 16;  // bp
    int64_t gp_max_ungapped = 1000000;
    int64_t gp_selected_chunk = 0;  // 1-based; 0 = every chunk
    std::array<int64_t, 4> gp_costs = {5, -4, -3, -4};  // match, transversion, transition, other
    int64_t gp_matrix_given = 0;                         // 1 when -C gave 16 values
    int64_t gp_gap_open = -16;
    int64_t gp_gap_extend = -4;
    int64_t gp_xdrop = 25;
    double gp_evalue = 10.0;
    double lambda = -1.0;  // negative: computed
    double K = -1.0;       // negative: computed
    int64_t gp_window_min = 64;
    int64_t gp_window_max = 65536;
    double gp_window_coef = 16.0;
    int64_t gp_hit_criterion = 2;
    double gp_entropy = 2.8;
    double gp_trim = 0.001;
    int64_t gp_mutation = 25;  // percent
    int64_t gp_alpha = 5;      // percent
    int64_t gp_indel = 8;      // percent

    // Seed tables, kept sorted by increasing span.
    std::array<std::string, max_seeds> gp_motif = {"###-#@-##@##", "###--#-#--#-###"};
    int64_t gv_motif_count = 2;
    std::array<int64_t, max_seeds> gv_bitweight = {18, 18};
    std::array<int64_t, max_seeds> gv_span = {12, 15};
    int64_t gv_span_max = 15;
    int64_t gv_span_min = 12;

    std::vector<std::string> file_names;  // 0, 1 or 2 names, in command-line order

    bool operator==(const run_parameters&) const = default;
};

// Values the driver derives after parsing; written before the workers start, read-only afterwards.
struct run_values {
    double gv_mutation = 0, gv_indel = 0, gv_alpha = 0;  // the percentages / 100
    int64_t gv_rho = 0;
    int64_t gv_delta = 0;
    int64_t gv_rho_delta = 0;             // gv_rho + gv_delta + 1
    std::vector<int64_t> gv_delta_shift;  // 0, -1, +1, ..., -gv_delta, +gv_delta

    int64_t gv_matrix[32][32] = {};  // [first-file letter][second-file letter]
    int64_t gv_max_cost = 0;         // largest absolute score ever entered; only grows

    // The indexed and the scanned file; in a one-file run both point at the same record.
    input::dnafile first_storage, second_storage;
    const input::dnafile* gv_first_file = &first_storage;
    const input::dnafile* gv_second_file = &second_storage;
    bool self_comparison = false;  // one input file

    // Composition statistics of the two files.
    std::array<double, 8> letter_freq = {};  // A, C, G, T of the first file, then of the second
    std::array<double, 16> pair_freq = {};   // letter_freq[i] * letter_freq[4 + j]
    std::vector<double> tri_pair_freq;       // 4096 products of trinucleotide frequencies

    FILE* gp_output = nullptr;  // the alignment stream (standard output unless -o)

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

// Set while a progress text without its final newline stands on standard error.
extern std::atomic<bool> gv_line_pending;

// Messages (standard error). Each writes the pending newline first.
void warning(std::string_view text);                  // "* Warning : \"text\" \n", then flush
[[noreturn]] void error(std::string_view text);       // "* Error : \"text\" \n", exit 1
[[noreturn]] void allocation_failed(std::string_view object, std::string_view function);
void pending_newline();  // writes "\n" when gv_line_pending is set and clears it
void flush_all();        // flushes every output stream

// Expected seed hits of the chunks [chunk_begin, chunk_end) on unrelated sequences of the input sizes, and
// the warning printed before the scan when they exceed heavy_scan_hits (the run goes on).
inline constexpr double heavy_scan_hits = 1e11;
double expected_seed_hits(const run_parameters& p, const run_values& v, int64_t chunk_begin,
                          int64_t chunk_end);
void warn_heavy_scan(const run_parameters& p, const run_values& v, int64_t chunk_begin, int64_t chunk_end);

// Usage and version texts (standard error).
void print_usage(const run_parameters& p);
void write_usage(FILE* out, const run_parameters& p);  // the usage text with the current values of p
// The block of long options beyond the classic set ("* Extensions :" and one piece each); print_usage
// writes it right after the usage text. Writes nothing while there are none.
void write_extension_usage(FILE* out, const run_parameters& p);
void print_version();

// Command-line parsing. A failure carries the three pieces of the error frame.
struct parse_error {
    std::string a, b, c;
};
enum class parse_outcome { run, help, version, error };
struct parse_result {
    parse_outcome outcome = parse_outcome::run;
    parse_error err;
};
// Applies the arguments in order to p and v (matrix rebuilds, seed parsing, warnings).
parse_result parse_command_line(int argc, char** argv, run_parameters& p, run_values& v);
// The error frame: "* Error : \" a b c \"\n", the usage text with the values of p, exit 1.
[[noreturn]] void command_line_error(const parse_error& e, const run_parameters& p);
// Creates the -o file (or selects standard output) into v.gp_output, once the whole command line is read;
// refuses a path that is the same file as an input. false with the error frame's texts.
bool open_output(const run_parameters& p, run_values& v, parse_error& err);

// Steps of the run shared with the whole-run fuzz target.
void derive_distance_bounds(const run_parameters& p, run_values& v);
void chunk_thresholds(const run_parameters& p, const run_values& v, int64_t k, int64_t& ungapped_threshold,
                      int64_t& min_score);
// Prepares a strand record for chunk k: empty list, scan state reset, thresholds, indexed letters.
void prepare_record(seed::feature& f, const uint8_t* left, int64_t size, int64_t reverse, int64_t chunk,
                    int64_t ungapped_threshold, int64_t min_score);

void merge_chunk_lists(const run_parameters& p, seed::feature& fw, seed::feature& rv, output::ma_list& result);
void final_ordering(run_parameters& p, output::ma_list& result);

// The whole run; returns the exit status.
int run(int argc, char** argv);

// Strand workers: the six progress locks (created before any worker), the thread function, and the
// process processor clock in microseconds.
void init_progress_locks();
void* strand_worker(void* record);  // record: a seed::feature prepared by the driver
int64_t process_cpu_time_us();

// The run report: the parameter header, then the statistics summary.
void print_parameter_header(FILE* out, const run_parameters& p, const run_values& v);
void print_statistics_summary(FILE* out, const run_parameters& p, const run_values& v,
                              const seed::feature& forward, const seed::feature& reverse, int64_t real_time);

}  // namespace tarvik::driver

namespace tarvik {
using driver::gp;
using driver::gv;
}  // namespace tarvik
