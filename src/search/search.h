// Hit search: tuples, tuple chains and alignment records (MA), the seed scans, hit assembly and the
// ungapped extensions.
#pragma once

#include "input/input.h"
#include "seed/seed.h"
#include "stats/scoring.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_POOL_ASAN 1
#endif
#endif
#ifndef TARVIK_POOL_ASAN
#define TARVIK_POOL_ASAN 0
#endif
#if TARVIK_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tarvik::common {
struct run_parameters;
}
namespace tarvik::seed {
struct key_index;
}

namespace tarvik::search {

// A gap-free segment on one diagonal. Positions 0-based, ends exclusive.
// diag = right position - left position (+ the record's diag_offset while the tuple belongs to a scan).
// The diagonal and the size take 32 bits: a diagonal lies within the lengths of the two sequences and a size
// within the shorter one, and the driver refuses a run whose longest first-file chunk and longest
// second-file record together exceed tuple_letters_max (tuples_hold): 24 bytes a tuple, against 32 with
// 64-bit fields.
struct tuple {
    tuple* next = nullptr; // next tuple of the same chain
    int64_t right_end = 0; // end on the right (scanned) sequence
    int32_t diag = 0;
    int32_t size = 0; // letters, 0 or more
};
inline constexpr int64_t tuple_letters_max = INT32_MAX;
static_assert(sizeof(tuple) == 24);
// Whether the tuples of a search of a left sequence of `left` letters against a right one of `right` letters
// hold every diagonal and size: the diagonals of a scan lie in [0, left + right], those of an alignment in
// [-left, right].
constexpr bool tuples_hold(int64_t left, int64_t right) {
    return left >= 0 && right >= 0 && left <= tuple_letters_max - right;
}

// A chain of tuples; the hit record keeps the nodes from tl_head (carries no tuple) to tl_tail.
struct tuple_list {
    tuple_list* next = nullptr;
    tuple* first = nullptr;
    // Kept by the chain pass of the split scan on 32-bit positions, so that an assembly pass need not read
    // the tuples: how many the chain has (or uncounted) and the largest right end among them.
    int32_t tuples = uncounted;
    int32_t end = 0;
    static constexpr int32_t uncounted = -1;

