// The left sequence's key index as the seed scans read it, and the key walk both scans share: the keys of
// the right sequence's windows computed ahead in a ring, the prefetches, and the walk over a key's group of
// left positions within the tandem and reverse bounds. Private to the hit search.
#pragma once

#include "input/input.h"
#include "seed/seed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace tarvik::search {

// The three scans: the one-sequence forward and reverse scans of a one-chunk self-comparison, and the scan
// of a second sequence.
enum class variant { forward, reverse, two };

inline constexpr int64_t periodic_mask = 32767; // an assembly pass every 32768 right positions
inline constexpr int64_t ahead = 24;            // prefetch distance, in right positions
inline constexpr int64_t key_batch = 16;        // windows whose keys are computed at a time
inline constexpr int64_t ring_size = 64;        // >= 2 * ahead + key_batch, a power of 2
inline constexpr int64_t ring_mask = ring_size - 1;
inline constexpr int64_t present_words = 1024;    // 65536 bits per seed
inline constexpr int64_t present_max_keys = 4096; // indexes with more keys are read directly

inline uint64_t present_bit(int64_t key) {
    return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 48;
}

/* The seeds of a scan as the key kernels read them when every seed is rolling (seed::compiled_seed) and
 * spans 32 letters at most: one rolling word of the last span_max letters read (the last one in the low
 * bits) and a word of their mask bits give the key of every seed's window that starts span_max - 1 letters
 * before the last. Seed s's window ends `lag` = span_max - span letters before the last letter, so its
 * values stand moved up by lag letters: the key is the bit-extract of the word by `extract`, or the sum of
 * the terms (word >> shift[t]) & mask[t], and the window is rejected when masks & window is not zero. */
struct rolling_seeds {
    struct form {
        unsigned lag = 0;
        uint64_t window = 0; // span one-bits, moved up by lag
        uint64_t extract = 0;
        size_t terms = 0;
        std::array<unsigned, seed::compiled_seed::max_terms> shift = {};
        std::array<uint64_t, seed::compiled_seed::max_terms> mask = {};
    };
    int64_t n = 0; // the seeds, or 0 when a seed is not rolling
    int64_t span_max = 0;
    std::array<uint8_t, 32> code_and_mask = {}; // per letter index: its 2-bit code, and 4 when it is masked
    std::array<form, 32> seeds;
};
// The rolling seeds of a scan's seeds, none (n = 0) unless every one is rolling and spans 32 letters at most
// (scan.cpp); the letters' codes and masks as input::letter_mask() gives them now.
rolling_seeds rolling_seeds_of(const std::vector<seed::compiled_seed>& seeds);

// The rolling words of a walk: the 2-bit codes of the letters read (the last in the low bits) and their
// mask bits, all ones before the first letter read.
struct rolling_words {
    uint64_t word = 0, masks = ~uint64_t{0};
};

/* The key kernel of each kernel set: reads letters t0 .. t0 + n - 1 of R (any from r_len on masked) into
 * the rolling words and, after each letter t, writes the key of each seed's window at q = t - span_max + 1
 * (-1 when it is rejected) into ring[s * ring_size + (q & ring_mask)]. */
using window_key_kernel = void (*)(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len,
                                   int64_t t0, int64_t n, int64_t* ring);

// The portable key kernel (scan.cpp); the others are in the kernel sets' files.
void window_keys_portable(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len,
                          int64_t t0, int64_t n, int64_t* ring);
void window_keys_bmi2(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len, int64_t t0,
                      int64_t n, int64_t* ring); // window_keys_bmi2.cpp

/* The index of the left sequence for one scan, per seed, and what the scans read beside it. Built by
 * open_scan (scan.cpp); nothing writes it until the scan ends. */
