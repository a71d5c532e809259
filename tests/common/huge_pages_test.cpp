// The allocator of the large arrays: mappings on huge-page boundaries that hold the whole array and are
// given back whole, and the heap for small arrays.
#include "common/huge_pages.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tarvik::common::huge_page;
using tarvik::common::huge_vector;

// The address space of this process, kB.
int64_t address_space_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7));
    return -1;
}

TEST(HugePages, LargeArraysStartOnABoundaryAndHoldEveryEntry) {
    struct tcase {
        size_t entries;
        bool own_mapping;
    };
    // Just below one huge page, exactly one, and one and a bit (the tail on small pages).
    const tcase cases[] = {
        {huge_page / 4 - 1, false}, {huge_page / 4, true}, {huge_page / 4 * 3 + 123, true}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.entries);
        huge_vector<int32_t> v(c.entries, -1);
        if (c.own_mapping && tarvik::common::maps_huge_pages) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % huge_page, 0u);
        }
        for (size_t i = 0; i < v.size(); i += 4093)
            ASSERT_EQ(v[i], -1) << i;
        EXPECT_EQ(v.back(), -1);
        v.back() = 7;
        v.push_back(8); // a new allocation, the entries moved over
        EXPECT_EQ(v[v.size() - 2], 7);
        EXPECT_EQ(v.front(), -1);
    }
}

// What a mapping keeps beyond the array (the room to find a boundary in) goes back at once, and the rest
// when the array is freed: 50 arrays leave the address space as it was, give or take one huge page.
TEST(HugePages, ArraysGiveTheirMappingsBack) {
    if (!tarvik::common::maps_huge_pages)
        GTEST_SKIP() << "large arrays come from the heap in this build";
    const int64_t before = address_space_kb();
    ASSERT_GT(before, 0);
    std::vector<huge_vector<uint8_t>> live;
    for (int k = 0; k < 50; ++k) {
        live.emplace_back(huge_page * 2 + 4097 * static_cast<size_t>(k), 1);
        live.back().back() = 2;
    }
    const int64_t held = address_space_kb() - before;
    int64_t bytes = 0;
    for (const auto& v : live)
        bytes += static_cast<int64_t>(v.size());
    EXPECT_LE(held, bytes / 1024 + 50 * 4 + 2048) << "each array maps its own bytes and at most a page more";
    live.clear();
    EXPECT_LE(address_space_kb() - before, 2048);
}

} // namespace
