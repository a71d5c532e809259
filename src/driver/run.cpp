// The run driver: start-up, the command line, reading and checking the input files, the statistics, the
// loop over the first-file chunks with one worker thread per strand, the merges, the output and the report.
#include "driver/driver.h"
#include "driver/strand.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"
#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarvik::driver {

namespace {

// The two strand records (0 forward, 1 reverse), reused for every chunk. They are never released: a worker
// may end the run while the other one still works on its record.
std::array<strand*, 2> gv_feature = {nullptr, nullptr};
// The run's result list, and what its merges keep of it from chunk to chunk.
output::ma_list gv_list_ma;
output::merge_index g_result_index;
// The input files; like the strand records they outlive any worker that ends the run.
run_files g_files;
// The kernels' scoring values, built once the matrix is final, the values the hit search reads and the
// second file's window keys it may read (both strands' scans, every chunk).
stats::scoring g_scoring;
search::scan_config g_scan_config;
std::unique_ptr<search::right_keys> g_right_keys;

constexpr const char* seed_advice =
    "Please change the seed(s) with the \\'-p \\\"<seed pattern>\\\"\\' parameter";

bool too_small(int64_t chunk_size, int64_t span_min) {
    return chunk_size < span_min;
}

// Chooses the chunks to process (-S) and checks the chunk sizes against the smallest seed span.
void select_and_check_chunks(const run_parameters& p, const input::file_pair& files, int64_t& next,
                             int64_t& end) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    const int64_t s = p.gp_selected_chunk;
    if (s > 0) {
        if (first.nbchunks < s)
            error("selected fasta chunk does not exist in the first file, please check your -S parameter");
        next = s - 1;
        end = s;
    } else {
        next = 0;
        end = first.nbchunks;
        if (first.nbchunks >= 11) {
            warning(
                "the -S 0 parameter enumerates all the first file chunks, indexing one at a time : it can be "
                "slow !!");
            if (second.nbchunks < first.nbchunks) {
                std::fputs("  reversing the order of the two files would help...\n", stderr);
                flush_all();
            }
        }
    }

    const int64_t span_min = p.gv_span_min;
    if (first.nbchunks == 1) {
        if (too_small(first.chunksize[0], span_min))
            error(std::string("first file is too small to be indexed with the current seed(s). ") +
                  seed_advice);
    } else if (s > 0) {
        if (too_small(first.chunksize[s - 1], span_min))
            error(std::string(
                      "first file selected chunk is too small to be indexed with the current seed(s). ") +
                  seed_advice);
    } else {
        const bool any = std::any_of(first.chunksize.begin(), first.chunksize.begin() + first.nbchunks,
                                     [span_min](int64_t n) { return too_small(n, span_min); });
        if (any)
            warning(std::string(
                        "first file contains small chunk(s) that is/(are) too small to be indexed with the "
                        "current seed(s) and will be ignored. ") +
                    seed_advice);
    }
    if (files.one_file())
        return;
    if (second.nbchunks == 1) {
        if (too_small(second.chunksize[0], span_min))
            error(std::string("second file is too small to be processed with the current seed(s). ") +
                  seed_advice);
    } else {
        const bool any = std::any_of(second.chunksize.begin(), second.chunksize.begin() + second.nbchunks,
                                     [span_min](int64_t n) { return too_small(n, span_min); });
        if (any)
            warning(std::string("second file contains small chunk(s) that is/(are) too small to be processed "
                                "with the current seed(s) and will be ignored. ") +
                    seed_advice);
    }
}

// The tuples of the search hold diagonals and sizes in 32 bits (search::tuple): a diagonal lies within the
// lengths of the indexed chunk and the scanned record together, so the chunks the run indexes, [next, end),
// and the second file's records must fit together.
void check_tuple_range(const input::file_pair& files, int64_t next, int64_t end) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    int64_t left = 0, right = 0;
    for (int64_t k = next; k < end; ++k)
        left = std::max(left, first.chunksize[k]);
    for (int64_t k = 0; k < second.nbchunks; ++k)
        right = std::max(right, second.chunksize[k]);
    if (!search::tuples_hold(left, right))
        error("a first file chunk of " + std::to_string(left) + " letters and a second file record of " +
              std::to_string(right) + " letters together make more than " +
              std::to_string(search::tuple_letters_max) +
              " letters, the most a comparison takes : please cut the sequences into shorter records");
}

[[noreturn]] void cannot_create_thread() {
    std::fputs("* Error : \"cant create thread\"\n", stderr);
    std::fputs("please use mono-threaded tarvik\n", stderr);
    flush_all();
    remove_temporary_files();
    std::_Exit(1);
}

// True when both names lead to one pipe, FIFO or other stream that can be read only once.
bool same_stream(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino && !S_ISREG(sa.st_mode);
}

