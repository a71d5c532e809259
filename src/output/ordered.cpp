// Printing an alignment list on several threads: each formats blocks of alignments into text of its own,
// and the blocks are written in list order, so the output is the same for every thread count.
#include "common/messages.h"
#include "common/params.h"
#include "output/output.h"
#include "search/search.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvik::output {

using search::ma_record;

namespace {

constexpr size_t block_alignments = 64; // alignments per block of text, at most
constexpr size_t blocks_per_thread = 4; // blocks that may wait to be written, per thread

// One block's text, from open_memstream (released with free).
struct block_text {
    char* data = nullptr;
    size_t size = 0;
    bool ready = false;
};

/* Blocks b = 0, 1, ... are formatted by whichever thread takes them, at most `window` blocks past the last
 * one written, and the calling thread writes them in order. A block's text is only read by the writer once
 * the formatter has marked it ready, under the lock; each formatter writes only the block it took and the
 * alignments are only read, so the blocks may be formatted at once. */
class ordered_blocks {
  public:
    ordered_blocks(size_t blocks, size_t window, std::function<void(FILE*, size_t)> format)
        : blocks_(blocks), window_(window), slots_(window), format_(std::move(format)) {}

    void helper() {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            changed_.wait(g, [this] { return next_ >= blocks_ || may_take(); });
            if (next_ >= blocks_)
                return;
            const size_t b = next_++;
            g.unlock();
            format_block(b);
            g.lock();
        }
    }
    // The writer: writes the blocks in order, formatting blocks itself while the next one is not ready.
    void write(FILE* out) {
        std::unique_lock<std::mutex> g(lock_);
        while (written_ < blocks_) {
            block_text& s = slots_[written_ % window_];
            if (s.ready) {
                const block_text t = s;
                s = {};
                g.unlock();
                std::fwrite(t.data, 1, t.size, out);
                std::free(t.data);
                g.lock();
                ++written_;
                changed_.notify_all();
            } else if (may_take()) {
                const size_t b = next_++;
                g.unlock();
                format_block(b);
                g.lock();
            } else {
                changed_.wait(g);
            }
        }
    }

  private:
    // Under the lock: a block is left to format and the window has room for it.
    bool may_take() const { return next_ < blocks_ && next_ < written_ + window_; }
    void format_block(size_t b) {
        block_text t;
        FILE* mem = open_memstream(&t.data, &t.size);
        if (!mem)
            common::allocation_failed("block_text", "display_ma_list");
        format_(mem, b);
        if (std::fclose(mem) != 0)
            common::allocation_failed("block_text", "display_ma_list");
        t.ready = true;
        {
            std::lock_guard<std::mutex> g(lock_);
            slots_[b % window_] = t;
        }
        changed_.notify_all();
    }

    const size_t blocks_, window_;
    std::vector<block_text> slots_;
    const std::function<void(FILE*, size_t)> format_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t next_ = 0;    // the next block to format
    size_t written_ = 0; // blocks written
};

} // namespace

std::vector<const ma_record*> listed_alignments(const ma_record* first) {
    std::vector<const ma_record*> list;
    const int64_t limit = gp().gp_max_ungapped;
    for (const ma_record* a = first; a; a = a->next) {
        list.push_back(a);
        if (static_cast<int64_t>(list.size()) >= limit)
            break;
    }
    return list;
}

void print_in_order(FILE* out, const std::vector<const ma_record*>& list, int threads,
                    const std::function<void(FILE*, size_t)>& print) {
    // A short list still gives every thread a few blocks: a few hundred alignments of aligned text take
    // milliseconds each block of 64.
    const size_t workers = static_cast<size_t>(std::max(threads, 1));
    const size_t per_block =
        std::clamp<size_t>(list.size() / (blocks_per_thread * workers), 1, block_alignments);
    const size_t blocks = (list.size() + per_block - 1) / per_block;
    const auto format = [&](FILE* to, size_t b) {
        const size_t end = std::min(list.size(), (b + 1) * per_block);
        for (size_t i = b * per_block; i < end; ++i)
            print(to, i);
    };
    const size_t helpers =
        std::min<size_t>(threads > 1 ? static_cast<size_t>(threads) - 1 : 0, blocks > 1 ? blocks - 1 : 0);
    if (helpers == 0) {
        for (size_t i = 0; i < list.size(); ++i)
            print(out, i);
        return;
    }
    ordered_blocks work(blocks, blocks_per_thread * (helpers + 1), format);
    std::vector<std::thread> team;
    try {
        for (size_t k = 0; k < helpers; ++k)
            team.emplace_back(
                [&work] { common::guarded_thread_body("display_ma_list", [&work] { work.helper(); }); });
    } catch (const std::system_error&) {
        // Fewer helpers than asked for: the writer formats what they do not.
    }
    work.write(out);
    for (std::thread& t : team)
        t.join();
}

} // namespace tarvik::output