struct scan_index {
    int64_t nseeds = 0;
    std::vector<seed::compiled_seed> seeds;
    std::vector<int64_t> span;
    /* Grouped positions per seed, in one of three widths (`width` bytes each): 3 for narrow scans of
     * chunks of at most seed::key_list24_max_letters letters, 4 for the other narrow scans, 8 otherwise. */
    int width = 4;
    bool banded = false; // a 3-byte index of several bands (seed::banded_reader), `band` window ends each
    int64_t band = seed::key_list24_band;
    std::vector<seed::packed_positions> lists24;
    std::vector<common::huge_vector<int32_t>> lists32;
    std::vector<common::huge_vector<int64_t>> lists64;
    std::vector<const seed::key_start<int32_t>*> first32; // keycode_first32 per seed, narrow scans
    std::vector<const seed::key_start<int64_t>*> first64; // keycode_first per seed, otherwise
    std::vector<const int32_t*> count32;                  // keycode_count32 per seed, narrow scans
    std::vector<const int64_t*> count64;                  // keycode_count per seed, otherwise
    /* Keys present, per seed, for an index of few keys: bit (key * 0x9E3779B97F4A7C15) >> 48 of
     * present[s * present_words ..] is set for every key the index lists, so a clear bit means that the
     * key has no position and the index tables need not be read. Empty for a seed with many keys. */
    std::vector<uint64_t> present;
    std::vector<char> has_present;
    rolling_seeds rolling;
    window_key_kernel window_keys = nullptr; // the kernel set's
    bool no_positions = false;               // no seed indexes any position: the scan has no hit to look for
    double hits_per_position = 0;            // expected seed hits per right position
    // Two-sequence scan: the run's second-file keys (right_keys in search.h) or none; those of seed s for the
    // window at position p of the second file at right_keys[s * right_stride + p].
    const int32_t* right_keys = nullptr;
    int64_t right_stride = 0;

    // Whether the presence bits of seed s rule `key` out.
    bool absent(int64_t s, int64_t key) const {
        if (!has_present[static_cast<size_t>(s)])
            return false;
        const uint64_t b = present_bit(key);
        return ((present[static_cast<size_t>(s * present_words + static_cast<int64_t>(b >> 6))] >> (b & 63)) &
                1) == 0;
    }
    /* The key of seed s of the window at position q of the right sequence R[0, r_len): the precomputed one
     * in `keys` when there are, else computed; -1 when the window passes the sequence's end, is rejected, or
     * has a key the presence bits rule out. */
    int64_t window_key(int64_t s, int64_t q, const uint8_t* R, int64_t r_len, const int32_t* keys,
                       const int64_t* mask) const {
        int64_t key = -1;
        if (keys) {
            if (q < r_len)
                key = keys[s * right_stride + q];
        } else if (q > r_len - span[static_cast<size_t>(s)] ||
                   !seed::window_key(seeds[static_cast<size_t>(s)], R + q, mask, key)) {
            key = -1;
        }
        return key >= 0 && absent(s, key) ? -1 : key;
    }
    // The positions the index holds for the key of seed s (its window count; 0 for a key left out).
    template <class Slot> int64_t key_count(int64_t s, int64_t key) const {
        if constexpr (sizeof(Slot) == 4)
            return first32[static_cast<size_t>(s)][key] < 0
                       ? 0
                       : std::max<int64_t>(0, count32[static_cast<size_t>(s)][key]);
        else
            return first64[static_cast<size_t>(s)][key] < 0
                       ? 0
                       : std::max<int64_t>(0, count64[static_cast<size_t>(s)][key]);
    }
};

// The entries of seed s's list of positions.
inline int64_t entries_of(const scan_index& ix, int64_t s) {
    const auto k = static_cast<size_t>(s);
    return ix.width == 3   ? ix.lists24[k].size()
           : ix.width == 4 ? static_cast<int64_t>(ix.lists32[k].size())
                           : static_cast<int64_t>(ix.lists64[k].size());
}

// Whether a reader's entries hold band steps (an index of 3-byte positions in several bands).
template <class Positions> inline constexpr bool is_banded = std::is_same_v<Positions, seed::banded_reader>;

// Reads entry i of a key's group in an index in bands: a band step (the value `band`) moves `base` to the
// next band and counts in `steps`, and is no hit (false); any other entry becomes its position.
inline bool banded_position(int64_t& i, int64_t band, int64_t& base, int64_t& steps) {
    if (i == band) {
        base += band;
        ++steps;
        return false;
    }
    i += base;
    return true;
}

