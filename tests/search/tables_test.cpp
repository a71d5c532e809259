// The scan's tables: the live-tuple table against a plain map under random sets, erases (probe runs
// without holes), growth and clears; the mapped diagonal table zero-filled, aligned and cleared; the
// two-generation table of recent entries against a model that ages entries by generation.
#include "search/tables.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace {

using tarvik::search::mapped_table;
using tarvik::search::recent_table;
using tarvik::search::slot_tuples;
using tarvik::search::tuple;

std::set<int64_t> slots_of(const slot_tuples& t) {
    std::set<int64_t> s;
    t.each_slot([&s](int64_t slot) { s.insert(slot); });
    return s;
}

TEST(SlotTuples, FollowsAMapThroughSetsErasesAndGrowth) {
    struct tcase {
        const char* name;
        int64_t key_range; // slots drawn from [0, key_range)
        int operations;
        int64_t stride; // slots are multiples of it: many share a home cell
    };
    const tcase cases[] = {
        {"few slots, many overwrites", 64, 4000, 1},
        {"past the first growth", 20000, 30000, 1},
        {"clustered homes", 3000, 20000, int64_t{1} << 20},
    };
    std::vector<tuple> pool(64);
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::rng r(77);
        slot_tuples t;
        std::map<int64_t, tuple*> model;
        for (int i = 0; i < c.operations; ++i) {
            const int64_t slot = static_cast<int64_t>(r.below(static_cast<uint64_t>(c.key_range))) * c.stride;
            if (r.below(3) == 0) {
                t.erase(slot);
                model.erase(slot);
            } else {
                tuple* p = &pool[r.below(pool.size())];
                t.set(slot, p);
                model[slot] = p;
            }
            const int64_t probe =
                static_cast<int64_t>(r.below(static_cast<uint64_t>(c.key_range))) * c.stride;
            const auto it = model.find(probe);
            ASSERT_EQ(t.get(probe), it == model.end() ? nullptr : it->second) << "slot " << probe;
        }
        std::set<int64_t> expected;
        for (const auto& [slot, p] : model) {
            ASSERT_EQ(t.get(slot), p);
            expected.insert(slot);
        }
        EXPECT_EQ(slots_of(t), expected);
        t.clear();
        EXPECT_TRUE(slots_of(t).empty());
        for (const auto& [slot, p] : model)
            ASSERT_EQ(t.get(slot), nullptr);
    }
}

TEST(SlotTuples, ErasingAMissingSlotChangesNothing) {
    tuple a, b;
    slot_tuples t;
    t.set(5, &a);
    t.set(5 + 4096, &b);
    t.erase(9);
    t.erase(5 + 2 * 4096);
    EXPECT_EQ(t.get(5), &a);
    EXPECT_EQ(t.get(5 + 4096), &b);
    EXPECT_EQ(slots_of(t), (std::set<int64_t>{5, 5 + 4096}));
}

TEST(MappedTable, ZeroFilledAlignedAndCleared) {
    const int64_t sizes[] = {1, 1000, (int64_t{1} << 21) / 8 + 3};
    for (const int64_t n : sizes) {
        SCOPED_TRACE(n);
        mapped_table<int64_t> m;
        ASSERT_TRUE(m.allocate(n));
        int64_t* d = m.get();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % (uintptr_t{1} << 21), 0u);
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(d[i], 0);
        d[0] = 7;
        d[n - 1] = -3;
        m.clear();
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(d[n - 1], 0);
        // A second allocation starts from zeros again.
        d[n / 2] = 9;
        ASSERT_TRUE(m.allocate(n));
        EXPECT_EQ(m.get()[n / 2], 0);
        m.release();
        EXPECT_EQ(m.get(), nullptr);
    }
}

/* The model of a recent table: the newest value of each key and the generation it was set in; an entry is
 * seen while it was set in the current or the previous generation. Random keys (clustered, so that probe
 * runs of neighbouring homes merge), generations of random length, a table that starts small and grows,
 * or a large one whose generations fill about as many cells as it empties one by one; every step checks
 * find() on a random key against the model. */
TEST(RecentTable, FollowsAModelThroughGenerationsAndGrowth) {
    struct tcase {
        const char* name;
        int block_bits;
        int initial_bits;
        int64_t key_range;  // keys drawn from [0, key_range) * stride
        int64_t stride;     // keys that share home cells
        int64_t generation; // mean operations per generation
    };
    const tcase cases[] = {
        {"plain keys, small table, growth", 0, 4, 5000, 1, 400},
        {"blocks of 16, clustered keys", 4, 6, 600, 3, 150},
        {"keys far apart share homes", 3, 5, 2000, int64_t{1} << 20, 300},
        // Generations that fill about an eighth of the cells: emptied cell by cell or all at once.
        {"generations near an eighth of a large table", 0, 14, 1000000, 1, 2048},
        {"blocks of 4, generations near an eighth", 2, 13, 1000000, 1, 1024},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::rng r(1234);
        recent_table<int64_t> t(c.block_bits, c.initial_bits);
        std::map<int64_t, std::pair<int64_t, int64_t>> model; // key -> (value, generation)
        int64_t gen = 0;
        auto seen = [&](int64_t key) -> const std::pair<int64_t, int64_t>* {
            const auto it = model.find(key);
            return it != model.end() && it->second.second >= gen - 1 ? &it->second : nullptr;
        };
        for (int op = 0; op < 20000; ++op) {
            if (r.below(static_cast<uint64_t>(c.generation)) == 0) {
                ++gen;
                t.next_generation();
            }
            const int64_t key = static_cast<int64_t>(r.below(static_cast<uint64_t>(c.key_range))) * c.stride;
            const int64_t value = static_cast<int64_t>(r.below(1u << 30));
            t.set(key, value);
            model[key] = {value, gen};

            const int64_t probe =
                static_cast<int64_t>(r.below(static_cast<uint64_t>(c.key_range))) * c.stride;
            const auto* m = seen(probe);
            const int64_t* v = t.find(probe);
            ASSERT_EQ(v != nullptr, m != nullptr) << "key " << probe;
            if (m) {
                ASSERT_EQ(*v, m->first);
            }
        }
        // Two generations without a set empty the table.
        t.next_generation();
        t.next_generation();
        for (const auto& [k, e] : model)
            ASSERT_EQ(t.find(k), nullptr);
        EXPECT_EQ(t.size(), 0);
    }
}

// reset() empties both generations, whatever room it is given.
TEST(RecentTable, ResetEmptiesBothGenerations) {
    recent_table<int64_t> t(4, 4);
    for (int64_t k = 0; k < 300; ++k) {
        t.set(k * 7, k);
        if (k == 150)
            t.next_generation();
    }
    for (const int64_t room : {int64_t{10}, int64_t{5000}}) {
        t.reset(room);
        EXPECT_EQ(t.size(), 0);
        for (int64_t k = 0; k < 300; ++k)
            ASSERT_EQ(t.find(k * 7), nullptr);
        t.set(21, 5);
        ASSERT_NE(t.find(21), nullptr);
        EXPECT_EQ(*t.find(21), 5);
    }
}

} // namespace
