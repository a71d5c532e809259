// Ordering of alignment lists: the key tables, the stable list sort over every 64-bit key, the strand sort,
// the two merges with their tie rules and corruption warnings, and the orders of each sort group over a run
// of two first-file chunks against three second-file chunks.
#include "output/output.h"
#include "output_fixture.h"
#include "seed/seed.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace output_test;
namespace output = tarvik::output;

// Builds small alignment lists whose order can be read back after sorting or merging. add() gives
// each record a number, as_list() links records in a chosen order and supplies the head and last
// pair that the sort and merge functions take, and tags() walks the result and returns the numbers
// to compare with the expected ones. The sort in force is global state set through set_sort(): the
// tens select the group, which decides how chunks are treated, and the units select the criterion
// within it. It has to be set before a list is sorted or merged.
class ordering : public output_env {
  protected:
    // Alignments named by index: score = key, and `tag` kept in left_ext_score to follow each record.
    ma_record& add(int64_t score, int64_t left_chunk = 0, int64_t right_chunk = 0, bool reverse = false) {
        ma_record& a = make_ma(left_chunk, right_chunk, reverse, 0, 10, 0, 10, score);
        // The number is the record's index in all_, so a case that clears all_ starts again from 0
        // and its expected order can be written as plain indexes.
        a.left_ext_score = static_cast<int64_t>(all_.size());
        all_.push_back(&a);
        return a;
    }
    static std::vector<int64_t> tags(const ma_record* head) {
        std::vector<int64_t> t;
        for (const ma_record* a = head; a; a = a->next)
            t.push_back(a->left_ext_score);
        return t;
    }
    // Links the records anew on each call, replacing whatever order an earlier sort left in their
    // next pointers. The same records can therefore be sorted several times, but only the list
    // built last is intact.
    static output::ma_list as_list(const std::vector<ma_record*>& order) {
        ma_record* head = link(order);
        return {head, order.empty() ? nullptr : order.back()};
    }
    // Reads the numbers from a vector without following next, so it gives the intended order even
    // after the records have been relinked.
    static std::vector<int64_t> tags_of(const std::vector<ma_record*>& v) {
        std::vector<int64_t> t;
        for (const ma_record* a : v)
            t.push_back(a->left_ext_score);
        return t;
    }
    // Checks that the list's last element is `last` and ends the list.
    static void expect_well_formed(const output::ma_list& l) {
        if (!l.head) {
            EXPECT_EQ(l.last, nullptr);
            return;
        }
        const ma_record* a = l.head;
        while (a->next)
            a = a->next;
        EXPECT_EQ(a, l.last);
    }
    std::vector<ma_record*> all_;
};

