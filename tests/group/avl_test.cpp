// The window tree: content, order, balance and height against a reference map, the dist list, the
// nearest-key rule and the height limits.
#include "group/group.h"
#include "search/search.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

using namespace tarvik::group;
using tarvik::search::ma_record;

// A tree whose payloads each hold one element for an alignment ending on the key's diagonal.
class window_tree {
  public:
    // Public, so that the tests can call the tree functions on it directly.
    avl_tree tree;

    ~window_tree() {
        // Erasing the root's key until no node is left also frees the element and alignment that
        // each payload holds.
        while (tree.root != nullptr)
            erase(tree.root->payload.dist);
    }

    // Adds key the way a sweep does: nearest first, then the node, then its first element.
    void insert(int64_t key) {
        // The tree's element refers to this record until erase deletes it; for a key already
        // present it is deleted at once, so a payload never gets a second element here.
        ma_record* a = new ma_record;
        a->left_end = key; // right_end 0: dist == key
        // Must come before new_avl_node: an exact match counts as nearest, so afterwards the
        // search would find the new key itself. It is null for the first key.
        avl_payload* near = avl_nearest(tree, key);
        avl_payload* p = new_avl_node(tree, key);
        if (p->first == nullptr) {
            // A local that only carries the alignment into new_data. Clearing e->twin below
            // ensures that the element keeps no pointer to it after insert returns.
            list_ma twin;
            twin.alignment = a;
            list_ma* e = new_data(*p, near, &twin);
            e->twin = nullptr;
        } else {
            delete a;
        }
    }

    void erase(int64_t key) {
        // The key must be present. As the payload holds a single element, its first alignment
        // identifies what to remove; tree_q_delete hands the element back, and the caller frees it
        // and then the record.
        avl_payload* p = avl_find(tree, key);
        ASSERT_NE(p, nullptr);
        ma_record* a = p->first->alignment;
        list_ma* e = tree_q_delete(tree, a);
        ASSERT_NE(e, nullptr);
        free_element(e);
        delete a;
    }

    // Height, checking order, balance fields and the -1..+1 bound along the way.
    static int height(const avl_node* n, const int64_t* lo, const int64_t* hi, std::vector<int64_t>& keys) {
        // lo and hi are exclusive bounds inherited from all ancestors, null meaning unbounded, so
        // a key misplaced deep in a subtree is caught even when it is in order with its parent.
        if (n == nullptr)
            return 0;
        const int64_t k = n->payload.dist;
        if (lo != nullptr) {
            EXPECT_GT(k, *lo);
        }
        if (hi != nullptr) {
            EXPECT_LT(k, *hi);
        }
        const int hl = height(n->link[0], lo, &k, keys);
        // Pushed between the two recursive calls, so the keys are collected in order, ascending in
        // a correct tree.
        keys.push_back(k);
        const int hr = height(n->link[1], &k, hi, keys);
        // The balance field is right height minus left height: a node with just a right leaf has
        // hl 0, hr 1 and bal 1.
        EXPECT_EQ(n->bal, hr - hl) << "key " << k;
        EXPECT_LE(std::abs(hr - hl), 1) << "key " << k;
        return 1 + std::max(hl, hr);
    }

    // Checks the tree and its dist list against the expected keys; returns the height.
    int check(const std::map<int64_t, int>& expected) const {
        std::vector<int64_t> keys;
        const int h = height(tree.root, nullptr, nullptr, keys);
        std::vector<int64_t> want;
        // A std::map iterates in ascending key order, so want compares directly with the in-order
        // keys.
        for (const auto& kv : expected)
            want.push_back(kv.first);
        EXPECT_EQ(keys, want);

        // The dist list from its smallest payload, both directions.
        std::vector<int64_t> listed;
        const avl_payload* first = nullptr;
        // The leftmost node has the smallest key and must therefore be the head of the list.
        if (tree.root != nullptr) {
            const avl_node* n = tree.root;
            while (n->link[0] != nullptr)
                n = n->link[0];
            first = &n->payload;
            EXPECT_EQ(first->prev, nullptr);
        }
        const avl_payload* last = nullptr;
        for (const avl_payload* p = first; p != nullptr; p = p->next) {
            EXPECT_EQ(p->prev, last);
            listed.push_back(p->dist);
            last = p;
            // Ends the walk on a list that loops or is too long; the one surplus entry is enough
            // to make the comparison below fail.
            if (listed.size() > want.size())
                break;
        }
        EXPECT_EQ(listed, want);
        return h;
    }
};

TEST(AvlTree, RandomInsertDeleteMatchesMap) {
    // Fixed seeds make a failing sequence repeatable.
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        testkit::rng r(seed);
        window_tree t;
        std::map<int64_t, int> ref;
        for (int step = 0; step < 3000; ++step) {
            // The key range is small against 3000 steps, so repeated insertions and deletions of
            // present keys both occur often.
            const int64_t key = static_cast<int64_t>(r.below(400)) - 200;
            if (r.below(3) != 0) {
                t.insert(key);
                ref[key] = 1;
            } else if (ref.count(key) != 0) {
                t.erase(key);
                ref.erase(key);
            } else {
                EXPECT_EQ(avl_find(t.tree, key), nullptr);
            }
            // Checked after every step, so the first step that breaks the tree is the one
            // reported; going on would only repeat the failure.
            t.check(ref);
            if (HasFailure())
                return;
        }
    }
}

