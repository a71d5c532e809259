// The seed scans' entry points: the index of the left sequence built on the strand's helpers, the second
// file's window keys kept for many short first-file chunks, and the choice between the scan in one pass
// (hit criterion 1, scan_single.cpp) and the split scan (criterion 2, scan_split.cpp).
#include "common/clock.h"
#include "common/messages.h"
#include "input/input.h"
#include "search/assembly_pool.h"
#include "search/kernels.h"
#include "search/scan_state.h"
#include "search/search.h"
#include "search/worker_team.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvik::search {

void scan_config::set_bounds(int64_t new_rho, int64_t new_delta) {
    rho = new_rho;
    delta = new_delta;
    derive();
}

void scan_config::set_seeds(const std::vector<std::string>& patterns) {
    seeds = patterns;
    spans.clear();
    for (const std::string& s : seeds)
        spans.push_back(static_cast<int64_t>(s.size()));
    span_min = seeds.empty() ? 0 : *std::min_element(spans.begin(), spans.end());
    span_max = seeds.empty() ? 0 : *std::max_element(spans.begin(), spans.end());
    derive();
}

void scan_config::derive() {
    rho_delta = rho + delta + 1;
    delta_shift = stats::initialise_deltashift(delta);
    epoch = rho + span_max - span_min; // C2
}

scan_config make_scan_config(const common::run_parameters& p, int64_t rho, int64_t delta) {
    scan_config c;
    c.hit_criterion = p.gp_hit_criterion;
    c.tandem_distance = p.gp_tandem_distance;
    c.set_seeds({p.gp_motif.begin(), p.gp_motif.begin() + p.gv_motif_count});
    c.set_bounds(rho, delta);
    c.trim = p.gp_trim;
    c.max_ungapped = p.gp_max_ungapped;
    c.entropy_min = p.gp_entropy;
    return c;
}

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

int helper_workers(const hits& f) {
    return 1 + (f.scan_pool ? f.scan_pool->size() : 0) + (f.pool ? f.pool->helpers() : 0);
}

