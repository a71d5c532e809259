// The seed scans: index the left sequence, walk every window of the right sequence, chain seed hits that
// lie near each other into tuples, hand finished chains to the assembly, report progress through the
// record's callback and charge the cpu-time fields of the record.
#include "common/clock.h"
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "search/search.h"
#include "search/tables.h"
#include "seed/seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace tarvik::search {

namespace {

enum class variant { forward, reverse, two };

inline void charge(hits& f, int64_t& field) {
    const int64_t t = common::cpu_clock_us();
    field += t - f.clock_last;
    f.clock_last = t;
}

inline constexpr int64_t periodic_mask = 32767; // assembly every 32768 positions
inline constexpr int64_t used_capacity = 16384;
inline constexpr int64_t used_sort_from = 256;
inline constexpr int64_t ahead = 24;     // prefetch distance, in right positions
inline constexpr int64_t ring_size = 64; // > 2 * ahead, a power of 2
inline constexpr int64_t ring_mask = ring_size - 1;
inline constexpr int64_t prefetch_hits = 64;      // hits per key whose diagonal slots are fetched early
inline constexpr int64_t prefetch_in_flight = 96; // hits whose diagonal slots are being fetched
inline constexpr int64_t present_words = 1024;    // 65536 bits per seed
inline constexpr int64_t present_max_keys = 4096; // indexes with more keys are read directly

inline uint64_t present_bit(int64_t key) {
    return (static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 48;
}

/* Per-scan state: the diagonal tables (slot of diagonal d = d & mask), the touched-slot record of the
 * two-sequence scan, and the seed indexes.
 * pos32[slot] or pos64[slot] (one of them, see `narrow`): (F + 1) << 1 | p, where F is the right end of the
 *   last hit or tuple seen on the diagonal (-1 none, so a zero entry is empty) and p tells whether the slot
 *   has a tuple in `tuples`, the one that hit belongs to (p = 0: a lone hit).
 * The narrow table (with 32-bit index entries) serves sequences whose positions stay below narrow_limit. */
struct scan_state {
    mapped_table<int32_t> pos32;
    mapped_table<int64_t> pos64;
    slot_tuples tuples;
    bool narrow = true;
    int64_t mask = 0;
    std::unique_ptr<int64_t[]> used; // two-sequence scan: slots written in the current chunk
    int64_t used_count = 0;

    int64_t nseeds = 0;
    std::vector<seed::compiled_seed> seeds;
    std::vector<std::vector<int32_t>> lists32;            // grouped positions per seed, narrow scans
    std::vector<std::vector<int64_t>> lists64;            // grouped positions per seed, otherwise
    std::vector<const seed::key_start<int32_t>*> first32; // keycode_first32 per seed, narrow scans
    std::vector<const seed::key_start<int64_t>*> first64; // keycode_first per seed, otherwise
    std::vector<int64_t> span;
    std::vector<int64_t> ring; // keys computed ahead, ring_size per seed
    /* Keys present, per seed, for an index of few keys: bit (key * 0x9E3779B97F4A7C15) >> 48 of
     * present[s * present_words ..] is set for every key the index lists, so a clear bit means that the
     * key has no position and the index tables need not be read. Empty for a seed with many keys. */
    std::vector<uint64_t> present;
    std::vector<char> has_present;
    bool no_positions = false; // no seed indexes any position: the scan has no hit to look for
    /* Two-sequence scan of many short first-file chunks: the keys of the second file's windows, computed
     * at the run's first chunk and read by the later ones instead of computing them again for every chunk.
     * right_keys[s * right_stride + p] is the key of seed s of the window starting at position p of the
     * second file (-1 when rejected or when the window passes its chunk's end). Empty otherwise. */
    std::vector<int32_t> right_keys;
    int64_t right_stride = 0;
    const int32_t* chunk_keys = nullptr; // right_keys at the start of the chunk being scanned, or none
    int64_t keys_chunk = -1;             // first-file chunk of the previous scan
    int64_t slot_ahead = ahead / 2;      // positions ahead whose diagonal slots are prefetched

    /* Recent-write filter (hit criterion 2): one bit per slot in written[0] and written[1], set when the
     * slot's position entry is written during the current or the previous epoch of epoch_length
     * positions; an epoch is at least as long as an entry can stay recent. A hit whose 2 delta + 1 slots
     * have no bit set has no recent neighbour, and its slots need not be read. log[k] names a slot of each
     * word of written[k] that has a bit set; those words are cleared when the epoch ends. */
    bool filter = false;
    mapped_table<uint64_t> written[2];
    mapped_table<uint64_t> flagged; // bit 0 of every position entry, so a lone hit needs no entry read
    std::vector<int64_t> log[2];
    int current = 0;
    int64_t epoch_length = 0;
    int64_t epoch_end = 0; // first position of the next epoch
};

// Empties both epochs of the recent-write filter.
void reset_filter(scan_state& st) {
    for (int k = 0; k < 2; ++k) {
        uint64_t* const w = st.written[k].get();
        for (const int64_t slot : st.log[k])
            w[slot >> 6] = 0;
        st.log[k].clear();
    }
    st.current = 0;
    st.epoch_end = st.epoch_length;
}

int64_t slot_mask(int64_t left_size) {
    const auto& v = gv();
    const int64_t need = left_size + v.gv_rho + v.gv_delta + 32772;
    int64_t m = 1;
    while (m <= need)
        m = 2 * m + 1;
    return m;
}

// The recent-write filter takes the 2 delta + 1 slots of a hit in one 64-bit window.
bool v_delta_fits(int64_t delta) {
    return delta >= 0 && 2 * delta + 1 <= 63;
}

// Positions of both sequences of a scan stay below this for the narrow slot table and index.
inline constexpr int64_t narrow_limit = int64_t{1} << 29;

// Stamps the clock, creates the chain head, allocates the diagonal tables and indexes the left sequence.
// `right_max` is the longest right sequence the scan walks.
void open_scan(scan_state& st, hits& f, seed::key_index& keys, variant V, int64_t right_max) {
    f.clock_last = common::cpu_clock_us();
    if (!f.tl_head) {
        f.tl_head = create_tuple_list(f);
        f.tl_tail = f.tl_head;
    }
    f.diag_offset = V == variant::forward ? 0 : f.left_size;
    const int64_t need = slot_mask(f.left_size);
    const bool narrow = right_max < narrow_limit && f.left_size < narrow_limit;
    /* The two-sequence scan keeps its diagonal tables from one first-file chunk to the next (they are left
     * empty at the end of each scan): a larger table than the chunk needs gives the same results, since two
     * diagonals that share a slot still lie more than left_size + rho + delta apart, so an entry of one is
     * never recent for the other. A table more than four times too large is made again at the right size,
     * so that emptying it never costs much more than the chunk's own scan. */
    const bool keep = V == variant::two && st.mask >= need && st.narrow == narrow &&
                      (st.mask <= 4 * need + 3 || st.mask < (int64_t{1} << 20));
    if (!keep) {
        st.mask = need;
        st.narrow = narrow;
        st.pos32.release();
        st.pos64.release();
        if (!(narrow ? st.pos32.allocate(need + 1) : st.pos64.allocate(need + 1)))
            common::allocation_failed("last_tuple_pos_with_diag", "errmessage");
    }
    const int64_t slots = st.mask + 1;

    const auto& p = gp();
    st.nseeds = p.gv_motif_count;
    st.seeds.resize(st.nseeds);
    st.lists32.resize(st.narrow ? st.nseeds : 0);
    st.lists64.resize(st.narrow ? 0 : st.nseeds);
    st.first32.resize(st.narrow ? st.nseeds : 0);
    st.first64.resize(st.narrow ? 0 : st.nseeds);
    st.span.resize(st.nseeds);
    st.ring.assign(st.nseeds * ring_size, -1);
    double hits_per_position = 0;
    st.present.assign(static_cast<size_t>(st.nseeds * present_words), 0);
    st.has_present.assign(static_cast<size_t>(st.nseeds), 0);
    st.no_positions = true;
    for (int64_t s = 0; s < st.nseeds; ++s) {
        st.seeds[s] = seed::compile_seed(p.gp_motif[s]);
        st.span[s] = p.gv_span[s];
        int64_t size_bytes = 0;
        if (st.narrow) {
            st.lists32[s] = seed::create_key_list32(f.left_data, f.left_size, s, size_bytes, keys);
            st.first32[s] = keys.keycode_first32[s].data();
        } else {
            st.lists64[s] = seed::create_key_list(f.left_data, f.left_size, s, size_bytes, keys);
            st.first64[s] = keys.keycode_first[s].data();
        }
        if (size_bytes > 8)
            st.no_positions = false;
        // The listed layout names every key met in the chunk; the full layout may hold any key.
        const int64_t listed = keys.keycode_first_list_size[s];
        if (listed < std::min(present_max_keys, seed::key_list_capacity)) {
            st.has_present[s] = 1;
            uint64_t* const bits = st.present.data() + s * present_words;
            for (int64_t k = 0; k < listed; ++k) {
                const uint64_t b = present_bit(keys.keycode_first_list_pos[s][k]);
                bits[b >> 6] |= uint64_t{1} << (b & 63);
            }
        }
        // Expected hits per right position: positions kept over keys.
        const int64_t kept = size_bytes / 8 - 1;
        hits_per_position +=
            static_cast<double>(kept) / static_cast<double>(int64_t{1} << st.seeds[s].weight);
    }
    constexpr int64_t half_ahead = ahead / 2;
    // About prefetch_in_flight hits lie between the prefetch of a hit's diagonal slots and its turn.
    const double d = hits_per_position > 0 ? static_cast<double>(prefetch_in_flight) / hits_per_position
                                           : static_cast<double>(half_ahead);
    st.slot_ahead = std::clamp<int64_t>(static_cast<int64_t>(d), 1, half_ahead);
    st.filter = p.gp_hit_criterion != 1 && v_delta_fits(gv().gv_delta);
    if (st.filter) {
        if (!keep || !st.flagged.get()) {
            for (auto* w : {&st.written[0], &st.written[1], &st.flagged})
                if (!w->allocate((slots + 63) / 64 + 1))
                    common::allocation_failed("last_tuple_pos_with_diag", "errmessage");
            st.log[0].clear();
            st.log[1].clear();
        }
        int64_t span_max = 0, span_min = INT64_MAX;
        for (int64_t s = 0; s < st.nseeds; ++s) {
            span_max = std::max(span_max, st.span[s]);
            span_min = std::min(span_min, st.span[s]);
        }
        st.epoch_length = gv().gv_rho + span_max - std::min(span_min, span_max) + 2;
        reset_filter(st);
    }
    if (V == variant::two) {
        if (!st.used)
            st.used.reset(new (std::nothrow) int64_t[used_capacity]);
        if (!st.used)
            common::allocation_failed("last_chunk_diag_used", "\"Assemble\"");
        st.used_count = 0;
    }
    charge(f, f.cputime_preproc);
}

// Two-sequence scan, between chunks: empties the slots the previous chunk wrote.
void clear_touched_slots(scan_state& st) {
    if (st.filter) {
        uint64_t* const fl = st.flagged.get();
        st.tuples.each_slot([fl](int64_t slot) { fl[slot >> 6] &= ~(uint64_t{1} << (slot & 63)); });
    }
    st.tuples.clear();
    if (st.filter)
        reset_filter(st);
    if (st.used_count >= used_capacity) {
        if (st.narrow)
            st.pos32.clear();
        else
            st.pos64.clear();
    } else {
        if (st.used_count >= used_sort_from)
            std::sort(st.used.get(), st.used.get() + st.used_count);
        for (int64_t k = 0; k < st.used_count; ++k) {
            if (st.narrow)
                st.pos32.get()[st.used[k]] = 0;
            else
                st.pos64.get()[st.used[k]] = 0;
        }
    }
    st.used_count = 0;
}

/* Scan of one right sequence R[0, R_len) against the indexed left sequence.
 * Hit (i, u): i = left window end, u = right window end, diagonal d = u - i + diag_offset.
 * pos_base / total: the progress position of R[0] and the length of the whole scanned text.
 * Slot is the entry type of the position table (see scan_state). */
template <variant V, class Slot>
void scan_right(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total) {
    const auto& p = gp();
    const auto& v = gv();
    const uint8_t* const L = f.left_data;
    const int64_t left_size = f.left_size;
    const int64_t off = f.diag_offset;
    const int64_t rho = v.gv_rho;
    const int64_t delta = v.gv_delta;
    const int64_t nshift = std::min<int64_t>(2 * delta + 1, static_cast<int64_t>(v.gv_delta_shift.size()));
    const int64_t* const shift = v.gv_delta_shift.data();
    const int64_t tandem = p.gp_tandem_distance;
    const int64_t span_min = p.gv_span_min;
    const bool criterion1 = p.gp_hit_criterion == 1;
    const int64_t* const mask_table = input::letter_mask();
    const int64_t m = st.mask;
    Slot* pos_table = nullptr;
    if constexpr (sizeof(Slot) == 4)
        pos_table = st.pos32.get();
    else
        pos_table = st.pos64.get();
    Slot* const pos = pos_table;
    slot_tuples& tuples = st.tuples;
    int64_t* const used = st.used.get();
    const int64_t nseeds = st.nseeds;
    // Assembly consumes a tuple: its slot, when it still leads there, loses its flag.
    struct forget_context {
        Slot* pos;
        slot_tuples* tuples;
        uint64_t* flagged; // or nullptr
        int64_t mask;
    } forget_ctx{pos, &tuples, st.filter ? st.flagged.get() : nullptr, m};
    diag_slots slots;
    slots.context = &forget_ctx;
    slots.forget = [](void* c, const tuple* t) {
        auto& x = *static_cast<forget_context*>(c);
        // A slot has a cell in `tuples` exactly while its flag is set.
        const int64_t k = t->diag & x.mask;
        if (x.tuples->get(k) == t) {
            x.pos[k] &= ~Slot{1};
            x.tuples->erase(k);
            if (x.flagged)
                x.flagged[k >> 6] &= ~(uint64_t{1} << (k & 63));
        }
    };

    // Entry of right end F with pointer flag p, and the right end an entry holds (-1 none).
    auto entry = [](int64_t F, Slot p) { return static_cast<Slot>(((F + 1) << 1) | p); };
    auto end_of = [](Slot e) { return (static_cast<int64_t>(e) >> 1) - 1; };

    auto note = [&](int64_t slot) {
        if constexpr (V == variant::two) {
            if (st.used_count < used_capacity)
                used[st.used_count++] = slot;
        } else {
            (void)slot;
        }
    };

    /* Keys are computed ahead of the walk and the memory each hit will touch is prefetched in three
     * stages: the key's index entry (2 * ahead positions before its turn), its group of left positions
     * (ahead), the diagonal slots of its hits (ahead / 2). ring[s * ring_size + (q & ring_mask)] holds the
     * key of the window of seed s at q, or -1 when there is none. Prefetching changes nothing else. */
    int64_t* const ring = st.ring.data();
    const int64_t slot_ahead = st.slot_ahead;
    const uint64_t* const present = st.present.data();
    const char* const has_present = st.has_present.data();
    const int32_t* const chunk_keys = st.chunk_keys;
    const int64_t right_stride = st.right_stride;
    int64_t last_key_at = -1; // last position whose window has a key left in the ring, any seed
    auto key_at = [&](int64_t s, int64_t q) {
        int64_t key = -1;
        if (chunk_keys) {
            if (q < r_len)
                key = chunk_keys[s * right_stride + q];
        } else if (q > r_len - st.span[s] || !seed::window_key(st.seeds[s], R + q, mask_table, key)) {
            key = -1;
        }
        if (key >= 0 && has_present[s]) {
            const uint64_t b = present_bit(key);
            if (((present[s * present_words + static_cast<int64_t>(b >> 6)] >> (b & 63)) & 1) == 0)
                key = -1; // not indexed: no position, as the index itself would tell
        }
        ring[s * ring_size + (q & ring_mask)] = key;
        if (key >= 0) {
            if constexpr (sizeof(Slot) == 4)
                __builtin_prefetch(st.first32[s] + key);
            else
                __builtin_prefetch(st.first64[s] + key);
            last_key_at = std::max(last_key_at, q);
        }
    };
    for (int64_t s = 0; s < nseeds; ++s)
        for (int64_t q = 0; q < 2 * ahead; ++q)
            key_at(s, q);

    const bool filter = st.filter;
    const int64_t width = 2 * delta + 1;
    const uint64_t width_mask = (uint64_t{1} << width) - 1;
    uint64_t* written_now = filter ? st.written[st.current].get() : nullptr;
    const uint64_t* written_before = filter ? st.written[1 - st.current].get() : nullptr;
    std::vector<int64_t>* log_now = filter ? &st.log[st.current] : nullptr;
    // Whether one of the slots of diagonals d - delta .. d + delta may hold a recent entry.
    auto maybe_recent = [&](int64_t d) {
        const int64_t a = (d - delta) & m;
        if (a + width > m + 1)
            return true;
        const int64_t w = a >> 6, o = a & 63;
        uint64_t x = (written_now[w] | written_before[w]) >> o;
        if (o + width > 64)
            x |= (written_now[w + 1] | written_before[w + 1]) << (64 - o);
        return (x & width_mask) != 0;
    };
    uint64_t* const flagged = filter ? st.flagged.get() : nullptr;
    auto set_flag = [&](int64_t slot) {
        if (filter)
            flagged[slot >> 6] |= uint64_t{1} << (slot & 63);
    };
    auto clear_flag = [&](int64_t slot) {
        if (filter)
            flagged[slot >> 6] &= ~(uint64_t{1} << (slot & 63));
    };
    auto test_flag = [&](int64_t slot) { return (flagged[slot >> 6] >> (slot & 63)) & 1; };
    // The log is cleared word by word, so one slot per word suffices: a slot is logged only when its word
    // had no bit yet, and the log holds at most one entry per word however many hits an epoch has.
    auto mark = [&](int64_t slot) {
        if (filter) {
            uint64_t& word = written_now[slot >> 6];
            if (word == 0)
                log_now->push_back(slot);
            word |= uint64_t{1} << (slot & 63);
        }
    };

    // Progress at right position q, then an assembly pass: periodic, or the final one after the last
    // position.
    auto assembly_at = [&](int64_t q, bool final) {
        assembly_sync(f);
        if (f.progress)
            f.progress(f, pos_base + q, total);
        charge(f, f.cputime_chain);
        assembly_pass(L, left_size, R, r_len, final, f, slots);
        charge(f, f.cputime_align);
    };
    // Positions [from, to) without a key: only the periodic passes and the progress remain, at the same
    // positions as in the walk.
    auto pass_over = [&](int64_t from, int64_t to) {
        for (int64_t q = (from + periodic_mask) & ~periodic_mask; q < to; q += periodic_mask + 1) {
            f.right_pos = q;
            assembly_at(q, false);
        }
    };
    /* With the second file's keys at hand and every seed's index small enough for its presence bitmap,
     * stretches of windows without an indexed key are passed over in one step: once the ring holds no key
     * for q .. q + 2 ahead - 1, the walk goes on at the next window that has one. */
    bool sparse = chunk_keys != nullptr;
    for (int64_t s = 0; s < nseeds; ++s)
        sparse = sparse && has_present[s] != 0;
    auto indexed_at = [&](int64_t q) {
        for (int64_t s = 0; s < nseeds; ++s) {
            const int64_t key = chunk_keys[s * right_stride + q];
            if (key >= 0) {
                const uint64_t b = present_bit(key);
                if ((present[s * present_words + static_cast<int64_t>(b >> 6)] >> (b & 63)) & 1)
                    return true;
            }
        }
        return false;
    };

    const int64_t walk_end = st.no_positions ? 0 : r_len;
    if (st.no_positions) {
        pass_over(0, r_len);
        if (r_len > 0)
            f.right_pos = r_len - 1;
    }
    for (int64_t q = 0; q < walk_end; ++q) {
        if (sparse && last_key_at < q) {
            int64_t next = q + 2 * ahead;
            while (next < r_len && !indexed_at(next))
                ++next;
            if (next >= r_len) {
                pass_over(q, r_len);
                f.right_pos = r_len - 1;
                break;
            }
            pass_over(q, next);
            q = next;
            for (int64_t s = 0; s < nseeds; ++s)
                for (int64_t k = q; k < q + 2 * ahead; ++k)
                    key_at(s, k);
        }
        f.right_pos = q;
        // One epoch ends per step of the walk; a stretch passed over may end several.
        while (filter && q >= st.epoch_end) {
            // The older epoch ends: its bits are cleared and it takes the new writes.
            const int older = 1 - st.current;
            uint64_t* const w = st.written[older].get();
            for (const int64_t slot : st.log[older])
                w[slot >> 6] = 0;
            st.log[older].clear();
            st.current = older;
            st.epoch_end += st.epoch_length;
            written_now = st.written[st.current].get();
            written_before = st.written[1 - st.current].get();
            log_now = &st.log[st.current];
        }
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* kf_data = nullptr;
            const Slot* lc_data = nullptr;
            if constexpr (sizeof(Slot) == 4) {
                kf_data = st.first32[s];
                lc_data = st.lists32[s].data();
            } else {
                kf_data = st.first64[s];
                lc_data = st.lists64[s].data();
            }
            const seed::key_start<Slot>* const kf = kf_data;
            const Slot* const lc = lc_data;
            const int64_t span = st.span[s];
            int64_t* const keys = ring + s * ring_size;
            key_at(s, q + 2 * ahead);
            if (const int64_t kb = keys[(q + ahead) & ring_mask]; kb >= 0) {
                if (const int64_t eb = kf[kb]; eb >= 0)
                    __builtin_prefetch(lc + eb);
            }
            if (const int64_t kc = keys[(q + slot_ahead) & ring_mask]; kc >= 0) {
                const int64_t ec = kf[kc];
                const int64_t fc = kf[kc + 1];
                if (ec >= 0 && ec != fc) {
                    const int64_t uc = q + slot_ahead + span;
                    const int64_t stop = fc > ec ? std::min(fc, ec + prefetch_hits) : ec + prefetch_hits;
                    for (int64_t idx = ec; idx < stop; ++idx) {
                        const int64_t i = lc[idx];
                        if (i < 0)
                            break;
                        const int64_t dc = uc - i + off;
                        if (filter) {
                            // The filter words are read first; the entry is then written.
                            const int64_t w = ((dc - delta) & m) >> 6;
                            __builtin_prefetch(written_now + w);
                            __builtin_prefetch(written_before + w);
                            __builtin_prefetch(flagged + ((dc & m) >> 6));
                            __builtin_prefetch(pos + (dc & m), 1);
                            continue;
                        }
                        __builtin_prefetch(pos + ((dc - delta) & m));
                        if constexpr (sizeof(Slot) == 8)
                            __builtin_prefetch(pos + (dc & m));
                        __builtin_prefetch(pos + ((dc + delta) & m));
                    }
                }
            }
            const int64_t key = keys[q & ring_mask];
            if (key < 0)
                continue;
            const int64_t e = kf[key];
            if (e < 0)
                continue;
            const int64_t fnext = kf[key + 1];
            if (e == fnext)
                continue;
            const int64_t group_end = fnext > e ? fnext : std::numeric_limits<int64_t>::max();
            const int64_t u = q + span;
            const int64_t lo = V == variant::forward ? 0 : u;
            const int64_t hi = V == variant::forward ? q : q + left_size;
            const int64_t recent = std::max<int64_t>(0, u - rho);
            const int64_t recent_entry = (recent + 1) << 1; // entries of right ends >= recent

            for (int64_t idx = e; idx < group_end; ++idx) {
                const int64_t i = lc[idx];
                if (i < 0)
                    break;
                if constexpr (V == variant::forward) {
                    if (i >= u - tandem)
                        break;
                } else if constexpr (V == variant::reverse) {
                    if (i >= left_size - u)
                        break;
                }
                const int64_t d = u - i + off;
                const int64_t left_min = i - rho - off; // F - e >= left_min
                int64_t found = -1, F = -1;
                if (filter && !maybe_recent(d)) {
                    // No recent neighbour.
                } else if (d - delta >= lo && d + delta <= hi) {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = d + shift[j];
                        const int64_t Ej = pos[ej & m];
                        if (Ej >= recent_entry && end_of(static_cast<Slot>(Ej)) - ej >= left_min) {
                            found = ej;
                            F = end_of(static_cast<Slot>(Ej));
                            break;
                        }
                    }
                } else {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = j == 0 ? d : std::max(lo, std::min(hi, d + shift[j]));
                        const int64_t Ej = pos[ej & m];
                        if (Ej >= recent_entry && end_of(static_cast<Slot>(Ej)) - ej >= left_min) {
                            found = ej;
                            F = end_of(static_cast<Slot>(Ej));
                            break;
                        }
                    }
                }
                const int64_t sd = d & m;
                if (found >= 0) {
                    const int64_t fs = found & m;
                    tuple* t = (pos[fs] & 1) ? tuples.get(fs) : nullptr;
                    if (!t) {
                        ++f.nb_chains_built;
                        t = create_tuple(f, F, found, span_min);
                        append_chain(f, t);
                        tuples.set(fs, t);
                        pos[fs] |= 1;
                        set_flag(fs);
                    }
                    const int64_t reach = u - (span + 1);
                    for (;;) {
                        if (t->diag == d && t->right_end >= reach) {
                            if (u >= t->right_end) {
                                t->size += u - t->right_end;
                                t->right_end = u;
                                pos[sd] = entry(u, pos[sd] & 1);
                                note(sd);
                                mark(sd);
                            }
                            break;
                        }
                        if (!t->next) {
                            tuple* nt = create_tuple(f, u, d, span);
                            t->next = nt;
                            tuples.set(sd, nt);
                            pos[sd] = entry(u, 1);
                            set_flag(sd);
                            note(sd);
                            mark(sd);
                            break;
                        }
                        t = t->next;
                    }
                } else {
                    bool done = false;
                    if (criterion1) {
                        const int64_t limit = V == variant::two ? u - rho : q - rho;
                        const int64_t last = end_of(pos[sd]);
                        if (last < 0 || last < limit) {
                            ++f.nb_single_hit_tests;
                            int64_t b = 0, en = 0;
                            const int64_t sc =
                                single_hit_extension(*f.scores, L, left_size, R, r_len, i, u, b, en);
                            if (sc > f.ungapped_threshold) {
                                ++f.nb_single_hit_ext;
                                ++f.nb_chains_built;
                                tuple* t = create_tuple(f, en, d, en - b);
                                append_chain(f, t);
                                tuples.set(sd, t);
                                pos[sd] = entry(en, 1);
                                note(sd);
                                mark(sd);
                                done = true;
                            }
                        }
                    }
                    if (!done) {
                        if (filter ? test_flag(sd) : (pos[sd] & 1) != 0) {
                            tuples.erase(sd);
                            clear_flag(sd);
                        }
                        pos[sd] = entry(u, 0);
                        note(sd);
                        mark(sd);
                    }
                }
                ++f.nb_single_hit;
            }
        }
        if ((q & periodic_mask) == 0)
            assembly_at(q, false);
    }
    assembly_at(r_len, true);
}