// Starts the worker thread of a prepared strand record; a thread that cannot be made ends the run.
void start_worker(strand& f) {
    try {
        f.thread = std::jthread([&f] { strand_worker(&f); });
    } catch (const std::system_error&) {
        cannot_create_thread();
    }
}

// Processors this process may run on (its affinity mask), at least 1.
int64_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

// The run's thread count: --threads, or every processor the process may run on.
int64_t run_threads(const run_parameters& p) {
    return p.gp_threads > 0 ? p.gp_threads : available_processors();
}

// How the run's threads are shared: each strand task running has its own worker thread; with fewer
// threads than strands (--threads 1 with both strands) the two tasks run one after the other. The
// threads left over become helpers, split between the strands (the forward task takes the odd one). With
// hit criterion 2 a task's helpers are split again: half of them (rounded down) classify the seed hits ahead
// of its scan (scan_helpers), the others assemble its chains, so that at most --threads threads ever run.
// When several first-file chunks are processed, up to `slots` of them run at the same time, each on
// its own pair of strand records: a quarter of the threads (at least two when there are four), but no
// more than the chunks' letters hold their largest chunk, since that one's run sets the wall time and
// keeps more helpers when fewer chunks share the threads. Batches of chunks (see plan_runs) take a slot
// each, as many as the threads hold their strands, and their helpers only classify: a batch assembles each
// chunk's chains apart, too few at a time to hand to other threads.
struct thread_plan {
    bool strands_in_turn = false;
    // In turn with every thread: the forward record's helpers serve both strands.
    bool shared_helpers = false;
    int64_t slots = 1;
    std::vector<std::array<int, 2>> helpers;      // chain assembly, per slot, forward and reverse
    std::vector<std::array<int, 2>> scan_helpers; // seed-hit classification, the same way
};

// From this size on, the two seed indexes of a chunk's strands make the run's peak memory: the strands then
// run in turn, each with every thread, unless --strands says otherwise.
constexpr int64_t in_turn_index_bytes = int64_t{32} << 20;

// Bytes of the seed indexes of both strands of a chunk of `letters` letters.
int64_t strand_index_bytes(const run_parameters& p, int64_t letters) {
    return 2 * p.gv_motif_count * seed::key_list_width(letters) * letters;
}

/* With one chunk at a time and threads for both strands, the two strand tasks of a small chunk run side by
 * side with half of the threads each: what each strand does on its own thread alone (the chain pass, the
 * filtering and grouping of its list) then overlaps with the other strand's work, at the price of both
 * strands' seed indexes and scan tables alive at once. From in_turn_index_bytes on they run one after the
 * other, each with every thread, and the second takes over what the first kept of its scan, so that one
 * index and one strand's tables are alive at a time; a plan of batches keeps them side by side unless
 * --strands asks otherwise (its batches are at most a few Mb). The output is the same either way: the
 * strands' lists are merged after both have run, forward before reverse. */
thread_plan plan_threads(const run_parameters& p, int64_t chunks, int64_t letters, int64_t largest,
                         bool batches) {
    const int64_t threads = run_threads(p);
    const int64_t strands = p.gp_reverse == 2 ? 2 : 1;
    thread_plan plan;
    if (threads < strands) {
        plan.strands_in_turn = true;
        plan.helpers.push_back({0, 0});
        plan.scan_helpers.push_back({0, 0});
        return plan;
    }
    if (chunks >= 2) {
        plan.slots =
            batches ? chunks : std::min(chunks, std::max<int64_t>(threads >= 4 ? 2 : 1, threads / 4));
        plan.slots = std::min(plan.slots, largest > 0 ? letters / largest : 1);
    }
    plan.slots = std::max<int64_t>(1, std::min(plan.slots, threads / strands));
    const bool in_turn =
        p.strands_schedule == "in-turn" ||
        (p.strands_schedule.empty() && !batches && strand_index_bytes(p, largest) >= in_turn_index_bytes);
    if (strands == 2 && plan.slots == 1 && in_turn) {
        plan.strands_in_turn = true;
        plan.shared_helpers = true;
        const int64_t spare = threads - 1;
        const int64_t scan = p.gp_hit_criterion != 1 ? (batches ? spare : spare / 2) : 0;
        plan.helpers.push_back({static_cast<int>(spare - scan), 0});
        plan.scan_helpers.push_back({static_cast<int>(scan), 0});
        return plan;
    }
    const int64_t tasks = plan.slots * strands;
    const int64_t spare = threads - tasks;
    plan.helpers.assign(static_cast<size_t>(plan.slots), {0, 0});
    plan.scan_helpers.assign(static_cast<size_t>(plan.slots), {0, 0});
    for (int64_t t = 0; t < tasks; ++t) {
        const int64_t share = spare / tasks + (t < spare % tasks ? 1 : 0);
        const int64_t scan = p.gp_hit_criterion != 1 ? (batches ? share : share / 2) : 0;
        const size_t strand_index = strands == 2 ? static_cast<size_t>(t % 2) : (p.gp_reverse == 1 ? 1 : 0);
        plan.helpers[static_cast<size_t>(t / strands)][strand_index] = static_cast<int>(share - scan);
        plan.scan_helpers[static_cast<size_t>(t / strands)][strand_index] = static_cast<int>(scan);
    }
    return plan;
}