    bool counted() const { return tuples != uncounted; }
    // The chain pass: the chain's first tuple ends at u; then a tuple of it ends at u, a new one when
    // `added`.
    void count_first(int32_t u) {
        tuples = 1;
        end = u;
    }
    void count(int32_t u, bool added) {
        if (added && counted())
            tuples = tuples < INT32_MAX ? tuples + 1 : uncounted;
        end = std::max(end, u);
    }
    // Whether a tuple of the chain ends at `from` or after, and how many tuples it has: from the counts when
    // kept, otherwise by reading the tuples.
    bool ends_from(int64_t from) const {
        if (counted())
            return end >= from;
        for (const tuple* t = first; t; t = t->next)
            if (t->right_end >= from)
                return true;
        return false;
    }
    int64_t tuple_count() const {
        if (counted())
            return tuples;
        int64_t k = 0;
        for (const tuple* t = first; t; t = t->next)
            ++k;
        return k;
    }
};

// An alignment. Left = indexed sequence, right = scanned sequence; 0-based, ends exclusive.
struct ma_record {
    ma_record* next = nullptr;
    tuple* tuples = nullptr; // anchor segments in chain order, diagonals without offset
    int64_t left_begin = 0;
    int64_t right_begin = 0;
    int64_t left_end = 0;
    int64_t right_end = 0;
    int64_t left_ext_score = 0;  // gained by extending the chain at its begin
    int64_t right_ext_score = 0; // gained by extending the chain at its end
    int64_t score = 0;
    float entropy = 0;               // lower trinucleotide entropy of the two aligned segments
    float mutual_information = 0;    // of the aligned trinucleotides
    int64_t mutations_left[3] = {};  // mismatches by codon position on the left sequence
    int64_t ts = 0;                  // transitions
    int64_t tv = 0;                  // transversions
    int64_t gaps = 0;                // letters facing a gap, both sides
    int64_t q_base_insert = 0;       // letters facing a gap on the left (query) side
    int64_t t_base_insert = 0;       // letters facing a gap on the right (target) side
    int64_t q_num_insert = 0;        // gap runs holding left letters (runs between two pairs)
    int64_t t_num_insert = 0;        // gap runs holding right letters
    int64_t mutations_right[3] = {}; // mismatches by codon position on the right sequence
    int64_t left_chunk = 0;
    int64_t right_chunk = 0;
    int8_t reverse = 0; // 0 forward strand task, 1 reverse
};

// Free-list pool for records (tuples, chain nodes): blocks are kept for the run, released records are
// reused, so the per-hit path never calls the allocator once warmed up. The free records are listed in an
// array, most recently released last: the records a helper thread released come back cold, in any order,
// and the array lets get() fetch the records it will hand out next while it hands out this one (a list
// linked through the records would make each get() wait for the record before it).
// get() returns nullptr when a new block cannot be allocated; the caller reports the failure.
// Under AddressSanitizer a released record is poisoned until it is handed out again, so a stale
// pointer into the pool is caught like a use after free.
template <class T> class record_pool {
  public:
    record_pool() = default;
    record_pool(const record_pool&) = delete;
    record_pool& operator=(const record_pool&) = delete;
    ~record_pool() {
        for (auto& b : blocks_)
            unpoison(b.get(), block_size * sizeof(T));
    }
    T* get() {
        if (free_ == 0 && !grow())
            return nullptr;
        T* r = at(--free_);
        if (free_ % chunk_size == 0)
            drop_spare_chunks();
        if (free_ >= fetch_ahead)
            __builtin_prefetch(at(free_ - fetch_ahead), 1);
        unpoison(r, sizeof(T));
        *r = T{};
        return r;
    }
    // Returns false when the free list cannot grow; the caller reports the failure.
    bool put(T* r) {
        poison(r, sizeof(T));
        if (free_ == chunks_.size() * chunk_size) {
            try {
                chunks_.push_back(std::make_unique_for_overwrite<T*[]>(chunk_size));
            } catch (const std::exception&) {
                return false;
            }
        }
        at(free_++) = r;
        return true;
    }
    // Takes over every record on other's free list (records of other pools included: a helper thread's
    // pool collects the records it released, and hands them back to the pool they came from), as if they
    // had been released here after this pool's own, in their order. Returns false when the list cannot grow.
    bool take_free(record_pool& other) {
        for (size_t i = 0; i < other.free_; ++i)
            if (!put(other.at(i)))
                return false;
        other.free_ = 0;
        other.chunks_.resize(std::min<size_t>(other.chunks_.size(), 1)); // a helper's batch may be large
        return true;
    }

  private:
    static constexpr size_t fetch_ahead = 8; // records fetched ahead of their get()
    // The free list: entries [0, free_) of chunks of chunk_size pointers. A chunk past the one being used
    // and one spare is released once get() empties it: the list holds a pointer for every free record, most
    // of them at the end of a scan, and would keep that room while the next scan uses the records.
    static constexpr size_t chunk_size = 4096;
    T*& at(size_t i) { return chunks_[i / chunk_size][i % chunk_size]; }
    void drop_spare_chunks() {
        if (const size_t keep = free_ / chunk_size + 2; chunks_.size() > keep)
            chunks_.resize(keep);
    }
    bool grow() {
        std::unique_ptr<T[]> block(new (std::nothrow) T[block_size]);
        if (!block)
            return false;
        T* b = block.get();
        blocks_.push_back(std::move(block));
        for (size_t i = block_size; i-- > 0;)
            if (!put(&b[i]))
                return false;
        return true;
    }
    static void poison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if TARVIK_POOL_ASAN
        __asan_poison_memory_region(p, n);
#endif
    }
    static void unpoison([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if TARVIK_POOL_ASAN
        __asan_unpoison_memory_region(p, n);
#endif
    }

    static constexpr size_t block_size = 4096;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<std::unique_ptr<T*[]>> chunks_;
    size_t free_ = 0;
};

inline constexpr int64_t buffer01_entries = 4194304;

// Helper threads that assemble the chains one strand task hands over (assembly_pool.cpp).
class assembly_pool;
struct assembly_pool_deleter {
    void operator()(assembly_pool* p) const;
};
using assembly_pool_ptr = std::unique_ptr<assembly_pool, assembly_pool_deleter>;
// A pool of `helpers` threads (0: chains are assembled in place, by the scan's own thread), with room for
// `guests` other threads (the scan's helpers) to take part in its batches.
assembly_pool_ptr create_assembly_pool(int helpers, int guests = 0);

// Helper threads that classify the seed hits of one strand task's scan ahead of it (scan.cpp).
class scan_workers;
struct scan_workers_deleter {
    void operator()(scan_workers* p) const;
};
using scan_workers_ptr = std::unique_ptr<scan_workers, scan_workers_deleter>;
// A set of `helpers` threads; throws std::system_error when a thread cannot be created.
scan_workers_ptr create_scan_workers(int helpers);

/* The values the seed scans, the chain pass and chain assembly read, fixed for the run: the driver builds one
 * from the run parameters before the workers start (make_scan_config), a test builds its own. Nothing of the
 * hit search reads the run parameters themselves. Distances in letters. */
struct scan_config {
    int64_t hit_criterion = 2;        // 1: a hit without a neighbour may start a chain by its extension
    int64_t rho = 0;                  // largest distance between the window ends of neighbouring hits
    int64_t delta = 0;                // largest diagonal shift between neighbouring hits
    int64_t rho_delta = 0;            // rho + delta + 1: a chain none of whose tuples ends this close is done
    std::vector<int64_t> delta_shift; // the diagonals tried for a neighbour: 0, -1, +1, ..., -delta, +delta
    int64_t tandem_distance =
        0; // a sequence against itself: hits this close to the main diagonal are left out
    std::vector<std::string> seeds; // seed patterns, in the order of the scan (the parameters': by span)
    std::vector<int64_t> spans;
    int64_t span_min = 0;
    int64_t span_max = 0;
    int64_t epoch = 0;                          // rho + span_max - span_min (C2 in classify.h)
    double trim = 0;                            // share of over-represented keys the index leaves out
    int64_t index_band = seed::key_list24_band; // window ends a band of the 3-byte index (tests choose less)
    int64_t max_ungapped = 0; // tries per score class before the -O limit raises the thresholds
    double entropy_min = 0;   // alignments of this trinucleotide entropy or less are dropped

