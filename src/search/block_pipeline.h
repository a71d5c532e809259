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

// A right sequence of a split scan: its letters, its window keys in the index's right_keys (or none) and the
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

/* The parallel classification of the right sequences of a split scan: one long sequence, or every record of
 * the second file. Each sequence is cut into its blocks, so that no block crosses the end of a sequence, and
 * consecutive blocks, of one sequence or of several short ones, make tasks of about task_positions positions,
 * so that a file of many short records still gives the workers work worth handing out. The tasks are
 * classified by the classification workers (1 and up), and by the scan's own thread (worker 0) while it
 * waits, each on a classifier of its own, each block from the state C7 gives it; the chain pass takes the
 * tasks in order (C8). At most `depth` tasks are classified ahead of it, so the found hits held stay few.
 * While no task may be handed out, the workers assemble chains of the strand's running batch as guests of
 * its assembly pool (C9), and the scan's thread does the same while it waits for a task. */
template <variant V, class Slot, class Positions> struct block_pipeline {
    using hit = found_hit_of<Slot>;
    struct block {
        int64_t record, a, b; // positions [a, b) of records[record]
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
    int64_t tasks = 0;
    int64_t depth = 0;
    assembly_pool* assembly = nullptr; // the strand's assembly pool, whose running batch take() helps with
    uint64_t announced = 0;            // the last batch number batch_may_have_started() announced
    std::vector<result> results;       // task k in results[k % depth]
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;  // next task to hand out
    int64_t limit = 0; // tasks below it may be handed out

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
    bool open() const { return next < std::min(limit, tasks); } // under the lock
    void classify_task(int64_t k, int worker);
};

} // namespace tarvik::search
