// Window queues, tree-node queues, partner tables and their warnings.
#include "group/group.h"
#include "search/search.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace tarvik::group;
using tarvik::search::ma_record;

// Checks the linked containers a grouping sweep keeps: a window queue sorted by right end,
// per-diagonal node queues held in a balanced tree, and four-entry partner tables. Alignments are
// stack records with only their two end positions set, right end first, so a test frees list
// elements but never alignments. The small helpers flatten a container into a vector for
// comparison, check its links, or drain it. Misuse is tested by capturing stderr around the call
// and comparing the exact warning text as well as the returned null or false.
ma_record make(int64_t right_end, int64_t left_end) {
    ma_record a;
    a.right_end = right_end;
    a.left_end = left_end;
    return a;
}

std::vector<int64_t> right_ends(const queue& q) {
    std::vector<int64_t> v;
    for (const list_ma* e = q.first; e != nullptr; e = e->next)
        v.push_back(e->alignment->right_end);
    return v;
}

// The links are consistent both ways and the ends are the ends.
void expect_well_formed(const list_ma* first, const list_ma* last) {
    const list_ma* prev = nullptr;
    for (const list_ma* e = first; e != nullptr; e = e->next) {
        EXPECT_EQ(e->prev, prev);
        prev = e;
    }
    // prev now holds the last element reached, or null if the loop never ran, so an empty list
    // passes only when its last pointer is null too.
    EXPECT_EQ(prev, last);
}

// Relies on queue_pop_ma returning null once the queue is empty; each popped element belongs to
// the caller, who must free it.
void free_queue(queue& q) {
    while (list_ma* e = queue_pop_ma(q))
        free_element(e);
}

TEST(WindowQueue, SortedByRightEndThenLeftEnd) {
    ma_record a[] = {make(10, 1), make(5, 2), make(10, 3), make(7, 4), make(10, 0), make(1, 9)};
    queue q;
    for (ma_record& m : a)
        ASSERT_NE(queue_insert_and_sort_ma(q, &m, nullptr), nullptr);
    EXPECT_EQ(right_ends(q), (std::vector<int64_t>{1, 5, 7, 10, 10, 10}));
    std::vector<int64_t> lefts;
    for (const list_ma* e = q.first; e != nullptr; e = e->next)
        if (e->alignment->right_end == 10)
            lefts.push_back(e->alignment->left_end);
    // The three alignments ending at 10 went in with left ends 1, 3, 0, so this order comes from
    // the tie-break and not from insertion.
    EXPECT_EQ(lefts, (std::vector<int64_t>{0, 1, 3}));
    expect_well_formed(q.first, q.last);
    free_queue(q);
}

TEST(WindowQueue, TheFourOfTheExample) {
    ma_record a[] = {make(10, 1), make(5, 2), make(10, 3), make(7, 4)};
    queue q;
    for (ma_record& m : a)
        queue_insert_and_sort_ma(q, &m, nullptr);
    EXPECT_EQ(right_ends(q), (std::vector<int64_t>{5, 7, 10, 10}));
    // Third place goes to a[0] with left end 1, ahead of a[2] with left end 3, though both end at
    // 10.
    EXPECT_EQ(q.first->next->next->alignment, &a[0]);
    EXPECT_EQ(q.last->alignment, &a[2]);
    free_queue(q);
}

