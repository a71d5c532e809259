// Seeds and seed index: seed patterns, the per-strand work record (feature), the two-dimensional
// table int_directtable, and the seed key index over a chunk.
#pragma once

#include "group/group.h"
#include "search/search.h"

#include <array>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

namespace tarvik::driver {
struct run_parameters;
}

namespace tarvik::seed {

// A rows x cols table of signed 64-bit cells in one allocation, row after row.
class int_directtable {
  public:
    int_directtable() = default;
    int_directtable(int64_t rows, int64_t cols, int64_t initial); // allocation failure ends the run
    int64_t* operator[](int64_t row) { return cells_.get() + row * cols_; }
    const int64_t* operator[](int64_t row) const { return cells_.get() + row * cols_; }
    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    void fill(int64_t value);

  private:
    std::unique_ptr<int64_t[]> cells_;
    int64_t rows_ = 0, cols_ = 0;
};

inline constexpr int64_t key_list_capacity = 16384;
inline constexpr int64_t buffer01_entries = 4194304;

// The private work record of one strand task. Positions are 0-based, ends exclusive.
struct feature {
    const uint8_t* left_data = nullptr; // the indexed chunk (forward or reverse complement); not owned
    int64_t left_size = 0;
    int64_t reverse = 0;           // 0 forward task, 1 reverse task
    int64_t diag_offset = 0;       // added to right - left to form a diagonal number
    std::vector<int64_t> buffer01; // work rows of the banded extensions, grown to what they use
    int64_t buffer01_capacity = 0; // entries the rows may take at most (buffer01_entries + 1)
    int64_t nb_dots = 0;
    std::vector<int64_t> TUcount; // 64 score classes for the -O limit
    int64_t ungapped_threshold = 0;
    int64_t min_score = 0;

    // Seed key index, per seed (see CreateKeyList).
    std::array<std::vector<int64_t>, 32> keycode_first;  // K + 1 per seed: group start per key, or < 0
    std::array<std::vector<int64_t>, 32> keycode_bucket; // K per seed: fill cursor, only while grouping
    std::array<std::vector<int64_t>, 32> keycode_count;  // K per seed: positions per key; -2 forbidden
    std::array<std::vector<int64_t>, 32> keycode_first_list_pos; // 16384 entries each
    std::array<int64_t, 32> keycode_first_list_size = {};

    search::tuple_list* tl_head = nullptr;
    search::tuple_list* tl_tail = nullptr;
    search::MA* list_MA_head = nullptr;
    search::MA* list_MA_tail = nullptr;
    int64_t right_pos = 0;
    int64_t right_chunk = 0;
    int64_t left_chunk = 0;
    pthread_t thread{};

    int64_t clock_last = 0; // processor clock, microseconds
    int64_t cputime_preproc = 0;
    int64_t cputime_chain = 0;
    int64_t cputime_align = 0;
    int64_t cputime_postpro = 0;

    int64_t nb_keys_removed = 0;
    int64_t nb_single_hit = 0;
    int64_t nb_single_hit_tests = 0;
    int64_t nb_single_hit_ext = 0;
    int64_t nb_chains_built = 0;
    int64_t nb_align_detected = 0;
    int64_t nb_grouping_tests = 0;
    int64_t nb_align_postpros = 0;
    int64_t nb_align_linked = 0;

    group::state grouping; // window, deleted_upto, window_queue, window_tree

    std::array<int64_t, 64> tri_count_left = {};
    std::array<int64_t, 64> tri_count_right = {};
    std::array<int64_t, 64> tri_count_match = {};
    int_directtable tri_count_pair; // 64 x 64

    // Pools of the scan's records; they live as long as the record.
    search::record_pool<search::tuple> tuple_pool;
    search::record_pool<search::tuple_list> node_pool;
    // The two-sequence scan's diagonal tables, left empty and kept from chunk to chunk (search/scan.cpp).
    std::shared_ptr<void> scan_tables;
};

// Seed patterns: replaces the seed list of p with the comma-separated pieces of `value`.
// Returns false with the error frame's texts when the value has no weight symbol or too many seeds.
struct pattern_error {
    std::string a, b, c;
};
bool parse_patterns(const std::string& value, driver::run_parameters& p, pattern_error& err);
// Normalises, weighs, measures and sorts the seeds of p, printing the pattern warnings.
void weigh_seeds(driver::run_parameters& p);

// Work record creation.
void InitFeature(std::unique_ptr<feature>& out);
void AllocInitFeature(feature& f);
// Sets the room of the banded extensions' work rows to n + 1 entries; the rows are allocated as they grow.
void initialise_aligment(int64_t n, feature& f);
// Makes buffer01 hold at least n entries (n <= buffer01_capacity); allocation failure ends the run.
void grow_buffer01(feature& f, int64_t n);
void CreateCountMA(feature& f);

// A seed pattern prepared for key computation; the scan and the index compute keys the same way.
/* table[32 * i + l]: for pattern position i and letter index l, the key bits the letter contributes,
 * already shifted to their place in the key (the first position ends in the most significant bits), or
 * reject_bit when the letter fails the position's requirement. Keys have at most 62 bits. */
struct compiled_seed {
    static constexpr uint64_t reject_bit = uint64_t{1} << 63;
    int64_t span = 0;
    int64_t weight = 0;          // key bits
    std::vector<uint64_t> table; // span x 32 entries
};
compiled_seed compile_seed(const std::string& pattern);

// Key of the window starting at w (span letters); false when the window is rejected (a masked letter under
// any position, or a letter failing its position's requirement). `mask` is input::letter_mask().
inline bool window_key(const compiled_seed& s, const uint8_t* w, const int64_t* mask, int64_t& key) {
    const uint64_t* t = s.table.data();
    const int64_t n = s.span;
    uint64_t k = 0;
    int64_t bad = 0;
    for (int64_t i = 0; i < n; ++i, t += 32) {
        const unsigned l = w[i] & 31u;
        bad |= mask[l];
        k |= t[l];
    }
    key = static_cast<int64_t>(k & ~compiled_seed::reject_bit);
    return (bad | static_cast<int64_t>(k >> 63)) == 0;
}

// Positions of `key` (0 <= key < 2^weight) in an index built by CreateKeyList: [begin, end) of
// listcompress, in increasing order; empty when the key has none. `first` is keycode_first of the seed.
struct key_range {
    const int64_t* begin;
    const int64_t* end;
};
inline key_range key_positions(const std::vector<int64_t>& first, const std::vector<int64_t>& listcompress,
                               int64_t key) {
    const int64_t e = first[key];
    if (e < 0)
        return {nullptr, nullptr};
    const int64_t f = first[key + 1];
    if (e == f)
        return {nullptr, nullptr};
    const int64_t* b = listcompress.data() + e;
    const int64_t* stop = listcompress.data() + (f > e ? f : static_cast<int64_t>(listcompress.size()));
    const int64_t* p = b;
    while (p < stop && *p >= 0)
        ++p;
    return {b, p};
}

// Builds the index of seed s over letters[0..L). Positions are window ends (start + span).
// Returns the grouped position array; `size_bytes` receives 8 * (positions kept + 1).
std::vector<int64_t> CreateKeyList(const uint8_t* letters, int64_t L, int64_t s, int64_t& size_bytes,
                                   feature& f);
// The same index with 32-bit entries, for chunks shorter than 2^31 - 1 letters.
std::vector<int32_t> CreateKeyList32(const uint8_t* letters, int64_t L, int64_t s, int64_t& size_bytes,
                                     feature& f);

} // namespace tarvik::seed
