// The block pipeline of the split scan: planning blocks and tasks, the tasks' classification on the
// classification workers, and the hand-over of their results to the chain pass in order (C7, C8 in
// classify.h).
#include "search/block_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace tarvik::search {

template <variant V, class Slot, class Positions>
block_pipeline<V, Slot, Positions>::block_pipeline(const right_view& view,
                                                   const std::vector<right_record>& sequences,
                                                   std::vector<classifier_of<Slot>>& per_worker, int workers,
                                                   assembly_pool* pool)
    : base(view), records(&sequences), classifiers(&per_worker), assembly(pool) {
    int64_t positions = 0, hits = 0; // in the task being formed
    for (size_t r = 0; r < records->size(); ++r) {
        right_view w = base;
        w.R = (*records)[r].R;
        w.r_len = (*records)[r].r_len;
        w.keys = (*records)[r].keys;
        for_each_piece<Slot>(w, [&](int64_t a, int64_t b, int64_t estimate, bool last) {
            if (positions == 0 && hits == 0)
                first.push_back(static_cast<int64_t>(blocks.size()));
            blocks.push_back({static_cast<int64_t>(r), a, b, last});
            positions += b - a;
            hits += estimate;
            if (positions >= task_positions || hits >= piece_hits) {
                task_hits.push_back(hits);
                positions = hits = 0;
            }
        });
    }
    if (positions != 0 || hits != 0)
        task_hits.push_back(hits);
    first.push_back(static_cast<int64_t>(blocks.size()));
    tasks = static_cast<int64_t>(first.size()) - 1;
    classifiers->resize(static_cast<size_t>(workers) + 1);
    depth = workers + 2;
    results.resize(static_cast<size_t>(depth));
    limit = depth;
}

template <variant V, class Slot, class Positions>
void block_pipeline<V, Slot, Positions>::classify_task(int64_t k, int worker) {
    classifier_of<Slot>& c = (*classifiers)[static_cast<size_t>(worker)];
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
            // C7: from empty at a sequence's start, otherwise after a warm-up over the epoch before.
            const int64_t from = std::max<int64_t>(0, x.a - w.epoch);
            start_classifier(c, *w.ix, w.epoch, false);
            if (from < x.a)
                classify_hits<V, Slot, Positions>(c, w, from, x.a, false, r.hits);
        }
        c.classified = 0;
        classify_hits<V, Slot, Positions>(c, w, x.a, x.b, true, r.hits);
        r.ends.push_back(static_cast<int64_t>(r.hits.size()));
        r.counts.push_back(c.classified);
        at_record = x.record;
        at = x.b;
    }
    std::lock_guard<std::mutex> g(lock);
    r.ready = true;
    changed.notify_all();
}

/* A worker classifies the next task while one may be handed out. While none may, it takes chains of the
 * strand's running assembly batch as a guest (a grain at a time, so that a task that opens meanwhile waits
 * little), until that batch has no job left; then it waits for a task or a new batch. */
template <variant V, class Slot, class Positions>
void block_pipeline<V, Slot, Positions>::worker(void* context, int worker) {
    auto& pl = *static_cast<block_pipeline*>(context);
    assembly_pool* const guest = pl.assembly && pl.assembly->guests() >= worker ? pl.assembly : nullptr;
    uint64_t spent = 0; // the batch number whose jobs this worker found all taken
    std::unique_lock<std::mutex> g(pl.lock);
    for (;;) {
        pl.changed.wait(
            g, [&] { return pl.next >= pl.tasks || pl.open() || (guest && guest->batch_number() != spent); });
        if (pl.next >= pl.tasks)
            return;
        if (pl.open()) {
            const int64_t k = pl.hand_out();
            g.unlock();
            pl.classify_task(k, worker);
            g.lock();
            continue;
        }
        const uint64_t b = guest->batch_number();
        g.unlock();
        const bool ran = guest->guest(worker);
        g.lock();
        if (!ran)
            spent = b;
    }
}

template <variant V, class Slot, class Positions>
void block_pipeline<V, Slot, Positions>::batch_may_have_started() {
    if (!assembly || assembly->guests() == 0 || assembly->batch_number() == announced)
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        announced = assembly->batch_number();
    }
    changed.notify_all();
}

/* The scan's thread classifies task k itself when no worker has taken it yet, and otherwise waits: a later
 * task taken meanwhile would hold up the chain pass for a whole task while k's result is ready, and with it
 * the workers, whose pipeline the chain pass frees. */
template <variant V, class Slot, class Positions>
typename block_pipeline<V, Slot, Positions>::result& block_pipeline<V, Slot, Positions>::take(int64_t k) {
    std::unique_lock<std::mutex> g(lock);
    result& r = results[static_cast<size_t>(k % depth)];
    bool helping = assembly != nullptr;
    while (!r.ready) {
        if (open() && next <= k) {
            const int64_t j = hand_out();
            g.unlock();
            classify_task(j, 0);
            g.lock();
            continue;
        }
        // Rather than wait, assemble a few chains of the running batch: work the next sync would otherwise
        // do on this thread.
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

template <variant V, class Slot, class Positions>
void block_pipeline<V, Slot, Positions>::release(int64_t k) {
    {
        std::lock_guard<std::mutex> g(lock);
        results[static_cast<size_t>(k % depth)].ready = false;
        limit = k + 1 + depth;
        released = k + 1;
        held -= task_hits[static_cast<size_t>(k)];
    }
    changed.notify_all();
}

// The scans the pipeline serves: three variants by three index widths.
template struct block_pipeline<variant::forward, int32_t, seed::packed_reader>;
template struct block_pipeline<variant::forward, int32_t, seed::banded_reader>;
template struct block_pipeline<variant::forward, int32_t, seed::plain_reader<int32_t>>;
template struct block_pipeline<variant::forward, int64_t, seed::plain_reader<int64_t>>;
template struct block_pipeline<variant::reverse, int32_t, seed::packed_reader>;
template struct block_pipeline<variant::reverse, int32_t, seed::banded_reader>;
template struct block_pipeline<variant::reverse, int32_t, seed::plain_reader<int32_t>>;
template struct block_pipeline<variant::reverse, int64_t, seed::plain_reader<int64_t>>;
template struct block_pipeline<variant::two, int32_t, seed::packed_reader>;
template struct block_pipeline<variant::two, int32_t, seed::banded_reader>;
template struct block_pipeline<variant::two, int32_t, seed::plain_reader<int32_t>>;
template struct block_pipeline<variant::two, int64_t, seed::plain_reader<int64_t>>;

} // namespace tarvik::search
