// The state of one strand's seed scan (the left sequence's index, the single-pass scan's diagonal tables, the
// split scan's classifiers and chain pointers) and the scans' entry points between their files. Private to
// the hit search.
#pragma once

#include "common/clock.h"
#include "input/input.h"
#include "search/classify.h"
#include "search/scan_index.h"
#include "search/search.h"
#include "search/tables.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvik::search {

/* Per-scan state. The two-sequence scan keeps it from chunk to chunk (hits::scan_tables).
 * The single-pass scan of hit criterion 1 (scan_single.cpp) has diagonal tables, slot of diagonal d =
 * d & mask: pos32[slot] or pos64[slot] (one of them, see `narrow`) holds (F + 1) << 1 | p, where F is the
 * right end of the last hit or tuple seen on the diagonal (-1 none, so a zero entry is empty) and p tells
 * whether the slot has a tuple in `tuples`, the one that hit belongs to (p = 0: a lone hit). The narrow
 * table (with 32-bit index entries) serves sequences whose positions stay below narrow_limit.
 * The split scan of hit criterion 2 (scan_split.cpp) has no diagonal table: its classifiers and chain
 * pointers follow. */
struct scan_state {
    scan_index index;
    bool split = false;
    bool narrow = true;
    const int32_t* chunk_keys = nullptr; // the second file's keys of the sequence being scanned, or none

    mapped_table<int32_t> pos32;
    mapped_table<int64_t> pos64;
    slot_tuples tuples;
    int64_t mask = 0;
    std::unique_ptr<int64_t[]> used; // two-sequence scan: slots written in the current chunk
    int64_t used_count = 0;
    std::vector<int64_t> ring;      // keys computed ahead, ring_size per seed
    int64_t slot_ahead = ahead / 2; // positions ahead whose diagonal slots are prefetched

    classifier_of<int32_t> classifier32; // the classification on the scan's thread alone
    classifier_of<int64_t> classifier64;
    chain_pointers pointers;
    std::vector<found_hit> found; // the found hits of the current block
    std::vector<found_hit32> found32;
    std::vector<classifier_of<int32_t>> workers32; // one classifier per worker of the block pipeline
    std::vector<classifier_of<int64_t>> workers64;
};

// Positions of both sequences of a scan stay below this for the narrow slot table and index.
inline constexpr int64_t narrow_limit = int64_t{1} << 29;

// Adds the processor time since the record's last charge to `field`.
inline void charge(hits& f, int64_t& field) {
    const int64_t t = common::cpu_clock_us();
    field += t - f.clock_last;
    f.clock_last = t;
}

// Stamps the clock, creates the chain head, indexes the left sequence of f into `keys` and prepares the
// tables of the scan the hit criterion calls for (scan.cpp); `right_max` is the longest right sequence the
// scan walks. close_scan releases what the next chunk does not keep.
void open_scan(scan_state& st, hits& f, seed::key_index& keys, variant V, int64_t right_max);
void close_scan(scan_state& st, hits& f);

// The single-pass scan (scan_single.cpp). Allocates or keeps the diagonal tables for a scan of variant V
// (the index is built, st.narrow set), and empties them again between the two-sequence scan's chunks.
void open_single_pass(scan_state& st, const hits& f, variant V);
void clear_touched_slots(scan_state& st);
// Scans R[0, r_len) in one pass (hit criterion 1); pos_base / total: the progress position of R[0] and the
// length of the whole scanned text.
template <variant V>
void scan_single_pass(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                      int64_t total);

// The split scan (scan_split.cpp) of R[0, r_len) for hit criterion 2, and of every record of the second file
// on the scan's classification workers.
template <variant V>
void scan_split(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total);
void scan_file_split(scan_state& st, hits& f, const input::dnafile& second);

} // namespace tarvik::search
