// Fuzz target of a whole run on tiny inputs. The input is "<arguments> NUL <first file> [NUL <second file>]"
// with the arguments separated by blanks; the files are written to scratch paths appended to the
// arguments. The run follows the driver (parse, read, statistics, both strand tasks per chunk, merges,
// output) on the calling thread, with the parameters restored before each input.
//
// Inputs for which the driver would end the run with an error before the search are skipped, since the
// error ends the process (see the guards below); the parser and the reader have their own targets.
#include "driver/driver.h"
#include "driver/strand.h"
#include "fuzz_support.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"
#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace driver = tarvik::driver;
namespace input = tarvik::input;
namespace output = tarvik::output;
namespace search = tarvik::search;
namespace seed = tarvik::seed;
namespace stats = tarvik::stats;

// Everything run() sets in the derived values, back to the start-up state.
void reset_values(driver::run_values& v, FILE* sink) {
    v.gv_mutation = v.gv_indel = v.gv_alpha = 0;
    v.gv_rho = v.gv_delta = v.gv_rho_delta = 0;
    v.gv_delta_shift.clear();
    std::memset(v.gv_matrix, 0, sizeof v.gv_matrix);
    v.gv_max_cost = 0;
    v.gv_letter_freq = {};
    v.gv_pair_freq = {};
    v.gv_tri_pair_freq.clear();
    v.gp_output = sink;
}

// The conditions under which select_and_check_chunks ends the run (chunk selection, chunk sizes).
bool chunks_rejected(const driver::run_parameters& p, const input::file_pair& files) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    const int64_t s = p.gp_selected_chunk;
    if (s > first.nbchunks)
        return true;
    if (first.nbchunks == 1 && first.chunksize[0] < p.gv_span_min)
        return true;
    if (s > 0 && first.chunksize[s - 1] < p.gv_span_min)
        return true;
    return !files.one_file() && second.nbchunks == 1 && second.chunksize[0] < p.gv_span_min;
}

// The conditions under which compute_lambda and compute_k end the run: a matrix whose expected score is not
// negative or that has no positive score on a pair that occurs, or scores too large for K's table.
bool statistics_rejected(const driver::run_values& v) {
    double expected = 0;
    bool positive_pair = false;
    int64_t hi = 0, lo = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double q = v.gv_pair_freq[4 * i + j];
            expected += q * static_cast<double>(v.gv_matrix[i][j]);
            positive_pair = positive_pair || (q > 0.0 && v.gv_matrix[i][j] > 0);
            hi = std::max(hi, v.gv_matrix[i][j]);
            lo = std::min(lo, v.gv_matrix[i][j]);
        }
    return expected >= 0.0 || !positive_pair || hi >= 4194305 || lo <= -4194305 ||
           20 * (hi - lo) + 21 >= 4194305;
}

// The index holds three tables of 2^weight entries per seed and strand; heavy seeds only cost memory here.
bool seeds_too_heavy(const driver::run_parameters& p) {
    int64_t keys = 0;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        keys += int64_t{1} << p.gv_bitweight[s];
    return keys > (int64_t{1} << 22);
}

