// The two tables of a seed scan: a zero-filled array mapped on huge pages where the system allows it (the
// diagonal tables), and the open-addressing table of the live tuples by diagonal slot.
#pragma once

#include "common/messages.h"
#include "search/search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sys/mman.h>
#include <vector>

namespace tarvik::search {

// A zero-filled array in its own mapping, backed by huge pages where the system allows it: the diagonal
// tables are read at random, one entry per seed hit, and small pages would cost a page walk per hit.
template <class T> class mapped_table {
  public:
    mapped_table() = default;
    mapped_table(const mapped_table&) = delete;
    mapped_table& operator=(const mapped_table&) = delete;
    ~mapped_table() { release(); }
    bool allocate(int64_t n) {
        release();
        constexpr size_t huge = size_t{1} << 21;
        bytes_ = static_cast<size_t>(n) * sizeof(T);
        map_bytes_ = bytes_ + huge;
        void* m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            map_ = nullptr;
            return false;
        }
        map_ = m;
        const uintptr_t a = (reinterpret_cast<uintptr_t>(m) + huge - 1) & ~(uintptr_t{huge} - 1);
        data_ = reinterpret_cast<T*>(a);
        if (bytes_ >= huge)
            madvise(data_, bytes_ & ~(huge - 1), MADV_HUGEPAGE);
        return true;
    }
    void clear() { std::memset(static_cast<void*>(data_), 0, bytes_); }
    T* get() const { return data_; }
    void release() {
        if (map_)
            munmap(map_, map_bytes_);
        map_ = nullptr;
        data_ = nullptr;
    }

  private:
    void* map_ = nullptr;
    T* data_ = nullptr;
    size_t bytes_ = 0, map_bytes_ = 0;
};

/* The tuples of the flagged diagonal slots (see scan_state), by slot: open addressing with linear probing.
 * Only slots whose tuple is still in a chain are flagged, so the record stays as small as the live chains
 * while a flat table would span every diagonal. Cells hold slot + 1 (0 empty) and the tuple. */
class slot_tuples {
  public:
    slot_tuples() {
        cells_.assign(size_t{1} << 12, cell{});
        mask_ = (int64_t{1} << 12) - 1;
    }
    tuple* get(int64_t slot) const {
        for (int64_t h = home(slot);; h = (h + 1) & mask_) {
            const cell& c = cells_[static_cast<size_t>(h)];
            if (c.key == slot + 1)
                return c.t;
            if (c.key == 0)
                return nullptr;
        }
    }
    void set(int64_t slot, tuple* t) {
        int64_t h = home(slot);
        for (;; h = (h + 1) & mask_) {
            cell& c = cells_[static_cast<size_t>(h)];
            if (c.key == slot + 1) {
                c.t = t;
                return;
            }
            if (c.key == 0)
                break;
        }
        cells_[static_cast<size_t>(h)] = {slot + 1, t};
        if (2 * ++count_ > mask_)
            grow();
    }
    // Removes the slot's cell, moving later cells of the probe run back so that no run has a hole.
    void erase(int64_t slot) {
        int64_t h = home(slot);
        for (;; h = (h + 1) & mask_) {
            const cell& c = cells_[static_cast<size_t>(h)];
            if (c.key == 0)
                return;
            if (c.key == slot + 1)
                break;
        }
        --count_;
        int64_t hole = h;
        for (int64_t j = (h + 1) & mask_;; j = (j + 1) & mask_) {
            cell& c = cells_[static_cast<size_t>(j)];
            if (c.key == 0)
                break;
            const int64_t k = home(c.key - 1);
            // c may fill the hole when its home does not lie in (hole, j].
            if (((j - k) & mask_) >= ((j - hole) & mask_)) {
                cells_[static_cast<size_t>(hole)] = c;
                hole = j;
            }
        }
        cells_[static_cast<size_t>(hole)] = cell{};
    }
    template <class Fn> void each_slot(Fn fn) const {
        if (count_ > 0)
            for (const cell& c : cells_)
                if (c.key != 0)
                    fn(c.key - 1);
    }
    void clear() {
        if (count_ > 0)
            std::fill(cells_.begin(), cells_.end(), cell{});
        count_ = 0;
    }

  private:
    struct cell {
        int64_t key = 0;
        tuple* t = nullptr;
    };
    int64_t home(int64_t slot) const {
        return static_cast<int64_t>((static_cast<uint64_t>(slot) * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    }
    void grow() {
        std::vector<cell> old;
        old.swap(cells_);
        mask_ = 2 * mask_ + 1;
        try {
            cells_.assign(static_cast<size_t>(mask_ + 1), cell{});
        } catch (const std::exception&) {
            common::allocation_failed("last_tuple_ptr_with_diag", "errmessage");
        }
        count_ = 0;
        for (const cell& c : old)
            if (c.key != 0)
                set(c.key - 1, c.t);
    }
    std::vector<cell> cells_;
    int64_t mask_ = 0;
    int64_t count_ = 0;
};

} // namespace tarvik::search