TEST(AvlTree, InsertingExistingKeyReturnsItsPayload) {
    window_tree t;
    for (int64_t k : {5, 3, 8})
        t.insert(k);
    avl_payload* p = avl_find(t.tree, 3);
    ASSERT_NE(p, nullptr);
    // The same root pointer afterwards shows that the repeated insertion caused no rotation at the
    // top.
    const avl_node* root = t.tree.root;
    EXPECT_EQ(new_avl_node(t.tree, 3), p);
    EXPECT_EQ(t.tree.root, root);
    t.check({{3, 1}, {5, 1}, {8, 1}});
}

TEST(AvlTree, DeletionsWithTwoChildren) {
    struct tc {
        const char* name;
        std::vector<int64_t> keys;
        int64_t removed;
    };
    // The lists are insertion orders that fix the shape. In the first, 30 follows 20 and has no
    // left child; in the second the next key after 20 is 25, the left child of 30, whose own right
    // child 27 must stay in the tree.
    const tc cases[] = {
        {"right child without left child", {20, 10, 30, 35}, 20},
        {"right child with a left subtree", {20, 10, 30, 5, 25, 35, 27}, 20},
        {"successor deep on the left", {50, 20, 80, 10, 30, 70, 90, 60, 75, 95, 65}, 50},
    };
    for (const tc& c : cases) {
        SCOPED_TRACE(c.name);
        window_tree t;
        std::map<int64_t, int> ref;
        for (int64_t k : c.keys) {
            t.insert(k);
            ref[k] = 1;
        }
        t.check(ref);
        t.erase(c.removed);
        ref.erase(c.removed);
        t.check(ref);
    }
}

TEST(AvlTree, IncreasingKeysStayWithinTheHeightBound) {
    window_tree t;
    std::map<int64_t, int> ref;
    for (int64_t k = 1; k <= 1000; ++k) {
        t.insert(k);
        ref[k] = 1;
    }
    // An AVL tree of height h needs at least N(h) = N(h-1) + N(h-2) + 1 nodes, which gives 986 for
    // height 14 and 1597 - 1 = 1596 for height 15, so 1000 keys allow at most 14.
    EXPECT_LE(t.check(ref), 14);
}

// For key 5 there is no key below, so the smallest key above is the answer: 10.
TEST(AvlTree, NearestKey) {
    struct tc {
        int64_t key, expected;
    };
    // The largest key not above the asked one wins, so 15 gives 10 although 20 is equally far, and
    // 25 gives 20.
    const tc cases[] = {{15, 10}, {10, 10}, {5, 10}, {25, 20}, {20, 20}};
    // Each order puts a different key at the root, so the answer is found both at the root and
    // below it.
    for (const auto& order : {std::vector<int64_t>{10, 20}, std::vector<int64_t>{20, 10}}) {
        window_tree t;
        for (int64_t k : order)
            t.insert(k);
        for (const tc& c : cases) {
            SCOPED_TRACE(c.key);
            const avl_payload* p = avl_nearest(t.tree, c.key);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->dist, c.expected);
        }
    }
    avl_tree empty;
    EXPECT_EQ(avl_nearest(empty, 3), nullptr);
}

TEST(AvlTree, UnlinkJoinsNeighbours) {
    // Linked by hand without a tree, since unlinking touches only the prev and next pointers.
    avl_payload a, b, c;
    a.next = &b;
    b.prev = &a;
    b.next = &c;
    c.prev = &b;
    dist_list_unlink(b);
    EXPECT_EQ(a.next, &c);
    EXPECT_EQ(c.prev, &a);
    EXPECT_EQ(b.prev, nullptr);
    EXPECT_EQ(b.next, nullptr);
}

// A chain of 300 nodes of zero balance (no AVL tree can be that high) trips both height limits.
class degenerate_chain {
  public:
    avl_tree tree;
    // The vector owns the nodes and has its final size before linking; growing it later would move
    // them and leave the links and the root dangling.
    std::vector<avl_node> nodes = std::vector<avl_node>(300);
    degenerate_chain() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            // Keys 0 to 299 run down the right links, so key i is the node at depth i + 1.
            nodes[i].payload.dist = static_cast<int64_t>(i);
            if (i + 1 < nodes.size())
                nodes[i].link[1] = &nodes[i + 1];
        }
        tree.root = &nodes[0];
    }
};

TEST(AvlTreeDeathTest, SearchHeightLimit) {
    degenerate_chain c;
    // Key 1000 is above every key, so the search keeps going right. EXPECT_EXIT runs it in a child
    // process, which leaves this one alive for the next check.
    EXPECT_EXIT(avl_find(c.tree, 1000), testing::ExitedWithCode(1),
                "^\\* Error : \"maximal avltree heigh exceeded, \\(try with -w 0 parameter\\)\" \n$");
    // Key 200 is the 201st node on the path, so a search that deep must still succeed.
    EXPECT_NE(avl_find(c.tree, 200), nullptr);
}

TEST(AvlTreeDeathTest, InsertionHeightLimit) {
    // The insertion has its own limit and message, tested apart from the search; an absent key
    // makes it descend the chain for a free place.
    degenerate_chain c;
    EXPECT_EXIT(new_avl_node(c.tree, 1000), testing::ExitedWithCode(1),
                "^\\* Error : \"maximal avl tree heigh exceeded, \\(try with -w 0 parameter\\)\\\\n\" \n$");
}

} // namespace
