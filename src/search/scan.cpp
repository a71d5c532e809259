// The seed scans: index the left sequence, walk every window of the right sequence, chain seed hits that
// lie near each other into tuples, hand finished chains to the assembly, report progress through the
// record's callback and charge the cpu-time fields of the record.
#include "common/clock.h"
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "search/assembly_pool.h"
#include "search/search.h"
#include "search/tables.h"
#include "search/worker_team.h"
#include "seed/seed.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarvik::search {

// The helper threads of one strand's scan.
class scan_workers : public worker_team {
  public:
    using worker_team::worker_team;
};

void scan_workers_deleter::operator()(scan_workers* p) const {
    delete p;
}

scan_workers_ptr create_scan_workers(int helpers) {
    return scan_workers_ptr(new scan_workers(helpers));
}

namespace {
// Tasks handed out from a shared counter: each thread takes the next one until none is left.
struct shared_tasks {
    void (*task)(void*, int64_t) = nullptr;
    void* context = nullptr;
    int64_t n = 0;
    std::atomic<int64_t> next{0};
    void work() {
        for (int64_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            task(context, k);
    }
};
} // namespace

int helper_lanes(const hits& f) {
    return 1 + (f.scan_pool ? f.scan_pool->size() : 0) + (f.pool ? f.pool->helpers() : 0);
}

void run_on_helpers(hits& f, int64_t n, void (*task)(void*, int64_t), void* context, int64_t& cputime) {
    shared_tasks tasks;
    tasks.task = task;
    tasks.context = context;
    tasks.n = n;
    if (helper_lanes(f) < 2 || n < 2) {
        tasks.work();
        return;
    }
    // Each team's start publishes what the caller wrote before to its helpers, and its wait what the tasks
    // wrote back to the caller.
    void (*const body)(void*, int) = [](void* c, int) { static_cast<shared_tasks*>(c)->work(); };
    const bool scan = f.scan_pool && f.scan_pool->size() > 0;
    const bool pool = f.pool && f.pool->helpers() > 0;
    if (scan)
        f.scan_pool->start(body, &tasks);
    if (pool)
        f.pool->lend(body, &tasks);
    tasks.work();
    if (scan)
        cputime += f.scan_pool->wait();
    if (pool)
        cputime += f.pool->take_back();
}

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

// A hit that found a neighbour, for the chain pass: diagonal d, window end u (right position u - span),
// the seed's span, and the right end F recorded on the neighbour's diagonal d + shift. 32 bytes.
struct chained_hit {
    int64_t d, u, F;
    int32_t span;
    int32_t shift; // found - d, within [-delta, delta]
    int64_t q() const { return u - span; }
    int64_t found() const { return d + shift; }
};
// The same in 16 bytes, for narrow scans: positions and diagonals below 2^30, and open_scan keeps the
// narrow tables only for seed spans and delta below 2^15.
struct chained_hit32 {
    int32_t d, u, F;
    int16_t span;
    int16_t shift; // found - d, within [-delta, delta]
    int64_t q() const { return int64_t{u} - span; }
    int64_t found() const { return int64_t{d} + shift; }
};
template <class Slot> using hit_of = std::conditional_t<sizeof(Slot) == 4, chained_hit32, chained_hit>;

/* The state of one classification of hits (see classify_hits): the hits gathered in scan order, those of
 * them that may still be the neighbours of later hits carried from one call to the next, and the buffers
 * of the bucket pass. */
template <class Slot> struct classifier_of {
    using value = std::conditional_t<sizeof(Slot) == 4, int32_t, int64_t>;
    /* A gathered hit: its diagonal, and in x its window end less `base` (times 64), its seed (times 2) and
     * whether it only raises the right end of its diagonal (1). Narrow scans keep the end in 25 bits: a
     * pass starts before the positions gathered pass 2^24 (see classify_hits), and open_scan keeps rho and
     * the seed spans below 2^22 for them. */
    struct entry {
        value d, x;
    };
    int64_t base = 0;
    int64_t u(const entry& e) const { return base + (static_cast<int64_t>(e.x) >> 6); }
    static int64_t seed(const entry& e) { return (static_cast<int64_t>(e.x) >> 1) & 31; }
    static bool update(const entry& e) { return (e.x & 1) != 0; }
    entry pack(int64_t d, int64_t u, int64_t seed) const {
        return {static_cast<value>(d), static_cast<value>((u - base) << 6 | seed << 1)};
    }
    std::vector<entry> gathered; // the carried hits first, then those gathered since
    int64_t carried = 0;         // the hits at the front of `gathered` that an earlier call settled
    int64_t settle_hits = 0;     // see settle_hits()
    std::vector<entry> bucketed;
    std::vector<int32_t> starts, fill; // per bucket: its first entry in `bucketed`, and the next free one
    std::vector<value> ends;           // the largest window end by diagonal of one bucket's span, -1 none
    struct found_hit {
        uint64_t q, order; // the hit's place in scan order (see settle)
        hit_of<Slot> h;
    };
    std::vector<found_hit> found; // the hits of a bucket pass that found a neighbour
    std::vector<int64_t> ring;    // keys computed ahead, ring_size per seed
    int64_t hits = 0;             // hits classified (warm-up excluded)
};
using classifier32 = classifier_of<int32_t>;
using classifier64 = classifier_of<int64_t>;

// The chain pass's pointer slots: per diagonal, the tuple of its last chain step and the right end that
// its position entry took then.
struct slot_tuple {
    tuple* t = nullptr;
    int64_t F = 0;
    tuple_list* node = nullptr; // t's chain
};
struct chain_pointers {
    recent_table<slot_tuple> tuples;
    int64_t epoch_end = 0;
};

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
    /* Grouped positions per seed, in one of three widths (`width` bytes each): 3 for narrow scans of
     * chunks of at most seed::key_list24_max_letters letters, 4 for the other narrow scans, 8 otherwise. */
    int width = 4;
    std::vector<seed::packed_positions> lists24;
    std::vector<common::huge_vector<int32_t>> lists32;
    std::vector<common::huge_vector<int64_t>> lists64;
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
    common::huge_vector<int32_t> right_keys;
    int64_t right_stride = 0;
    const int32_t* chunk_keys = nullptr; // right_keys at the start of the chunk being scanned, or none
    int64_t keys_chunk = -1;             // first-file chunk of the previous scan
    int64_t slot_ahead = ahead / 2;      // positions ahead whose diagonal slots are prefetched
    double hits_per_position = 0;        // expected seed hits per right position
    /* Hit criterion 2 scans in two steps (see scan_right_split): no diagonal table or touched-slot record
     * is allocated then; the split scan's own tables follow. */
    bool split = false;
    classifier32 classify32;
    classifier64 classify64;
    chain_pointers pointers;
    std::vector<chained_hit> chained;     // hits of the current block that found a neighbour
    std::vector<chained_hit32> chained32; // the same, narrow scans
    std::vector<classifier32> lanes32;    // one classifier per thread of the parallel classification
    std::vector<classifier64> lanes64;
};