TEST_F(ordering, KeyTables) {
    ma_record& f = make_ma(1, 2, false, 100, 250, 40, 190, 1000); // q2 is 400000 long
    f.entropy = 1.5f;
    f.mutual_information = 0.25f;
    f.ts = 3;
    f.tv = 2;
    f.gaps = 6;
    f.q_base_insert = 4;
    f.t_base_insert = 2;
    // A copy that differs only in its strand, so a difference between the two expected columns can
    // come from nothing else. Only criterion 4 has one.
    ma_record r = f;
    r.reverse = 1;
    // Keys are made so that the larger one comes first. Criterion 4 subtracts the forward end from
    // the chunk length: 400000 - 250 on the forward strand. On the reverse strand the forward end
    // is 400000 - 100, which leaves the begin, 100. Criterion 6 takes 3 + 2 + 6 = 11 differences
    // per thousand of 154, and 11000 / 154 is cut to 71, giving 929.
    struct {
        int64_t u;
        int64_t forward, reverse;
    } criteria[] = {
        {0, 1000, 1000},
        {1, 1500, 1500},
        {2, 250, 250},
        {3, 1500, 1500},
        {4, 400000 - 250, 100},
        {5, 2147483647 - 40, 2147483647 - 40},
        {6, 1000 - 11000 / 154, 1000 - 11000 / 154}, // 929
        {7, 1000 - 9000 / 150, 1000 - 9000 / 150},   // 940
        {8, 1000 - 7000 / 150, 1000 - 7000 / 150},   // 954
    };
    for (const auto& c : criteria) {
        SCOPED_TRACE(c.u);
        EXPECT_EQ(output::criterion_key(c.u)(f, files()), c.forward);
        EXPECT_EQ(output::criterion_key(c.u)(r, files()), c.reverse);
    }
    // Identity keys go negative for many gaps; score x entropy passes 2^31 for large scores.
    ma_record g = f;
    // Now 3 + 2 + 400 = 405 differences, and 405000 / 154 is cut to 2629, so the key is -1629.
    g.gaps = 400;
    EXPECT_EQ(output::criterion_key(6)(g, files()), 1000 - 405000 / 154);
    g.score = 400000000;
    g.entropy = 6.0f;
    // 400000000 x 6 is above 2147483647, the largest value of a 32-bit key.
    EXPECT_EQ(output::criterion_key(3)(g, files()), 2400000000);

    // The record is in first-file chunk 1 and second-file chunk 2. Groups 0 to 3 give no chunk
    // key, group 4 uses the first-file chunk and groups 5 to 7 the second-file chunk. Group 8
    // joins both as right x 2 + left = 5, where the factor is the number of first-file chunks, so
    // different pairs have different keys.
    const int64_t chunk_keys[9] = {0, 0, 0, 0, 1, 2, 2, 2, 2 * 2 + 1}; // two first-file chunks
    for (int64_t g_ = 0; g_ < 9; ++g_) {
        SCOPED_TRACE(g_);
        EXPECT_EQ(output::chunk_key_function(g_)(f, files()), chunk_keys[g_]);
    }
    auto& p = tarvik::driver::gp_mutable();
    p.gp_sort_key = 4;
    p.gp_sort_chunk_key = 8;
    // sort_key and chunk_key choose their function from the two global parameters just set:
    // criterion 4 of the reverse record and the joined chunk key of group 8.
    EXPECT_EQ(output::sort_key(r, files()), 100);
    EXPECT_EQ(output::chunk_key(r, files()), 5);
}

TEST_F(ordering, ListSortIsStableBestFirst) {
    set_sort(0);
    // Every score but 0 occurs more than once. The three records with score 3 must come out as 0,
    // 2, 5, the order in which they went in, and likewise 3, 7 and 1, 4.
    const int64_t scores[] = {3, 1, 3, 2, 1, 3, 0, 2};
    std::vector<ma_record*> in;
    for (int64_t s : scores)
        in.push_back(&add(s));
    const output::ma_list sorted = output::sort_list_ma(as_list(in), int64_t{1} << 30, false, files());
    EXPECT_EQ(tags(sorted.head), (std::vector<int64_t>{0, 2, 5, 3, 7, 1, 4, 6}));
    expect_well_formed(sorted);

    // All keys equal: order kept. One element and no element: unchanged.
    std::vector<ma_record*> same = {&add(9), &add(9), &add(9)};
    EXPECT_EQ(tags(output::sort_list_ma(as_list(same), int64_t{1} << 30, false, files()).head),
              tags_of(same));
    ma_record& single = add(4);
    // Uses the grouped form, so a lone element is tried on that path too. It must be both head and
    // last and have no successor.
    const output::ma_list one = output::sort_list_ma(as_list({&single}), int64_t{1} << 30, true, files());
    EXPECT_EQ(one.head, &single);
    EXPECT_EQ(one.last, &single);
    EXPECT_EQ(single.next, nullptr);
    const output::ma_list none = output::sort_list_ma({}, int64_t{1} << 30, false, files());
    EXPECT_EQ(none.head, nullptr);
}

