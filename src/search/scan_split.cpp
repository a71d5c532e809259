// The seed scan of hit criterion 2 in two steps: the classification of each block's hits (on the scan's
// thread, or ahead of it on the block pipeline), then the chain pass over the found hits and the assembly
// passes, at the same positions and with the same progress as a scan in one pass (C1 to C8 in classify.h).
#include "search/block_pipeline.h"
#include "search/scan_state.h"
#include "search/worker_team.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvik::search {

namespace {

// The fields of the classification's view that do not depend on the right sequence.
right_view split_view(const scan_state& st, const hits& f) {
    right_view w = make_view(*f.config, st.index, f.left_size, f.diag_offset);
    w.batch = f.batch;
    return w;
}

/* The progress at right position q of the sequence R[0, r_len), then an assembly pass: periodic, or the
 * final one after the last position. Assembly gets no diagonal slots to clear (C6). A batch of records
 * runs the pass record by record and draws its dots at its end (C11). */
void split_assembly_at(hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total, int64_t q,
                       bool final) {
    assembly_sync(f);
    if (f.progress && !f.batch)
        f.progress(f, pos_base + q, total);
    charge(f, f.cputime_chain);
    if (f.batch)
        assembly_pass_by_record(R, r_len, final, f);
    else
        assembly_pass(f.left_data, f.left_size, R, r_len, final, f);
    charge(f, f.cputime_align);
}

// After the chain pass of the block of `s` ending at `end`: its assembly pass, when it ends at one.
void split_block_done(hits& f, const right_record& s, int64_t total, int64_t end) {
    f.right_pos = end - 1;
    if (((end - 1) & periodic_mask) == 0)
        split_assembly_at(f, s.R, s.r_len, s.pos_base, total, end - 1, false);
}

template <class Slot> std::vector<classifier_of<Slot>>& worker_classifiers(scan_state& st) {
    if constexpr (sizeof(Slot) == 4)
        return st.workers32;
    else
        return st.workers64;
}

/* The scan of the right sequences `records`, in turn, with the classification on the block pipeline: for
 * each sequence, from empty chain pointers, the chain pass of each block's found hits, the block's assembly
 * pass when it ends at a periodic assembly position, then the final assembly pass; the second file's
 * records are counted in right_chunk. */
template <variant V, class Slot, class Positions>
void scan_split_parallel(scan_state& st, hits& f, const right_view& base,
                         const std::vector<right_record>& records, int64_t total, scan_workers& pool) {
    using pipeline = block_pipeline<V, Slot, Positions>;
    pipeline pl(base, records, worker_classifiers<Slot>(st), pool.size(), f.pool);
    pool.start(&pipeline::worker, &pl);
    chain_pointers& cp = st.pointers;
    int64_t k = -1; // the task taken
    typename pipeline::result* r = nullptr;
    const int64_t blocks = static_cast<int64_t>(pl.blocks.size());
    int64_t j = 0; // the next block
    for (size_t n = 0; n < records.size(); ++n) {
        const right_record& s = records[n];
        cp.reset(base.epoch);
        for (; j < blocks && pl.blocks[static_cast<size_t>(j)].record == static_cast<int64_t>(n); ++j) {
            if (k < 0 || j == pl.first[static_cast<size_t>(k) + 1]) {
                r = &pl.take(++k);
                f.found_hits_held = std::max(f.found_hits_held, static_cast<int64_t>(r->hits.size()));
            }
            const int64_t in_task = j - pl.first[static_cast<size_t>(k)];
            const int64_t from = in_task == 0 ? 0 : r->ends[static_cast<size_t>(in_task) - 1];
            const int64_t to = r->ends[static_cast<size_t>(in_task)];
            f.nb_single_hit += r->counts[static_cast<size_t>(in_task)];
            chain_hits(f, cp, r->hits.data() + from, to - from);
            if (j + 1 == pl.first[static_cast<size_t>(k) + 1])
                pl.release(k); // r is not read again
            if (pl.blocks[static_cast<size_t>(j)].last)
                split_block_done(f, s, total, pl.blocks[static_cast<size_t>(j)].b);
            pl.batch_may_have_started();
        }
        split_assembly_at(f, s.R, s.r_len, s.pos_base, total, s.r_len, true);
        if constexpr (V == variant::two)
            ++f.right_chunk;
    }
    f.cputime_chain += pool.wait();
}

/* The scan of one right sequence: the pieces of its blocks (for_each_piece) are classified, then their found
 * hits go through the chain pass, then, after a block that ends at a periodic assembly position, its
 * assembly pass runs. A sequence of three blocks or more is classified on the block pipeline, when the strand
 * has classification workers. */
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
    if (pool && pool->size() > 0 && blocks >= 3 && !st.index.no_positions) {
        const std::vector<right_record> one = {s};
        scan_split_parallel<V, Slot, Positions>(st, f, w, one, total, *pool);
        return;
    }