void run_on_helpers(hits& f, int64_t n, void (*task)(void*, int64_t), void* context, int64_t& cputime) {
    shared_tasks tasks;
    tasks.task = task;
    tasks.context = context;
    tasks.n = n;
    if (helper_workers(f) < 2 || n < 2) {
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

/* The portable key kernel: the words after each letter, and each seed's key as the sum of its terms on the
 * whole word (rolling_seeds), rejected when one of its letters' mask bits is set. N seeds when N > 0, rs.n
 * otherwise. */
template <int N>
void portable_keys_of(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len, int64_t t0,
                      int64_t n, int64_t* ring) {
    const int64_t nseeds = N > 0 ? N : rs.n, back = rs.span_max - 1;
    uint64_t word = w.word, masks = w.masks;
    for (int64_t t = t0; t < t0 + n; ++t) {
        const uint8_t v = t < r_len ? rs.code_and_mask[R[t] & 31u] : 4;
        word = (word << 2) | (v & 3u);
        masks = (masks << 1) | (v >> 2);
        int64_t* const at = ring + ((t - back) & ring_mask);
        for (int64_t s = 0; s < nseeds; ++s) {
            const rolling_seeds::form& f = rs.seeds[static_cast<size_t>(s)];
            uint64_t key = 0;
            for (size_t k = 0; k < f.terms; ++k)
                key |= (word >> f.shift[k]) & f.mask[k];
            at[s * ring_size] = (masks & f.window) != 0 ? -1 : static_cast<int64_t>(key);
        }
    }
    w.word = word;
    w.masks = masks;
}

} // namespace

void window_keys_portable(const rolling_seeds& rs, rolling_words& w, const uint8_t* R, int64_t r_len,
                          int64_t t0, int64_t n, int64_t* ring) {
    switch (rs.n) {
    case 1:
        return portable_keys_of<1>(rs, w, R, r_len, t0, n, ring);
    case 2:
        return portable_keys_of<2>(rs, w, R, r_len, t0, n, ring);
    case 3:
        return portable_keys_of<3>(rs, w, R, r_len, t0, n, ring);
    default:
        return portable_keys_of<0>(rs, w, R, r_len, t0, n, ring);
    }
}

rolling_seeds rolling_seeds_of(const std::vector<seed::compiled_seed>& seeds) {
    rolling_seeds rs;
    const int64_t* const mask = input::letter_mask();
    for (int l = 0; l < 32; ++l)
        rs.code_and_mask[static_cast<size_t>(l)] =
            static_cast<uint8_t>(input::nucleotide_code[l] | (mask[l] != 0 ? 4 : 0));
    for (const seed::compiled_seed& cs : seeds)
        rs.span_max = std::max(rs.span_max, cs.span);
    for (const seed::compiled_seed& cs : seeds)
        if (!cs.rolling || rs.span_max > 32)
            return rs;
    for (size_t s = 0; s < seeds.size(); ++s) {
        const seed::compiled_seed& cs = seeds[s];
        rolling_seeds::form& f = rs.seeds[s];
        f.lag = static_cast<unsigned>(rs.span_max - cs.span);
        f.window = ((uint64_t{1} << cs.span) - 1) << f.lag; // spans 32 at most
        f.extract = cs.extract << (2 * f.lag);
        f.terms = cs.terms;
        for (size_t k = 0; k < cs.terms; ++k) {
            f.shift[k] = cs.term_shift[k] + 2 * f.lag;
            f.mask[k] = cs.term_mask[k];
        }
    }
    rs.n = static_cast<int64_t>(seeds.size());
    return rs;
}

namespace {

// The index build's team: the strand's helpers (the scan's and the assembly pool's) and its own thread.
struct index_team {
    hits* f = nullptr;
    static void run(void* self, int64_t n, void (*task)(void*, int64_t), void* context) {
        hits& f = *static_cast<index_team*>(self)->f;
        run_on_helpers(f, n, task, context, f.cputime_preproc);
    }
};

} // namespace

void open_scan(scan_state& st, hits& f, seed::key_index& keys, variant V, int64_t right_max) {
    f.clock_last = common::cpu_clock_us();
    if (!f.tl_head) {
        f.tl_head = create_tuple_list(f);
        f.tl_tail = f.tl_head;
    }
    f.diag_offset = V == variant::forward ? 0 : f.left_size;
    const scan_config& cf = *f.config;
    st.split = cf.hit_criterion != 1;
    /* The split scan's narrow found hits (found_hit32) hold seed spans and diagonal shifts in 16 bits, and
     * its narrow classifier keeps window ends in 25 bits (C4 in classify.h). */
    const bool short_hits =
        !st.split || (cf.span_max < 32768 && cf.delta < 32768 && cf.rho < (int64_t{1} << 22));
    st.narrow = right_max < narrow_limit && f.left_size < narrow_limit && short_hits;

    scan_index& ix = st.index;
    ix.nseeds = static_cast<int64_t>(cf.seeds.size());
    ix.seeds.resize(static_cast<size_t>(ix.nseeds));
    int64_t weight = 0;
    for (int64_t s = 0; s < ix.nseeds; ++s) {
        ix.seeds[s] = seed::compile_seed(cf.seeds[static_cast<size_t>(s)]);
        weight = std::max(weight, ix.seeds[s].weight);
    }
    ix.width = st.narrow ? seed::key_list_width(f.left_size, weight) : 8;
    ix.band = cf.index_band;
    ix.banded = ix.width == 3 && f.left_size >= ix.band;
    ix.lists24.resize(ix.width == 3 ? ix.nseeds : 0);
    ix.lists32.resize(ix.width == 4 ? ix.nseeds : 0);
    ix.lists64.resize(ix.width == 8 ? ix.nseeds : 0);
    ix.first32.resize(st.narrow ? ix.nseeds : 0);
    ix.first64.resize(st.narrow ? 0 : ix.nseeds);
    ix.count32.resize(st.narrow ? ix.nseeds : 0);
    ix.count64.resize(st.narrow ? 0 : ix.nseeds);
    ix.span = cf.spans;
    double hits_per_position = 0;
    ix.present.assign(static_cast<size_t>(ix.nseeds * present_words), 0);
    ix.has_present.assign(static_cast<size_t>(ix.nseeds), 0);
    ix.no_positions = true;
    // A large chunk's index is built on the strand's helpers too, which have nothing else to do until it is.
    index_team team_context{&f};
    seed::build_team team;
    if (helper_workers(f) > 1) {
        team.run = &index_team::run;
        team.self = &team_context;
        team.workers = helper_workers(f);
    }
    for (int64_t s = 0; s < ix.nseeds; ++s) {
        const seed::key_seed ks{s, cf.seeds[static_cast<size_t>(s)], cf.trim, cf.index_band};
        int64_t size_bytes = 0;
        if (ix.width == 3) {
            ix.lists24[s] = seed::create_key_list24(f.left_data, f.left_size, ks, size_bytes, keys, &team);
            ix.first32[s] = keys.keycode_first32[s].data();
            ix.count32[s] = keys.keycode_count32[s].data();
        } else if (ix.width == 4) {
            ix.lists32[s] = seed::create_key_list32(f.left_data, f.left_size, ks, size_bytes, keys, &team);
            ix.first32[s] = keys.keycode_first32[s].data();
            ix.count32[s] = keys.keycode_count32[s].data();
        } else {
            ix.lists64[s] = seed::create_key_list(f.left_data, f.left_size, ks, size_bytes, keys, &team);
            ix.first64[s] = keys.keycode_first[s].data();
            ix.count64[s] = keys.keycode_count[s].data();
        }
        if (size_bytes > 8)
            ix.no_positions = false;
        // The listed layout names every key met in the chunk; the full layout may hold any key.
        const int64_t listed = keys.keycode_first_list_size[s];
        if (listed < std::min(present_max_keys, seed::key_list_capacity)) {
            ix.has_present[s] = 1;
            uint64_t* const bits = ix.present.data() + s * present_words;
            for (int64_t k = 0; k < listed; ++k) {
                const uint64_t b = present_bit(keys.keycode_first_list_pos[s][k]);
                bits[b >> 6] |= uint64_t{1} << (b & 63);
            }
        }
        // Expected hits per right position: positions kept over keys.
        const int64_t kept = size_bytes / 8 - 1;
        hits_per_position +=
            static_cast<double>(kept) / static_cast<double>(int64_t{1} << ix.seeds[s].weight);
    }
    ix.hits_per_position = hits_per_position;
    ix.rolling = rolling_seeds_of(ix.seeds);
    ix.window_keys = kernels().window_keys;
    if (st.split) {
        // The split scan has no diagonal table (C6 in classify.h).
        st.pos32.release();
        st.pos64.release();
    } else {
        open_single_pass(st, f, V);
    }
    charge(f, f.cputime_preproc);
}

void close_scan(scan_state& st, hits& f) {
    scan_index& ix = st.index;
    ix.lists24.clear();
    ix.lists32.clear();
    ix.lists64.clear();
    ix.first32.clear();
    ix.first64.clear();
    if (st.used) {
        // Two-sequence scan: the tables stay for the next chunk, emptied as between second-file chunks.
        clear_touched_slots(st);
        charge(f, f.cputime_preproc);
        return;
    }
    st.pos32.release();
    st.pos64.release();
    st.tuples.clear();
    charge(f, f.cputime_preproc);
}

namespace {

// The scan of one right sequence by the scan the hit criterion calls for.
template <variant V>
void scan_right_any(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                    int64_t total) {
    if (st.split)
        scan_split<V>(st, f, R, r_len, pos_base, total);
    else
        scan_single_pass<V>(st, f, R, r_len, pos_base, total);
}

} // namespace

inline constexpr int64_t right_keys_max_bytes = int64_t{1} << 26; // 8 Mb of second file, 2 seeds

std::unique_ptr<right_keys> make_right_keys(const scan_config& cf, const input::dnafile& second, int64_t runs,
                                            int64_t letters, int64_t largest) {
    const auto nseeds = static_cast<int64_t>(cf.seeds.size());
    const bool worth = runs >= 4 && 4 * letters <= second.size * runs && 2 * largest < letters &&
                       4 * nseeds * second.size <= right_keys_max_bytes;
    if (!worth)
        return nullptr;
    auto table = std::make_unique<right_keys>();
    table->stride = second.size;
    table->keys.assign(static_cast<size_t>(nseeds * second.size), -1);
    std::vector<seed::compiled_seed> seeds;
    for (const std::string& pattern : cf.seeds)
        seeds.push_back(seed::compile_seed(pattern));
    const rolling_seeds rs = rolling_seeds_of(seeds);
    const int64_t* const mask = input::letter_mask();
    std::vector<int64_t> ring(static_cast<size_t>(nseeds * ring_size));
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        const int64_t start = second.chunkstart[c], len = second.chunksize[c];
        const uint8_t* const R = second.data.data() + start;
        int32_t* const out = table->keys.data() + start;
        if (rs.n == 0) {
            for (int64_t s = 0; s < nseeds; ++s)
                for (int64_t q = 0; q + seeds[s].span <= len; ++q)
                    if (int64_t key = -1; seed::window_key(seeds[s], R + q, mask, key))
                        out[s * table->stride + q] = static_cast<int32_t>(key);
            continue;
        }
        // The window keys of the walk's kernel, a batch at a time, after the letters before the first
        // window's last one.
        rolling_words words;
        kernels().window_keys(rs, words, R, len, 0, rs.span_max - 1, ring.data());
        for (int64_t q0 = 0; q0 < len; q0 += key_batch) {
            const int64_t n = std::min(key_batch, len - q0);
            kernels().window_keys(rs, words, R, len, q0 + rs.span_max - 1, n, ring.data());
            for (int64_t s = 0; s < nseeds; ++s)
                for (int64_t q = q0; q < q0 + n; ++q)
                    out[s * table->stride + q] =
                        static_cast<int32_t>(ring[static_cast<size_t>(s * ring_size + (q & ring_mask))]);
        }
    }
    return table;
}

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