// Gives the record its assembly helpers and its scan helpers (none: the strand's own thread does the work).
void attach_helpers(strand& f, int helpers, int scan_helpers) {
    try {
        if (helpers > 0)
            f.assembly_helpers = search::create_assembly_pool(helpers, scan_helpers);
        if (scan_helpers > 0)
            f.scan_helpers = search::create_scan_workers(scan_helpers);
    } catch (const std::system_error&) {
        cannot_create_thread();
    }
    f.hits.pool = f.assembly_helpers.get();
    f.hits.scan_pool = f.scan_helpers.get();
}

// The event counters of a strand record, which a discarded run must not have changed.
struct counter_snapshot {
    int64_t v[9] = {};
};

counter_snapshot take_counters(const strand& f) {
    const search::hits& h = f.hits;
    const group::state& g = f.grouping;
    return {{h.nb_single_hit, h.nb_single_hit_tests, h.nb_single_hit_ext, h.nb_chains_built,
             h.nb_align_detected, f.keys.nb_keys_removed, g.nb_grouping_tests, g.nb_align_postpros,
             g.nb_align_linked}};
}

void restore_counters(strand& f, const counter_snapshot& c) {
    search::hits& h = f.hits;
    group::state& g = f.grouping;
    h.nb_single_hit = c.v[0];
    h.nb_single_hit_tests = c.v[1];
    h.nb_single_hit_ext = c.v[2];
    h.nb_chains_built = c.v[3];
    h.nb_align_detected = c.v[4];
    f.keys.nb_keys_removed = c.v[5];
    g.nb_grouping_tests = c.v[6];
    g.nb_align_postpros = c.v[7];
    g.nb_align_linked = c.v[8];
}

// Adds the counters and processor times of `from` (another slot's record of the same strand) into `to`.
void add_counters(strand& to, const strand& from) {
    const counter_snapshot a = take_counters(to), b = take_counters(from);
    counter_snapshot sum;
    for (int i = 0; i < 9; ++i)
        sum.v[i] = a.v[i] + b.v[i];
    restore_counters(to, sum);
    to.hits.cputime_preproc += from.hits.cputime_preproc;
    to.hits.cputime_chain += from.hits.cputime_chain;
    to.hits.cputime_align += from.hits.cputime_align;
    to.hits.cputime_helpers += from.hits.cputime_helpers;
    to.cputime_postpro += from.cputime_postpro;
}

// The ceiling of score class c of the -O check: 2^c - 1 (0 for class 0).
int64_t class_ceiling(int64_t c) {
    if (c == 0)
        return 0;
    return c >= 63 ? INT64_MAX : (int64_t{1} << c) - 1;
}

/* Chunks in parallel: a chunk started while earlier ones still run runs ahead, quietly, from the -O class
 * counts merged so far, and its run is kept when its turn comes exactly when run_holds finds that no
 * threshold could have risen in either run; otherwise the chunk runs again, in order (C10 in
 * src/search/classify.h). `committed` holds the counts every earlier chunk really left. A run covers the
 * chunks [k, end): one, or a batch of several scanned at once, which always runs quietly and is kept on the
 * same terms; otherwise its chunks run again one at a time, in order (C11). */
struct chunk_run {
    int64_t k = 0, end = 0;
    size_t slot = 0;
    bool speculative = false;
    int64_t ungapped_threshold = 0; // the lowest of the run's chunks
    std::array<std::vector<int64_t>, 2> start_counts;
    std::array<counter_snapshot, 2> counters;
    bool batch() const { return end - k > 1; }
    bool quiet() const { return speculative || batch(); }
};

/* Whether the chunks may run in batches (C11 in src/search/classify.h): every chunk runs (no -S), the first
 * file has several, hit criterion 2, and the trim removes no key from any index of the run's seeds. */
bool batches_allowed(const run_parameters& p, const input::file_pair& files) {
    if (p.gp_selected_chunk != 0 || p.gp_hit_criterion == 1 || files.first->nbchunks < 2)
        return false;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        if (!seed::trim_keeps_every_key(p.gv_bitweight[static_cast<size_t>(s)], p.gp_trim))
            return false;
    return true;
}

/* Letters of a batch, the masked letters between its records included: at most batch_letters_max, so that
 * its index stays small, and batch_letters_min or more where the chunks hold that many, since each batch
 * walks the whole second file, and a walk costs about as much as the seed hits of so many letters. */
