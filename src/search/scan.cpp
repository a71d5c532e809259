// The seed scans' entry points: the index of the left sequence built on the strand's helpers, the second
// file's window keys kept for many short first-file chunks, and the choice between the scan in one pass
// (hit criterion 1, scan_single.cpp) and the split scan (criterion 2, scan_split.cpp).
#include "common/clock.h"
#include "common/messages.h"
#include "input/input.h"
#include "search/assembly_pool.h"
#include "search/scan_state.h"
#include "search/search.h"
#include "search/worker_team.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>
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
    c.every_chunk = p.gp_selected_chunk == 0;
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

inline constexpr int64_t right_keys_max_bytes = int64_t{1} << 26; // per strand: 8 Mb of second file, 2 seeds

/* Whether the run compares many first-file chunks, each short beside the second file, so that the keys of
 * the second file's windows are worth keeping: all chunks run, four or more of them, an average chunk at
 * most a quarter of the second file, no chunk holding half of the first file or more (a run spent on one
 * large chunk reads the keys again only for the few letters of the others), and the key arrays within
 * right_keys_max_bytes. The keys are made at the run's first chunk, so that a record used for several runs
 * never reads another run's keys. Like the other
 * tables of the scan, they belong to the record's own worker: nothing is shared between the two strands. */
void prepare_right_keys(scan_index& st, const hits& f, const input::dnafile& second) {
    const input::dnafile& first = *f.files.first;
    const int64_t largest =
        first.chunksize.empty() ? 0 : *std::max_element(first.chunksize.begin(), first.chunksize.end());
    const bool worth = f.config->every_chunk && first.nbchunks >= 4 &&
                       4 * first.size <= second.size * first.nbchunks && 2 * largest < first.size &&
                       4 * st.nseeds * second.size <= right_keys_max_bytes;
    if (!worth) {
        st.right_keys = {};
        st.right_stride = 0;
        return;
    }
    // Within a run the chunks come in increasing order, each chunk's forward task before its reverse one
    // when the tables pass from one to the other (hand_over_scan); a task not after the last one starts a
    // run.
    const int64_t task = 2 * f.left_chunk + f.reverse;
    const bool valid = !st.right_keys.empty() && task > st.keys_task;
    st.keys_task = task;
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
    prepare_right_keys(st.index, f, second);
    f.right_chunk = 0;
    // Several records with scan helpers: one classification pipeline over all of them. A split scan has no
    // slots to clear between records.
    if (st.split && second.nbchunks >= 2 && f.scan_pool && f.scan_pool->size() > 0 &&
        !st.index.no_positions) {
        scan_file_split(st, f, second);
        close_scan(st, f);
        return;
    }
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        if (c > 0 && !st.split)
            clear_touched_slots(st);
        const int64_t start = second.chunkstart[c];
        st.chunk_keys = st.index.right_keys.empty() ? nullptr : st.index.right_keys.data() + start;
        scan_right_any<variant::two>(st, f, second.data.data() + start, second.chunksize[c], start,
                                     second.size);
        ++f.right_chunk;
    }
    close_scan(st, f);
}

} // namespace tarvik::search
