// The block pipeline of the split scan: the right sequences cut into blocks and tasks, the tasks classified
// by the strand's classification workers ahead of the chain pass, which takes their results in order.
// Private to the hit search.
#pragma once

#include "search/assembly_pool.h"
#include "search/classify.h"
#include "search/search.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tarvik::search {

// A right sequence of a split scan: its letters, its window keys in the second file's (or none) and the
// progress position of its first letter.
struct right_record {
    const uint8_t* R = nullptr;
    int64_t r_len = 0;
    const int32_t* keys = nullptr;
    int64_t pos_base = 0;
};

/* Blocks end at the multiples of 16384, the periodic assembly positions among them. A task's result holds the
 * found hits of its blocks, up to ten per position between nearly identical genomes, so tasks stay short. */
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

/* Pieces. Where seed hits are dense (a tandem array, a satellite: each window meets every copy the index
 * holds), nearly every hit is found, so the found hits a block holds for the chain pass grow with the
 * density: a block of a 100 kb period-12 array held some 190 million of them (3 GB). So each block is cut
 * into pieces of about piece_hits hits, estimated from the index's count of the key of every
 * piece_sample-th window; a piece (but the last of its block) is never shorter than piece_epochs epochs,
 * since each bucket pass replays the hits of the last epoch (C2) and a piece ends with a pass. Pieces change
 * where the classification's calls end and where the chain pass takes its hits, nothing else: classify_hits
 * goes on where its previous call on the classifier ended, the chain pass takes the same hits in the same
 * order, and the assembly passes still follow the ends of whole blocks. */
inline constexpr int64_t piece_hits = int64_t{1} << 20;
inline constexpr int64_t piece_sample = 64;
inline constexpr int64_t piece_epochs = 4;
inline constexpr int64_t dense_tasks_held = 3; // see block_pipeline::open

// The seed hits of the right window at q as the index counts them, every seed (in a one-sequence forward
// scan about twice as many as are met, since only earlier windows count there).
template <class Slot> int64_t window_hits(const right_view& w, int64_t q) {
    const scan_index& ix = *w.ix;
    int64_t n = 0;
    for (int64_t s = 0; s < ix.nseeds; ++s)
        if (const int64_t key = ix.window_key(s, q, w.R, w.r_len, w.keys, input::letter_mask()); key >= 0)
            n += ix.key_count<Slot>(s, key);
    return n;
}

// Calls fn(a, b, hits, last) for the pieces [a, b) of the blocks of w's right sequence in order, with their
// estimated hits; `last` when the piece ends its block.
template <class Slot, class Fn> void for_each_piece(const right_view& w, Fn fn) {
    const int64_t shortest = piece_epochs * w.epoch;
    for_each_block(w.r_len, [&](int64_t a, int64_t b) {
        int64_t start = a, held = 0;
        for (int64_t q = a; q < b; q += piece_sample) {
            held += std::min(piece_sample, b - q) * window_hits<Slot>(w, q);
            const int64_t end = std::min(b, q + piece_sample);
            if (held >= piece_hits && end - start >= shortest && end < b) {
                fn(start, end, held, false);
                start = end;
                held = 0;
            }
        }
        fn(start, b, held, true);
    });
}

/* The parallel classification of the right sequences of a split scan: one long sequence, or every record of
 * the second file. Each sequence is cut into the pieces of its blocks, so that no block crosses the end of a
 * sequence, and consecutive pieces, of one sequence or of several short ones, make tasks of about
 * task_positions positions or piece_hits estimated hits,
 * so that a file of many short records still gives the workers work worth handing out. The tasks are
 * classified by the classification workers (1 and up), and by the scan's own thread (worker 0) while it
 * waits, each on a classifier of its own, each block from the state C7 gives it; the chain pass takes the
 * tasks in order (C8). At most `depth` tasks are classified ahead of it, so the found hits held stay few.
 * While no task may be handed out, the workers assemble chains of the strand's running batch as guests of
 * its assembly pool (C9), and the scan's thread does the same while it waits for a task. */
template <variant V, class Slot, class Positions> struct block_pipeline {
    using hit = found_hit_of<Slot>;
    struct block {
        int64_t record, a, b; // positions [a, b) of records[record]: a piece of a block (for_each_piece)
        bool last;            // the piece ends its block
    };
    struct result {
        std::vector<hit> hits;
        std::vector<int64_t> ends;   // per block of the task: the end of its hits in `hits`
        std::vector<int64_t> counts; // per block of the task: the hits classified
        bool ready = false;
    };

    right_view base; // the fields that every sequence shares
    const std::vector<right_record>* records = nullptr;
    std::vector<classifier_of<Slot>>* classifiers = nullptr; // one per worker
    std::vector<block> blocks;                               // in sequence order, then position order
    std::vector<int64_t> first;                              // task k covers blocks [first[k], first[k + 1])
    std::vector<int64_t> task_hits;                          // task k's estimated hits
    int64_t tasks = 0;
    int64_t depth = 0;
    assembly_pool* assembly = nullptr; // the strand's assembly pool, whose running batch take() helps with
    uint64_t announced = 0;            // the last batch number batch_may_have_started() announced
    std::vector<result> results;       // task k in results[k % depth]
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;     // next task to hand out
    int64_t limit = 0;    // tasks below it may be handed out
    int64_t released = 0; // tasks the chain pass has read: task `released` is the one it needs next
    int64_t held = 0;     // the estimated hits of the tasks handed out and not yet read

    // Cuts the sequences into blocks and groups the blocks into tasks, for `workers` classification workers
    // besides the scan's thread; guests run assembly jobs of `pool`, if any.
    block_pipeline(const right_view& view, const std::vector<right_record>& sequences,
                   std::vector<classifier_of<Slot>>& per_worker, int workers, assembly_pool* pool);
    // The body a classification worker runs (worker_team::start).
    static void worker(void* context, int worker);
    // The strand's thread may have started an assembly batch: workers waiting for a task may join it.
    void batch_may_have_started();
    // The result of task k, once published; the scan's thread classifies it itself when no worker has taken
    // it yet.
    result& take(int64_t k);
    // Task k has been read: its result may take a later task.
    void release(int64_t k);

  private:
    /* Under the lock: a task may be handed out. Besides the depth, the estimated hits of the tasks handed
     * out and not yet read stay within depth * piece_hits, or within dense_tasks_held tasks where tasks are
     * denser than that (a piece of piece_epochs epochs may hold more than piece_hits); the task the chain
     * pass needs next is always open. */
    bool open() const {
        if (next >= std::min(limit, tasks))
            return false;
        const int64_t hits = task_hits[static_cast<size_t>(next)];
        return next == released || held + hits <= std::max(depth * piece_hits, dense_tasks_held * hits);
    }
    // Under the lock: hands out the next task.
    int64_t hand_out() {
        held += task_hits[static_cast<size_t>(next)];
        return next++;
    }
    void classify_task(int64_t k, int worker);
};

} // namespace tarvik::search