    // Sets rho and delta, and what is derived from them.
    void set_bounds(int64_t new_rho, int64_t new_delta);
    // Sets the seed patterns, in scan order, and what is derived from them.
    void set_seeds(const std::vector<std::string>& patterns);

  private:
    void derive(); // the values derived from rho, delta and the spans
};
// The scan values of the run parameters p, with the distance bounds rho and delta derived from them.
scan_config make_scan_config(const common::run_parameters& p, int64_t rho, int64_t delta);

/* The keys of the second file's windows, for a run that scans it for many short first-file chunks: made
 * once by the driver before the strand workers start and read by every strand's scans, which then compute
 * no key. keys[s * stride + p] is seed s's key of the window at position p of the file (-1 when the window
 * is rejected or passes its record's end). */
struct right_keys {
    common::huge_vector<int32_t> keys;
    int64_t stride = 0;
};
/* The keys of the second file for the seeds of cf, when the run scans it for many first-file runs (a chunk,
 * or a batch of chunks, C11 in classify.h), each short beside it, so that its keys are worth keeping: four
 * or more runs of `letters` in all, an average run at most a quarter of the second file, no run holding half
 * of the letters or more (a run spent on one large chunk reads the keys again only for the few letters of
 * the others), and the keys within 64 MB; otherwise none (scan.cpp). The driver asks for none for a plan
 * of batches, and again for the chunks that run one at a time after a batch it did not keep. */
std::unique_ptr<right_keys> make_right_keys(const scan_config& cf, const input::dnafile& second, int64_t runs,
                                            int64_t letters, int64_t largest);

/* One first-file record of a batch: several records of one strand indexed together as one left sequence and
 * scanned against the second file at once, each kept apart (C11 in classify.h). The record holds what the
 * hit state holds for a record scanned alone; swap_record exchanges the two while the scan assembles the
 * record's chains and while the phases after the scan work on its list. */
struct batch_record {
    // Set by the driver.
    const uint8_t* left_data = nullptr; // the record's own letters (forward or reverse complement)
    int64_t left_size = 0;
    int64_t left_chunk = 0;
    int64_t ungapped_threshold = 0;
    int64_t min_score = 0;
    // Set by the scan: the diagonal offset that makes a batch diagonal's left positions the record's own
    // (the batch's length less where the record begins in it), an empty chain list, no alignment, no dot.
    int64_t diag_offset = 0;
    tuple_list* tl_head = nullptr;
    tuple_list* tl_tail = nullptr;
    ma_record* list_ma_head = nullptr;
    ma_record* list_ma_tail = nullptr;
    int64_t nb_dots = 0;
};
struct left_batch {
    std::vector<batch_record> records; // in file order
    // The batch's left sequence, made by the scan: each record's letters followed by `gap` masked letters.
    std::vector<uint8_t> letters;
    int64_t gap = 0;
    // record_of[i >> shift]: the record whose window ends lie in that block of left positions (-1 none);
    // bounds[j]: where record j's letters begin and end in the batch. Read by the classification while the
    // records' own fields are swapped in and out.
    int shift = 0;
    std::vector<int32_t> record_of;
    std::vector<std::array<int64_t, 2>> bounds;
    std::vector<int32_t> active; // the records that have chains, for the assembly passes
    int32_t record_at(int64_t i) const { return record_of[static_cast<size_t>(i >> shift)]; }
};

// The hit state of one strand task: what the scan, the chain assembly and the extensions read and write for
// one first-file chunk. Positions are 0-based, ends exclusive.
struct hits {
    input::file_pair files;                  // the run's two files, owned by the driver
    const stats::scoring* scores = nullptr;  // the run's scoring values, owned by the driver
    const scan_config* config = nullptr;     // the run's scan values, owned by the driver
    const right_keys* second_keys = nullptr; // the run's second-file keys, owned by the driver, or none
    const uint8_t* left_data = nullptr;      // the indexed chunk (forward or reverse complement); not owned
    int64_t left_size = 0;
    int64_t reverse = 0;           // 0 forward task, 1 reverse task
    int64_t diag_offset = 0;       // added to right - left to form a diagonal number
    std::vector<int64_t> buffer01; // work rows of the banded extensions, grown to what they use
    int64_t buffer01_capacity = 0; // entries the rows may take at most (buffer01_entries + 1)
    int64_t nb_dots = 0;
    std::vector<int64_t> tu_count; // 64 score classes for the -O limit
    int64_t ungapped_threshold = 0;
    int64_t min_score = 0;

