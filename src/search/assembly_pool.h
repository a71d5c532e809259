// Chain assembly on helper threads: the pool of one strand task, the jobs it takes (handed-over chains)
// and the per-thread scratch they run in. Private to the hit search.
#pragma once

#include "search/search.h"
#include "search/worker_team.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvik::search {

// A link resolve_overlaps could not repair, found on a helper thread: the two tuples as they were then.
// Its warning is printed when the chain's results are merged.
struct overlap_warning {
    tuple a, b;
};
// While `sink` is set on a thread, resolve_overlaps appends its warnings there instead of printing them.
void capture_overlap_warnings(std::vector<overlap_warning>* sink);
// The warning and the two tuple lines, as resolve_overlaps prints them.
void print_overlap_warning(const overlap_warning& w);

// Brings the letters a chain's assembly reads into the cache ahead of it: on both sequences, from `reach`
// letters before its first tuple `t` to `reach` letters after the last of its first few tuples. A hint
// only: it changes no value.
void prefetch_chain_letters(const tuple* t, const uint8_t* left, int64_t left_len, const uint8_t* right,
                            int64_t right_len, int64_t offset, int64_t reach);

/* A sequence of T in blocks of block_entries: growing never moves an entry and leaves less than one block
 * of spare room, and clear() keeps the first block only, so a list that once held a large pass does not
 * keep that room for the rest of the run (a vector would keep its largest capacity, doubled). */
template <class T, size_t block_entries> class block_list {
  public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return blocks_[i / block_entries][i % block_entries]; }
    const T& operator[](size_t i) const { return blocks_[i / block_entries][i % block_entries]; }
    void push_back(const T& v) {
        if (size_ == blocks_.size() * block_entries)
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(block_entries));
        (*this)[size_++] = v;
    }
    void clear() {
        blocks_.resize(std::min<size_t>(blocks_.size(), 1));
        size_ = 0;
    }
    void swap(block_list& other) noexcept {
        blocks_.swap(other.blocks_);
        std::swap(size_, other.size_);
    }
    size_t blocks() const { return blocks_.size(); }

  private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

/* The chain-assembly pool of one strand task: helper threads that assemble handed-over chains while the scan
 * goes on, in scratch of their own, merged in hand-over order; why that gives what assembly in place gives,
 * and the -O guard that decides which chains may go, is C9 of the note in classify.h. */
class assembly_pool {
  public:
    assembly_pool(int helpers, int guests);
    assembly_pool(const assembly_pool&) = delete;
    assembly_pool& operator=(const assembly_pool&) = delete;

    int helpers() const { return team_.size(); }

    // Starts a pass of record f over these letters: the batch of the previous pass is merged first.
    void open_pass(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len, hits& f);
    // Takes node's tuples as a job (the node is left empty) when the -O guard allows it. Otherwise
    // assembles and merges every job taken so far and returns false: the caller assembles node in place.
    bool offer(tuple_list* node, hits& f);
    // The class counts or the thresholds of f changed outside the pool (a chain assembled in place).
    void counts_changed(const hits& f);
    // Ends a periodic pass: the jobs taken go to the helpers, which assemble them while the scan goes on;
    // sync() merges them. Small batches are assembled in place at once.
    void close_pass(hits& f);
    // Ends a final pass: every job is assembled (the calling thread helps) and merged before it returns.
    void drain(hits& f);
    // Waits for the batch the helpers are running, if any, and merges it into f in hand-over order.
    void sync(hits& f);
    /* Runs a few jobs of the running batch on the calling thread, the one that offers and syncs, while it
     * would otherwise wait for something else; false when the batch has no job left to take. The jobs go
     * to that thread's scratch, which sync merges by job number like any other, so the results are those of
     * the same jobs run anywhere else. */
    bool help();
    /* Runs a few jobs of the running batch, if any, on the scratch of guest `worker` (1 to guests()): worker
     * `worker` of the scan's own team, with nothing to classify. False when no batch is running or its jobs
     * are all taken; batch_number() then tells when a new batch may have work. Safe from any thread: a
     * guest enters the batch and leaves it under the guest lock, and the merge waits for every guest to
     * leave, so the jobs a guest runs merge by job number like a helper's. */
    bool guest(int worker);
    uint64_t batch_number() const { return batch_number_.load(std::memory_order_relaxed); }
    int guests() const { return guests_; }
    // Grains of jobs the guests have run so far: how much of the assembly they took.
    int64_t guest_grains() const { return guest_grains_.load(std::memory_order_relaxed); }
    /* For tests, which must decide who runs what whatever the machine's load: hook(*this, context) runs on
     * the thread that starts each batch, once guests may enter and before the helpers start, so it may run
     * the batch's first jobs as a guest of its own. */
    void on_batch_start(void (*hook)(assembly_pool&, void*), void* context) {
        batch_hook_ = hook;
        batch_hook_context_ = context;
    }
    // Runs body(context, worker) once on every helper (workers 1 to helpers()) and returns at once;
    // take_back() waits for them and returns their processor time. Work that is not the pool's own, for the
    // times when it has no batch (before the scan's first pass, after its last).
    void lend(void (*body)(void*, int), void* context) { team_.start(body, context); }
    int64_t take_back() { return team_.wait(); }

