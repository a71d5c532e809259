// Seeds and seed index: seed patterns, the two-dimensional table int_directtable, and the seed key index
// over a chunk.
#pragma once

#include "common/huge_pages.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvik::common {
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
// Longest chunk for the 32-bit index: its group starts stay below total + listed keys + 1 and a trimmed
// key's fill mark is -3 minus such a start, so both fit 32 bits.
inline constexpr int64_t key_list32_max_letters = INT32_MAX - key_list_capacity - 4;

/* The index of 3-byte positions holds a chunk's window ends band by band, key_list24_band positions a band:
 * a key's group lists the ends of its first band as they are, then, after a band step, those of the next
 * band less the band's first position, and so on; every kept key of a chunk that reaches past its first
 * band has one band step before each later band (the build's comment). A chunk shorter than one band has
 * no band step, each end as it is. The band steps of the chunk's groups are at most the kept keys times the
 * bands, so a chunk of up to key_list24_max_letters letters and seeds of up to key_list24_band_max_weight
 * bits keep the group starts within 32 bits. */
inline constexpr int64_t key_list24_band = (int64_t{1} << 24) - 2;
inline constexpr int64_t key_list24_max_letters = (int64_t{1} << 27) - 1;
inline constexpr int64_t key_list24_band_max_weight = 24;

// Bytes per position of the index of a chunk of L letters for seeds of at most `weight` bits: 3 up to
// key_list24_max_letters (beyond one band, for seeds of up to key_list24_band_max_weight bits), 4 up to
// key_list32_max_letters, 8 beyond. The 3- and 4-byte indexes share the 32-bit per-key tables.
constexpr int key_list_width(int64_t L, int64_t weight = 0) {
    const bool three =
        L < key_list24_band || (L <= key_list24_max_letters && weight <= key_list24_band_max_weight);
    return three ? 3 : L <= key_list32_max_letters ? 4 : 8;
}

/* Positions of an index of 3-byte entries. Entry i is bytes [3i, 3i + 3) of the array, least significant
 * byte first, and holds its value plus one: 0 is the end mark -1, and a value v (at most 2^24 - 2) is
 * v + 1. One byte of padding follows the last entry, so that any entry is read by one unaligned 4-byte load
 * whose fourth byte is dropped. The values are window ends, or in an index of several bands their offsets in
 * the band, with key_list24_band for a band step. */
static_assert(std::endian::native == std::endian::little, "3-byte positions are read as little-endian words");
struct packed_reader {
    static constexpr uint32_t entry_mask = 0xFFFFFF;
    static constexpr int64_t stride = 3; // bytes from one entry to the next
    const uint8_t* bytes = nullptr;
    int64_t operator[](int64_t i) const { return entry(at(i)); }
    const uint8_t* at(int64_t i) const { return bytes + 3 * i; }
    // The entry at p = at(i).
    static int64_t entry(const uint8_t* p) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return static_cast<int64_t>(word & entry_mask) - 1;
    }
};
// The same entries, for an index of several bands: the readers of the scans tell the band steps apart.
struct banded_reader : packed_reader {
    int64_t band = key_list24_band; // positions a band
};
class packed_positions {
  public:
    static constexpr int64_t padding = 1;
    packed_positions() = default;
    explicit packed_positions(int64_t n) // n entries, all end marks; throws std::bad_alloc
        : bytes_(static_cast<size_t>(3 * n + padding)), size_(n) {}
    int64_t size() const { return size_; }
    int64_t operator[](int64_t i) const { return reader()[i]; }
    uint8_t* data() { return bytes_.data(); }
    packed_reader reader() const { return {bytes_.data()}; }
    // Entry i of the array at `bytes` takes v: -1 (the end mark) or a value 0 .. 2^24 - 2.
    static void store(uint8_t* bytes, int64_t i, int64_t v) {
        const auto word = static_cast<uint32_t>(v + 1);
        std::memcpy(bytes + 3 * i, &word, 3);
    }

  private:
    common::huge_vector<uint8_t> bytes_;
    int64_t size_ = 0;
};