constexpr int64_t batch_letters_max = int64_t{1} << 22;
constexpr int64_t batch_letters_min = int64_t{1} << 18;

/* The chunks [begin, end) cut into runs of consecutive chunks, by the end of each run. With batches allowed:
 * one batch a slot the threads can hold (one strand task a thread), of about equal letters (the gaps
 * between records counted), each within the bounds above, a chunk of more letters on its own. Otherwise
 * every chunk on its own. */
std::vector<int64_t> plan_runs(const run_parameters& p, const input::dnafile& first, int64_t begin,
                               int64_t end, int64_t gap, bool batches) {
    std::vector<int64_t> ends;
    int64_t total = 0;
    for (int64_t k = begin; k < end; ++k)
        total += first.chunksize[k] + gap;
    const int64_t runs = std::max<int64_t>(
        1, std::min(run_threads(p) / (p.gp_reverse == 2 ? 2 : 1), total / batch_letters_min));
    int64_t done = 0; // letters of the runs so far
    for (int64_t k = begin; k < end;) {
        // An equal share of the letters left, so that a long chunk on its own leaves the others even runs.
        const int64_t target =
            (total - done) / std::max<int64_t>(1, runs - static_cast<int64_t>(ends.size()));
        int64_t held = first.chunksize[k] + gap, e = k + 1;
        while (batches && e < end && held < target && held + first.chunksize[e] + gap <= batch_letters_max)
            held += first.chunksize[e++] + gap;
        ends.push_back(e);
        done += held;
        k = e;
    }
    return ends;
}

// Frees the alignments of a discarded run.
void discard_list(search::hits& f) {
    for (search::ma_record* m = f.list_ma_head; m;) {
        search::ma_record* n = m->next;
        search::free_ma(f, m);
        m = n;
    }
    f.list_ma_head = f.list_ma_tail = nullptr;
}

} // namespace

// Rates as fractions, the seed-hit distance bounds and the diagonal shifts, from the parsed parameters.
void derive_distance_bounds(const run_parameters& p, run_values& v) {
    v.gv_mutation = static_cast<double>(p.gp_mutation) / 100.0;
    v.gv_indel = static_cast<double>(p.gp_indel) / 100.0;
    v.gv_alpha = static_cast<double>(p.gp_alpha) / 100.0;
    v.gv_rho = stats::waiting_time_distrib_2(p.gv_bitweight[0] / 2, 1.0 - v.gv_mutation, v.gv_alpha);
    v.gv_delta = stats::randomwalk_quantile(v.gv_rho, v.gv_indel, v.gv_alpha);
    v.gv_rho_delta = v.gv_rho + v.gv_delta + 1;
    v.gv_delta_shift = stats::initialise_deltashift(v.gv_delta);
}

// The two score thresholds of first-file chunk k, from the sizes of statistics_sizes().
void chunk_thresholds(const run_parameters& p, const input::file_pair& files, int64_t k,
                      int64_t& ungapped_threshold, int64_t& min_score) {
    const auto [m, n] = stats::statistics_sizes(p, files, k);
    ungapped_threshold = stats::compute_minimal_score(m, n, p.gp_k, p.gp_lambda, std::max(p.gp_evalue, 10.0));
    min_score = stats::compute_minimal_score(m, n, p.gp_k, p.gp_lambda, p.gp_evalue);
}

/* Seed hits the scans can expect on unrelated uniform sequences: a seed of w bits matches a pair of windows
 * with probability 2^-w, and each strand task pairs every window of its chunk with every window of the
 * second file (half of the pairs in the one-sequence scans of a one-chunk self-comparison). Lengths stand
 * for window counts. Repeats raise the true count; the estimate only flags light seeds on large inputs. */
double expected_seed_hits(const run_parameters& p, const input::file_pair& files, int64_t chunk_begin,
                          int64_t chunk_end) {
    const input::dnafile& first = *files.first;
    const input::dnafile& second = *files.second;
    const bool one_sequence = files.one_file() && first.nbchunks == 1;
    double pairs = 0;
    for (int64_t k = chunk_begin; k < chunk_end; ++k) {
        const double n = static_cast<double>(first.chunksize[k]);
        pairs += one_sequence ? n * n / 2 : n * static_cast<double>(second.size);
    }
    const double strands = p.gp_reverse == 2 ? 2 : 1;
    double per_pair = 0;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        per_pair += std::ldexp(1.0, -static_cast<int>(p.gv_bitweight[s]));
    return strands * pairs * per_pair;
}