// The reader of seed s's positions in the lists of the index's width: Positions is seed::packed_reader for
// 3-byte entries (seed::banded_reader in several bands), seed::plain_reader<int32_t> or <int64_t> otherwise.
// Every reader gives an entry as a signed 64-bit value (-1 for an end mark) and the address of an entry for
// its prefetch.
template <class Positions> Positions positions_of(const scan_index& ix, int64_t s) {
    if constexpr (is_banded<Positions>)
        return {ix.lists24[static_cast<size_t>(s)].reader(), ix.band};
    else if constexpr (std::is_same_v<Positions, seed::packed_reader>)
        return ix.lists24[static_cast<size_t>(s)].reader();
    else if constexpr (std::is_same_v<Positions, seed::plain_reader<int32_t>>)
        return {ix.lists32[static_cast<size_t>(s)].data()};
    else
        return {ix.lists64[static_cast<size_t>(s)].data()};
}

/* The walk over the windows of a right sequence R[0, r_len), the part both scans share. Hit (i, u): i is a
 * left window end, u = q + span the right window end of the window at right position q, and the hit lies on
 * diagonal d = u - i + off. Keys are computed, key_batch windows at a time, 2 * ahead positions or more
 * before their turn, when their index entry is fetched, and the group of left positions of a key is
 * fetched `ahead` positions before its turn: ring[s * ring_size + (q & ring_mask)] holds the key of the
 * window of seed s at q, or -1 when there is none. Prefetching changes nothing else. Slot is the width of
 * the index's per-key tables (int32_t or int64_t), Positions the reader of its positions (see
 * positions_of). */