    tuple_list* tl_head = nullptr;
    tuple_list* tl_tail = nullptr;
    ma_record* list_ma_head = nullptr;
    ma_record* list_ma_tail = nullptr;
    int64_t right_pos = 0;
    int64_t right_chunk = 0;
    int64_t left_chunk = 0;

    // Called by the scans from time to time with the scanned position and the whole length scanned; none
    // when nothing is to be shown. The driver draws the progress dots through it.
    void (*progress)(hits& f, int64_t pos, int64_t total) = nullptr;

    int64_t clock_last = 0; // processor clock, microseconds
    int64_t cputime_preproc = 0;
    int64_t cputime_chain = 0;
    int64_t cputime_align = 0;
    // Processor time the pool's helper threads spent on this record's chains, microseconds, by each
    // helper's own thread clock; the fields above are the strand's own thread's, so the report adds it in.
    int64_t cputime_helpers = 0;
    assembly_pool* pool = nullptr;     // helpers for chain assembly; not owned; nullptr: in place
    scan_workers* scan_pool = nullptr; // helpers classifying seed hits ahead of the scan; not owned; or none

    int64_t nb_single_hit = 0;
    int64_t nb_single_hit_tests = 0;
    int64_t nb_single_hit_ext = 0;
    int64_t nb_chains_built = 0;
    int64_t nb_align_detected = 0;
    // The most hits that found a neighbour one list held for the chain pass of the split scan (a measure
    // for tests: it grows with the size of the pieces the scan classifies at a time, see for_each_piece).
    int64_t found_hits_held = 0;

