// Tuples, chain nodes and MA records: create_ma, release of runs and nodes, the tuple display line.
#include "search/search_fixture.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace search_test {
namespace {

using search::tuple;
using search::tuple_list;

// env is declared before f, so it is constructed first and destroyed after f. The record f has no
// sequence letters behind it: these tests use its pools, lists and counters only.
struct records_fixture : ::testing::Test {
    search_env env;
    feature_ptr f = make_feature(nullptr, 0, 0, 0);

    // A node holding tuples with the given right ends (diag 5, size 2).
    tuple_list* node_with(std::initializer_list<int64_t> ends, std::vector<tuple*>& out) {
        // The node is not linked into the list of f, so a test that wants it there has to append
        // the chain itself. out is appended to, never cleared, and out[k] is the k-th tuple of the
        // chain.
        tuple_list* n = search::create_tuple_list(*f);
        // Null until the first tuple exists, which makes the loop attach that one to n->first and
        // later ones to the tuple before them.
        tuple* last = nullptr;
        for (int64_t e : ends) {
            tuple* t = search::create_tuple(*f, e, 5, 2);
            (last ? last->next : n->first) = t;
            last = t;
            out.push_back(t);
        }
        return n;
    }
    // Follows next until null, so a run that was not cut off after its last tuple shows up as
    // extra values. A null chain gives an empty vector.
    static std::vector<int64_t> ends_of(const tuple* t) {
        std::vector<int64_t> v;
        for (; t; t = t->next)
            v.push_back(t->right_end);
        return v;
    }
};

TEST_F(records_fixture, CreateMA_takes_a_run_out_of_its_node) {
    struct tcase {
        const char* name;
        int before; // index of the tuple before the run, -1 none
        int first, last;
        std::vector<int64_t> node_after, ma_tuples;
    };
    // In the second case t[0] precedes the run t[1]..t[2]: t[0]->next has to become t[3], leaving
    // 10, 40 in the node, while 20, 30 go to the MA and end there.
    const tcase cases[] = {
        {"run at the head", -1, 0, 1, {30, 40}, {10, 20}},
        {"run in the middle keeps the rest attached to the tuple before", 0, 1, 2, {10, 40}, {20, 30}},
        {"whole chain", -1, 0, 3, {}, {10, 20, 30, 40}},
        {"last tuple", 2, 3, 3, {10, 20, 30}, {40}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share f, and the head and tail checks below expect the new MA to be alone in
        // the list.
        clear_mas(*f);
        // The tuples are built on diagonal 5, so those that move to the MA must read 5 - 3 = 2.
        f->diag_offset = 3;
        f->reverse = 1;
        f->left_chunk = 4;
        f->right_chunk = 7;
        // The counter runs on from case to case, so the check is on its increase by one.
        const int64_t detected = f->nb_align_detected;
        std::vector<tuple*> t;
        tuple_list* node = node_with({10, 20, 30, 40}, t);
        // The coordinates and extension scores are all different, so two swapped arguments would
        // fail the checks below.
        search::ma_record* ma = search::create_ma(
            1, 2, 3, 4, 5, 6, 2.5, node, c.before < 0 ? nullptr : t[c.before], t[c.first], t[c.last], 77, *f);
        EXPECT_EQ(ends_of(node->first), c.node_after);
        EXPECT_EQ(ends_of(ma->tuples), c.ma_tuples);
        for (const tuple* x = ma->tuples; x; x = x->next)
            EXPECT_EQ(x->diag, 2) << "offset removed";
        for (const tuple* x = node->first; x; x = x->next)
            EXPECT_EQ(x->diag, 5) << "tuples left in the node keep the offset";
        EXPECT_EQ(ma->reverse, 1);
        EXPECT_EQ(ma->left_chunk, 4);
        EXPECT_EQ(ma->right_chunk, 7);
        EXPECT_EQ(ma->left_begin, 1);
        EXPECT_EQ(ma->right_begin, 2);
        EXPECT_EQ(ma->left_end, 3);
        EXPECT_EQ(ma->right_end, 4);
        EXPECT_EQ(ma->left_ext_score, 5);
        EXPECT_EQ(ma->right_ext_score, 6);
        EXPECT_EQ(ma->score, 77);
        EXPECT_FLOAT_EQ(ma->entropy, 2.5f);
        EXPECT_EQ(f->nb_align_detected, detected + 1);
        EXPECT_EQ(f->list_ma_head, ma);
        EXPECT_EQ(f->list_ma_tail, ma);
        // The tuples of the run now belong to the MA and go with it. Only what is left in the node
        // is freed next, which is a null chain when the run was the whole chain.
        clear_mas(*f);
        search::free_tuples(*f, node->first);
    }
}

TEST_F(records_fixture, MAs_append_in_creation_order) {
    std::vector<tuple*> t;
    tuple_list* node = node_with({10, 20, 30}, t);
    search::ma_record* a = search::create_ma(0, 0, 0, 0, 0, 0, 0, node, nullptr, t[0], t[0], 1, *f);
    // The previous call took t[0] out, so t[1] is now the head of the node and again has no tuple
    // before it.
    search::ma_record* b = search::create_ma(0, 0, 0, 0, 0, 0, 0, node, nullptr, t[1], t[1], 2, *f);
    search::ma_record* c = search::create_ma(0, 0, 0, 0, 0, 0, 0, node, nullptr, t[2], t[2], 3, *f);
    EXPECT_EQ(f->list_ma_head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(f->list_ma_tail, c);
    EXPECT_EQ(node->first, nullptr);
}

TEST_F(records_fixture, release_of_runs_and_nodes) {
    std::vector<tuple*> t;
    tuple_list* node = node_with({10, 20, 30, 40}, t);
    // The run t[1]..t[2] lies after t[0], which gets linked to t[3]. The next call passes null as
    // the tuple before, since its run starts at the head.
    search::release_tuple_run(*f, node, t[0], t[1], t[2]);
    EXPECT_EQ(ends_of(node->first), (std::vector<int64_t>{10, 40}));
    search::release_tuple_run(*f, node, nullptr, t[0], t[0]);
    EXPECT_EQ(ends_of(node->first), (std::vector<int64_t>{40}));

    // A chain head, two nodes; releasing the tail moves the tail back to its predecessor.
    f->tl_head = f->tl_tail = search::create_tuple_list(*f);
    search::append_chain(*f, node->first);
    std::vector<tuple*> u;
    tuple_list* second = search::append_chain(*f, search::create_tuple(*f, 50, 1, 1));
    EXPECT_EQ(f->tl_tail, second);
    tuple_list* first = f->tl_head->next;
    // The second argument is the node to release and the third its predecessor, needed to relink
    // the list and to move the tail. Nothing follows the released node, hence the null result.
    EXPECT_EQ(search::release_node(*f, second, first), nullptr);
    EXPECT_EQ(f->tl_tail, first);
    EXPECT_EQ(search::release_node(*f, first, f->tl_head), nullptr);
    EXPECT_EQ(f->tl_tail, f->tl_head);
    EXPECT_EQ(f->tl_head->next, nullptr);
}

TEST_F(records_fixture, pool_reuses_released_records) {
    tuple* a = search::create_tuple(*f, 1, 2, 3);
    search::free_tuples(*f, a);
    tuple* b = search::create_tuple(*f, 4, 5, 6);
    // The pool hands out the last released record first. Only the addresses are compared; a is not
    // read after its release.
    EXPECT_EQ(a, b);
    // A reused record must not keep a link from its earlier life: node_with relies on new tuples
    // ending their chain.
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->right_end, 4);
    search::free_tuples(*f, b);
}

// A helper's free list is handed back whole, in front of a pool's own list or onto an empty one: the
// records come out first, and the pool goes on handing out and growing afterwards.
TEST(record_pool, take_free_splices_the_whole_list) {
    for (const bool onto_empty : {false, true}) {
        SCOPED_TRACE(onto_empty);
        search::record_pool<tuple> owner, helper, fresh;
        std::vector<tuple*> given;
        for (int k = 0; k < 5; ++k)
            given.push_back(owner.get());
        // The records come from owner but are released into helper, so its free list holds memory
        // that another pool allocated.
        for (tuple* t : given)
            helper.put(t);
        search::record_pool<tuple>& into = onto_empty ? fresh : owner;
        into.take_free(helper);
        into.take_free(helper); // an empty list changes nothing
        std::vector<tuple*> back;
        for (size_t k = 0; k < given.size(); ++k)
            back.push_back(into.get());
        // The order in which the records come back is left open, so both lists are sorted. A lost
        // or repeated record still makes them differ.
        std::vector<tuple*> sorted_back = back, sorted_given = given;
        std::sort(sorted_back.begin(), sorted_back.end());
        std::sort(sorted_given.begin(), sorted_given.end());
        EXPECT_EQ(sorted_back, sorted_given);
        // The five spliced records are all in use, so a sixth has to be one that is not among
        // them.
        tuple* next = into.get();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(std::count(given.begin(), given.end(), next), 0);
        into.put(next);
        // Whichever pool handed them out, the records return to owner, where they were first
        // obtained.
        for (tuple* t : back)
            owner.put(t);
    }
}

// A free list longer than several of its chunks, emptied and filled again and again: the chunks it gives
// back as it empties never lose a record, and every record comes out once per round.
TEST(record_pool, free_list_given_back_as_it_empties_keeps_every_record) {
    search::record_pool<tuple> pool;
    std::vector<tuple*> all;
    for (int k = 0; k < 20000; ++k)
        all.push_back(pool.get());
    for (const size_t keep : {size_t{20000}, size_t{4095}, size_t{4097}, size_t{1}, size_t{20000}}) {
        SCOPED_TRACE(keep);
        for (size_t k = 0; k < keep; ++k)
            ASSERT_TRUE(pool.put(all[k]));
        std::vector<tuple*> back;
        for (size_t k = 0; k < keep; ++k)
            back.push_back(pool.get());
        std::sort(back.begin(), back.end());
        std::vector<tuple*> want(all.begin(), all.begin() + static_cast<long>(keep));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(back, want);
    }
    for (tuple* t : all)
        pool.put(t);
}

// The tuples' 32-bit diagonals and sizes hold a search of two sequences of up to 2^31 - 1 letters together,
// and not one letter more.
TEST(tuple, diagonals_fit_32_bits_up_to_the_bound) {
    EXPECT_EQ(search::tuple_letters_max, 2147483647);
    EXPECT_TRUE(search::tuples_hold(0, 0));
    EXPECT_TRUE(search::tuples_hold(2147483647, 0));
    EXPECT_TRUE(search::tuples_hold(1000000000, 1147483647));
    EXPECT_FALSE(search::tuples_hold(1000000000, 1147483648));
    EXPECT_FALSE(search::tuples_hold(int64_t{1} << 40, 1));
    // The extreme diagonals of such a search: a scan's (offset left), an alignment's (offset removed).
    const tuple ends{nullptr, 1147483647, static_cast<int32_t>(int64_t{1000000000} + 1147483647), 0};
    EXPECT_EQ(int64_t{ends.diag}, 2147483647);
    const tuple far_left{nullptr, 0, static_cast<int32_t>(-int64_t{2147483647}), 0};
    EXPECT_EQ(far_left.right_end - far_left.diag, 2147483647);
}

TEST_F(records_fixture, released_records_are_poisoned_under_address_sanitizer) {
#if TARVIK_POOL_ASAN
    // A stale pointer into the pool (a diagonal slot left pointing at a consumed tuple, say) is reported.
    tuple* t = search::create_tuple(*f, 1, 2, 3);
    search::free_tuples(*f, t);
    // volatile keeps the compiler from dropping a read whose value is unused. EXPECT_DEATH
    // performs it in a child process, so the test run itself survives.
    volatile tuple* stale = t;
    EXPECT_DEATH((void)stale->right_end, "use-after-poison");
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

TEST_F(records_fixture, tuple_display_line) {
    struct tcase {
        tuple t;
        std::string line;
    };
    // The left end is right_end - diag and both beginnings lie size letters before their ends. For
    // 1234, 1000, 34: left 1234 - 1000 = 234 from 200, right 1234 from 1200. With size 0 each
    // beginning equals its end.
    const tcase cases[] = {
        {{nullptr, 100, 10, 0},
         "\t tuple : [(TBL:       90,TEL:       90),(TBR:      100,TBL:      100)] \t diag :        10 \t "
         "size :         0 \n"},
        {{nullptr, 1234, 1000, 34},
         "\t tuple : [(TBL:      200,TEL:      234),(TBR:     1200,TBL:     1234)] \t diag :      1000 \t "
         "size :        34 \n"},
    };
    for (const tcase& c : cases) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* mem = open_memstream(&buf, &len);
        search::display_tuple(mem, c.t);
        // buf and len are only valid once the stream is flushed or closed, so this comes before
        // the comparison. The buffer then belongs to the caller, who frees it.
        std::fclose(mem);
        EXPECT_EQ(std::string(buf, len), c.line);
        std::free(buf);
    }
}

} // namespace
} // namespace search_test
