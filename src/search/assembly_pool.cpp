// The chain-assembly pool: helper threads that assemble a pass's handed-over chains in per-thread
// scratch, the -O guard that decides which chains may go, and the merge in hand-over order.
#include "search/assembly_pool.h"

#include "common/messages.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <new>

namespace tarvik::search {

namespace {

// Merges the workers' lists (each by increasing job number) into one by job number, calling fn on each entry;
// entries of one job keep their order.
template <class T, class Fn> void merge_by_job(std::vector<std::vector<T>*>& lists, Fn fn) {
    std::vector<size_t> at(lists.size(), 0);
    for (;;) {
        size_t best = lists.size();
        for (size_t k = 0; k < lists.size(); ++k)
            if (at[k] < lists[k]->size() &&
                (best == lists.size() || (*lists[k])[at[k]].job < (*lists[best])[at[best]].job))
                best = k;
        if (best == lists.size())
            break;
        fn((*lists[best])[at[best]++]);
    }
    for (std::vector<T>* l : lists)
        l->clear();
}

// Below this many tuples a batch is assembled in place: waking the helpers would cost more.
constexpr int64_t min_parallel_tuples = 64;
// Jobs a thread takes at once from the batch.
constexpr size_t job_grain = 8;

// The ceiling of score class c of the -O check: 2^c - 1 (0 for class 0).
int64_t class_ceiling(int64_t c) {
    if (c == 0)
        return 0;
    return c >= 63 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << c) - 1;
}

// Tries of pieces the -O limit still allows before a class whose ceiling lies above the ungapped
// threshold (the only classes that can raise a threshold) reaches it: the guard of C9 in classify.h.
int64_t guard_headroom(const hits& f) {
    int64_t worst = 0;
    for (int64_t c = 0; c < static_cast<int64_t>(f.tu_count.size()); ++c)
        if (f.ungapped_threshold < class_ceiling(c))
            worst = std::max(worst, f.tu_count[static_cast<size_t>(c)]);
    return f.config->max_ungapped - worst;
}

} // namespace

// The bridges, the segment scores and the extensions of a short chain stay within the span fetched.
void prefetch_chain_letters(const tuple* t, const uint8_t* left, int64_t left_len, const uint8_t* right,
                            int64_t right_len, int64_t offset, int64_t reach) {
    if (!t)
        return;
    int64_t lo_l = std::numeric_limits<int64_t>::max(), hi_l = 0;
    int64_t lo_r = std::numeric_limits<int64_t>::max(), hi_r = 0;
    for (int n = 0; t && n < 4; t = t->next, ++n) {
        const int64_t le = t->right_end - t->diag + offset;
        lo_l = std::min(lo_l, le - t->size);
        hi_l = std::max(hi_l, le);
        lo_r = std::min(lo_r, t->right_end - t->size);
        hi_r = std::max(hi_r, t->right_end);
    }
    const auto fetch = [reach](const uint8_t* base, int64_t len, int64_t lo, int64_t hi) {
        lo = std::max<int64_t>(0, lo - reach);
        hi = std::min(len, hi + reach);
        for (int64_t i = lo; i < hi; i += 64)
            __builtin_prefetch(base + i);
    };
    fetch(left, left_len, lo_l, hi_l);
    fetch(right, right_len, lo_r, hi_r);
}

void assembly_pool_deleter::operator()(assembly_pool* p) const {
    delete p;
}

assembly_pool_ptr create_assembly_pool(int helpers, int guests) {
    return assembly_pool_ptr(new assembly_pool(helpers, guests));
}

// The scratch exists before the team's threads start: scratch_ is declared, and so built, before team_.
assembly_pool::assembly_pool(int helpers, int guests)
    : scratch_(make_scratch(helpers + guests)), guests_(guests), team_(helpers) {}

std::vector<std::unique_ptr<assembly_pool::scratch>> assembly_pool::make_scratch(int threads) {
    std::vector<std::unique_ptr<scratch>> all;
    for (int k = 0; k <= threads; ++k) {
        all.push_back(std::make_unique<scratch>());
        init_hits(all.back()->h);
    }
    return all;
}