TEST(WindowQueue, BadlyFormedQueueIsRefused) {
    ma_record a = make(3, 3), b = make(4, 4);
    list_ma lone;
    lone.alignment = &a;
    queue q;
    q.first = &lone; // last missing
    testing::internal::CaptureStderr();
    // The refused insert returns null, so there is no new element to free, and lone lives on the
    // stack, so the queue is not drained either.
    EXPECT_EQ(queue_insert_and_sort_ma(q, &b, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"queue_insert_and_sort_MA() : badly formed queue\" \n");
}

// The hint is read and written: the search may start from it, and after a successful extraction it
// points to a neighbour still in the queue, so a caller can go on from there.
TEST(WindowQueue, ExtractWithAndWithoutHint) {
    ma_record a[] = {make(1, 0), make(2, 0), make(3, 0), make(4, 0), make(5, 0)};
    queue q;
    std::vector<list_ma*> e;
    for (ma_record& m : a)
        e.push_back(queue_insert_and_sort_ma(q, &m, nullptr));

    list_ma* hint = e[3];
    list_ma* got = queue_extract_ma(q, &a[1], &hint); // two steps back from the hint
    EXPECT_EQ(got, e[1]);
    EXPECT_EQ(hint, e[0]); // its former predecessor
    // The extracted element comes back with both links cleared and is the caller's to free.
    EXPECT_EQ(got->next, nullptr);
    EXPECT_EQ(got->prev, nullptr);
    free_element(got);

    hint = e[0];
    got = queue_extract_ma(q, &a[0], &hint); // no predecessor: the hint moves to the successor
    // The successor is e[2] because e[1] was already taken out above.
    EXPECT_EQ(hint, e[2]);
    free_element(got);

    got = queue_extract_ma(q, &a[4], nullptr);
    EXPECT_EQ(got, e[4]);
    free_element(got);
    EXPECT_EQ(right_ends(q), (std::vector<int64_t>{3, 4}));
    expect_well_formed(q.first, q.last);

    list_ma* popped = queue_pop_ma(q);
    // Popping takes the front, the smallest right end: 3 here, leaving only 4 for free_queue.
    EXPECT_EQ(popped, e[2]);
    free_element(popped);
    free_queue(q);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);
    EXPECT_EQ(queue_pop_ma(q), nullptr);
}

