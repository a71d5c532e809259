// The scan's two tables: the live-tuple table against a plain map under random sets, erases (probe runs
// without holes), growth and clears; the mapped diagonal table zero-filled, aligned and cleared.
#include "search/tables.h"
#include "testkit/testkit.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace {

using tarvik::search::mapped_table;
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

} // namespace