template <variant V, class Slot, class Positions> struct key_walk {
    const scan_index& ix;
    const uint8_t* R;
    int64_t r_len;
    const int32_t* keys; // the sequence's window keys in the second file's (ix.right_keys), or none
    int64_t* ring;       // ring_size entries per seed
    int64_t left_size;
    int64_t off;              // diag_offset
    int64_t tandem;           // forward scan: hits with i >= u - tandem are left out
    int64_t last_key_at = -1; // last position whose window has a key left in the ring, any seed
    int64_t computed = 0;     // the first window whose keys are not in the ring yet
    rolling_words words = {}; // of the letters before window `computed` + span_max - 1
    const int64_t* mask = input::letter_mask();

    const seed::key_start<Slot>* first(int64_t s) const {
        if constexpr (sizeof(Slot) == 4)
            return ix.first32[static_cast<size_t>(s)];
        else
            return ix.first64[static_cast<size_t>(s)];
    }
    // Computes the keys of windows [q0, q1) of every seed into the ring and fetches their index entries;
    // the keys of windows `from` on count for last_key_at.
    void compute(int64_t q0, int64_t q1, int64_t from) {
        const int64_t nseeds = ix.nseeds;
        if (keys) {
            for (int64_t s = 0; s < nseeds; ++s)
                for (int64_t q = q0; q < q1; ++q)
                    ring[s * ring_size + (q & ring_mask)] = q < r_len ? keys[s * ix.right_stride + q] : -1;
        } else if (ix.rolling.n > 0) {
            const int64_t t0 = q0 + ix.rolling.span_max - 1;
            ix.window_keys(ix.rolling, words, R, r_len, t0, q1 - q0, ring);
        } else {
            for (int64_t s = 0; s < nseeds; ++s) {
                for (int64_t q = q0; q < q1; ++q) {
                    int64_t key = -1;
                    if (q > r_len - ix.span[static_cast<size_t>(s)] ||
                        !seed::window_key(ix.seeds[static_cast<size_t>(s)], R + q, mask, key))
                        key = -1;
                    ring[s * ring_size + (q & ring_mask)] = key;
                }
            }
        }
        for (int64_t s = 0; s < nseeds; ++s) {
            int64_t* const k = ring + s * ring_size;
            const seed::key_start<Slot>* const kf = first(s);
            const bool filtered = ix.has_present[static_cast<size_t>(s)] != 0;
            for (int64_t q = std::max(q0, from); q < q1; ++q) {
                int64_t& key = k[q & ring_mask];
                if (key < 0)
                    continue;
                if (filtered && ix.absent(s, key)) {
                    key = -1; // not indexed: no position, as the index itself would tell
                    continue;
                }
                __builtin_prefetch(kf + key);
                last_key_at = std::max(last_key_at, q);
            }
        }
        computed = q1;
    }
    // The keys of windows [from, from + 2 * ahead), before the walk starts at `from`: the rolling words
    // take the letters from `from` on (the windows before it are rejected, and their ring entries taken
    // again before they are read).
    void start(int64_t from) {
        words = {};
        const int64_t lead = keys || ix.rolling.n == 0 ? 0 : ix.rolling.span_max - 1;
        compute(from - lead, from + 2 * ahead, from);
    }
    // At position q, before its seeds: the keys 2 * ahead positions on, a batch at a time.
    void ahead_of(int64_t q) {
        if (q + 2 * ahead >= computed)
            compute(computed, computed + key_batch, computed);
    }
    // At position q, seed s: fetches the group of the key `ahead` positions on, and returns the key at q
    // (-1 none).
    int64_t advance(int64_t s, int64_t q, const seed::key_start<Slot>* kf, Positions lc) {
        const int64_t* const k = ring + s * ring_size;
        if (const int64_t kb = k[(q + ahead) & ring_mask]; kb >= 0) {
            if (const int64_t eb = kf[kb]; eb >= 0) {
                // The group's first entries, and the next line when the group reaches it.
                const uint8_t* const at = lc.at(eb);
                __builtin_prefetch(at);
                if (const int64_t en = kf[kb + 1]; en > eb)
                    __builtin_prefetch(at + std::min<int64_t>(en - eb - 1, 40) * Positions::stride);
            }
        }
        return k[q & ring_mask];
    }
    // The entries [e, end) of `key`'s group, or an empty range; end is the largest value when an end mark
    // closes the group.
    struct group_range {
        int64_t e, end;
    };
    group_range group(int64_t key, const seed::key_start<Slot>* kf) const {
        const int64_t e = kf[key];
        if (e < 0)
            return {0, 0};
        const int64_t fnext = kf[key + 1];
        return {e, fnext > e ? fnext : fnext == e ? e : std::numeric_limits<int64_t>::max()};
    }
    /* The bound of the scan on the left window ends i of hits whose right window ends at u, i < limit: in
     * the forward scan of a sequence against itself the left window ends before u - tandem; in the reverse
     * one the left window lies before the complement of the right one (i < left_size - u), so that each
     * inverted pair is met once; the scan of a second sequence has none (the largest value). */
    int64_t left_limit(int64_t u) const {
        if constexpr (V == variant::forward)
            return u - tandem;
        else if constexpr (V == variant::reverse)
            return left_size - u;
        else
            return std::numeric_limits<int64_t>::max();
    }
    /* Calls hit(i, d) for the hits of `key`'s group with the right window ending at u, by increasing left
     * position, within the bound of the scan (left_limit). Returns the hits visited. */
    template <class Hit>
    int64_t walk_group(int64_t key, int64_t u, const seed::key_start<Slot>* kf, Positions lc,
                       Hit&& hit) const {
        const int64_t diag_offset = off; // in a register over the hits
        const auto [e, end] = group(key, kf);
        const int64_t limit = left_limit(u);
        int64_t idx = e;
        int64_t base = 0, steps = 0; // an index in bands: the band of the entries, the steps passed
        for (; idx < end; ++idx) {
            int64_t i = lc[idx];
            if (i < 0)
                break;
            if constexpr (is_banded<Positions>) {
                if (!banded_position(i, lc.band, base, steps))
                    continue;
            }
            if constexpr (V != variant::two) {
                if (i >= limit)
                    break;
            }
            hit(i, u - i + diag_offset);
        }
        return idx - e - steps;
    }
};

} // namespace tarvik::search