int64_t batch_gap(const scan_config& cf) {
    return std::max<int64_t>(0, std::max(cf.rho - cf.span_min, cf.span_max - 2 * cf.span_min)) + 1; // C11
}

namespace {

/* Lays the records of f.batch out as one left sequence, which f then indexes and scans: each record's
 * letters followed by batch_gap masked letters, so that no window spans two records (C11). Each record
 * gets its place, its diagonal offset, an empty chain list and no alignment yet. */
void open_batch(hits& f) {
    left_batch& b = *f.batch;
    const scan_config& cf = *f.config;
    b.gap = batch_gap(cf);
    int64_t total = 0;
    for (const batch_record& r : b.records)
        total += r.left_size + b.gap;
    b.letters.assign(static_cast<size_t>(total),
                     static_cast<uint8_t>(input::letter_of_byte[static_cast<unsigned char>('N')]));
    // Blocks of 2^shift left positions each hold the window ends of one record at most: a record's last
    // window end and the next record's first lie gap + span_min apart.
    b.shift = 0;
    while ((int64_t{2} << b.shift) <= b.gap + cf.span_min && b.shift < 16)
        ++b.shift;
    b.record_of.assign(static_cast<size_t>((total >> b.shift) + 1), -1);
    b.bounds.clear();
    b.active.clear();
    int64_t at = 0;
    for (size_t j = 0; j < b.records.size(); ++j) {
        batch_record& r = b.records[j];
        std::copy(r.left_data, r.left_data + r.left_size, b.letters.begin() + at);
        r.diag_offset = total - at;
        r.tl_head = r.tl_tail = create_tuple_list(f);
        r.list_ma_head = r.list_ma_tail = nullptr;
        r.nb_dots = 0;
        b.bounds.push_back({at, at + r.left_size});
        if (r.left_size >= cf.span_min)
            std::fill(b.record_of.begin() + ((at + cf.span_min) >> b.shift),
                      b.record_of.begin() + ((at + r.left_size) >> b.shift) + 1, static_cast<int32_t>(j));
        at += r.left_size + b.gap;
    }
    f.left_data = b.letters.data();
    f.left_size = total;
    f.left_chunk = b.records.empty() ? 0 : b.records.front().left_chunk;
}

/* After the scan of a batch: each record's dots, which its scan alone draws by its last progress call (that
 * of the end of the second file, and a dot count only grows with the position), and its chain head given
 * back. */
void close_batch(hits& f, const input::dnafile& second) {
    left_batch& b = *f.batch;
    for (batch_record& r : b.records) {
        swap_record(f, r);
        if (f.progress && second.nbchunks > 0) {
            const int64_t last = second.nbchunks - 1;
            f.progress(f, second.chunkstart[last] + second.chunksize[last], second.size);
        }
        tuple_list* const head = f.tl_head;
        f.tl_head = f.tl_tail = nullptr;
        swap_record(f, r);
        if (!f.node_pool.put(head))
            common::allocation_failed("tl", "CreateTupleList");
    }
    b.letters = {};
    f.left_data = nullptr; // the batch's letters are gone; each record has its own
    f.left_size = 0;
}

} // namespace