    // Pools of the scan's records; they live as long as the record.
    record_pool<tuple> tuple_pool;
    record_pool<tuple_list> node_pool;
    // The two-sequence scan's diagonal tables, left empty and kept from chunk to chunk (scan.cpp).
    std::shared_ptr<void> scan_tables;
    // The records scanned together, when left_data holds several (C11 in classify.h); not owned; none: one.
    left_batch* batch = nullptr;
};

// Exchanges the record's own fields (letters, length, chunk, thresholds, diagonal offset, chains, list of
// alignments, dots) with those of the hit state f.
void swap_record(hits& f, batch_record& r);
// Masked letters between the records of a batch (C11 in classify.h).
int64_t batch_gap(const scan_config& cf);

// Runs task(context, k) for k = 0 .. n - 1 on the helpers of f (the scan's and the assembly pool's) and the
// calling thread, each thread taking the next k from a shared counter, and returns once every call has
// returned, with what they wrote visible; the helpers' processor time is added to `cputime`. Without helpers
// the calling thread runs them all. The tasks must write disjoint data. Only before a scan's first pass or
// after its last: the helpers classify hits and assemble chains in between.
void run_on_helpers(hits& f, int64_t n, void (*task)(void*, int64_t), void* context, int64_t& cputime);
// The threads run_on_helpers runs tasks on: the helpers and the calling thread.
int helper_workers(const hits& f);

// A fresh record: nb_dots 1, the banded rows' room, the -O classes.
void init_hits(hits& f);
// Gives `to`, whose strand task runs next on the same threads, what `from` keeps of its scans for the next
// one: its free tuples and chain nodes, the banded extensions' rows and the two-sequence scan's tables. Only
// while neither record's task runs; the records' results, counters and thresholds stay where they are.
void hand_over_scan(hits& from, hits& to);
// Sets the room of the banded extensions' work rows to n + 1 entries; the rows are allocated as they grow.
void initialise_alignment(int64_t n, hits& f);
// Makes buffer01 hold at least n entries (n <= buffer01_capacity); allocation failure ends the run.
void grow_buffer01(hits& f, int64_t n);
void create_count_ma(hits& f);

} // namespace tarvik::search