TEST_F(ordering, ListSortOrdersEvery64BitKey) {
    set_sort(0);
    const int64_t big = std::numeric_limits<int64_t>::max(), small = std::numeric_limits<int64_t>::min();
    // The values lie on both sides of the 32-bit limits and at both ends of the 64-bit range. Cut
    // to 32 bits, 4294967296 would equal 0, and a comparison by subtraction would overflow between
    // the largest and the smallest key. Repeated values, such as 5000000000 and -3, test stability
    // as well.
    const int64_t scores[] = {5000000000, -3, 2147483648, big,   small, 0,  -2147483649, 2147483647,
                              7,          -3, 5000000000, small, big,   -1, 4294967296,  1};
    std::vector<ma_record*> in;
    for (int64_t s : scores)
        in.push_back(&add(s));
    // The reference order comes from a standard stable sort of pointers with a direct comparison,
    // which leaves the next pointers alone.
    std::vector<ma_record*> expected = in;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const ma_record* a, const ma_record* b) { return a->score > b->score; });
    const output::ma_list sorted = output::sort_list_ma(as_list(in), int64_t{1} << 30, false, files());
    EXPECT_EQ(tags(sorted.head), tags_of(expected));
    expect_well_formed(sorted);

    // Score x entropy above 2^31 and negative identity keys through the criteria themselves.
    set_sort(3);
    std::vector<ma_record*> large;
    for (int64_t s : {100000000, 400000000, 300000000, 400000000}) {
        ma_record& a = add(s);
        a.entropy = 6.0f; // keys 6e8, 2.4e9, 1.8e9, 2.4e9
        large.push_back(&a);
    }
    // The two records with key 2.4e9 keep their order, then come 1.8e9 and 6e8. The expected
    // numbers are looked up through tags_of because sixteen records were added before these.
    EXPECT_EQ(
        tags(output::sort_list_ma(as_list(large), int64_t{1} << 30, false, files()).head),
        (std::vector<int64_t>{tags_of(large)[1], tags_of(large)[3], tags_of(large)[2], tags_of(large)[0]}));
    set_sort(6);
    std::vector<ma_record*> gapped;
    for (int64_t gaps : {50, 0, 5, 20}) { // spans of 10 letters: keys -4000, 1000, 500, -1000
        ma_record& a = add(0);
        a.gaps = gaps;
        gapped.push_back(&a);
    }
    const std::vector<int64_t> t = tags_of(gapped);
    EXPECT_EQ(tags(output::sort_list_ma(as_list(gapped), int64_t{1} << 30, false, files()).head),
              (std::vector<int64_t>{t[1], t[2], t[3], t[0]}));
}

// -s 4: increasing end on the first-file chunk in forward coordinates, both strands alike; -s 5: increasing
// begin on the second file.
TEST_F(ordering, PositionCriteria) {
    // On q2 (400000 letters). Forward ends: 300, 399950 (reverse, begin 50 on the reverse strand), 399990,
    // 120 (reverse, begin 399880).
    ma_record& a = make_ma(1, 0, false, 200, 300, 900, 1000, 1);
    ma_record& b = make_ma(1, 0, true, 50, 150, 10, 110, 1);
    ma_record& c = make_ma(1, 0, false, 399900, 399990, 400, 490, 1);
    ma_record& d = make_ma(1, 0, true, 399880, 399980, 5000, 5100, 1);
    // These records are made directly, not through add(), so they need their numbers set by hand.
    for (ma_record* m : {&a, &b, &c, &d})
        m->left_ext_score = m == &a ? 0 : m == &b ? 1 : m == &c ? 2 : 3;
    set_sort(4);
    EXPECT_EQ(tags(output::sort_list_ma(as_list({&a, &b, &c, &d}), int64_t{1} << 30, false, files()).head),
              (std::vector<int64_t>{3, 0, 1, 2}));
    // as_list puts the four back in their first order, since the sort before it has relinked them.
    // By begin on the second file, 10, 400, 900 and 5000, they come as b, c, a, d.
    set_sort(5);
    EXPECT_EQ(tags(output::sort_list_ma(as_list({&a, &b, &c, &d}), int64_t{1} << 30, false, files()).head),
              (std::vector<int64_t>{1, 2, 0, 3}));
}