void scan_two_sequences(hits& f, seed::key_index& keys) {
    const input::dnafile& second = *f.files.second;
    if (!f.scan_tables)
        f.scan_tables = std::make_shared<scan_state>();
    scan_state& st = *static_cast<scan_state*>(f.scan_tables.get());
    int64_t right_max = 0;
    for (int64_t c = 0; c < second.nbchunks; ++c)
        right_max = std::max(right_max, second.chunksize[c]);
    if (f.batch)
        open_batch(f);
    open_scan(st, f, keys, variant::two, right_max);
    st.index.right_keys = f.second_keys ? f.second_keys->keys.data() : nullptr;
    st.index.right_stride = f.second_keys ? f.second_keys->stride : 0;
    f.right_chunk = 0;
    // Several records with scan helpers: one classification pipeline over all of them. A split scan has no
    // slots to clear between records.
    if (st.split && second.nbchunks >= 2 && f.scan_pool && f.scan_pool->size() > 0 &&
        !st.index.no_positions) {
        scan_file_split(st, f, second);
    } else {
        for (int64_t c = 0; c < second.nbchunks; ++c) {
            if (c > 0 && !st.split)
                clear_touched_slots(st);
            const int64_t start = second.chunkstart[c];
            st.chunk_keys = st.index.right_keys ? st.index.right_keys + start : nullptr;
            scan_right_any<variant::two>(st, f, second.data.data() + start, second.chunksize[c], start,
                                         second.size);
            ++f.right_chunk;
        }
    }
    close_scan(st, f);
    if (f.batch)
        close_batch(f, second);
}

} // namespace tarvik::search