void assembly_pool::open_pass(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len,
                              hits& f) {
    sync(f);
    taking_ = {left, left_len, right, right_len};
    headroom_ = guard_headroom(f);
}

void assembly_pool::counts_changed(const hits& f) {
    headroom_ = guard_headroom(f);
}

bool assembly_pool::offer(tuple_list* node, hits& f) {
    const int64_t k = node->tuple_count();
    if (in_flight_ + k > headroom_) {
        drain(f);
        return false;
    }
    jobs_.push_back(node->first);
    node->first = nullptr;
    in_flight_ += k;
    return true;
}

void assembly_pool::run_job(size_t j, scratch& l) const {
    hits& h = l.h;
    tuple_list node{nullptr, batch_[j]};
    h.list_ma_head = h.list_ma_tail = nullptr;
    capture_overlap_warnings(&l.pending);
    chain_assembly(&node, running_at_.left, running_at_.left_len, running_at_.right, running_at_.right_len,
                   h);
    capture_overlap_warnings(nullptr);
    if (h.list_ma_head)
        l.results.push_back({j, h.list_ma_head, h.list_ma_tail});
    for (const overlap_warning& w : l.pending)
        l.warnings.push_back({j, w});
    l.pending.clear();
}

// Runs the next grain of jobs of the batch in scratch l; false when none was left. The jobs' results and
// the rest stay there.
bool assembly_pool::run_grain(scratch& l) {
    const size_t n = batch_.size();
    const size_t from = next_job_.fetch_add(job_grain, std::memory_order_relaxed);
    if (from >= n)
        return false;
    const size_t to = std::min(n, from + job_grain);
    // The grain's first tuples now, the letters of each next job while one runs.
    for (size_t i = from; i < to; ++i)
        __builtin_prefetch(batch_[i]);
    for (size_t i = from; i < to; ++i) {
        if (i + 1 < to)
            prefetch_chain_letters(batch_[i + 1], running_at_.left, running_at_.left_len, running_at_.right,
                                   running_at_.right_len, l.h.diag_offset, l.h.config->rho_delta);
        run_job(i, l);
    }
    return true;
}

// Takes jobs from the batch until none is left.
void assembly_pool::work(scratch& l) {
    while (run_grain(l)) {
    }
}

bool assembly_pool::help() {
    if (!running_)
        return false;
    return run_grain(*scratch_[0]);
}

// A scratch record takes the values of f that chain assembly reads; what it writes starts empty or zero.
void assembly_pool::prepare_scratch(scratch& l, const hits& f) const {
    hits& h = l.h;
    h.files = f.files;
    h.scores = f.scores;
    h.config = f.config;
    h.left_data = f.left_data;
    h.left_size = f.left_size;
    h.reverse = f.reverse;
    h.diag_offset = f.diag_offset;
    h.ungapped_threshold = f.ungapped_threshold;
    h.min_score = f.min_score;
    h.right_pos = f.right_pos;
    h.right_chunk = f.right_chunk;
    h.left_chunk = f.left_chunk;
}

void assembly_pool::helper(void* context, int worker) {
    auto& pool = *static_cast<assembly_pool*>(context);
    pool.work(*pool.scratch_[static_cast<size_t>(worker)]);
}

void assembly_pool::run_in_place(hits& f) {
    // The same calls, in the same order, as without a pool.
    for (size_t j = 0; j < jobs_.size(); ++j) {
        if (j + 1 < jobs_.size())
            prefetch_chain_letters(jobs_[j + 1], taking_.left, taking_.left_len, taking_.right,
                                   taking_.right_len, f.diag_offset, f.config->rho_delta);
        tuple_list node{nullptr, jobs_[j]};
        chain_assembly(&node, taking_.left, taking_.left_len, taking_.right, taking_.right_len, f);
    }
    jobs_.clear();
    in_flight_ = running_tuples_;
    headroom_ = guard_headroom(f);
}

