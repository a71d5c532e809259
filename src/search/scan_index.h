// The left sequence's key index as the seed scans read it, and the key walk both scans share: the keys of
// the right sequence's windows computed ahead in a ring, the prefetches, and the walk over a key's group of
// left positions within the tandem and reverse bounds. Private to the hit search.
#pragma once

#include "input/input.h"
#include "seed/seed.h"

#include <algorithm>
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
inline constexpr int64_t ring_size = 64;        // > 2 * ahead, a power of 2
inline constexpr int64_t ring_mask = ring_size - 1;
inline constexpr int64_t present_words = 1024;    // 65536 bits per seed
inline constexpr int64_t present_max_keys = 4096; // indexes with more keys are read directly

inline uint64_t present_bit(int64_t key) {
    return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 48;
}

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
    bool no_positions = false;    // no seed indexes any position: the scan has no hit to look for
    double hits_per_position = 0; // expected seed hits per right position
    /* Two-sequence scan of many short first-file chunks: the keys of the second file's windows, computed
     * at the run's first chunk and read by the later ones instead of computing them again for every chunk.
     * right_keys[s * right_stride + p] is the key of seed s of the window starting at position p of the
     * second file (-1 when rejected or when the window passes its chunk's end). Empty otherwise. */
    common::huge_vector<int32_t> right_keys;
    int64_t right_stride = 0;
    int64_t keys_task = -1; // 2 x first-file chunk + strand (1 reverse) of the previous scan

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

// The reader of seed s's positions in the lists of the index's width: Positions is seed::packed_reader for
// 3-byte entries, seed::plain_reader<int32_t> or <int64_t> otherwise. Every reader gives an entry as a
// signed 64-bit value (-1 for an end mark) and the address of an entry for its prefetch.
template <class Positions> Positions positions_of(const scan_index& ix, int64_t s) {
    if constexpr (std::is_same_v<Positions, seed::banded_reader>)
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
 * diagonal d = u - i + off. Keys are computed 2 * ahead positions before their turn, when their index entry
 * is fetched, and the group of left positions of a key is fetched `ahead` positions before its turn:
 * ring[s * ring_size + (q & ring_mask)] holds the key of the window of seed s at q, or -1 when there is none.
 * Prefetching changes nothing else. Slot is the width of the index's per-key tables (int32_t or int64_t),
 * Positions the reader of its positions (see positions_of). */
template <variant V, class Slot, class Positions> struct key_walk {
    const scan_index& ix;
    const uint8_t* R;
    int64_t r_len;
    const int32_t* keys; // the sequence's window keys in ix.right_keys, or none
    int64_t* ring;       // ring_size entries per seed
    int64_t left_size;
    int64_t off;              // diag_offset
    int64_t tandem;           // forward scan: hits with i >= u - tandem are left out
    int64_t last_key_at = -1; // last position whose window has a key left in the ring, any seed
    const int64_t* mask = input::letter_mask();

    const seed::key_start<Slot>* first(int64_t s) const {
        if constexpr (sizeof(Slot) == 4)
            return ix.first32[static_cast<size_t>(s)];
        else
            return ix.first64[static_cast<size_t>(s)];
    }
    // Computes the key of the window of seed s at q into the ring and fetches its index entry.
    void compute(int64_t s, int64_t q) {
        const int64_t key = ix.window_key(s, q, R, r_len, keys, mask);
        ring[s * ring_size + (q & ring_mask)] = key;
        if (key >= 0) {
            __builtin_prefetch(first(s) + key);
            last_key_at = std::max(last_key_at, q);
        }
    }
    // The keys of positions [from, from + 2 * ahead), before the walk starts at `from`.
    void start(int64_t from) {
        for (int64_t s = 0; s < ix.nseeds; ++s)
            for (int64_t q = from; q < from + 2 * ahead; ++q)
                compute(s, q);
    }
    // At position q, seed s: computes the key 2 * ahead positions on, fetches the group of the key `ahead`
    // positions on, and returns the key at q (-1 none).
    int64_t advance(int64_t s, int64_t q, const seed::key_start<Slot>* kf, Positions lc) {
        const int64_t* const k = ring + s * ring_size;
        compute(s, q + 2 * ahead);
        if (const int64_t kb = k[(q + ahead) & ring_mask]; kb >= 0) {
            if (const int64_t eb = kf[kb]; eb >= 0)
                __builtin_prefetch(lc.at(eb));
        }
        return k[q & ring_mask];
    }
    /* Calls hit(i, d) for the hits of `key`'s group with the right window ending at u, by increasing left
     * position, within the bounds of the scan: in the forward scan of a sequence against itself the left
     * window ends before u - tandem; in the reverse one the left window lies before the complement of the
     * right one (i < left_size - u), so that each inverted pair is met once. Returns the hits visited. */
    template <class Hit>
    int64_t walk_group(int64_t key, int64_t u, const seed::key_start<Slot>* kf, Positions lc,
                       Hit&& hit) const {
        const int64_t diag_offset = off, tandem_bound = tandem,
                      left_len = left_size; // in registers over the hits
        const int64_t e = kf[key];
        if (e < 0)
            return 0;
        const int64_t fnext = kf[key + 1];
        if (e == fnext)
            return 0;
        const int64_t group_end = fnext > e ? fnext : std::numeric_limits<int64_t>::max();
        int64_t idx = e;
        if constexpr (std::is_same_v<Positions, seed::banded_reader>) {
            // Band by band, each end an offset from its band's first position (seed::key_list24_band): the
            // same ends in the same order as an index of one band; the band steps are no hits.
            const int64_t band = lc.band;
            int64_t base = 0, steps = 0;
            for (; idx < group_end; ++idx) {
                int64_t i = lc[idx];
                if (i < 0)
                    break;
                if (i == band) {
                    base += band;
                    ++steps;
                    continue;
                }
                i += base;
                if constexpr (V == variant::forward) {
                    if (i >= u - tandem_bound)
                        break;
                } else if constexpr (V == variant::reverse) {
                    if (i >= left_len - u)
                        break;
                }
                hit(i, u - i + diag_offset);
            }
            return idx - e - steps;
        }
        for (; idx < group_end; ++idx) {
            const int64_t i = lc[idx];
            if (i < 0)
                break;
            if constexpr (V == variant::forward) {
                if (i >= u - tandem_bound)
                    break;
            } else if constexpr (V == variant::reverse) {
                if (i >= left_len - u)
                    break;
            }
            hit(i, u - i + diag_offset);
        }
        return idx - e;
    }
};

} // namespace tarvik::search