int64_t slot_mask(int64_t left_size) {
    const auto& v = gv();
    const int64_t need = left_size + v.gv_rho + v.gv_delta + 32772;
    int64_t m = 1;
    while (m <= need)
        m = 2 * m + 1;
    return m;
}

// Positions of both sequences of a scan stay below this for the narrow slot table and index.
inline constexpr int64_t narrow_limit = int64_t{1} << 29;

// The reader of seed s's positions in the lists of the scan's width: Positions is seed::packed_reader for
// 3-byte entries, seed::plain_reader<int32_t> or <int64_t> otherwise. Every reader gives an entry as a
// signed 64-bit value (-1 for an end mark) and the address of an entry for its prefetch.
template <class Positions> Positions positions_of(const scan_state& st, int64_t s) {
    if constexpr (std::is_same_v<Positions, seed::packed_reader>)
        return st.lists24[static_cast<size_t>(s)].reader();
    else if constexpr (std::is_same_v<Positions, seed::plain_reader<int32_t>>)
        return {st.lists32[static_cast<size_t>(s)].data()};
    else
        return {st.lists64[static_cast<size_t>(s)].data()};
}

// Stamps the clock, creates the chain head, allocates the diagonal tables and indexes the left sequence.
// `right_max` is the longest right sequence the scan walks.
// The index build's team: the strand's helpers (the scan's and the assembly pool's) and its own thread.
struct index_team {
    hits* f = nullptr;
    static void run(void* self, int64_t n, void (*task)(void*, int64_t), void* context) {
        hits& f = *static_cast<index_team*>(self)->f;
        run_on_helpers(f, n, task, context, f.cputime_preproc);
    }
};