// Grouped: each run of equal chunk key moves as a unit, placed by the key of its first element.
TEST_F(ordering, GroupedListSortMovesRuns) {
    set_sort(70); // chunk key: right_chunk
    const int64_t big = std::numeric_limits<int64_t>::max();
    // A run is not sorted inside and its best score does not count. The first run is placed by its
    // 5 although it also holds a 9, and the run starting with -4 comes last although the largest
    // possible key follows in it.
    struct {
        int64_t score, right_chunk;
    } rows[] = {{5, 0}, {9, 0}, {7, 1}, {8, 1}, {-4, 2}, {big, 2}, {7, 3}, {6, 4}, {3000000000, 5}, {7, 6}};
    std::vector<ma_record*> in;
    for (const auto& r : rows)
        in.push_back(&add(r.score, 0, r.right_chunk));
    const output::ma_list sorted = output::sort_list_ma(as_list(in), int64_t{1} << 30, true, files());
    // Runs by first key: rc5 (3e9), rc1 (7) = rc3 (7) = rc6 (7) in their order, rc4 (6), rc0 (5), rc2 (-4).
    EXPECT_EQ(tags(sorted.head), (std::vector<int64_t>{8, 2, 3, 6, 9, 7, 0, 1, 4, 5}));
    expect_well_formed(sorted);
}