namespace tarvik::search {

// ---- Records (records.cpp) ----

// A tuple from the record's pool; allocation failure ends the run.
tuple* create_tuple(hits& f, int64_t right_end, int64_t diag, int64_t size);
// The chain's head node (no tuples, both links empty).
tuple_list* create_tuple_list(hits& f);
// A new chain holding `t` as its only tuple, appended after f.tl_tail.
tuple_list* append_chain(hits& f, tuple* t);
// Frees the tuples first..last of `node`; `before` is the tuple before them, or nullptr when first is
// node->first. The tuple after the run takes their place.
void release_tuple_run(hits& f, tuple_list* node, tuple* before, tuple* first, tuple* last);
// Frees `node` (with any tuples it still holds) during a walk; `pred` is its predecessor. Returns the
// successor, where the walk goes on.
tuple_list* release_node(hits& f, tuple_list* node, tuple_list* pred);
// Moves first..last out of `node` into a new MA appended to the record's list (diagonals lose the offset).
ma_record* create_ma(int64_t left_begin, int64_t right_begin, int64_t left_end, int64_t right_end,
                     int64_t left_ext_score, int64_t right_ext_score, double entropy, tuple_list* node,
                     tuple* before, tuple* first, tuple* last, int64_t score, hits& f);
// Frees an MA and its tuples; `f` is the record whose scan created it.
void free_ma(hits& f, ma_record* ma);
// Frees a chain of tuples linked through next (for instance an MA's tuples taken over by another record).
void free_tuples(hits& f, tuple* first);
// The tuple display line on standard error (diagonal as stored).
void display_tuple(FILE* out, const tuple& t);

// ---- Ungapped extensions (extend.cpp) ----

/* The kernel sets of the extensions, by instruction set. The run uses the widest one the processor has
 * unless use_kernel_set chose another; every set gives the same values (the portable one is the reference
 * the others are tested against). */
enum class kernel_set { portable, avx2, avx512 };
inline constexpr kernel_set all_kernel_sets[] = {kernel_set::portable, kernel_set::avx2, kernel_set::avx512};
const char* kernel_set_name(kernel_set k); // "portable", "avx2", "avx512"
// The set of that name; false when there is none.
bool kernel_set_named(const std::string& name, kernel_set& k);
// Whether this build and this processor run set k.
bool kernel_set_supported(kernel_set k);
kernel_set current_kernel_set();
// Chooses the set the extensions use from now on: before the workers start (the driver at start-up, or a
// test between runs). False, with nothing changed, when kernel_set_supported(k) is false.
bool use_kernel_set(kernel_set k);

// Result of an extension: the gain over the starting border and the moved border (left, right).
struct extension {
    int64_t gain = 0;
    int64_t left = 0;
    int64_t right = 0;
};
// Begin side: walks from (lborder, rborder) towards lower positions; rooms are the letters available there.
// End side: walks from the end border (exclusive ends) towards higher positions.
// X is the drop bound. Letters are indexed [left][right] in gv_matrix.
extension greedy_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                 int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                 int64_t X);
extension greedy_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                               const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X);
// The greedy extensions of the portable kernel only (the two above use a vector kernel where the processor
// and the values allow it; both give the same results).
extension portable_greedy_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                          int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                          int64_t X);
extension portable_greedy_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                        int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                        int64_t X);
extension banded_begin_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder,
                                 int64_t lroom, const uint8_t* right, int64_t rborder, int64_t rroom,
                                 int64_t X, hits& f);
extension banded_end_extension(const stats::scoring& sc, const uint8_t* left, int64_t lborder, int64_t lroom,
                               const uint8_t* right, int64_t rborder, int64_t rroom, int64_t X, hits& f);
// Score of the best global alignment of left[lstart, lstart+dl) with right[rstart, rstart+dr) inside the
// band around the two tuples' diagonals, or -x when the band empties (dl, dr >= 0).
// Uses a vector kernel where the processor and the values allow it; portable_bridge is the 64-bit
// kernel, which gives the same value everywhere.
int64_t bridge(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
               const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f);
int64_t portable_bridge(const stats::scoring& sc, const uint8_t* left, int64_t lstart, int64_t dl,
                        const uint8_t* right, int64_t rstart, int64_t dr, int64_t x, hits& f);
// Sum of gv_matrix[right letter][left letter] over the tuple's pairs; `offset` is the diagonal offset it
// carries.
// Uses a vector kernel where the processor and the matrix allow it; portable_segment_score is the plain sum,
// which gives the same value everywhere.
int64_t segment_score(const stats::scoring& sc, const uint8_t* left, const uint8_t* right, const tuple& t,
                      int64_t offset);