TEST(WindowQueue, ExtractWarnings) {
    ma_record a = make(1, 1), missing = make(2, 2);
    queue q;
    list_ma* ea = queue_insert_and_sort_ma(q, &a, nullptr);
    struct tc {
        const char* name;
        bool empty_queue;
        bool with_hint;
        const char* text;
    };
    const tc cases[] = {
        {"hint", false, true,
         "* Warning : \"queue_extract_MA() : missing MA from hint in the queue, or invalid queue\" \n"},
        {"no hint", false, false,
         "* Warning : \"queue_extract_MA() : missing MA in the queue or invalid queue\" \n"},
        {"empty", true, false,
         "* Warning : \"queue_extract_MA() : empty queue, missing MA in the queue\" \n"},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        queue empty;
        queue& target = c.empty_queue ? empty : q;
        // Set afresh for each case, since an extraction may move the hint.
        list_ma* hint = ea;
        testing::internal::CaptureStderr();
        EXPECT_EQ(queue_extract_ma(target, &missing, c.with_hint ? &hint : nullptr), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        // A failed extraction must leave q as it was, with ea as its only element, whichever queue
        // was the target.
        EXPECT_EQ(q.first, ea);
        EXPECT_EQ(q.last, ea);
    }
    free_queue(q);
}

TEST(NodeQueue, PushKeepsRightEndOrder) {
    ma_record a[] = {make(10, 0), make(5, 0), make(10, 0), make(7, 0), make(2, 0)};
    avl_payload node;
    list_ma twin;
    twin.alignment = &a[0];
    // The node's first element is made from the twin's alignment, a[0], which is why the pushes
    // below start at index 1.
    new_data(node, nullptr, &twin);
    for (int i = 1; i < 5; ++i)
        queue_push_and_sort_ma(node, &a[i], &twin);
    // Pointers are collected instead of right ends, because a[0] and a[2] both end at 10 and could
    // not be told apart by value.
    std::vector<const ma_record*> order;
    for (const list_ma* e = node.first; e != nullptr; e = e->next)
        order.push_back(e->alignment);
    // Equal right_end: the later one goes after the earlier.
    EXPECT_EQ(order, (std::vector<const ma_record*>{&a[4], &a[1], &a[3], &a[0], &a[2]}));
    expect_well_formed(node.first, node.last);
    while (list_ma* e = node.first) {
        // The next link has to be read before the element is freed.
        node.first = e->next;
        free_element(e);
    }
}

TEST(NodeQueue, NewDataLinksTheDistList) {
    // dist = left_end - right_end.
    ma_record m20 = make(0, 20), m10 = make(0, 10), m30 = make(0, 30), m25 = make(0, 25);
    avl_payload p20, p10, p30, p25;
    list_ma t20, t10, t30, t25;
    t20.alignment = &m20;
    t10.alignment = &m10;
    t30.alignment = &m30;
    t25.alignment = &m25;
    // Braced initialisers run left to right, so p20 is in place before the others name it as their
    // neighbour. The new node goes on the side its dist calls for: 10 before 20, 30 after it, then
    // 25 between 20 and 30.
    list_ma* e[] = {new_data(p20, nullptr, &t20), new_data(p10, &p20, &t10), new_data(p30, &p20, &t30),
                    new_data(p25, &p20, &t25)};
    std::vector<int64_t> order;
    for (const avl_payload* p = &p10; p != nullptr; p = p->next)
        order.push_back(p->dist);
    EXPECT_EQ(order, (std::vector<int64_t>{10, 20, 25, 30}));
    EXPECT_EQ(p10.prev, nullptr);
    EXPECT_EQ(p30.prev, &p25);
    EXPECT_EQ(e[1]->twin, &t10);
    EXPECT_EQ(e[1]->alignment, &m10);
    for (list_ma* x : e)
        free_element(x);
}

TEST(TreeQueue, DeletingTheLastAlignmentOfADiagonalRemovesTheNode) {
    ma_record a = make(100, 150), b = make(200, 250), c = make(100, 90); // dist 50, 50, -10
    avl_tree tree;
    queue wq;
    for (ma_record* m : {&a, &b, &c}) {
        list_ma* q = queue_insert_and_sort_ma(wq, m, nullptr);
        // The neighbour is looked up before the node is created, so that a new diagonal is linked
        // beside one that was already in the tree.
        avl_payload* near = avl_nearest(tree, m->left_end - m->right_end);
        avl_payload* p = new_avl_node(tree, m->left_end - m->right_end);
        // b shares dist 50 with a, so it gets the node that already holds a and joins its queue. a
        // and c get empty nodes, which new_data fills and links into the dist list.
        if (p->first != nullptr)
            queue_push_and_sort_ma(*p, m, q);
        else
            new_data(*p, near, q);
    }
    avl_payload* p50 = avl_find(tree, 50);
    avl_payload* p10 = avl_find(tree, -10);
    ASSERT_NE(p50, nullptr);
    ASSERT_NE(p10, nullptr);
    EXPECT_EQ(p10->next, p50);

    // b still sits on diagonal 50, so the node stays; deleting b next empties it, and the node
    // leaves both the tree and the dist list. p50 must not be used after that.
    free_element(tree_q_delete(tree, &a));
    EXPECT_NE(avl_find(tree, 50), nullptr);
    free_element(tree_q_delete(tree, &b));
    EXPECT_EQ(avl_find(tree, 50), nullptr);
    EXPECT_EQ(p10->next, nullptr);

    // Its dist is 0, while only the node for -10 is left in the tree.
    ma_record stray = make(7, 7);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tree_q_delete(tree, &stray), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");

    // Both structures are handed to one state, so clear_tree has to empty the tree, where c
    // remains, and the window queue together; nothing else here frees them.
    state g;
    g.window_queue = wq;
    g.window_tree = tree;
    clear_tree(g);
    EXPECT_EQ(g.window_tree.root, nullptr);
    EXPECT_EQ(g.window_queue.first, nullptr);
}

// Tree elements with both tables, as a sweep makes them.
struct element_set {
    // Sized once in the constructor and never grown, so the element addresses stored in the tables
    // stay valid.
    std::vector<list_ma> e;
    explicit element_set(size_t n) : e(n) {
        for (list_ma& x : e) {
            x.customer = new_table("l->customer");
            x.producer = new_table("l->producer");
        }
    }
    ~element_set() {
        for (list_ma& x : e) {
            delete x.customer;
            delete x.producer;
        }
    }
};

// Only the first count entries are read, so unused slots do not show up in comparisons.
std::vector<int64_t> scores(const partner_table& t) {
    return {t.score, t.score + t.count};
}

TEST(PartnerTable, FullTableEvictsOnlyForAStrictlyBetterScore) {
    for (bool customers : {true, false}) {
        SCOPED_TRACE(customers ? "customer table" : "producer table");
        element_set s(6); // 0: owner, 1..4: partners, 5: newcomer
        list_ma* owner = &s.e[0];
        partner_table& table = customers ? *owner->customer : *owner->producer;
        // A link is recorded on both sides: a partner in the owner's customer table keeps the
        // owner in its producer table, and the other way round.
        auto reciprocal = [&](list_ma* x) -> partner_table& {
            return customers ? *x->producer : *x->customer;
        };
        const int64_t sc[] = {50, 40, 30, 20};
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(table_ma_insert(table, &s.e[i + 1], sc[i], owner));
            ASSERT_TRUE(table_ma_insert(reciprocal(&s.e[i + 1]), owner, sc[i], &s.e[i + 1]));
        }
        // The table is full at four entries, and 20 only equals its lowest score, so the newcomer
        // is refused and nothing changes.
        EXPECT_FALSE(table_ma_insert(table, &s.e[5], 20, owner));
        EXPECT_EQ(scores(table), (std::vector<int64_t>{50, 40, 30, 20}));

        testing::internal::CaptureStderr();
        EXPECT_TRUE(table_ma_insert(table, &s.e[5], 21, owner));
        // Evicting e[4] also deletes the owner from that partner's opposite table; silence shows
        // the entry was found there.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The newcomer needs its own entry for the owner, or evicting it later would find nothing
        // to delete.
        table_ma_insert(reciprocal(&s.e[5]), owner, 21, &s.e[5]);
        EXPECT_EQ(scores(table), (std::vector<int64_t>{50, 40, 30, 21}));
        EXPECT_EQ(table.element[3], &s.e[5]);
        EXPECT_EQ(reciprocal(&s.e[4]).count, 0); // the evicted partner forgot the owner
        EXPECT_EQ(reciprocal(&s.e[3]).count, 1);

        // The evicted partner returns with 45, lands between 50 and 40, and pushes out the
        // newcomer with 21.
        EXPECT_TRUE(table_ma_insert(table, &s.e[4], 45, owner));
        EXPECT_EQ(scores(table), (std::vector<int64_t>{50, 45, 40, 30}));
        EXPECT_EQ(table.element[1], &s.e[4]);
        EXPECT_EQ(reciprocal(&s.e[5]).count, 0);
    }
}