TEST_F(ordering, StrandSort) {
    struct {
        const char* name;
        int64_t sort;
        std::vector<int64_t> expected;
    } cases[] = {
        {"whole list below 20", 0, {5, 3, 1, 4, 0, 2}},
        {"runs of equal right_chunk from 20 on", 70, {1, 0, 3, 2, 5, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_sort(c.sort);
        all_.clear();
        // Second-file chunk 0 appears in two runs with chunk 1 between them. In the second case
        // each run is sorted where it stands and the two are not joined, so 5 and 4 stay at the
        // end although 9 is the best score.
        std::vector<ma_record*> in = {&add(2, 0, 0), &add(4, 0, 0), &add(1, 0, 1),
                                      &add(8, 0, 1), &add(3, 0, 0), &add(9, 0, 0)};
        auto f = std::make_unique<tarvik::search::hits>();
        f->files = files();
        const output::ma_list l = as_list(in);
        f->list_ma_head = l.head;
        f->list_ma_tail = l.last;
        // Sorts in place: both the head and the tail of the hits change, and both are checked
        // below.
        output::sort_strand_list(*f);
        EXPECT_EQ(tags(f->list_ma_head), c.expected);
        expect_well_formed({f->list_ma_head, f->list_ma_tail});
    }
}

TEST_F(ordering, ForwardReverseMergeTies) {
    struct {
        const char* name;
        int64_t sort;
        std::vector<std::pair<int64_t, int64_t>> forward, reverse; // (score, right_chunk)
        std::vector<int64_t> expected;                             // tags: forward 0.., reverse after them
    } cases[] = {
        {"by key: a tie puts the reverse one first",
         0,
         {{5, 0}, {3, 0}},
         {{5, 0}, {3, 0}, {1, 0}},
         {2, 0, 3, 1, 4}},
        {"by chunk then key", 70, {{9, 1}, {5, 2}}, {{1, 0}, {9, 1}, {6, 2}}, {2, 3, 0, 4, 1}},
        {"empty reverse", 70, {{1, 0}, {9, 1}}, {}, {0, 1}},
        {"empty forward", 0, {}, {{3, 0}}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_sort(c.sort);
        all_.clear();
        std::vector<ma_record*> fw, rv;
        for (const auto& [s, rc] : c.forward)
            fw.push_back(&add(s, 0, rc, false));
        for (const auto& [s, rc] : c.reverse)
            rv.push_back(&add(s, 0, rc, true));
        const output::ma_list m = output::merge_sort_forward_reverse(as_list(fw), as_list(rv), files());
        EXPECT_EQ(tags(m.head), c.expected);
        expect_well_formed(m);
    }
}

// Merges one first-file chunk's list into the result so far. Ties go to the result, the opposite
// of the strand merge, where the second list wins. Depending on the group, the lists are either
// interleaved element by element or the new list goes in as one unbroken block, placed by its
// first-file chunk.
TEST_F(ordering, ResultMergeTiesAndBlocks) {
    struct {
        const char* name;
        int64_t sort;
        std::vector<std::tuple<int64_t, int64_t, int64_t>> result, chunk; // (score, left_chunk, right_chunk)
        std::vector<int64_t> expected; // tags: result 0.., chunk after them
    } cases[] = {
        {"by key: a tie keeps the result's element first",
         0,
         {{5, 0, 0}, {3, 0, 0}},
         {{5, 1, 0}, {3, 1, 0}, {1, 1, 0}},
         {0, 2, 1, 3, 4}},
        {"by chunk then key, ties to the result",
         20,
         {{4, 0, 0}, {7, 0, 2}},
         {{4, 1, 0}, {8, 1, 1}, {7, 1, 2}},
         {0, 2, 3, 1, 4}},
        {"group 5 merges like group 2", 50, {{9, 0, 0}, {2, 0, 1}}, {{5, 1, 1}, {3, 1, 0}}, {0, 2, 3, 1}},
        {"block after the last chunk", 70, {{1, 0, 0}, {9, 0, 1}}, {{5, 1, 0}, {2, 1, 2}}, {0, 1, 2, 3}},
        {"block before the first chunk", 70, {{1, 2, 0}, {9, 3, 1}}, {{5, 1, 0}, {2, 1, 2}}, {2, 3, 0, 1}},
        {"block between chunks", 10, {{1, 0, 0}, {9, 0, 1}, {4, 2, 0}}, {{5, 1, 0}}, {0, 1, 3, 2}},
        {"block of an equal chunk goes in front of it",
         30,
         {{1, 0, 0}, {9, 1, 1}, {4, 2, 0}},
         {{5, 1, 0}},
         {0, 3, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_sort(c.sort);
        all_.clear();
        std::vector<ma_record*> r, k;
        for (const auto& [s, lc, rc] : c.result)
            r.push_back(&add(s, lc, rc));
        for (const auto& [s, lc, rc] : c.chunk)
            k.push_back(&add(s, lc, rc));
        output::ma_list result = as_list(r);
        // The result is passed by reference and its head and last are updated, so the merges of
        // successive chunks can be chained.
        output::merge_sort_ma_lists(as_list(k), result, files());
        EXPECT_EQ(tags(result.head), c.expected);
        expect_well_formed(result);
    }
    // Into an empty result, and an empty chunk list.
    set_sort(0);
    all_.clear();
    output::ma_list result;
    std::vector<ma_record*> k = {&add(3), &add(1)};
    output::merge_sort_ma_lists(as_list(k), result, files());
    EXPECT_EQ(tags(result.head), (std::vector<int64_t>{0, 1}));
    // An empty chunk list must leave the result alone, including its last element, where the next
    // merge would append.
    output::merge_sort_ma_lists({}, result, files());
    EXPECT_EQ(tags(result.head), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(result.last, k[1]);
}

// A list whose `next` chain ends before its declared last element is reported and cut at the last element
// taken.
TEST_F(ordering, CorruptionWarnings) {
    struct {
        const char* name;
        int64_t sort;
        bool strand_merge;
        std::string warning;
    } cases[] = {
        {"strands by key", 0, true,
         R"(* Warning : "MergeSort_forward_reverse() : \"non text chunk sorted\" list is corrupted" )"},
        {"strands by chunk", 70, true,
         R"(* Warning : "MergeSort_forward_reverse() : \"text chunk sorted\" list is corrupted" )"},
        {"result by key", 0, false,
         R"(* Warning : "MergeSort_MALists() : \"non chunk sorted\" list is corrupted" )"},
        {"result by chunk", 20, false,
         R"(* Warning : "MergeSort_MALists() : \"text chunk sorted\" list is corrupted" )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_sort(c.sort);
        all_.clear();
        ma_record& x = add(10);
        ma_record& lost = add(8); // declared last, but not reachable from x
        x.next = nullptr;
        std::vector<ma_record*> other = {&add(5), &add(3)};
        const output::ma_list broken{&x, &lost};
        const output::ma_list good = as_list(other);
        testing::internal::CaptureStderr();
        output::ma_list merged;
        if (c.strand_merge) {
            merged = output::merge_sort_forward_reverse(broken, good, files());
        } else {
            merged = good;
            output::merge_sort_ma_lists(broken, merged, files());
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning + "\n");
        EXPECT_EQ(tags(merged.head), (std::vector<int64_t>{0}));
        EXPECT_EQ(merged.last, &x);
    }
    // A first-file chunk block whose last element still has a successor.
    set_sort(70);
    all_.clear();
    std::vector<ma_record*> r = {&add(1, 0, 0)};
    ma_record& b1 = add(4, 1, 0);
    ma_record& b2 = add(2, 1, 0);
    ma_record& stray = add(7, 1, 0);
    b1.next = &b2;
    b2.next = &stray;
    output::ma_list result = as_list(r);
    testing::internal::CaptureStderr();
    output::merge_sort_ma_lists({&b1, &b2}, result, files());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        std::string(R"(* Warning : "MergeSort_MALists() : \"query chunk sorted\" list is corrupted" )") +
            "\n");
    EXPECT_EQ(tags(result.head), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(result.last, &b2);
}

/* The merge with an index kept from chunk to chunk against the plain merge, chunk after chunk into one
 * result: lists in any order (sorted best first, by second-file chunk with the runs by their best key as
 * group 5 leaves them, or shuffled), few distinct keys so that ties abound, empty chunks, and one chunk whose
 * chain breaks before its last element (both report it and cut the result alike; the index is then built
 * anew). */
TEST_F(ordering, IndexedResultMergeIsThePlainMerge) {
    testkit::rng r(41);
    for (int64_t sort : {0, 20, 50}) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(std::to_string(sort) + "/" + std::to_string(trial));
            set_sort(sort);
            all_.clear();
            struct planned {
                int64_t score, right_chunk;
            };
            std::vector<std::vector<planned>> chunks(1 + r.below(12));
            const uint64_t distinct = trial % 3 == 0 ? 3 : 40;
            for (auto& c : chunks) {
                for (uint64_t n = r.below(9); n > 0; --n)
                    c.push_back(
                        {static_cast<int64_t>(1 + r.below(distinct)), static_cast<int64_t>(r.below(3))});
                const uint64_t shape = r.below(3);
                if (shape == 0)
                    std::stable_sort(c.begin(), c.end(),
                                     [](const planned& a, const planned& b) { return a.score > b.score; });
                if (shape == 1) {
                    std::stable_sort(c.begin(), c.end(), [](const planned& a, const planned& b) {
                        return a.right_chunk < b.right_chunk ||
                               (a.right_chunk == b.right_chunk && a.score > b.score);
                    });
                }
            }
            const size_t broken_chunk = trial % 5 == 4 ? r.below(chunks.size()) : chunks.size();
            // Both results from their own records: tag t in the first is tag t + offset in the second.
            std::vector<output::ma_list> lists[2];
            for (auto& side : lists) {
                for (size_t k = 0; k < chunks.size(); ++k) {
                    std::vector<ma_record*> v;
                    for (const planned& e : chunks[k])
                        v.push_back(&add(e.score, static_cast<int64_t>(k), e.right_chunk));
                    side.push_back(as_list(v));
                    if (k == broken_chunk && v.size() >= 2)
                        v[v.size() - 2]->next = nullptr;
                }
            }
            const int64_t offset = static_cast<int64_t>(all_.size() / 2);
            output::ma_list plain, indexed;
            output::merge_index index;
            testing::internal::CaptureStderr();
            for (size_t k = 0; k < chunks.size(); ++k) {
                output::merge_sort_ma_lists(lists[0][k], plain, files());
                output::merge_sort_ma_lists(lists[1][k], indexed, files(), index);
            }
            const std::string warnings = testing::internal::GetCapturedStderr();
            std::vector<int64_t> expected = tags(plain.head);
            for (int64_t& t : expected)
                t += offset;
            EXPECT_EQ(tags(indexed.head), expected) << warnings;
            ASSERT_EQ(indexed.last == nullptr, plain.last == nullptr);
            if (plain.last) {
                EXPECT_EQ(indexed.last->left_ext_score, plain.last->left_ext_score + offset);
            }
        }
    }
}

/* The run's ordering for each sort group, driven the way the driver drives it: per first-file chunk, both
 * strand lists (in scan order: second-file chunk by chunk) sorted by the workers, merged, re-sorted for g >=
 * 5, merged into the result; then the final sort for g = 4, 6 (by first-file chunk) and 8. The expected
 * orders are built from the descriptions of each group with standard sorts. */
class group_orders : public ordering {
  protected:
    // Creates one to three alignments for each combination of first-file chunk, strand and
    // second-file chunk, at most 36 in all. The fixed seed makes every run the same.
    void SetUp() override {
        ordering::SetUp();
        testkit::rng r(7);
        std::vector<int64_t> pool;
        // All scores are different, so no order depends on a tie rule, and the expected lists need
        // not copy how each merge breaks ties. The 200 scores are more than the alignments can use
        // up.
        for (int64_t s = 1; s <= 200; ++s)
            pool.push_back(s * 3);
        for (size_t i = pool.size() - 1; i > 0; --i)
            std::swap(pool[i], pool[r.below(i + 1)]);
        size_t next_score = 0;
        for (int64_t lc = 0; lc < 2; ++lc)
            for (int strand = 0; strand < 2; ++strand)
                for (int64_t rc = 0; rc < 3; ++rc)
                    for (uint64_t n = 1 + r.below(3); n > 0; --n)
                        scan_[lc][strand].push_back(&add(pool[next_score++], lc, rc, strand == 1));
    }

    std::vector<ma_record*> run_group(int64_t g) {
        set_sort(10 * g);
        auto& p = tarvik::driver::gp_mutable();
        output::ma_list result;
        for (int lc = 0; lc < 2; ++lc) {
            auto f = std::make_unique<tarvik::search::hits>(), rv = std::make_unique<tarvik::search::hits>();
            f->files = files();
            rv->files = files();
            const output::ma_list a = as_list(scan_[lc][0]), b = as_list(scan_[lc][1]);
            f->list_ma_head = a.head;
            f->list_ma_tail = a.last;
            rv->list_ma_head = b.head;
            rv->list_ma_tail = b.last;
            output::sort_strand_list(*f);
            output::sort_strand_list(*rv);
            output::ma_list chunk = output::merge_sort_forward_reverse(
                {f->list_ma_head, f->list_ma_tail}, {rv->list_ma_head, rv->list_ma_tail}, files());
            if (g >= 5)
                chunk = output::sort_list_ma(chunk, int64_t{1} << 30, true, files());
            output::merge_sort_ma_lists(chunk, result, files());
        }
        if (g == 4 || g == 6 || g == 8)
            result = output::sort_list_ma(result, int64_t{1} << 30, true, files(),
                                          g == 6 ? 4 : p.gp_sort_chunk_key);
        expect_well_formed(result);
        std::vector<ma_record*> v;
        for (ma_record* a = result.head; a; a = a->next)
            v.push_back(a);
        return v;
    }

    std::vector<ma_record*> alignments_of(int64_t lc) const {
        std::vector<ma_record*> v = scan_[lc][0];
        v.insert(v.end(), scan_[lc][1].begin(), scan_[lc][1].end());
        return v;
    }
    static void by_score(std::vector<ma_record*>& v) {
        std::stable_sort(v.begin(), v.end(),
                         [](const ma_record* a, const ma_record* b) { return a->score > b->score; });
    }
    // Second-file chunk runs ordered by their best score, each run by score.
    static std::vector<ma_record*> runs_by_best(std::vector<ma_record*> v) {
        by_score(v);
        std::vector<int64_t> rank(3, 0);
        int64_t next = 0;
        std::vector<bool> seen(3, false);
        for (const ma_record* a : v)
            if (!seen[a->right_chunk]) {
                seen[a->right_chunk] = true;
                rank[a->right_chunk] = next++;
            }
        std::stable_sort(v.begin(), v.end(), [&](const ma_record* a, const ma_record* b) {
            return rank[a->right_chunk] < rank[b->right_chunk];
        });
        return v;
    }
    // Blocks of consecutive elements with equal `same`, ordered by the score of their first element (stable).
    template <class Same>
    static std::vector<ma_record*> blocks_by_first(const std::vector<ma_record*>& v, Same same) {
        std::vector<std::vector<ma_record*>> blocks;
        for (ma_record* a : v) {
            // Compares with the last element of the current block only, so equal chunks that are
            // not neighbours stay in separate blocks.
            if (blocks.empty() || !same(*blocks.back().back(), *a))
                blocks.emplace_back();
            blocks.back().push_back(a);
        }
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const auto& x, const auto& y) { return x.front()->score > y.front()->score; });
        std::vector<ma_record*> out;
        for (const auto& b : blocks)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    std::vector<ma_record*> expected(int64_t g) const {
        auto chunk_rc_score = [](const ma_record* a, const ma_record* b) {
            return a->right_chunk != b->right_chunk ? a->right_chunk < b->right_chunk : a->score > b->score;
        };
        std::vector<ma_record*> out;
        // These two groups ignore which first-file chunk an alignment belongs to: group 0 is one
        // list by score, group 2 goes by second-file chunk and then score.
        if (g == 0 || g == 2) {
            out = alignments_of(0);
            const std::vector<ma_record*> more = alignments_of(1);
            out.insert(out.end(), more.begin(), more.end());
            if (g == 0)
                by_score(out);
            else
                std::stable_sort(out.begin(), out.end(), chunk_rc_score);
            return out;
        }
        if (g == 5) {
            // Chunk 0 in runs by best score; chunk 1 the same, merged in by (right_chunk, score), ties to the
            // result.
            std::vector<ma_record*> r = runs_by_best(alignments_of(0)), k = runs_by_best(alignments_of(1));
            size_t i = 0, j = 0;
            // Has to repeat the merge step by step. The runs are ordered by best score, not by
            // chunk number, so the outcome is not a sorted order that one sort could produce. The
            // new list's element goes first only if it is strictly ahead.
            while (i < r.size() && j < k.size())
                out.push_back(chunk_rc_score(k[j], r[i]) ? k[j++] : r[i++]);
            out.insert(out.end(), r.begin() + static_cast<long>(i), r.end());
            out.insert(out.end(), k.begin() + static_cast<long>(j), k.end());
            return out;
        }
        // The other groups keep the first-file chunks one after the other and differ in the order
        // inside each.
        for (int64_t lc = 0; lc < 2; ++lc) {
            std::vector<ma_record*> v = alignments_of(lc);
            if (g == 1)
                by_score(v);
            else if (g == 3 || g == 4)
                std::stable_sort(v.begin(), v.end(), chunk_rc_score);
            else
                v = runs_by_best(v);
            out.insert(out.end(), v.begin(), v.end());
        }
        // Whole first-file chunks move, placed by the score of their first element. For group 6
        // that is the chunk's best score. For group 4 it is only the best within second-file chunk
        // 0, since that run comes first.
        if (g == 4 || g == 6)
            out = blocks_by_first(
                out, [](const ma_record& a, const ma_record& b) { return a.left_chunk == b.left_chunk; });
        // The blocks are pairs of a first-file and a second-file chunk, so runs from the two
        // first-file chunks may alternate in the result.
        if (g == 8)
            out = blocks_by_first(out, [](const ma_record& a, const ma_record& b) {
                return a.left_chunk == b.left_chunk && a.right_chunk == b.right_chunk;
            });
        return out;
    }

    std::vector<ma_record*> scan_[2][2]; // [first-file chunk][strand], in scan order
};

TEST_F(group_orders, EachTensGroup) {
    for (int64_t g = 0; g <= 8; ++g) {
        SCOPED_TRACE(testing::Message() << "group " << g);
        const std::vector<ma_record*> got = run_group(g);
        const std::vector<ma_record*> want = expected(g);
        // Checked before the order, and fatal, so that a lost alignment is reported as such and
        // not as a wrong sequence.
        ASSERT_EQ(got.size(), all_.size());
        EXPECT_EQ(tags_of(got), tags_of(want));
    }
}

} // namespace