int64_t portable_segment_score(const stats::scoring& sc, const uint8_t* left, const uint8_t* right,
                               const tuple& t, int64_t offset);
// Value of a cell that is out of play.
inline constexpr int64_t band_sentinel = -1056964608;

// ---- Hit assembly (assemble.cpp) ----

// The single-pass scan's diagonal pointer slots (hit criterion 1); assembly clears the slots that lead to
// tuples it consumes, so no slot can ever reach a tuple that was moved into an MA or freed. The split scan
// of criterion 2 passes none: it never follows a pointer to a consumed tuple (C5 and C6 in classify.h).
// Either a plain pointer array (slot of diagonal d = d & mask; a slot leading to a consumed tuple is set to
// nullptr) or, when `forget` is set, the scan's own slot record, told about every tuple assembly consumes.
struct diag_slots {
    tuple** ptr = nullptr;
    int64_t mask = 0; // slot of diagonal d is d & mask
    void (*forget)(void* context, const tuple* t) = nullptr;
    void* context = nullptr;
};
// Assembles the chains: final = every chain; otherwise the inactive chains before tl_tail, stopping at the
// fifth active one (a chain is active while a tuple ends at right_pos - gv_rho_delta or later).
void assembly_pass(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len, bool final,
                   hits& f, diag_slots slots = {});
// The same pass for every record of f.batch that has chains, each with its own letters and values (C11).
void assembly_pass_by_record(const uint8_t* right, int64_t right_len, bool final, hits& f);
// With a pool, the chains of a periodic pass may still be in assembly when it returns; this waits for
// them and merges their results (alignments, counters, warnings) into f, as if they had been assembled in
// place. The scan calls it before anything of f that assembly writes can be seen (the progress dots,
// the next pass).
void assembly_sync(hits& f);
// Turns the tuples of one node into MAs or frees them.
void chain_assembly(tuple_list* node, const uint8_t* left, int64_t left_len, const uint8_t* right,
                    int64_t right_len, hits& f);
// Trims two linked tuples apart (a before b), by span_min letters at least where they overlap; false, after
// the warning and the display lines, when b does not follow a.
bool resolve_overlaps(tuple& a, tuple& b, int64_t offset, int64_t span_min);
// The -O check for a candidate score T: counts it in its class and raises the thresholds when full.
void check_ungapped_limit(hits& f, int64_t T);
// Trinucleotide entropy in bits of letters[start, start+n).
double segment_entropy(const uint8_t* letters, int64_t start, int64_t n);

// Test hook: when set on a thread, called with each chain's first tuple (scan diagonals, offset given) just
// before that chain is assembled.
using chain_observer = void (*)(void* context, const tuple* first, int64_t diag_offset);
void set_chain_observer(chain_observer fn, void* context);

// ---- The three scans (scan.cpp): the worker's scan phase ----
// Each builds the key index `keys` over the record's chunk first. The second file of the two-sequence form
// is the record's files.second.
void scan_two_sequences(hits& f, seed::key_index& keys);
void scan_one_sequence_forward(hits& f, seed::key_index& keys);
// `forward` is the same chunk read forward; f.left_data is its reverse complement.
void scan_one_sequence_reverse(const uint8_t* forward, hits& f, seed::key_index& keys);
// ---- Single-hit extension (extend.cpp) ----
// Single-hit extension of the hit (i, u): right part from (i, u), left part from (i-1, u-1).
// Returns the score; begin and end receive the extension's bounds on the right sequence.
int64_t single_hit_extension(const stats::scoring& sc, const uint8_t* left, int64_t left_len,
                             const uint8_t* right, int64_t right_len, int64_t i, int64_t u, int64_t& begin,
                             int64_t& end);

} // namespace tarvik::search