    classifier_of<Slot>* own = nullptr;
    std::vector<found_hit_of<Slot>>* found = nullptr;
    if constexpr (sizeof(Slot) == 4) {
        own = &st.classifier32;
        found = &st.found32;
    } else {
        own = &st.classifier64;
        found = &st.found;
    }
    classifier_of<Slot>& c = *own;
    chain_pointers& cp = st.pointers;
    cp.reset(w.epoch);
    start_classifier(c, st.index, w.epoch, true);
    for_each_piece<Slot>(w, [&](int64_t a, int64_t b, int64_t, bool last) {
        found->clear();
        c.classified = 0;
        classify_hits<V, Slot, Positions>(c, w, a, b, true, *found);
        f.nb_single_hit += c.classified;
        f.found_hits_held = std::max(f.found_hits_held, static_cast<int64_t>(found->size()));
        chain_hits(f, cp, found->data(), static_cast<int64_t>(found->size()));
        if (last)
            split_block_done(f, s, total, b);
    });
    split_assembly_at(f, R, r_len, pos_base, total, r_len, true);
}

/* The two-sequence scan of a second file of several records on the classification workers: one pipeline
 * over all the records, so that the workers classify later records while the scan's thread chains and
 * assembles earlier ones, as it would record by record. */
template <class Slot, class Positions>
void scan_file_split_of(scan_state& st, hits& f, const input::dnafile& second) {
    std::vector<right_record> records(static_cast<size_t>(second.nbchunks));
    const scan_index& ix = st.index;
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        const int64_t start = second.chunkstart[c];
        records[static_cast<size_t>(c)] = {second.data.data() + start, second.chunksize[c],
                                           ix.right_keys ? ix.right_keys + start : nullptr, start};
    }
    scan_split_parallel<variant::two, Slot, Positions>(st, f, split_view(st, f), records, second.size,
                                                       *f.scan_pool);
}

} // namespace

template <variant V>
void scan_split(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total) {
    if (st.index.width == 3 && st.index.banded)
        scan_right_split<V, int32_t, seed::banded_reader>(st, f, R, r_len, pos_base, total);
    else if (st.index.width == 3)
        scan_right_split<V, int32_t, seed::packed_reader>(st, f, R, r_len, pos_base, total);
    else if (st.index.width == 4)
        scan_right_split<V, int32_t, seed::plain_reader<int32_t>>(st, f, R, r_len, pos_base, total);
    else
        scan_right_split<V, int64_t, seed::plain_reader<int64_t>>(st, f, R, r_len, pos_base, total);
}

void scan_file_split(scan_state& st, hits& f, const input::dnafile& second) {
    if (st.index.width == 3 && st.index.banded)
        scan_file_split_of<int32_t, seed::banded_reader>(st, f, second);
    else if (st.index.width == 3)
        scan_file_split_of<int32_t, seed::packed_reader>(st, f, second);
    else if (st.index.width == 4)
        scan_file_split_of<int32_t, seed::plain_reader<int32_t>>(st, f, second);
    else
        scan_file_split_of<int64_t, seed::plain_reader<int64_t>>(st, f, second);
}

template void scan_split<variant::forward>(scan_state&, hits&, const uint8_t*, int64_t, int64_t, int64_t);
template void scan_split<variant::reverse>(scan_state&, hits&, const uint8_t*, int64_t, int64_t, int64_t);
template void scan_split<variant::two>(scan_state&, hits&, const uint8_t*, int64_t, int64_t, int64_t);

} // namespace tarvik::search