void warn_heavy_scan(const run_parameters& p, const input::file_pair& files, int64_t chunk_begin,
                     int64_t chunk_end) {
    const double hits = expected_seed_hits(p, files, chunk_begin, chunk_end);
    if (!(hits > heavy_scan_hits))
        return;
    int64_t heaviest = 0;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        heaviest = std::max(heaviest, p.gv_bitweight[s]);
    char text[160];
    std::snprintf(text, sizeof text,
                  "about %.2g seed hits are expected, the heaviest seed weighs %" PRId64
                  " bits : the run may take very long and much memory (a heavier seed, -p, would help)",
                  hits, heaviest);
    warning(text);
}

void prepare_record(strand& record, const input::file_pair& files, const stats::scoring& scores,
                    const search::scan_config& config, const uint8_t* left, int64_t size, int64_t reverse,
                    int64_t chunk, int64_t ungapped_threshold, int64_t min_score) {
    search::hits& f = record.hits;
    f.files = files;
    f.scores = &scores;
    f.config = &config;
    f.second_keys = g_right_keys.get();
    f.progress = draw_progress;
    f.list_ma_head = nullptr;
    f.list_ma_tail = nullptr;
    f.right_pos = 0;
    f.right_chunk = 0;
    f.diag_offset = 0;
    f.nb_dots = 0;
    f.ungapped_threshold = ungapped_threshold;
    f.min_score = min_score;
    f.left_data = left;
    f.left_size = size;
    f.reverse = reverse;
    f.left_chunk = chunk;
    f.batch = nullptr;
}

namespace {

// Merges the two strands' lists of a chunk (in a hit state, or in a record of a batch) into the result,
// re-sorted for groups 5 and up; the lists are left empty.
template <class Record>
void merge_lists(const run_parameters& p, const input::file_pair& files, Record& f, Record& r,
                 output::ma_list& result, output::merge_index& index) {
    output::ma_list chunk = output::merge_sort_forward_reverse({f.list_ma_head, f.list_ma_tail},
                                                               {r.list_ma_head, r.list_ma_tail}, files);
    if (p.gp_sort_group >= 5)
        chunk = output::sort_list_ma(chunk, int64_t{1} << 30, true, files);
    output::merge_sort_ma_lists(chunk, result, files, index);
    f.list_ma_head = f.list_ma_tail = nullptr;
    r.list_ma_head = r.list_ma_tail = nullptr;
}

} // namespace

// Merges the two strands' lists of the chunk just searched into the result, re-sorted for groups 5 and up;
// the records' lists are left empty.
void merge_chunk_lists(const run_parameters& p, const input::file_pair& files, strand& fw, strand& rv,
                       output::ma_list& result, output::merge_index& index) {
    merge_lists(p, files, fw.hits, rv.hits, result, index);
}

void final_ordering(const run_parameters& p, output::ma_list& result, const input::file_pair& files) {
    const int64_t chunk_key_index = p.gp_sort_group == 6 ? 4 : p.gp_sort_chunk_key;
    if (p.gp_sort_group == 4 || p.gp_sort_group == 6 || p.gp_sort_group == 8)
        result = output::sort_list_ma(result, int64_t{1} << 30, true, files, chunk_key_index);
}