// The scan of one right sequence with the slot table the scan state holds.
template <variant V>
void scan_right_any(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                    int64_t total) {
    if (st.narrow)
        scan_right<V, int32_t>(st, f, R, r_len, pos_base, total);
    else
        scan_right<V, int64_t>(st, f, R, r_len, pos_base, total);
}

void close_scan(scan_state& st, hits& f) {
    st.lists32.clear();
    st.lists64.clear();
    st.first32.clear();
    st.first64.clear();
    if (st.used) {
        // Two-sequence scan: the tables stay for the next chunk, emptied as between second-file chunks.
        clear_touched_slots(st);
        charge(f, f.cputime_preproc);
        return;
    }
    st.pos32.release();
    st.pos64.release();
    st.written[0].release();
    st.written[1].release();
    st.flagged.release();
    st.log[0] = {};
    st.log[1] = {};
    st.tuples.clear();
    st.used.reset();
    st.lists32.clear();
    st.lists64.clear();
    st.first32.clear();
    st.first64.clear();
    charge(f, f.cputime_preproc);
}

inline constexpr int64_t right_keys_max_bytes = int64_t{1} << 26; // per strand: 8 Mb of second file, 2 seeds

/* Whether the run compares many first-file chunks, each short beside the second file, so that the keys of
 * the second file's windows are worth keeping: all chunks run, four or more of them, an average chunk at
 * most a quarter of the second file, and the key arrays within right_keys_max_bytes. The keys are made at the
 * run's first chunk, so that a record used for several runs never reads another run's keys. Like the other
 * tables of the scan, they belong to the record's own worker: nothing is shared between the two strands. */