// Read access to the entries of an index of 4- or 8-byte positions, as packed_reader gives them.
template <class T> struct plain_reader {
    static constexpr int64_t stride = sizeof(T);
    const T* entries = nullptr;
    int64_t operator[](int64_t i) const { return entries[i]; }
    const uint8_t* at(int64_t i) const { return reinterpret_cast<const uint8_t*>(entries + i); }
    static int64_t entry(const uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
};

// The seed key index of one strand task: per seed, the tables create_key_list fills for a chunk, kept from
// chunk to chunk. The per-key tables have the width of the index's positions: the 64-bit tables go with
// create_key_list, the 32-bit ones with create_key_list32 and create_key_list24 (group starts and counts of a
// chunk indexed with 32-bit or 3-byte positions fit 32 bits). A build of one width releases the other
// width's tables of its seed.
struct key_index {
    // Per seed: group start per key, or < 0 (K + 1 entries); fill cursor, only while grouping (K); positions
    // per key, -2 forbidden (K).
    std::array<common::huge_vector<int64_t>, 32> keycode_first;
    std::array<std::vector<int64_t>, 32> keycode_bucket;
    std::array<common::huge_vector<int64_t>, 32> keycode_count;
    // The same three tables for 32-bit positions.
    std::array<common::huge_vector<int32_t>, 32> keycode_first32;
    std::array<std::vector<int32_t>, 32> keycode_bucket32;
    std::array<common::huge_vector<int32_t>, 32> keycode_count32;
    std::array<std::vector<int64_t>, 32> keycode_first_list_pos; // 16384 entries each
    std::array<int64_t, 32> keycode_first_list_size = {};
    int64_t nb_keys_removed = 0; // keys left out for having too many positions

    // The tables of positions of type T (int32_t or int64_t).
    template <class T> std::array<common::huge_vector<T>, 32>& first_table() {
        if constexpr (sizeof(T) == 4)
            return keycode_first32;
        else
            return keycode_first;
    }
    template <class T> std::array<std::vector<T>, 32>& bucket_table() {
        if constexpr (sizeof(T) == 4)
            return keycode_bucket32;
        else
            return keycode_bucket;
    }
    template <class T> std::array<common::huge_vector<T>, 32>& count_table() {
        if constexpr (sizeof(T) == 4)
            return keycode_count32;
        else
            return keycode_count;
    }
};

// Group start of a key in a position array of element type T: entries of keycode_first (or
// keycode_first32, also for 3-byte positions) have the width of the positions.
template <class T> using key_start = T;

// Seed patterns: replaces the seed list of p with the comma-separated pieces of `value`.
// Returns false with the error frame's texts when the value has no weight symbol or too many seeds.
struct pattern_error {
    std::string a, b, c;
};
bool parse_patterns(const std::string& value, common::run_parameters& p, pattern_error& err);
// Normalises, weighs, measures and sorts the seeds of p, printing the pattern warnings.
void weigh_seeds(common::run_parameters& p);

// Empties the key index (its tables are allocated by create_key_list for the seeds in use).
void alloc_init_feature(key_index& f);
// Exchanges the tables of a and b, not their counters: when two strand tasks run one after the other, each
// builds its index in the tables the other one's last index used, which create_key_list clears as it does
// between two chunks of one task.
void swap_key_tables(key_index& a, key_index& b);

// A seed pattern prepared for key computation; the scan and the index compute keys the same way.
/* table[32 * i + l]: for pattern position i and letter index l, the key bits the letter contributes,
 * already shifted to their place in the key (the first position ends in the most significant bits), or
 * reject_bit when the letter fails the position's requirement. Keys have at most 62 bits.
 * A seed whose positions are all '#', 'N', '@' or jokers, of span 1 to 32, with at most max_terms terms
 * (below) is `rolling`: its key comes from a rolling word, the 2-bit codes of the window's letters, its first
 * letter most significant. Such positions never reject a letter, so a window is rejected exactly when a
 * letter under it is masked, and its key is made of the word's bits `extract`, in order (their bit-extract):
 * the code of each '#' or 'N' position, the low bit of the code of each '@' position. The same key is the
 * sum of the terms (word >> term_shift[t]) & term_mask[t], one for each distance by which bits of the word
 * move down into the key. */
struct compiled_seed {
    static constexpr uint64_t reject_bit = uint64_t{1} << 63;
    static constexpr size_t max_terms = 8;
    int64_t span = 0;
    int64_t weight = 0;          // key bits
    std::vector<uint64_t> table; // span x 32 entries
    bool rolling = false;
    uint64_t extract = 0;
    size_t terms = 0;
    std::array<unsigned, max_terms> term_shift = {};
    std::array<uint64_t, max_terms> term_mask = {};
    // The key of a window whose rolling word is `word` (a rolling seed).
    uint64_t rolling_key(uint64_t word) const {
        uint64_t key = 0;
        for (size_t t = 0; t < terms; ++t)
            key |= (word >> term_shift[t]) & term_mask[t];
        return key;
    }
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

// Positions of `key` (0 <= key < 2^weight) in an index built by create_key_list: [begin, end) of
// listcompress, in increasing order; empty when the key has none. `first` is keycode_first of the seed
// (keycode_first32 for an index of 32-bit positions).
template <class T> struct key_range {
    const T* begin;
    const T* end;
};
template <class T>
inline key_range<T> key_positions(const common::huge_vector<key_start<T>>& first,
                                  const common::huge_vector<T>& listcompress, int64_t key) {
    const int64_t e = first[key];
    if (e < 0)
        return {nullptr, nullptr};
    const int64_t f = first[key + 1];
    if (e == f)
        return {nullptr, nullptr};
    const T* b = listcompress.data() + e;
    const T* stop = listcompress.data() + (f > e ? f : static_cast<int64_t>(listcompress.size()));
    const T* p = b;
    while (p < stop && *p >= 0)
        ++p;
    return {b, p};
}

/* Threads an index build may share its work with: run(self, n, task, context) calls task(context, k) for
 * k = 0 .. n - 1, on up to `workers` threads at once (the caller's among them), and returns once every call
 * has returned, with what the calls wrote visible to the caller. A large chunk is then counted and grouped
 * in `workers` slices of at least `min_slice` windows each; the index is the same as from one thread. */
struct build_team {
    void (*run)(void* self, int64_t n, void (*task)(void*, int64_t), void* context) = nullptr;
    void* self = nullptr;
    int64_t workers = 1;
    int64_t min_slice = int64_t{1} << 17;
};

// The seed an index is built for: its number among the run's seeds (the tables of the key index it fills),
// its pattern, and the share of over-represented keys the index leaves out (-t).
struct key_seed {
    int64_t number = 0;
    std::string pattern;
    double trim = 0;
    int64_t band = key_list24_band; // positions a band of an index of 3-byte positions (tests choose less)
};
// Seed s of the run parameters p.
key_seed key_seed_of(const common::run_parameters& p, int64_t s);
// Whether the trim share `trim` (-t) removes no key from any index of a seed of `weight` bits, whatever
// its letters: then an index over several records is the union of the records' own (C11 in
// src/search/classify.h).
bool trim_keeps_every_key(int64_t weight, double trim);

// Builds the index of `seed` over letters[0..L). Positions are window ends (start + span).
// Returns the grouped position array; `size_bytes` receives 8 * (positions kept + 1).
common::huge_vector<int64_t> create_key_list(const uint8_t* letters, int64_t L, const key_seed& seed,
                                             int64_t& size_bytes, key_index& f,
                                             const build_team* team = nullptr);
// The same index with 32-bit entries (positions and per-key tables), for chunks shorter than
// key_list32_max_letters.
common::huge_vector<int32_t> create_key_list32(const uint8_t* letters, int64_t L, const key_seed& seed,
                                               int64_t& size_bytes, key_index& f,
                                               const build_team* team = nullptr);
// The same index with 3-byte positions and the 32-bit per-key tables, for chunks of at most
// key_list24_max_letters letters, in bands of seed.band positions (seeds of at most
// key_list24_band_max_weight bits when the chunk reaches past its first band).
packed_positions create_key_list24(const uint8_t* letters, int64_t L, const key_seed& seed,
                                   int64_t& size_bytes, key_index& f, const build_team* team = nullptr);

} // namespace tarvik::seed