void assembly_pool::start_batch(hits& f) {
    batch_.swap(jobs_);
    running_at_ = taking_;
    running_tuples_ = in_flight_;
    running_ = true;
    for (auto& l : scratch_)
        prepare_scratch(*l, f);
    next_job_.store(0, std::memory_order_relaxed);
    // The team's start publishes the batch (jobs, scratch, letters) to the helpers, the guest lock to guests.
    if (guests_ > 0) {
        std::lock_guard<std::mutex> g(guest_lock_);
        guests_may_enter_ = true;
        batch_number_.fetch_add(1, std::memory_order_relaxed);
    }
    if (batch_hook_)
        batch_hook_(*this, batch_hook_context_);
    team_.start(&assembly_pool::helper, this);
}

bool assembly_pool::guest(int worker) {
    {
        std::lock_guard<std::mutex> lk(guest_lock_);
        if (!guests_may_enter_)
            return false;
        ++guests_in_;
    }
    const bool ran = run_grain(*scratch_[static_cast<size_t>(helpers()) + static_cast<size_t>(worker)]);
    if (ran)
        guest_grains_.fetch_add(1, std::memory_order_relaxed);
    // Leaving under the lock publishes the scratch's writes to the thread that merges the batch.
    std::lock_guard<std::mutex> lk(guest_lock_);
    if (--guests_in_ == 0)
        guests_left_.notify_all();
    return ran;
}

void assembly_pool::merge_warnings() {
    std::vector<std::vector<job_warning>*> lists;
    for (auto& l : scratch_)
        if (!l->warnings.empty())
            lists.push_back(&l->warnings);
    merge_by_job(lists, [](const job_warning& w) { print_overlap_warning(w.w); });
}

void assembly_pool::merge_results(hits& f) {
    std::vector<std::vector<job_result>*> lists;
    for (auto& l : scratch_)
        if (!l->results.empty())
            lists.push_back(&l->results);
    merge_by_job(lists, [&f](const job_result& r) {
        if (f.list_ma_head)
            f.list_ma_tail->next = r.head;
        else
            f.list_ma_head = r.head;
        f.list_ma_tail = r.tail;
    });
}

void assembly_pool::wait_and_merge(hits& f) {
    // Every helper has checked in, and every guest has left: their writes are visible from here on.
    f.cputime_helpers += team_.wait();
    if (guests_ > 0) {
        std::unique_lock<std::mutex> lk(guest_lock_);
        guests_may_enter_ = false;
        guests_left_.wait(lk, [this] { return guests_in_ == 0; });
    }
    // Warnings and alignments in hand-over order: each scratch holds its jobs' in increasing job order, and
    // a job ran in one only, so a merge by job number restores the order of the batch.
    merge_warnings();
    merge_results(f);
    // Counts and freed tuples by worker.
    for (auto& lp : scratch_) {
        hits& h = lp->h;
        for (size_t c = 0; c < h.tu_count.size(); ++c) {
            f.tu_count[c] += h.tu_count[c];
            h.tu_count[c] = 0;
        }
        f.nb_align_detected += h.nb_align_detected;
        h.nb_align_detected = 0;
        if (!f.tuple_pool.take_free(h.tuple_pool))
            common::allocation_failed("__tuple_tmp__", "CreateTuple");
    }
    batch_.clear();
    running_ = false;
    in_flight_ -= running_tuples_;
    running_tuples_ = 0;
    headroom_ = guard_headroom(f);
}

void assembly_pool::sync(hits& f) {
    if (!running_)
        return;
    // The calling thread would only wait: it takes the jobs left in scratch 0, whose results merge by job
    // number like any helper's.
    work(*scratch_[0]);
    wait_and_merge(f);
}

void assembly_pool::close_pass(hits& f) {
    if (jobs_.empty())
        return;
    if (helpers() == 0 || in_flight_ < min_parallel_tuples) {
        run_in_place(f);
        return;
    }
    start_batch(f);
}

void assembly_pool::drain(hits& f) {
    sync(f);
    close_pass(f);
    // A batch started here is one the calling thread helps with, since nothing else waits for it.
    sync(f);
}

void assembly_sync(hits& f) {
    if (f.pool)
        f.pool->sync(f);
}

} // namespace tarvik::search