void prepare_right_keys(scan_state& st, const hits& f, const input::dnafile& second) {
    const auto& p = gp();
    const input::dnafile& first = *f.files.first;
    const bool worth = p.gp_selected_chunk == 0 && first.nbchunks >= 4 &&
                       4 * first.size <= second.size * first.nbchunks &&
                       4 * st.nseeds * second.size <= right_keys_max_bytes;
    if (!worth) {
        st.right_keys = {};
        st.right_stride = 0;
        return;
    }
    // Within a run the chunks come in increasing order; a chunk not after the last one scanned starts a run.
    const bool valid = !st.right_keys.empty() && f.left_chunk > st.keys_chunk;
    st.keys_chunk = f.left_chunk;
    if (valid)
        return;
    st.right_stride = second.size;
    st.right_keys.assign(static_cast<size_t>(st.nseeds * second.size), -1);
    const int64_t* const mask_table = input::letter_mask();
    for (int64_t s = 0; s < st.nseeds; ++s) {
        int32_t* const out = st.right_keys.data() + s * second.size;
        for (int64_t c = 0; c < second.nbchunks; ++c) {
            const int64_t start = second.chunkstart[c];
            const uint8_t* const R = second.data.data() + start;
            for (int64_t q = 0; q < second.chunksize[c] && q + st.span[s] <= second.chunksize[c]; ++q) {
                int64_t key = -1;
                if (seed::window_key(st.seeds[s], R + q, mask_table, key))
                    out[start + q] = static_cast<int32_t>(key);
            }
        }
    }
}

} // namespace