int run(int argc, char** argv) {
    reserve_standard_descriptors();
    prepare_signals();
    run_parameters& p = gp_mutable();
    run_values& v = gv_mutable();

    // Start-up: the seed defaults are the record's initial values; the matrix from the default costs.
    stats::build_matrix_from_costs(p.gp_costs, v);
    init_progress_locks();

    const parse_result parsed = parse_command_line(argc, argv, p, v);
    switch (parsed.outcome) {
    case parse_outcome::help:
        print_usage(p);
        return 0;
    case parse_outcome::version:
        print_version();
        return 0;
    case parse_outcome::error:
        command_line_error(parsed.err, p);
    case parse_outcome::run:
        break;
    }
    {
        parse_error err;
        if (!open_written_files(p, v, err))
            command_line_error(err, p);
    }

    if (p.gp_lowercase_mask)
        input::mask_lowercase();
    search::kernel_set kernels{};
    if (search::kernel_set_named(p.kernels_name, kernels))
        search::use_kernel_set(kernels); // checked against the processor by the parser

    derive_distance_bounds(p, v);

    // The input files; in a one-file run the file plays both roles.
    run_files& in = g_files;
    input::dnafile& first = in.first;
    input::create_data(p.gp_file_names[0], first);
    if (p.gp_file_names.size() >= 2) {
        if (same_stream(p.gp_file_names[0], p.gp_file_names[1]))
            in.second = first; // read once: a second open would wait for a writer already gone
        else
            input::create_data(p.gp_file_names[1], in.second);
    } else {
        in.pair.second = &first;
    }
    input::dnafile& second = p.gp_file_names.size() >= 2 ? in.second : first;
    const input::file_pair& files = in.pair;

    int64_t gv_chunk_next = 0, gv_chunk_end = 0;
    select_and_check_chunks(p, files, gv_chunk_next, gv_chunk_end);
    check_tuple_range(files, gv_chunk_next, gv_chunk_end);
    warn_heavy_scan(p, files, gv_chunk_next, gv_chunk_end);
    if (!p.composition_out_path.empty()) {
        write_composition_file(written_stream(written_file::composition), p, files);
        commit_written_files(p, v);
        return 0;
    }
    if (!p.composition_in_path.empty())
        apply_composition_file(p, in);

    first.dots = input::compute_dots_table(first.nbchunks, first.chunksize, p.gp_reverse);
    stats::compute_tri_pair_freq(first.trinucleotide_count, second.trinucleotide_count, v.gv_tri_pair_freq);
    stats::compute_letter_and_pair_freq(first, second, v);
    if (p.gp_matrix_given == 0 && stats::adjust_matrix_to_composition(v.gv_pair_freq, v.gv_matrix))
        warning("substitution matrix was modified due to sequences composition bias");
    if (p.gp_lambda < 0 && p.gp_k < 0) {
        p.gp_lambda = stats::compute_lambda(v.gv_pair_freq, v.gv_matrix);
        p.gp_k = stats::compute_k(v.gv_pair_freq, p.gp_lambda, v.gv_matrix);
    }
    g_scoring = stats::make_scoring(p, v);
    const stats::scoring& scores = g_scoring;
    g_scan_config = search::make_scan_config(p, v.gv_rho, v.gv_delta);

    int64_t gv_real_time = static_cast<int64_t>(std::time(nullptr));
    for (strand*& record : gv_feature)
        record = create_strand().release();
    strand& fw = *gv_feature[0];
    strand& rv = *gv_feature[1];
    // The runs of chunks, then the threads planned for them.
    bool batches = batches_allowed(p, files);
    const int64_t gap = batches ? search::batch_gap(g_scan_config) : 0;
    const std::vector<int64_t> run_ends = plan_runs(p, first, gv_chunk_next, gv_chunk_end, gap, batches);
    int64_t run_letters = 0, largest_run = 0;
    for (size_t r = 0, k = static_cast<size_t>(gv_chunk_next); r < run_ends.size(); ++r) {
        int64_t held = 0;
        for (; static_cast<int64_t>(k) < run_ends[r]; ++k)
            held += first.chunksize[k] + gap;
        run_letters += held;
        largest_run = std::max(largest_run, held);
    }
    const bool batched = batches && static_cast<int64_t>(run_ends.size()) < gv_chunk_end - gv_chunk_next;
    // A plan of batches makes no second-file keys: its batches scan the second file at the same time in their
    // slots, where a pass over it first would add to the wall time and to the memory.
    if (!batched)
        g_right_keys = search::make_right_keys(g_scan_config, second, static_cast<int64_t>(run_ends.size()),
                                               run_letters, largest_run);
    const thread_plan plan =
        plan_threads(p, static_cast<int64_t>(run_ends.size()), run_letters, largest_run, batched);
    /* Strands in turn on two files: the reverse strand indexes and searches the chunk's own letters,
     * reverse-complemented where they are for as long as it runs, so that the run never holds both strands
     * of the first file while it searches. The complement is its own inverse but for U, which becomes A: a
     * chunk with a U gets a copy of its own instead. The output reads the reverse strand from data_rev, made
     * once the search is done. A plan of batches reads its records' reverse strands from data_rev. */
    const bool flip_in_place = plan.strands_in_turn && p.gp_reverse == 2 && !files.one_file() && !batched;
    std::vector<uint8_t> reverse_copy; // the reverse complement of a chunk with a U, while its strand runs
    if (p.gp_reverse != 0 && !flip_in_place)
        first.data_rev = input::create_data_reverse_complement(first.data, first.size, first.nbchunks,
                                                               first.chunksize, first.chunkstart);
    // Slot 0 holds the two records of the report; further slots have records of their own.
    std::vector<std::array<strand*, 2>> slots = {{&fw, &rv}};
    for (int64_t g = 1; g < plan.slots; ++g)
        slots.push_back({create_strand().release(), create_strand().release()});
    for (size_t g = 0; g < slots.size(); ++g)
        for (size_t s = 0; s < 2; ++s)
            attach_helpers(*slots[g][s], plan.helpers[g][s], plan.scan_helpers[g][s]);
    if (plan.shared_helpers) {
        rv.hits.pool = fw.hits.pool;
        rv.hits.scan_pool = fw.hits.scan_pool;
    }

    const bool run_strand[2] = {p.gp_reverse != 1, p.gp_reverse != 0};
    // The -O class counts each strand has left after the chunks merged so far.
    std::array<std::vector<int64_t>, 2> committed = {fw.hits.tu_count, rv.hits.tu_count};

    auto start_chunk = [&](chunk_run& c) {
        std::vector<std::array<int64_t, 2>> thresholds(static_cast<size_t>(c.end - c.k));
        for (int64_t k = c.k; k < c.end; ++k) {
            std::array<int64_t, 2>& t = thresholds[static_cast<size_t>(k - c.k)];
            chunk_thresholds(p, files, k, t[0], t[1]);
        }
        c.ungapped_threshold = thresholds[0][0];
        for (const std::array<int64_t, 2>& t : thresholds)
            c.ungapped_threshold = std::min(c.ungapped_threshold, t[0]);
        for (size_t s = 0; s < 2; ++s) {
            if (!run_strand[s])
                continue;
            strand& f = *slots[c.slot][s];
            const int64_t start = first.chunkstart[c.k], size = first.chunksize[c.k];
            uint8_t* const own = first.data.data() + start;
            const bool has_u = flip_in_place && s == 1 && std::any_of(own, own + size, [](uint8_t l) {
                                   return input::complement[input::complement[l & 31]] != l;
                               });
            const uint8_t* left = own;
            if (s == 1 && !flip_in_place) {
                left = first.data_rev.data() + start;
            } else if (s == 1 && has_u) {
                reverse_copy.assign(own, own + size);
                input::reverse_complement_in_place(reverse_copy.data(), size);
                left = reverse_copy.data();
            } else if (s == 1) {
                input::reverse_complement_in_place(own, size);
            }
            prepare_record(f, files, scores, g_scan_config, left, size, static_cast<int64_t>(s), c.k,
                           thresholds[0][0], thresholds[0][1]);
            if (c.batch()) { // never with flip_in_place
                const uint8_t* const letters = s == 0 ? first.data.data() : first.data_rev.data();
                f.batch.records.assign(static_cast<size_t>(c.end - c.k), {});
                for (int64_t k = c.k; k < c.end; ++k) {
                    search::batch_record& r = f.batch.records[static_cast<size_t>(k - c.k)];
                    r.left_data = letters + first.chunkstart[k];
                    r.left_size = first.chunksize[k];
                    r.left_chunk = k;
                    r.ungapped_threshold = thresholds[static_cast<size_t>(k - c.k)][0];
                    r.min_score = thresholds[static_cast<size_t>(k - c.k)][1];
                }
                f.hits.batch = &f.batch;
            }
            f.hits.tu_count = committed[s];
            c.start_counts[s] = committed[s];
            c.counters[s] = take_counters(f);
            f.speculative = c.quiet();
            f.withheld = 0;
            start_worker(f);
            if (plan.strands_in_turn) {
                f.thread.join();
                if (s == 1 && flip_in_place && !has_u)
                    input::reverse_complement_in_place(own, size);
                reverse_copy = {};
                // The strand that runs next builds its index and scans in what this one kept.
                strand& next = *slots[c.slot][run_strand[1 - s] ? 1 - s : s];
                if (&next != &f) {
                    search::hand_over_scan(f.hits, next.hits);
                    seed::swap_key_tables(f.keys, next.keys);
                }
            }
        }
    };
    auto join_chunk = [&](const chunk_run& c) {
        if (plan.strands_in_turn)
            return;
        for (size_t s = 0; s < 2; ++s)
            if (run_strand[s])
                slots[c.slot][s]->thread.join();
    };
    // Whether a run made ahead, or a batch, is the one the chunks make in order (see chunk_run).
    auto run_holds = [&](const chunk_run& c) {
        for (size_t s = 0; s < 2; ++s) {
            if (!run_strand[s])
                continue;
            const strand& f = *slots[c.slot][s];
            if (f.withheld != 0)
                return false;
            const std::vector<int64_t>& counts = f.hits.tu_count;
            for (size_t cl = 0; cl < counts.size(); ++cl)
                if (class_ceiling(static_cast<int64_t>(cl)) > c.ungapped_threshold &&
                    committed[s][cl] + (counts[cl] - c.start_counts[s][cl]) > p.gp_max_ungapped)
                    return false;
        }
        return true;
    };
    // Frees what a discarded run found and puts the strands' counters back.
    auto discard_run = [&](const chunk_run& c) {
        for (size_t s = 0; s < 2; ++s) {
            if (!run_strand[s])
                continue;
            strand& f = *slots[c.slot][s];
            if (c.batch())
                for (search::batch_record& r : f.batch.records) {
                    search::swap_record(f.hits, r);
                    discard_list(f.hits);
                    search::swap_record(f.hits, r);
                }
            else
                discard_list(f.hits);
            restore_counters(f, c.counters[s]);
        }
    };
    // Takes a kept run's counts and dots, and merges its chunks' lists into the result in chunk order.
    auto commit_run = [&](const chunk_run& c) {
        for (size_t s = 0; s < 2; ++s) {
            if (!run_strand[s])
                continue;
            strand& f = *slots[c.slot][s];
            for (size_t cl = 0; cl < f.hits.tu_count.size(); ++cl)
                committed[s][cl] += f.hits.tu_count[cl] - c.start_counts[s][cl];
            int64_t dots = f.hits.nb_dots;
            if (c.batch()) {
                dots = 0;
                for (const search::batch_record& r : f.batch.records)
                    dots += r.nb_dots;
            }
            if (c.quiet())
                for (int64_t d = 0; d < dots; ++d)
                    progress_dot();
            f.speculative = false;
        }
        strand& fw_run = *slots[c.slot][0];
        strand& rv_run = *slots[c.slot][1];
        if (!c.batch()) {
            merge_chunk_lists(p, files, fw_run, rv_run, gv_list_ma, g_result_index);
            return;
        }
        search::batch_record none;
        for (size_t j = 0; j < static_cast<size_t>(c.end - c.k); ++j)
            merge_lists(p, files, run_strand[0] ? fw_run.batch.records[j] : none,
                        run_strand[1] ? rv_run.batch.records[j] : none, gv_list_ma, g_result_index);
    };

    // The two strand workers of a chunk run at the same time. That is safe because each writes only its own
    // strand record (and the progress texts under their locks), the parameters, values, files and scoring
    // are read-only from the seal on, and the lists are merged after both joins, forward before reverse,
    // so the output is that of one thread.
    seal();
    std::vector<chunk_run> in_flight; // started, not merged, in chunk order
    size_t free_slot = 0, next_run = 0;
    while (gv_chunk_next < gv_chunk_end || !in_flight.empty()) {
        // Fill the free slots with the next runs; only the oldest run in flight runs in order.
        while (gv_chunk_next < gv_chunk_end && in_flight.size() < slots.size()) {
            chunk_run c;
            c.k = gv_chunk_next;
            c.end = batches ? run_ends[next_run++] : c.k + 1;
            gv_chunk_next = c.end;
            c.slot = free_slot;
            c.speculative = !in_flight.empty();
            free_slot = (free_slot + 1) % slots.size();
            in_flight.push_back(c);
            start_chunk(in_flight.back());
        }
        chunk_run c = in_flight.front();
        in_flight.erase(in_flight.begin());
        join_chunk(c);
        check_sealed();
        if (c.quiet() && !run_holds(c)) {
            discard_run(c);
            // Again, in order, one chunk at a time. After a batch the chunks not started yet run one at a
            // time too: the -O counts that failed it would make the next batch fail again.
            if (c.batch()) {
                batches = false;
                // The chunks from here on run one at a time, and their scans may read the keys: the workers
                // still running read none, and those started from here on take them (prepare_record).
                int64_t letters = 0, largest = 0;
                for (int64_t k = c.k; k < gv_chunk_end; ++k) {
                    letters += first.chunksize[k];
                    largest = std::max(largest, first.chunksize[k]);
                }
                if (!g_right_keys)
                    g_right_keys =
                        search::make_right_keys(g_scan_config, second, gv_chunk_end - c.k, letters, largest);
            }
            for (int64_t k = c.k; k < c.end; ++k) {
                chunk_run one;
                one.k = k;
                one.end = k + 1;
                one.slot = c.slot;
                start_chunk(one);
                join_chunk(one);
                check_sealed();
                commit_run(one);
            }
        } else {
            commit_run(c);
        }
        // The slot of the merged chunk takes the next one (slots are used in turn).
        free_slot = c.slot;
    }
    for (size_t g = 1; g < slots.size(); ++g) {
        add_counters(fw, *slots[g][0]);
        add_counters(rv, *slots[g][1]);
    }
    // The class counts of the whole run, as one run in chunk order leaves them (the merge keys list them).
    fw.hits.tu_count = committed[0];
    rv.hits.tu_count = committed[1];
    if (flip_in_place)
        first.data_rev = input::create_data_reverse_complement(first.data, first.size, first.nbchunks,
                                                               first.chunksize, first.chunkstart);
    final_ordering(p, gv_list_ma, files);

    output::display_ma_list(v.gp_output, gv_list_ma.head, files, scores, static_cast<int>(run_threads(p)));
    if (FILE* plot = written_stream(written_file::dotplot)) {
        const std::string text = output::dotplot_text(
            p.gp_dotplot_path, output::plot_alignments(gv_list_ma.head, files, p.gp_max_ungapped), files,
            p.gp_dotplot_evalue);
        std::fwrite(text.data(), 1, text.size(), plot);
    }
    if (FILE* keys = written_stream(written_file::merge_keys))
        write_merge_keys(keys, p, files, gv_list_ma, fw, rv);
    commit_written_files(p, v);
    gv_real_time = static_cast<int64_t>(std::time(nullptr)) - gv_real_time;

    print_parameter_header(stderr, p, v, files);
    print_statistics_summary(stderr, p, v, fw, rv, gv_real_time);
    flush_all();
    return 0;
}

} // namespace tarvik::driver
