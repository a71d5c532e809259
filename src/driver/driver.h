// The driver's operations: the command line, the run with its strand workers, the merges and the report.
// The run parameters, the messages and the atomic-file facility it uses are those of common/.
#pragma once

#include "common/atomic_file.h"
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::output {
struct ma_list;
struct merge_index;
} // namespace tarvik::output
namespace tarvik::stats {
struct scoring;
}
namespace tarvik::search {
struct hits;
struct scan_config;
} // namespace tarvik::search

namespace tarvik::driver {

struct strand;

// The parameters and messages, also under the driver's name.
using namespace tarvik::common;

// The input files, owned by the driver for the whole run; `pair` names them for the subsystems (in a
// one-file run both of its entries name `first`).
struct run_files {
    input::dnafile first, second;
    input::file_pair pair{&first, &second};

    run_files() = default;
    run_files(const run_files&) = delete;
    run_files& operator=(const run_files&) = delete;
};

// Expected seed hits of the chunks [chunk_begin, chunk_end) on unrelated sequences of the input sizes, and
// the warning printed before the scan when they exceed heavy_scan_hits (the run goes on).
inline constexpr double heavy_scan_hits = 1e11;
double expected_seed_hits(const run_parameters& p, const input::file_pair& files, int64_t chunk_begin,
                          int64_t chunk_end);
void warn_heavy_scan(const run_parameters& p, const input::file_pair& files, int64_t chunk_begin,
                     int64_t chunk_end);

// Usage and version texts (standard error).
void print_usage(const run_parameters& p);
void write_usage(FILE* out, const run_parameters& p); // the usage text with the current values of p
// The block of long options beyond the classic set ("* Extensions :" and one piece each); print_usage
// writes it right after the usage text. Writes nothing while there are none.
void write_extension_usage(FILE* out, const run_parameters& p);
void print_version();

// Presets (--preset NAME): each stands for options of the command line, applied where --preset stands, so
// that options after it override its values.
struct preset {
    const char* name;
    const char* purpose;            // what it is for, one line of -h
    std::vector<const char*> words; // the options it stands for: option, value, option, value, ...
};
const std::vector<preset>& presets();
const preset* find_preset(const std::string& name); // null when no preset has that name
std::string preset_options(const preset& x);        // its options as a shell takes them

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
// The files a run writes (output_file.cpp), in the order they are checked and put in place.
enum class written_file { output, dotplot, merge_keys, composition };
/* Once the whole command line is read and before the inputs are: checks every file the run writes against
 * every input (the two files and --composition) and against the others, by identity of the file; refuses an
 * existing file that holds sequence data; then opens each under a temporary name beside it (a device or
 * FIFO is written in place, except the picture). v.gp_output becomes the -o stream or standard output (a
 * closed standard output ends the run). false with the error frame's texts, and nothing created. */
bool open_written_files(const run_parameters& p, run_values& v, parse_error& err);
// The stream of a file the run writes; null when it was not asked for.
FILE* written_stream(written_file kind);
/* Checks standard output when it takes the alignments, then puts every file in place together
 * (common::commit_files): a failure ends the run with status 1, before the first rename with every target as
 * it was. From the first rename on, the run's signals wait until the process ends. */
void commit_written_files(const run_parameters& p, run_values& v);
// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so no file of the run takes their place;
// a run whose alignments would go to a closed standard output is then refused by open_written_files.
void reserve_standard_descriptors();

// Steps of the run shared with the whole-run fuzz target.
void derive_distance_bounds(const run_parameters& p, run_values& v);
void chunk_thresholds(const run_parameters& p, const input::file_pair& files, int64_t k,
                      int64_t& ungapped_threshold, int64_t& min_score);
// Prepares a strand record for chunk k: empty list, scan state reset, thresholds, indexed letters.
void prepare_record(strand& f, const input::file_pair& files, const stats::scoring& scores,
                    const search::scan_config& config, const uint8_t* left, int64_t size, int64_t reverse,
                    int64_t chunk, int64_t ungapped_threshold, int64_t min_score);

// Merges the two strands' lists of a chunk into the result, with the index its merges keep.
void merge_chunk_lists(const run_parameters& p, const input::file_pair& files, strand& fw, strand& rv,
                       output::ma_list& result, output::merge_index& index);
// Groups 4, 6 and 8 order the result by chunk once more; group 6 by first-file chunk, like group 4.
void final_ordering(const run_parameters& p, output::ma_list& result, const input::file_pair& files);

// Runs over parts of one comparison (scale_out.cpp): the sizes and letter counts of the input files are
// written to, or taken from, a composition file; the ordering keys of the result list go to a merge-keys
// file.
void write_composition_file(FILE* out, const run_parameters& p, const input::file_pair& files);
void apply_composition_file(const run_parameters& p, run_files& in);
void write_merge_keys(FILE* out, const run_parameters& p, const input::file_pair& files,
                      const output::ma_list& result, const strand& forward, const strand& reverse);

// The whole run; returns the exit status.
int run(int argc, char** argv);

// Strand workers: the six progress locks (created before any worker), the thread function, and the progress
// dots a scan draws through its record's callback.
void init_progress_locks();
void* strand_worker(void* record); // record: a strand prepared by the driver
void draw_progress(search::hits& f, int64_t pos, int64_t total);

// The run report: the parameter header, then the statistics summary.
void print_parameter_header(FILE* out, const run_parameters& p, const run_values& v,
                            const input::file_pair& files);
void print_statistics_summary(FILE* out, const run_parameters& p, const run_values& v, const strand& forward,
                              const strand& reverse, int64_t real_time);

} // namespace tarvik::driver