void check_alignments(const output::ma_list& list, const input::file_pair& files) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    for (const search::ma_record* a = list.head; a; a = a->next) {
        fuzz::check(a->left_chunk >= 0 && a->left_chunk < first.nbchunks, "left chunk exists");
        fuzz::check(a->right_chunk >= 0 && a->right_chunk < second.nbchunks, "right chunk exists");
        fuzz::check(0 <= a->left_begin && a->left_begin <= a->left_end &&
                        a->left_end <= first.chunksize[a->left_chunk],
                    "left positions inside the chunk");
        fuzz::check(0 <= a->right_begin && a->right_begin <= a->right_end && a->right_end <= second.size,
                    "right positions inside the second file");
        fuzz::check(a->reverse == 0 || a->reverse == 1, "strand 0 or 1");
        fuzz::check(a->next || a == list.last, "the list ends at its last element");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* const sink = std::fopen("/dev/null", "w");
    static const std::string first_path = fuzz::scratch_path("first.fa");
    static const std::string second_path = fuzz::scratch_path("second.fa");
    static std::array<driver::strand*, 2> records = [] {
        driver::init_progress_locks();
        std::array<driver::strand*, 2> r{};
        for (driver::strand*& f : r)
            f = driver::create_strand().release(); // kept for the whole process, as in the driver
        return r;
    }();
    if (size > 8192)
        return 0;

    // Split: arguments, first file, second file (optional).
    const uint8_t* const end = data + size;
    const uint8_t* a_end = std::find(data, end, uint8_t{0});
    if (a_end == end)
        return 0;
    const uint8_t* f1 = a_end + 1;
    const uint8_t* f1_end = std::find(f1, end, uint8_t{0});
    const bool two_files = f1_end != end;

    std::vector<std::string> args{"tarvik"};
    for (const uint8_t* p = data; p < a_end;) {
        const uint8_t* q = std::find(p, a_end, uint8_t{' '});
        if (q > p)
            args.emplace_back(p, q);
        p = q + 1;
    }
    fuzz::write_file(first_path, f1, static_cast<size_t>(f1_end - f1));
    args.push_back(first_path);
    if (two_files) {
        fuzz::write_file(second_path, f1_end + 1, static_cast<size_t>(end - f1_end - 1));
        args.push_back(second_path);
    }
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    driver::run_parameters& p = driver::gp_mutable();
    driver::run_values& v = driver::gv_mutable();
    p = driver::run_parameters{};
    reset_values(v, sink);
    input::unmask_lowercase();

    stats::build_matrix_from_costs(p.gp_costs, v);
    const driver::parse_result parsed =
        driver::parse_command_line(static_cast<int>(args.size()), argv.data(), p, v);
    if (parsed.outcome != driver::parse_outcome::run)
        return 0;
    const std::vector<std::string> expected_files =
        two_files ? std::vector<std::string>{first_path, second_path} : std::vector<std::string>{first_path};
    if (p.gp_file_names != expected_files || seeds_too_heavy(p))
        return 0; // other paths named in the arguments; or seeds whose tables would be huge
    // Guard: the distance bounds end the run when rho would pass 2^20 (as with -m 60 and a first seed of
    // 24 bits); the rates are fuzzed up to -m 50 -i 20, where rho stays below 40 000 for any -a.
    if (p.gp_mutation > 50 || p.gp_indel > 20 || p.gv_bitweight[0] > 24)
        return 0;
    if (p.gp_lowercase_mask)
        input::mask_lowercase();

    driver::derive_distance_bounds(p, v);

    // The files, through the reader's own checks: an error here is the reader target's business.
    auto in = std::make_unique<driver::run_files>();
    input::dnafile& first = in->first;
    if (!input::read_dnafile(first_path, first, nullptr).empty())
        return 0;
    if (two_files) {
        if (!input::read_dnafile(second_path, in->second, nullptr).empty())
            return 0;
    } else {
        in->pair.second = &first;
    }
    input::dnafile& second = two_files ? in->second : first;
    const input::file_pair& files = in->pair;
    if (chunks_rejected(p, files))
        return 0;

    first.dots = input::compute_dots_table(first.nbchunks, first.chunksize, p.gp_reverse);
    stats::compute_tri_pair_freq(first.trinucleotide_count, second.trinucleotide_count, v.gv_tri_pair_freq);
    stats::compute_letter_and_pair_freq(first, second, v);
    if (p.gp_matrix_given == 0)
        stats::adjust_matrix_to_composition(v.gv_pair_freq, v.gv_matrix);
    if (p.gp_lambda < 0 && p.gp_k < 0) {
        if (statistics_rejected(v))
            return 0;
        p.gp_lambda = stats::compute_lambda(v.gv_pair_freq, v.gv_matrix);
        p.gp_k = stats::compute_k(v.gv_pair_freq, p.gp_lambda, v.gv_matrix);
    }
    if (p.gp_reverse != 0)
        first.data_rev = input::create_data_reverse_complement(first.data, first.size, first.nbchunks,
                                                               first.chunksize, first.chunkstart);

    const stats::scoring scores = stats::make_scoring(p, v);
    const search::scan_config config = search::make_scan_config(p, v.gv_rho, v.gv_delta);
    driver::strand& fw = *records[0];
    driver::strand& rv = *records[1];
    output::ma_list result;
    const int64_t from = p.gp_selected_chunk > 0 ? p.gp_selected_chunk - 1 : 0;
    const int64_t to = p.gp_selected_chunk > 0 ? p.gp_selected_chunk : first.nbchunks;
    output::merge_index index;
    for (int64_t k = from; k < to; ++k) {
        int64_t ungapped = 0, min_score = 0;
        driver::chunk_thresholds(p, files, k, ungapped, min_score);
        for (driver::strand* f : {&fw, &rv}) {
            const bool reverse = f == &rv;
            f->hits.list_ma_head = f->hits.list_ma_tail = nullptr;
            if ((reverse && p.gp_reverse == 0) || (!reverse && p.gp_reverse == 1))
                continue;
            driver::prepare_record(*f, files, scores, config,
                                   (reverse ? first.data_rev.data() : first.data.data()) +
                                       first.chunkstart[k],
                                   first.chunksize[k], reverse ? 1 : 0, k, ungapped, min_score);
            driver::strand_worker(f);
        }
        driver::merge_chunk_lists(p, files, fw, rv, result, index);
    }
    driver::final_ordering(p, result, files);
    check_alignments(result, files);
    output::display_ma_list(sink, result.head, files, scores);

    for (search::ma_record* a = result.head; a;) {
        search::ma_record* next = a->next;
        search::free_ma(a->reverse ? rv.hits : fw.hits, a);
        a = next;
    }
    reset_values(v, sink);
    input::unmask_lowercase();
    return 0;
}