  private:
    // A job is the first tuple of a handed-over chain, owned by the pool until the job has run.
    using job_list = block_list<tuple*, 4096>;
    // The MAs a job made, in order; a scratch keeps them only for the jobs that made some.
    struct job_result {
        size_t job = 0;
        ma_record* head = nullptr;
        ma_record* tail = nullptr;
    };
    struct job_warning {
        size_t job = 0;
        overlap_warning w;
    };
    /* A worker's scratch: a record holding what chain assembly writes besides the tuples, and the results
     * and warnings of the jobs it ran, by increasing job number (a thread takes its grains in increasing
     * order). */
    struct scratch {
        hits h;
        std::vector<job_result> results;
        std::vector<job_warning> warnings;
        std::vector<overlap_warning> pending; // the running job's warnings
    };
    // The letters a batch's chains lie on.
    struct letters {
        const uint8_t* left = nullptr;
        int64_t left_len = 0;
        const uint8_t* right = nullptr;
        int64_t right_len = 0;
    };

    static std::vector<std::unique_ptr<scratch>> make_scratch(int threads);
    static void helper(void* context, int worker); // a helper's share of the running batch
    void work(scratch& l);
    bool run_grain(scratch& l);
    void run_job(size_t j, scratch& l) const;
    void prepare_scratch(scratch& l, const hits& f) const;
    void start_batch(hits& f);    // hands jobs_ to the helpers as the running batch
    void wait_and_merge(hits& f); // waits for the running batch and merges it
    void merge_warnings();        // prints the workers' warnings of the batch, in hand-over order
    void merge_results(hits& f);  // appends the workers' MAs of the batch to f's list, in hand-over order
    void run_in_place(hits& f);   // assembles jobs_ with f itself, in hand-over order

    letters taking_;       // letters of the jobs being taken
    letters running_at_;   // letters of the running batch
    int64_t headroom_ = 0; // tuples that may be in flight before a class able to raise a threshold could fill
    int64_t in_flight_ = 0; // tuples of the jobs taken and of the running batch
    int64_t running_tuples_ = 0;
    bool running_ = false; // a batch was started and not merged yet

    job_list jobs_;  // taken, not started
    job_list batch_; // the running batch
    // By worker: 0 the calling thread's, then one per helper, then one per guest.
    std::vector<std::unique_ptr<scratch>> scratch_;
    std::atomic<size_t> next_job_{0};
    int guests_ = 0;
    std::mutex guest_lock_;
    std::condition_variable guests_left_;
    bool guests_may_enter_ = false; // under guest_lock_: a batch is running and not being merged
    int guests_in_ = 0;             // under guest_lock_
    std::atomic<uint64_t> batch_number_{0};
    std::atomic<int64_t> guest_grains_{0};
    void (*batch_hook_)(assembly_pool&, void*) = nullptr;
    void* batch_hook_context_ = nullptr;
    worker_team team_; // last: its threads stop before the scratch goes
};

} // namespace tarvik::search
