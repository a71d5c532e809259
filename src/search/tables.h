// The tables of a seed scan: a zero-filled array mapped on huge pages where the system allows it (the
// diagonal tables), the open-addressing table of the live tuples by diagonal slot, and the two-generation
// table of recent entries by diagonal.
#pragma once

#include "common/messages.h"
#include "search/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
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

/* Entries keyed by a non-negative integer (a diagonal) that matter only while they are recent: two
 * generations of open-addressing tables with linear probing. New entries go to the current generation;
 * next_generation() empties the older one, which then becomes the current one, so an entry lives for at
 * least one and at most two generations after it was last set. A lookup reads the current generation
 * first, so an entry set again shadows its older copy.
 * Keys of one block (key >> block_bits) share their home cell.
 * Both generations grow (doubling) when the current one is half full, so that they always have the same
 * size and the same home for a key (one mask serves both); cells hold key + 1 and the value, and a bitmap
 * says which cells are filled: emptying a generation then clears bits, not cells scattered over a table
 * larger than the cache. */
template <class V> class recent_table {
    struct cell {
        int64_t key = 0;
        V value{};
    };

  public:
    explicit recent_table(int block_bits = 0, int initial_bits = 12) : block_bits_(block_bits) {
        for (generation& g : gen_)
            g.resize(initial_bits);
    }
    // Makes both generations empty with room for about `entries` each without growing.
    void reset(int64_t entries) {
        int bits = 10;
        while ((int64_t{1} << bits) < 2 * entries && bits < 30)
            ++bits;
        for (generation& g : gen_) {
            if (g.bits() != bits)
                g.resize(bits);
            else
                g.empty();
        }
        cur_ = 0;
    }
    void next_generation() {
        cur_ ^= 1;
        gen_[cur_].empty();
    }
    const V* find(int64_t key) const {
        if (const V* v = gen_[cur_].find(key, home(gen_[cur_], key)))
            return v;
        const generation& g = gen_[cur_ ^ 1];
        return g.find(key, home(g, key));
    }
    void set(int64_t key, const V& value) {
        generation& g = gen_[cur_];
        g.set(key, value, home(g, key));
        grow_if_half_full(g);
    }
    int block_bits() const { return block_bits_; }
    // Entries held by both generations (a key set in both counts twice).
    int64_t size() const { return gen_[0].count + gen_[1].count; }

  private:
    struct generation {
        std::vector<cell> cells;
        // The cells filled since the generation was emptied, in used[0, count), while they are few enough
        // for empty() to clear their bits one by one (past a 64th of the cells it clears all the bits, so
        // no more are listed). Sized once, so that listing never allocates; left uninitialised.
        std::unique_ptr<int32_t[]> used;
        void list(int64_t h) {
            if (count * 64 <= mask)
                used[count] = static_cast<int32_t>(h);
        }
        // One bit per cell, set while the cell is filled (and a padding byte): the only record of which
        // cells are, so an empty cell's contents are never read. It is 64 times smaller than the cells and
        // stays in the nearest cache.
        std::vector<uint8_t> filled;
        bool is_filled(int64_t h) const { return (filled[static_cast<size_t>(h >> 3)] >> (h & 7)) & 1u; }
        void mark(int64_t h) { filled[static_cast<size_t>(h >> 3)] |= static_cast<uint8_t>(1u << (h & 7)); }
        void unmark(int64_t h) {
            filled[static_cast<size_t>(h >> 3)] &= static_cast<uint8_t>(~(1u << (h & 7)));
        }
        int64_t mask = 0;
        int64_t count = 0;
        int bits() const { return std::countr_zero(static_cast<uint64_t>(mask + 1)); }
        void resize(int bits) {
            try {
                cells.assign(size_t{1} << bits, cell{});
                used = std::make_unique_for_overwrite<int32_t[]>((size_t{1} << bits) / 64 + 2);
                filled.assign((size_t{1} << bits) / 8 + 2, 0);
            } catch (const std::exception&) {
                common::allocation_failed("last_tuple_pos_with_diag", "errmessage");
            }
            mask = (int64_t{1} << bits) - 1;
            count = 0;
        }
        void empty() {
            if (count * 64 > mask)
                std::fill(filled.begin(), filled.end(), 0);
            else
                for (int64_t k = 0; k < count; ++k)
                    unmark(used[k]);
            count = 0;
        }
        const V* find(int64_t key, int64_t h) const {
            for (;; h = (h + 1) & mask) {
                if (!is_filled(h))
                    return nullptr;
                const cell& c = cells[static_cast<size_t>(h)];
                if (c.key == key + 1)
                    return &c.value;
            }
        }
        // Puts the entry into cell h, which is empty.
        void fill(int64_t h, int64_t key, const V& value) {
            cells[static_cast<size_t>(h)] = {key + 1, value};
            mark(h);
            list(h);
            ++count;
        }
        void set(int64_t key, const V& value, int64_t h) {
            for (;; h = (h + 1) & mask) {
                cell& c = cells[static_cast<size_t>(h)];
                if (!is_filled(h)) {
                    fill(h, key, value);
                    return;
                }
                if (c.key == key + 1) {
                    c.value = value;
                    return;
                }
            }
        }
        // Doubles the cells; rehash() then puts the entries back.
        std::vector<cell> old;
        std::vector<uint8_t> old_filled;
        void grow() {
            old.swap(cells);
            old_filled.swap(filled);
            resize(bits_of(old.size()) + 1);
        }
        template <class Home> void rehash(Home home_of) {
            for (size_t h = 0; h < old.size(); ++h)
                if ((old_filled[h >> 3] >> (h & 7)) & 1u) {
                    const int64_t key = static_cast<int64_t>(old[h].key) - 1;
                    set(key, old[h].value, home_of(key));
                }
            old = {};
            old_filled = {};
        }
        static int bits_of(size_t n) { return std::countr_zero(static_cast<uint64_t>(n)); }
    };
    int64_t home(const generation& g, int64_t key) const { return (key >> block_bits_) & g.mask; }
    // The test runs once per set, the growth seldom.
    [[gnu::always_inline]] void grow_if_half_full(const generation& g) {
        if (2 * g.count > g.mask + 1) [[unlikely]]
            grow();
    }
    [[gnu::noinline]] void grow() {
        for (generation& g : gen_) {
            g.grow();
            g.rehash([this, &g](int64_t k) { return home(g, k); });
        }
    }

    std::array<generation, 2> gen_;
    int cur_ = 0;
    int block_bits_ = 0;
};

} // namespace tarvik::search