TEST(PartnerTable, EqualScoresGoAfterExistingOnes) {
    element_set s(4);
    partner_table t;
    table_ma_insert(t, &s.e[1], 30, &s.e[0]);
    table_ma_insert(t, &s.e[2], 30, &s.e[0]);
    table_ma_insert(t, &s.e[3], 30, &s.e[0]);
    EXPECT_EQ(t.element[0], &s.e[1]);
    EXPECT_EQ(t.element[1], &s.e[2]);
    EXPECT_EQ(t.element[2], &s.e[3]);
    // The fourth entry still fits without an eviction, and 31 beats the three 30s, so it goes to
    // the front.
    table_ma_insert(t, &s.e[0], 31, &s.e[0]);
    EXPECT_EQ(t.element[0], &s.e[0]);
}

TEST(PartnerTable, DeleteShiftsAndWarnsOnAMissingElement) {
    element_set s(4);
    partner_table t;
    // A null owner is enough here: three entries never fill the table, so no eviction has to look
    // the owner up.
    table_ma_insert(t, &s.e[1], 30, nullptr);
    table_ma_insert(t, &s.e[2], 20, nullptr);
    table_ma_insert(t, &s.e[3], 10, nullptr);
    EXPECT_TRUE(table_ma_delete(t, &s.e[1]));
    EXPECT_EQ(scores(t), (std::vector<int64_t>{20, 10}));
    EXPECT_EQ(t.element[0], &s.e[2]);
    // After the remaining two entries move down, the vacated third slot is reset to null and 0 and
    // keeps no stale partner.
    EXPECT_EQ(t.element[2], nullptr);
    EXPECT_EQ(t.score[2], 0);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(table_ma_delete(t, &s.e[0]));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "* Warning : \"table_MA_delete() element not found\" \n");
    EXPECT_EQ(scores(t), (std::vector<int64_t>{20, 10}));
}

} // namespace
