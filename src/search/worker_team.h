// A team of helper threads that run one body at a time, on every helper at once: the seed scan's
// classification helpers and the chain-assembly pool both start their work through it.
#pragma once

#include "common/clock.h"
#include "common/messages.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::search {

/* start() runs body(context, worker) once on every helper (workers 1 to size(); worker 0 is the thread that
 * starts them) and returns at once; wait() returns when every body has returned, with the processor time the
 * helpers' own threads spent on them. start() publishes, under the team's lock, everything the caller wrote
 * before it to the helpers, and wait() publishes what the bodies wrote back to the caller. The helpers work
 * for a strand's task, so an exception that leaves a body (std::bad_alloc) ends the run as the strand
 * worker's failure: the strand's thread may be waiting for what the body would have produced, so the
 * failure cannot wait for it. */
class worker_team {
  public:
    explicit worker_team(int n) {
        try {
            for (int k = 0; k < n; ++k)
                threads_.emplace_back(
                    [this, k] { common::guarded_thread_body("strand_worker", [this, k] { loop(k + 1); }); });
        } catch (const std::exception&) {
            stop();
            throw;
        }
    }
    worker_team(const worker_team&) = delete;
    worker_team& operator=(const worker_team&) = delete;
    ~worker_team() { stop(); }
    int size() const { return static_cast<int>(threads_.size()); }
    void start(void (*body)(void*, int), void* context) {
        {
            std::lock_guard<std::mutex> g(lock_);
            body_ = body;
            context_ = context;
            busy_ = size();
            ++generation_;
        }
        start_.notify_all();
    }
    // Waits for the bodies of the last start() and returns the processor time they took, microseconds.
    int64_t wait() {
        std::unique_lock<std::mutex> g(lock_);
        done_.wait(g, [this] { return busy_ == 0; });
        const int64_t t = cpu_us_;
        cpu_us_ = 0;
        return t;
    }

  private:
    void loop(int worker) {
        std::unique_lock<std::mutex> g(lock_);
        uint64_t seen = 0;
        for (;;) {
            start_.wait(g, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
            void (*const body)(void*, int) = body_;
            void* const context = context_;
            g.unlock();
            const int64_t t0 = common::cpu_clock_us();
            body(context, worker);
            const int64_t t = common::cpu_clock_us() - t0;
            g.lock();
            cpu_us_ += t;
            if (--busy_ == 0)
                done_.notify_all();
        }
    }
    void stop() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    std::mutex lock_;
    std::condition_variable start_, done_;
    void (*body_)(void*, int) = nullptr;
    void* context_ = nullptr;
    uint64_t generation_ = 0;
    int busy_ = 0;
    int64_t cpu_us_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The helper threads that classify one strand task's seed hits ahead of its chain pass.
class scan_workers : public worker_team {
  public:
    using worker_team::worker_team;
};

} // namespace tarvik::search