void scan_one_sequence_forward(hits& f, seed::key_index& keys) {
    scan_state st;
    open_scan(st, f, keys, variant::forward, f.left_size);
    scan_right_any<variant::forward>(st, f, f.left_data, f.left_size, 0, f.left_size);
    close_scan(st, f);
}

void scan_one_sequence_reverse(const uint8_t* forward, hits& f, seed::key_index& keys) {
    scan_state st;
    open_scan(st, f, keys, variant::reverse, f.left_size);
    scan_right_any<variant::reverse>(st, f, forward, f.left_size, 0, f.left_size);
    close_scan(st, f);
}

void scan_two_sequences(hits& f, seed::key_index& keys) {
    const input::dnafile& second = *f.files.second;
    if (!f.scan_tables)
        f.scan_tables = std::make_shared<scan_state>();
    scan_state& st = *static_cast<scan_state*>(f.scan_tables.get());
    int64_t right_max = 0;
    for (int64_t c = 0; c < second.nbchunks; ++c)
        right_max = std::max(right_max, second.chunksize[c]);
    open_scan(st, f, keys, variant::two, right_max);
    prepare_right_keys(st, f, second);
    f.right_chunk = 0;
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        if (c > 0)
            clear_touched_slots(st);
        const int64_t start = second.chunkstart[c];
        st.chunk_keys = st.right_keys.empty() ? nullptr : st.right_keys.data() + start;
        scan_right_any<variant::two>(st, f, second.data.data() + start, second.chunksize[c], start,
                                     second.size);
        ++f.right_chunk;
    }
    close_scan(st, f);
}

} // namespace tarvik::search