void open_scan(scan_state& st, hits& f, seed::key_index& keys, variant V, int64_t right_max) {
    f.clock_last = common::cpu_clock_us();
    if (!f.tl_head) {
        f.tl_head = create_tuple_list(f);
        f.tl_tail = f.tl_head;
    }
    f.diag_offset = V == variant::forward ? 0 : f.left_size;
    const int64_t need = slot_mask(f.left_size);
    st.split = gp().gp_hit_criterion != 1;
    /* The split scan's narrow hit records (chained_hit32) hold seed spans and diagonal shifts in 16 bits,
     * and its narrow classifier window ends a little past 2^24 positions on (see classifier_of::entry). */
    const bool short_hits =
        !st.split || (gp().gv_span_max < 32768 && gv().gv_delta < 32768 && gv().gv_rho < (int64_t{1} << 22));
    const bool narrow = right_max < narrow_limit && f.left_size < narrow_limit && short_hits;
    /* The two-sequence scan keeps its diagonal tables from one first-file chunk to the next (they are left
     * empty at the end of each scan): a larger table than the chunk needs gives the same results, since two
     * diagonals that share a slot still lie more than left_size + rho + delta apart, so an entry of one is
     * never recent for the other. A table more than four times too large is made again at the right size,
     * so that emptying it never costs much more than the chunk's own scan. */
    const bool keep = V == variant::two && !st.split && st.mask >= need && st.narrow == narrow &&
                      (narrow ? st.pos32.get() != nullptr : st.pos64.get() != nullptr) &&
                      (st.mask <= 4 * need + 3 || st.mask < (int64_t{1} << 20));
    if (st.split) {
        st.mask = need;
        st.narrow = narrow;
        st.pos32.release();
        st.pos64.release();
    } else if (!keep) {
        st.mask = need;
        st.narrow = narrow;
        st.pos32.release();
        st.pos64.release();
        if (!(narrow ? st.pos32.allocate(need + 1) : st.pos64.allocate(need + 1)))
            common::allocation_failed("last_tuple_pos_with_diag", "errmessage");
    }

    const auto& p = gp();
    st.nseeds = p.gv_motif_count;
    st.seeds.resize(st.nseeds);
    st.width = st.narrow ? seed::key_list_width(f.left_size) : 8;
    st.lists24.resize(st.width == 3 ? st.nseeds : 0);
    st.lists32.resize(st.width == 4 ? st.nseeds : 0);
    st.lists64.resize(st.width == 8 ? st.nseeds : 0);
    st.first32.resize(st.narrow ? st.nseeds : 0);
    st.first64.resize(st.narrow ? 0 : st.nseeds);
    st.span.resize(st.nseeds);
    st.ring.assign(st.nseeds * ring_size, -1);
    double hits_per_position = 0;
    st.present.assign(static_cast<size_t>(st.nseeds * present_words), 0);
    st.has_present.assign(static_cast<size_t>(st.nseeds), 0);
    st.no_positions = true;
    // A large chunk's index is built on the strand's helpers too, which have nothing else to do until it is.
    index_team team_context{&f};
    seed::build_team team;
    if (helper_lanes(f) > 1) {
        team.run = &index_team::run;
        team.self = &team_context;
        team.lanes = helper_lanes(f);
    }
    for (int64_t s = 0; s < st.nseeds; ++s) {
        st.seeds[s] = seed::compile_seed(p.gp_motif[s]);
        st.span[s] = p.gv_span[s];
        int64_t size_bytes = 0;
        if (st.width == 3) {
            st.lists24[s] = seed::create_key_list24(f.left_data, f.left_size, s, size_bytes, keys, &team);
            st.first32[s] = keys.keycode_first32[s].data();
        } else if (st.width == 4) {
            st.lists32[s] = seed::create_key_list32(f.left_data, f.left_size, s, size_bytes, keys, &team);
            st.first32[s] = keys.keycode_first32[s].data();
        } else {
            st.lists64[s] = seed::create_key_list(f.left_data, f.left_size, s, size_bytes, keys, &team);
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
    st.hits_per_position = hits_per_position;
    if (V == variant::two && !st.split) {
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
    if (st.split)
        return; // the split scan's tables are emptied at the start of each right sequence
    st.tuples.clear();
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

/* Scan of one right sequence R[0, R_len) against the indexed left sequence, in one pass over the flat
 * diagonal tables: the scan of hit criterion 1, whose single-hit extensions write extension ends into the
 * position entries and depend on the threshold (criterion 2 scans with scan_right_split).
 * Hit (i, u): i = left window end, u = right window end, diagonal d = u - i + diag_offset.
 * pos_base / total: the progress position of R[0] and the length of the whole scanned text.
 * Slot is the entry type of the position table (see scan_state), Positions the reader of the index's
 * positions (see positions_of). */
template <variant V, class Slot, class Positions>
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
        int64_t mask;
    } forget_ctx{pos, &tuples, m};
    diag_slots slots;
    slots.context = &forget_ctx;
    slots.forget = [](void* c, const tuple* t) {
        auto& x = *static_cast<forget_context*>(c);
        // A slot has a cell in `tuples` exactly while its flag is set.
        const int64_t k = t->diag & x.mask;
        if (x.tuples->get(k) == t) {
            x.pos[k] &= ~Slot{1};
            x.tuples->erase(k);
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
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* kf_data = nullptr;
            if constexpr (sizeof(Slot) == 4)
                kf_data = st.first32[s];
            else
                kf_data = st.first64[s];
            const seed::key_start<Slot>* const kf = kf_data;
            const Positions lc = positions_of<Positions>(st, s);
            const int64_t span = st.span[s];
            int64_t* const keys = ring + s * ring_size;
            key_at(s, q + 2 * ahead);
            if (const int64_t kb = keys[(q + ahead) & ring_mask]; kb >= 0) {
                if (const int64_t eb = kf[kb]; eb >= 0)
                    __builtin_prefetch(lc.at(eb));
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
                if (d - delta >= lo && d + delta <= hi) {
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
                    }
                    const int64_t reach = u - (span + 1);
                    for (;;) {
                        if (t->diag == d && t->right_end >= reach) {
                            if (u >= t->right_end) {
                                t->size += u - t->right_end;
                                t->right_end = u;
                                pos[sd] = entry(u, pos[sd] & 1);
                                note(sd);
                            }
                            break;
                        }
                        if (!t->next) {
                            tuple* nt = create_tuple(f, u, d, span);
                            t->next = nt;
                            tuples.set(sd, nt);
                            pos[sd] = entry(u, 1);
                            note(sd);
                            break;
                        }
                        t = t->next;
                    }
                } else {
                    bool done = false;
                    // Single-hit extension, when the diagonal has no entry at or after the limit.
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
                            done = true;
                        }
                    }
                    if (!done) {
                        if ((pos[sd] & 1) != 0)
                            tuples.erase(sd);
                        pos[sd] = entry(u, 0);
                        note(sd);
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

/* ---- Hit criterion 2 in two steps: the classification of hits, then the chain pass ----
 *
 * Why the neighbour search can run apart from the chains. In the single-pass scan above, write pos[e] for
 * the position entry of diagonal e, ptr[e] for its pointer, and M(e) for the largest window end u of the
 * hits on e so far in the right sequence. By induction over the hits in scan order, (a) pos[e] == M(e)
 * after every hit, and (b) whenever ptr[e] is set, ptr[e]->right_end == pos[e]:
 * - The search succeeds at j = 0 exactly when pos[d] >= u - rho (e_0 = d is never clamped, and its left-end
 *   test reduces to the same inequality). A lone hit thus meets pos[d] < u - rho; it writes u, which is
 *   larger, and clears ptr[d].
 * - A hit whose neighbour lies on found != d: pos[d] < u - rho, and every tuple on d ends at pos[d] or
 *   before (each right end was written into the entry of its diagonal, and entries only grow), so none
 *   reaches u - span - 1 > u - rho: the walk appends a tuple on d, pos[d] = u, ptr[d] = that tuple.
 * - A hit with found == d: the walk starts at ptr[d] (ending at pos[d] by (b)) or at a new tuple ending at
 *   pos[d]; the tuples after it in its chain were created later, and creating a tuple on d always sets
 *   ptr[d], so none of them lies on d. The match is that first tuple (extended to u when u reaches its
 *   end) or a tuple appended on d: pos[d] becomes max(pos[d], u), and (b) holds.
 * - Assembly never writes pos. It consumes only chains whose tuples all end before right_pos - rho - delta
 *   - 1, while a later hit needs F >= u - rho > right_pos - rho: a consumed tuple's entry is never recent
 *   again, so assembly never changes which hits find a neighbour.
 * - Two diagonals sharing a slot never make an entry recent for each other (see open_scan), so entries can
 *   be kept by diagonal.
 * Hence whether a hit finds a neighbour, on which diagonal (found) and with which entry F, depends only on
 * M over the hits of the last rho + span_max - span_min + 1 positions, in scan order (a hit may be the
 * neighbour of the next hit of the same window). classify_hits computes M from the hits of those positions
 * only (see settle) and emits the hits that found a neighbour (a few percent); chain_hits replays the chain
 * step for those, in scan order, and is the only one to read or write tuples.
 * The pointers: at such a hit, ptr[found] is set exactly when the last write of pos[found] was a chain
 * step's and its tuple was not consumed since. A lone hit after that step raises pos[found] by more than
 * rho, for good; a consumed tuple's end is no longer recent. chain_hits keeps, per diagonal, the tuple of
 * the last chain step and the right end pos took then: the pointer is that tuple exactly when that end
 * equals F. A stale entry is never followed, so assembly has no slot to clear.
 * The pointer table drops what cannot be recent any more: an entry set at position q holds at most
 * q + span_max, and a hit at q' needs at least q' + span_min - rho, so two generations of split_epoch
 * positions each keep every entry that may still count. */

inline int64_t split_epoch(const scan_state& st) {
    int64_t span_max = 0, span_min = INT64_MAX;
    for (int64_t s = 0; s < st.nseeds; ++s) {
        span_max = std::max(span_max, st.span[s]);
        span_min = std::min(span_min, st.span[s]);
    }
    return gv().gv_rho + span_max - std::min(span_min, span_max) + 2;
}

// What the classification of one right sequence reads; nothing of it changes while it runs.
struct right_view {
    const scan_state* st = nullptr;
    const uint8_t* R = nullptr;
    int64_t r_len = 0;
    const int32_t* keys = nullptr; // the sequence's window keys in the scan state's right_keys, or none
    int64_t left_size = 0;
    int64_t off = 0; // diag_offset
    int64_t rho = 0;
    int64_t delta = 0;
    int64_t nshift = 0;
    const int64_t* shift = nullptr;
    int64_t tandem = 0;
    int64_t epoch = 0; // split_epoch
};

inline constexpr int64_t max_buckets = 1024;

/* The new hits a bucket pass takes, at least: six times the hits of an epoch, which every pass carries
 * again, within [8192, 65536]. A classifier that runs alone (the strand has no scan helpers) takes twice
 * as many, within [8192, 131072]: its passes then carry half as many hits again per new hit, and there are
 * only one or two such classifiers, where each lane of the parallel classification has buffers of its own. */
inline int64_t settle_hits(const scan_state& st, bool alone) {
    const auto epoch_hits = static_cast<int64_t>(st.hits_per_position * static_cast<double>(split_epoch(st)));
    return alone ? std::clamp<int64_t>(12 * epoch_hits, 8192, 131072)
                 : std::clamp<int64_t>(6 * epoch_hits, 8192, 65536);
}

// Prepares a classifier for a new right sequence, or for a classification that starts afresh within one.
template <class C> void start_classifier(C& c, const scan_state& st, bool alone) {
    c.gathered.clear();
    c.carried = 0;
    c.ring.assign(static_cast<size_t>(st.nseeds * ring_size), -1);
    c.settle_hits = settle_hits(st, alone);
    /* A bucket pass holds the carried hits, the new ones and the hits of one more position: room for that
     * from the start, so that the buffers do not double past it (each thread of the parallel classification
     * has its own). */
    const auto room = static_cast<size_t>(c.settle_hits + c.settle_hits / 2 + 4096);
    if (c.gathered.capacity() < room) {
        c.gathered.reserve(room);
        c.bucketed.reserve(room + room / 16);
    }
}

// Whether any of m[0, n) is at least v.
template <class T> bool any_at_least(const T* m, int64_t n, T v) {
    bool any = false;
    for (int64_t t = 0; t < n; ++t)
        any |= m[t] >= v;
    return any;
}
#if defined(__SSE2__)
// The same on 32-bit ends, four at a time (v >= 0): from n = 4 on, the last four overlap the others, which
// does not change the answer; below that, reads m[0, 4).
inline bool any_at_least(const int32_t* m, int64_t n, int32_t v) {
    const __m128i below = _mm_set1_epi32(v - 1);
    auto at_least = [&](int64_t t) {
        return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + t)), below);
    };
    if (n < 4)
        return (_mm_movemask_ps(_mm_castsi128_ps(at_least(0))) & ((1 << n) - 1)) != 0;
    __m128i any = at_least(n - 4);
    for (int64_t t = 0; t + 4 < n; t += 4)
        any = _mm_or_si128(any, at_least(t));
    return _mm_movemask_epi8(any) != 0;
}
#endif

// The buckets of diagonals that a classification of one right sequence sorts its hits into (see settle):
// 2^k diagonals each from dlo on, with buckets -1 and nb on either side for the margins of the end ones.
struct bucket_plan {
    int64_t dlo = 0;
    int k = 0;
    int64_t nb = 0;
    int64_t delta = 0;
    bucket_plan(const right_view& w) : dlo(w.off - w.left_size), delta(w.delta) {
        // every diagonal u - i + off lies in [off - left_size, off + r_len]
        const int64_t dhi = w.off + w.r_len;
        k = 6;
        while ((int64_t{1} << k) <= 2 * delta)
            ++k;
        while (((dhi - dlo) >> k) >= max_buckets)
            ++k;
        nb = ((dhi - dlo) >> k) + 1;
    }
    int64_t width() const { return int64_t{1} << k; }
    // Counts a hit on d into the per-bucket counts (count[j + 1] for bucket j - 1, see settle).
    void count(int64_t d, int32_t* counts) const {
        const int64_t r = d - dlo, j = (r >> k) + 1, o = r & (width() - 1);
        ++counts[j + 1];
        counts[j] += o < delta;
        counts[j + 2] += o >= width() - delta;
    }
};

template <class Slot> void count_carried(classifier_of<Slot>& c, const bucket_plan& bp) {
    c.starts.assign(static_cast<size_t>(bp.nb + 4), 0);
    for (const auto& e : c.gathered)
        bp.count(e.d, c.starts.data());
}

/* Keeps the hits of positions next - epoch on, as hits that only raise M: a later hit at q >= next has
 * u >= next + span_min and needs an end of at least u - rho, while a hit at q' ends at q' + span_max at most,
 * so older hits cannot be recent for it (epoch = rho + span_max - span_min + 2). */
template <class Slot>
void carry(classifier_of<Slot>& c, const right_view& w, const bucket_plan& bp, int64_t next) {
    const int64_t from = next - w.epoch;
    const scan_state& st = *w.st;
    auto keep = std::partition_point(c.gathered.begin(), c.gathered.end(), [&](const auto& e) {
        return c.u(e) - st.span[c.seed(e)] < from; // positions grow along the gathered hits
    });
    c.gathered.erase(c.gathered.begin(), keep);
    // The kept hits end after `from`: their ends are rebased there.
    const int64_t base = std::max(c.base, from);
    using value = typename classifier_of<Slot>::value;
    const auto less = static_cast<value>((base - c.base) << 6);
    for (auto& e : c.gathered)
        e.x = (e.x - less) | 1;
    c.base = base;
    c.carried = static_cast<int64_t>(c.gathered.size());
    count_carried(c, bp);
}

/* The bucket pass over the gathered hits: finds, for each hit not yet settled, its neighbour as the scan in
 * one pass would (see the comment above right_view), appends those that found one to `out` in scan order,
 * then carries the hits that later positions may still meet.
 * The neighbour search of a hit on d reads and raises M over d - delta .. d + delta only, so hits of
 * diagonals far apart do not meet: the hits are sorted by diagonal into buckets of 2^k diagonals (stable,
 * so each bucket keeps scan order), and a hit within delta of a bucket's edge goes into the neighbouring
 * bucket too, where it only raises M. Each bucket then replays its hits in scan order on a flat M of its
 * own diagonals and their margins, which stays in the cache where a table of every diagonal would not.
 * M over the carried hits and the new ones equals M over every hit of the sequence so far wherever it can
 * still be recent (see carry). */
template <variant V, class Slot>
void settle(classifier_of<Slot>& c, const right_view& w, const bucket_plan& bp, int64_t next,
            std::vector<hit_of<Slot>>& out) {
    using C = classifier_of<Slot>;
    using entry = typename C::entry;
    using value = typename C::value;
    using hit = hit_of<Slot>;
    using wide = decltype(hit::d);
    using small = decltype(hit::span);
    const scan_state& st = *w.st;
    const int64_t n = static_cast<int64_t>(c.gathered.size());
    if (n > c.carried) {
        const int64_t delta = w.delta, rho = w.rho, nshift = w.nshift;
        const int64_t* const shift = w.shift;
        const int64_t nj = bp.nb + 2, bw = bp.width(), dlo = bp.dlo;
        const int k = bp.k;
        // starts[j] = the first entry of bucket j - 1, the guard buckets -1 and nb included
        int32_t* const starts = c.starts.data();
        for (int64_t j = 0; j < nj; ++j)
            starts[j + 1] += starts[j];
        c.bucketed.resize(static_cast<size_t>(starts[nj]));
        c.fill.assign(c.starts.begin(), c.starts.begin() + nj);
        entry* const bk = c.bucketed.data();
        int32_t* const fill = c.fill.data();
        for (const entry& x : c.gathered) {
            const int64_t r = x.d - dlo, j = (r >> k) + 1, o = r & (bw - 1);
            bk[fill[j]++] = x;
            if (o < delta) [[unlikely]] {
                bk[fill[j - 1]] = x;
                bk[fill[j - 1]++].x |= 1;
            }
            if (o >= bw - delta) [[unlikely]] {
                bk[fill[j + 1]] = x;
                bk[fill[j + 1]++].x |= 1;
            }
        }
        if (static_cast<int64_t>(c.ends.size()) < bw + 2 * delta + 4)
            c.ends.assign(static_cast<size_t>(bw + 2 * delta + 4), -1);
        value* const ends = c.ends.data();
        auto& got = c.found;
        got.clear();
        for (int64_t j = 1; j <= bp.nb; ++j) {
            const int64_t base = dlo + ((j - 1) << k) - delta; // ends[x - base] holds M(x)
            const entry* const e0 = bk + starts[j];
            const entry* const e1 = bk + starts[j + 1];
            for (const entry* e = e0; e < e1; ++e) {
                value* const m = ends + (e->d - base - delta); // M(d - delta) .. M(d + delta)
                const int64_t u = c.u(*e);
                if (!C::update(*e)) {
                    const int64_t d = e->d;
                    const int64_t recent = std::max<int64_t>(0, u - rho);
                    if (any_at_least(m, 2 * delta + 1, static_cast<value>(recent))) {
                        const int64_t span = st.span[C::seed(*e)], q = u - span;
                        const int64_t lo = V == variant::forward ? 0 : u;
                        const int64_t hi = V == variant::forward ? q : q + w.left_size;
                        const int64_t left_min = u - d - rho; // F - e >= left_min
                        // The clamped diagonals stay within d - delta .. d + delta, since d lies in [lo, hi].
                        const bool inside = d - delta >= lo && d + delta <= hi;
                        for (int64_t s = 0; s < nshift; ++s) {
                            const int64_t ej =
                                inside || s == 0 ? d + shift[s] : std::max(lo, std::min(hi, d + shift[s]));
                            const int64_t Fj = m[ej - d + delta];
                            if (Fj >= recent && Fj - ej >= left_min) {
                                // scan order: by position, then seed, then left position (the lists are
                                // sorted), so by falling diagonal
                                got.push_back(
                                    {static_cast<uint64_t>(q),
                                     static_cast<uint64_t>(C::seed(*e)) << 58 |
                                         ((uint64_t{1} << 58) - 1 - static_cast<uint64_t>(d - dlo)),
                                     {static_cast<wide>(d), static_cast<wide>(u), static_cast<wide>(Fj),
                                      static_cast<small>(span), static_cast<small>(ej - d)}});
                                break;
                            }
                        }
                    }
                }
                if (m[delta] < u)
                    m[delta] = static_cast<value>(u);
            }
            for (const entry* e = e0; e < e1; ++e)
                ends[e->d - base] = -1;
        }
        // Buckets come in diagonal order; the chain pass takes the hits in scan order: by position, then
        // seed, then left position (the lists are sorted), so by falling diagonal.
        std::sort(got.begin(), got.end(),
                  [](const auto& x, const auto& y) { return x.q != y.q ? x.q < y.q : x.order < y.order; });
        for (const auto& x : got)
            out.push_back(x.h);
    }
    carry(c, w, bp, next);
}

/* Classifies the hits of right positions [from, to) in scan order: gathers them, and when `emit` is set,
 * counts them and appends those that found a neighbour to `out` (with `emit` unset, the positions only warm
 * the classifier up). A call continues the previous one on the classifier, or the classification that
 * start_classifier began at `from`. Reads the scan state, the letters and the index only. */
template <variant V, class Slot, class Positions>
void classify_hits(classifier_of<Slot>& c, const right_view& w, int64_t from, int64_t to, bool emit,
                   std::vector<hit_of<Slot>>& out) {
    const scan_state& st = *w.st;
    if (st.no_positions)
        return;
    const bucket_plan bp(w);
    if (c.gathered.empty()) {
        c.base = from; // below every window end of the positions from `from` on
        count_carried(c, bp);
    } // otherwise the previous call's carry() left the counts of the carried hits
    int32_t* counts = c.starts.data();
    const int64_t nseeds = st.nseeds;
    const int64_t r_len = w.r_len, left_size = w.left_size, off = w.off;
    const int64_t tandem = w.tandem;
    const int64_t* const mask_table = input::letter_mask();
    const uint64_t* const present = st.present.data();
    const char* const has_present = st.has_present.data();
    const int32_t* const chunk_keys = w.keys;
    const int64_t right_stride = st.right_stride;
    int64_t* const ring = c.ring.data();
    int64_t hits = 0;

    // Keys are computed 2 * ahead positions before their turn (their index entry is then fetched) and
    // their group of left positions is fetched ahead positions before it.
    auto key_at = [&](int64_t s, int64_t q) {
        int64_t key = -1;
        if (chunk_keys) {
            if (q < r_len)
                key = chunk_keys[s * right_stride + q];
        } else if (q > r_len - st.span[s] || !seed::window_key(st.seeds[s], w.R + q, mask_table, key)) {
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
        }
    };
    for (int64_t s = 0; s < nseeds; ++s)
        for (int64_t q = from; q < from + 2 * ahead; ++q)
            key_at(s, q);

    for (int64_t q = from; q < to; ++q) {
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* kf_data = nullptr;
            if constexpr (sizeof(Slot) == 4)
                kf_data = st.first32[s];
            else
                kf_data = st.first64[s];
            const seed::key_start<Slot>* const kf = kf_data;
            const Positions lc = positions_of<Positions>(st, s);
            const int64_t span = st.span[s];
            int64_t* const keys = ring + s * ring_size;
            key_at(s, q + 2 * ahead);
            if (const int64_t kb = keys[(q + ahead) & ring_mask]; kb >= 0) {
                if (const int64_t eb = kf[kb]; eb >= 0)
                    __builtin_prefetch(lc.at(eb));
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
            int64_t idx = e;
            for (; idx < group_end; ++idx) {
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
                bp.count(d, counts);
                c.gathered.push_back(c.pack(d, u, s));
            }
            if (emit)
                hits += idx - e; // every hit the loop looked at
        }
        if (emit) {
            const int64_t fresh = static_cast<int64_t>(c.gathered.size()) - c.carried;
            const bool far = q + 1 - c.base >= int64_t{1} << 24; // see classifier_of::entry
            if ((fresh >= std::max(c.settle_hits, c.carried) || far) && q + 1 < to) {
                settle<V>(c, w, bp, q + 1, out);
                counts = c.starts.data();
            }
        }
    }
    if (emit)
        settle<V>(c, w, bp, to, out);
    else
        carry(c, w, bp, to);
    c.hits += hits;
}

// The chain step of hits that found a neighbour, in scan order (see the comment above right_view).
template <class Hit> void chain_hits(hits& f, chain_pointers& cp, const Hit* h, int64_t n, int64_t epoch) {
    const int64_t span_min = gp().gv_span_min;
    recent_table<slot_tuple>& ptrs = cp.tuples;
    // Chains of 32-bit right ends keep their count and end in the node (see tuple_list).
    constexpr bool counted = std::is_same_v<decltype(Hit::u), int32_t>;
    for (int64_t k = 0; k < n; ++k) {
        const Hit& x = h[k];
        while (x.q() >= cp.epoch_end) {
            ptrs.next_generation();
            cp.epoch_end += epoch;
        }
        const slot_tuple* const at = ptrs.find(x.found());
        tuple* t = nullptr;
        tuple_list* node = nullptr;
        if (at && at->F == x.F) {
            t = at->t;
            node = at->node;
        } else {
            ++f.nb_chains_built;
            t = create_tuple(f, x.F, x.found(), span_min);
            node = append_chain(f, t);
            if constexpr (counted)
                node->count_first(x.F);
            ptrs.set(x.found(), {t, x.F, node});
        }
        const int64_t reach = x.u - (x.span + 1);
        for (;;) {
            if (t->diag == x.d && t->right_end >= reach) {
                if (x.u >= t->right_end) {
                    t->size += x.u - t->right_end;
                    t->right_end = x.u;
                    if constexpr (counted)
                        node->count(x.u, false);
                    ptrs.set(x.d, {t, x.u, node});
                }
                break;
            }
            if (!t->next) {
                tuple* nt = create_tuple(f, x.u, x.d, x.span);
                t->next = nt;
                if constexpr (counted)
                    node->count(x.u, true);
                ptrs.set(x.d, {nt, x.u, node});
                break;
            }
            t = t->next;
        }
    }
}

// A right sequence of a split scan: its letters, its window keys in the scan state's right_keys (or none)
// and the progress position of its first letter.
struct right_record {
    const uint8_t* R = nullptr;
    int64_t r_len = 0;
    const int32_t* keys = nullptr;
    int64_t pos_base = 0;
};

/* Blocks end at the multiples of 16384, the periodic assembly positions among them. A task's result holds the
 * hits of its blocks that found a neighbour, up to ten per position between nearly identical genomes: at
 * 32768 positions the results held for the chain pass took 59 MB on kleb (peak 207 MB, now 191 MB, at the
 * same wall time). */
inline constexpr int64_t block_mask = 16383;
inline constexpr int64_t task_positions = block_mask + 1; // positions classified per task, about

// Calls fn(a, b) for the blocks [a, b) of a right sequence of r_len letters: [0, 1), then up to and
// including each multiple of block_mask + 1, then to the end.
template <class Fn> void for_each_block(int64_t r_len, Fn fn) {
    for (int64_t q = 0; q < r_len;) {
        const int64_t end = std::min(r_len, ((q + block_mask) & ~block_mask) + 1);
        fn(q, end);
        q = end;
    }
}

/* The parallel classification of the right sequences of a split scan: one long sequence, or every record
 * of the second file. Each sequence is cut into its blocks (for_each_block), so that no block crosses the
 * end of a sequence, and consecutive blocks, of one sequence or of several short ones, make tasks of about
 * task_positions positions, so that a file of many short records still gives the helpers work worth
 * handing out. The tasks are classified by the scan's helpers, and by the scan's own thread while it
 * waits, each on a classifier of its own. In a task, a block that starts a sequence starts from empty
 * tables, as the classification of the sequence in one pass does; a block that follows the task's previous
 * block in the same sequence goes on from it; any other block starts 2 * epoch positions before its first
 * position and only warms its table up there, so that at its first position it holds every recent right
 * end the classification in one pass holds (older entries are never recent again there, see above). Every
 * hit thus gets the same result as in one pass.
 * Why the tasks may run while the scan's thread chains and assembles the earlier ones: classification
 * reads only the letters and window keys of the sequences, the left sequence's index and the tables that
 * open_scan built, which nothing writes until the scan ends, and it writes only its own classifier and its
 * task's result; it never reads the tuples, the chain pointers, the counters, the thresholds or anything
 * else of the record that the chain pass and the assembly write. The scan's thread takes the tasks in
 * order, so that it chains and assembles sequence by sequence and block by block as the scan in one pass
 * does; at most `depth` tasks are classified ahead of it, so the hit records held stay few. Tasks are
 * handed out, and their results published, under one lock; a result is read by the scan's thread only once
 * published and written by a helper only while handed out, so no two threads touch one at a time. While
 * no task may be handed out, the helpers assemble chains of the strand's running batch as guests of its
 * assembly pool, and the scan's thread does the same while it waits for a task; assembly_pool::guest and
 * assembly_pool::help say why those jobs give what they give anywhere else. */
template <variant V, class Slot, class Positions> struct block_pipeline {
    using hit = hit_of<Slot>;
    struct block {
        int64_t record, a, b; // positions [a, b) of records[record]
    };
    right_view base; // the fields that every sequence shares
    const std::vector<right_record>* records = nullptr;
    std::vector<classifier_of<Slot>>* lanes = nullptr; // lane 0 is the scan's thread's
    std::vector<block> blocks;                         // in sequence order, then position order
    std::vector<int64_t> first;                        // task k covers blocks [first[k], first[k + 1])
    int64_t tasks = 0;
    int64_t depth = 0;
    assembly_pool* assembly = nullptr; // the strand's assembly pool, whose running batch take() helps with
    uint64_t announced = 0;            // the last batch number batch_may_have_started() announced
    struct result {
        std::vector<hit> hits;
        std::vector<int64_t> ends;   // per block of the task: the end of its hits in `hits`
        std::vector<int64_t> counts; // per block of the task: the hits classified
        bool ready = false;
    };
    std::vector<result> results; // task k in results[k % depth]
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;  // next task to hand out
    int64_t limit = 0; // tasks below it may be handed out

    // Cuts the sequences into blocks and groups the blocks into tasks.
    void plan() {
        int64_t held = 0; // positions in the task being formed
        for (size_t r = 0; r < records->size(); ++r) {
            for_each_block((*records)[r].r_len, [&](int64_t a, int64_t b) {
                if (held == 0)
                    first.push_back(static_cast<int64_t>(blocks.size()));
                blocks.push_back({static_cast<int64_t>(r), a, b});
                held += b - a;
                if (held >= task_positions)
                    held = 0;
            });
        }
        first.push_back(static_cast<int64_t>(blocks.size()));
        tasks = static_cast<int64_t>(first.size()) - 1;
    }

    bool open() const { return next < std::min(limit, tasks); } // under the lock

    void classify_task(int64_t k, int lane) {
        classifier_of<Slot>& c = (*lanes)[static_cast<size_t>(lane)];
        result& r = results[static_cast<size_t>(k % depth)];
        r.hits.clear();
        r.ends.clear();
        r.counts.clear();
        right_view w = base;
        int64_t at_record = -1, at = -1; // the classifier has classified records[at_record] up to `at`
        for (int64_t j = first[static_cast<size_t>(k)]; j < first[static_cast<size_t>(k) + 1]; ++j) {
            const block& x = blocks[static_cast<size_t>(j)];
            if (x.record != at_record || x.a != at) {
                const right_record& s = (*records)[static_cast<size_t>(x.record)];
                w.R = s.R;
                w.r_len = s.r_len;
                w.keys = s.keys;
                // Only the last epoch positions before a block can matter to it (see carry).
                const int64_t from = std::max<int64_t>(0, x.a - w.epoch);
                start_classifier(c, *w.st, false);
                if (from < x.a)
                    classify_hits<V, Slot, Positions>(c, w, from, x.a, false, r.hits);
            }
            c.hits = 0;
            classify_hits<V, Slot, Positions>(c, w, x.a, x.b, true, r.hits);
            r.ends.push_back(static_cast<int64_t>(r.hits.size()));
            r.counts.push_back(c.hits);
            at_record = x.record;
            at = x.b;
        }
        std::lock_guard<std::mutex> g(lock);
        r.ready = true;
        changed.notify_all();
    }
    /* A helper classifies the next task while one may be handed out. While none may, it takes chains of
     * the strand's running assembly batch as a guest (a grain at a time, so that a task that opens meanwhile
     * waits little), until that batch has no job left; then it waits for a task or a new batch. */
    static void helper(void* context, int lane) {
        auto& pl = *static_cast<block_pipeline*>(context);
        assembly_pool* const guest = pl.assembly && pl.assembly->guests() >= lane ? pl.assembly : nullptr;
        uint64_t spent = 0; // the batch number whose jobs this helper found all taken
        std::unique_lock<std::mutex> g(pl.lock);
        for (;;) {
            pl.changed.wait(g, [&] {
                return pl.next >= pl.tasks || pl.open() || (guest && guest->batch_number() != spent);
            });
            if (pl.next >= pl.tasks)
                return;
            if (pl.open()) {
                const int64_t k = pl.next++;
                g.unlock();
                pl.classify_task(k, lane);
                g.lock();
                continue;
            }
            const uint64_t b = guest->batch_number();
            g.unlock();
            const bool ran = guest->guest(lane - 1);
            g.lock();
            if (!ran)
                spent = b;
        }
    }
    // The strand's thread may have started an assembly batch: helpers waiting for a task may join it.
    void batch_may_have_started() {
        if (!assembly || assembly->guests() == 0 || assembly->batch_number() == announced)
            return;
        {
            std::lock_guard<std::mutex> g(lock);
            announced = assembly->batch_number();
        }
        changed.notify_all();
    }
    /* The result of task k, once published. The scan's thread classifies task k itself when no helper has
     * taken it yet, and otherwise waits: a later task taken meanwhile would hold up the chain pass for a
     * whole task while k's result is ready, and with it the helpers, whose pipeline the chain pass frees.
     * Measured against taking the next task: wall 0.92 on the 5 Mb pair, 0.89 on the 10 Mb pair. */
    result& take(int64_t k) {
        std::unique_lock<std::mutex> g(lock);
        result& r = results[static_cast<size_t>(k % depth)];
        bool helping = assembly != nullptr;
        while (!r.ready) {
            if (open() && next <= k) {
                const int64_t j = next++;
                g.unlock();
                classify_task(j, 0);
                g.lock();
                continue;
            }
            // Rather than wait, assemble a few chains of the running batch: work the next sync would
            // otherwise do on this thread.
            if (helping) {
                g.unlock();
                helping = assembly->help();
                g.lock();
                continue;
            }
            changed.wait(g);
        }
        return r;
    }
    // Task k has been read: its result may take a later task.
    void release(int64_t k) {
        {
            std::lock_guard<std::mutex> g(lock);
            results[static_cast<size_t>(k % depth)].ready = false;
            limit = k + 1 + depth;
        }
        changed.notify_all();
    }
};

// The fields of the classification's view that do not depend on the right sequence.
right_view split_view(const scan_state& st, const hits& f) {
    const auto& p = gp();
    const auto& v = gv();
    right_view w;
    w.st = &st;
    w.left_size = f.left_size;
    w.off = f.diag_offset;
    w.rho = v.gv_rho;
    w.delta = v.gv_delta;
    w.nshift = std::min<int64_t>(2 * w.delta + 1, static_cast<int64_t>(v.gv_delta_shift.size()));
    w.shift = v.gv_delta_shift.data();
    w.tandem = p.gp_tandem_distance;
    w.epoch = split_epoch(st);
    return w;
}

/* The progress at right position q of the sequence R[0, r_len), then an assembly pass: periodic, or the
 * final one after the last position. */
void split_assembly_at(hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total, int64_t q,
                       bool final) {
    assembly_sync(f);
    if (f.progress)
        f.progress(f, pos_base + q, total);
    charge(f, f.cputime_chain);
    assembly_pass(f.left_data, f.left_size, R, r_len, final, f);
    charge(f, f.cputime_align);
}

// After the chain pass of the block of `s` ending at `end`: its assembly pass, when it ends at one.
void split_block_done(hits& f, const right_record& s, int64_t total, int64_t end) {
    f.right_pos = end - 1;
    if (((end - 1) & periodic_mask) == 0)
        split_assembly_at(f, s.R, s.r_len, s.pos_base, total, end - 1, false);
}

/* The scan of the right sequences `records`, in turn, for hit criterion 2 with the classification on the
 * scan's helpers (block_pipeline): for each sequence, from empty chain pointers, the chain pass of each
 * block's hits that found a neighbour, the block's assembly pass when it ends at a periodic assembly
 * position, then the final assembly pass; the second file's records are counted in right_chunk. */
template <variant V, class Slot, class Positions>
void scan_split_parallel(scan_state& st, hits& f, const right_view& base,
                         const std::vector<right_record>& records, int64_t total, scan_workers& pool) {
    std::vector<classifier_of<Slot>>* lanes = nullptr;
    if constexpr (sizeof(Slot) == 4)
        lanes = &st.lanes32;
    else
        lanes = &st.lanes64;
    lanes->resize(static_cast<size_t>(pool.size()) + 1);
    block_pipeline<V, Slot, Positions> pl;
    pl.base = base;
    pl.records = &records;
    pl.lanes = lanes;
    pl.plan();
    pl.depth = pool.size() + 2;
    pl.results.resize(static_cast<size_t>(pl.depth));
    pl.limit = pl.depth;
    pl.assembly = f.pool;
    pool.start(&block_pipeline<V, Slot, Positions>::helper, &pl);
    chain_pointers& cp = st.pointers;
    int64_t k = -1; // the task taken
    typename block_pipeline<V, Slot, Positions>::result* r = nullptr;
    const int64_t blocks = static_cast<int64_t>(pl.blocks.size());
    int64_t j = 0; // the next block
    for (size_t n = 0; n < records.size(); ++n) {
        const right_record& s = records[n];
        cp.tuples.reset(1024);
        cp.epoch_end = base.epoch;
        for (; j < blocks && pl.blocks[static_cast<size_t>(j)].record == static_cast<int64_t>(n); ++j) {
            if (k < 0 || j == pl.first[static_cast<size_t>(k) + 1])
                r = &pl.take(++k);
            const int64_t in_task = j - pl.first[static_cast<size_t>(k)];
            const int64_t from = in_task == 0 ? 0 : r->ends[static_cast<size_t>(in_task) - 1];
            const int64_t to = r->ends[static_cast<size_t>(in_task)];
            f.nb_single_hit += r->counts[static_cast<size_t>(in_task)];
            chain_hits(f, cp, r->hits.data() + from, to - from, base.epoch);
            if (j + 1 == pl.first[static_cast<size_t>(k) + 1])
                pl.release(k); // r is not read again
            split_block_done(f, s, total, pl.blocks[static_cast<size_t>(j)].b);
            pl.batch_may_have_started();
        }
        split_assembly_at(f, s.R, s.r_len, s.pos_base, total, s.r_len, true);
        if constexpr (V == variant::two)
            ++f.right_chunk;
    }
    f.cputime_chain += pool.wait();
}

/* The scan of one right sequence for hit criterion 2: blocks of positions (for_each_block) are classified,
 * then their hits that found a neighbour go through the chain pass, then, after a block that ends at a
 * periodic assembly position, its assembly pass runs, at the same positions and with the same progress as
 * the single-pass scan. A sequence of three blocks or more is classified on the scan's helpers, if any. */
template <variant V, class Slot, class Positions>
void scan_right_split(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                      int64_t total) {
    right_view w = split_view(st, f);
    w.R = R;
    w.r_len = r_len;
    w.keys = st.chunk_keys;
    const right_record s{R, r_len, st.chunk_keys, pos_base};
    int64_t blocks = 0;
    for_each_block(r_len, [&](int64_t, int64_t) { ++blocks; });
    scan_workers* const pool = f.scan_pool;
    if (pool && pool->size() > 0 && blocks >= 3 && !st.no_positions) {
        const std::vector<right_record> one = {s};
        scan_split_parallel<V, Slot, Positions>(st, f, w, one, total, *pool);
        return;
    }

    classifier_of<Slot>* own = nullptr;
    std::vector<hit_of<Slot>>* chained = nullptr;
    if constexpr (sizeof(Slot) == 4) {
        own = &st.classify32;
        chained = &st.chained32;
    } else {
        own = &st.classify64;
        chained = &st.chained;
    }
    classifier_of<Slot>& c = *own;
    chain_pointers& cp = st.pointers;
    cp.tuples.reset(1024);
    cp.epoch_end = w.epoch;
    // The classification on this thread alone (the parallel one above has classifiers of its own).
    start_classifier(c, st, true);
    for_each_block(r_len, [&](int64_t a, int64_t b) {
        chained->clear();
        c.hits = 0;
        classify_hits<V, Slot, Positions>(c, w, a, b, true, *chained);
        f.nb_single_hit += c.hits;
        chain_hits(f, cp, chained->data(), static_cast<int64_t>(chained->size()), w.epoch);
        split_block_done(f, s, total, b);
    });
    split_assembly_at(f, R, r_len, pos_base, total, r_len, true);
}

/* The two-sequence scan of a second file of several records for hit criterion 2 with scan helpers: one
 * pipeline over all the records, so that the helpers classify later records while the scan's thread chains
 * and assembles earlier ones, as it would record by record. */
template <class Slot, class Positions>
void scan_file_split(scan_state& st, hits& f, const input::dnafile& second) {
    std::vector<right_record> records(static_cast<size_t>(second.nbchunks));
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        const int64_t start = second.chunkstart[c];
        records[static_cast<size_t>(c)] = {second.data.data() + start, second.chunksize[c],
                                           st.right_keys.empty() ? nullptr : st.right_keys.data() + start,
                                           start};
    }
    scan_split_parallel<variant::two, Slot, Positions>(st, f, split_view(st, f), records, second.size,
                                                       *f.scan_pool);
}

// The scan of one right sequence with the slot table and the index width the scan state holds.
template <variant V>
void scan_right_any(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                    int64_t total) {
    using packed = seed::packed_reader;
    using plain32 = seed::plain_reader<int32_t>;
    using plain64 = seed::plain_reader<int64_t>;
    if (st.split && st.width == 3)
        scan_right_split<V, int32_t, packed>(st, f, R, r_len, pos_base, total);
    else if (st.split && st.width == 4)
        scan_right_split<V, int32_t, plain32>(st, f, R, r_len, pos_base, total);
    else if (st.split)
        scan_right_split<V, int64_t, plain64>(st, f, R, r_len, pos_base, total);
    else if (st.width == 3)
        scan_right<V, int32_t, packed>(st, f, R, r_len, pos_base, total);
    else if (st.width == 4)
        scan_right<V, int32_t, plain32>(st, f, R, r_len, pos_base, total);
    else
        scan_right<V, int64_t, plain64>(st, f, R, r_len, pos_base, total);
}

void close_scan(scan_state& st, hits& f) {
    st.lists24.clear();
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
    st.tuples.clear();
    st.used.reset();
    st.lists24.clear();
    st.lists32.clear();
    st.lists64.clear();
    st.first32.clear();
    st.first64.clear();
    charge(f, f.cputime_preproc);
}

inline constexpr int64_t right_keys_max_bytes = int64_t{1} << 26; // per strand: 8 Mb of second file, 2 seeds

/* Whether the run compares many first-file chunks, each short beside the second file, so that the keys of
 * the second file's windows are worth keeping: all chunks run, four or more of them, an average chunk at
 * most a quarter of the second file, no chunk holding half of the first file or more (a run spent on one
 * large chunk reads the keys again only for the few letters of the others, and two genomes of a chromosome
 * and a few plasmids then kept 44 MB of keys per strand for no measured gain), and the key arrays within
 * right_keys_max_bytes. The keys are made at the
 * run's first chunk, so that a record used for several runs never reads another run's keys. Like the other
 * tables of the scan, they belong to the record's own worker: nothing is shared between the two strands. */
void prepare_right_keys(scan_state& st, const hits& f, const input::dnafile& second) {
    const auto& p = gp();
    const input::dnafile& first = *f.files.first;
    const int64_t largest =
        first.chunksize.empty() ? 0 : *std::max_element(first.chunksize.begin(), first.chunksize.end());
    const bool worth = p.gp_selected_chunk == 0 && first.nbchunks >= 4 &&
                       4 * first.size <= second.size * first.nbchunks && 2 * largest < first.size &&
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
    // Several records with scan helpers: one classification pipeline over all of them. A split scan has no
    // slots to clear between records.
    if (st.split && second.nbchunks >= 2 && f.scan_pool && f.scan_pool->size() > 0 && !st.no_positions) {
        if (st.width == 3)
            scan_file_split<int32_t, seed::packed_reader>(st, f, second);
        else if (st.width == 4)
            scan_file_split<int32_t, seed::plain_reader<int32_t>>(st, f, second);
        else
            scan_file_split<int64_t, seed::plain_reader<int64_t>>(st, f, second);
        close_scan(st, f);
        return;
    }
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
