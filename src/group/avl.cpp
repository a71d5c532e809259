// The window tree: a height-balanced search tree of diagonals (dist = left_end - right_end), each node
// holding the queue of alignments that end on that diagonal, and threaded in dist order.
#include "common/messages.h"
#include "group/group.h"

#include <new>

namespace tarvik::group {

namespace {

// Steps an insertion may record below the deepest node of non-zero balance; a search's ancestor slots.
constexpr int64_t max_path = 256;

// Single rotation of y towards side `dir` (dir 0: rotate left, y's right child x rises); returns x.
// The caller sets the balances.
avl_node* rotate(avl_node* y, int dir) {
    const int up = 1 - dir;
    avl_node* x = y->link[up];
    y->link[up] = x->link[dir];
    x->link[dir] = y;
    return x;
}

// Double rotation at y whose child x = y.link[up] leans the other way; returns the new subtree root w
// with the balances of the three nodes set. `up` is 1 when y leans right (+2), 0 when it leans left.
avl_node* rotate_double(avl_node* y, int up) {
    const int dir = 1 - up;
    avl_node* x = y->link[up];
    avl_node* w = x->link[dir];
    x->link[dir] = w->link[up];
    w->link[up] = x;
    y->link[up] = w->link[dir];
    w->link[dir] = y;
    const int8_t lean = up == 1 ? 1 : -1; // the balance sign y had
    if (w->bal == lean) {
        x->bal = 0;
        y->bal = static_cast<int8_t>(-lean);
    } else if (w->bal == 0) {
        x->bal = 0;
        y->bal = 0;
    } else {
        x->bal = lean;
        y->bal = 0;
    }
    w->bal = 0;
    return w;
}

} // namespace

/* Insertion: walk down recording, from the deepest node y of non-zero balance, the side taken at each
   step; hang the new node; adjust balances from y down; y at +-2 is repaired by one single or double
   rotation, which restores the height y had before, so nothing above y changes. */
avl_payload* new_avl_node(avl_tree& tree, int64_t key) {
    avl_node* z = nullptr; // parent of y; none when y is the root
    avl_node* y = tree.root;
    avl_node* q = nullptr;
    int dir = 0;
    int64_t k = 0;
    for (avl_node* p = tree.root; p != nullptr; q = p, p = p->link[dir]) {
        if (key == p->payload.dist)
            return &p->payload;
        if (p->bal != 0) {
            z = q;
            y = p;
            k = 0;
        }
        if (k >= max_path - 1)
            common::error("maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n");
        dir = key > p->payload.dist ? 1 : 0;
        tree.path_dir[k++] = static_cast<uint8_t>(dir);
    }
    avl_node* n = new (std::nothrow) avl_node;
    if (n == nullptr)
        common::allocation_failed("n", "\"new_avl_node\"");
    n->payload.dist = key;
    if (q == nullptr) {
        tree.root = n;
        return &n->payload;
    }
    q->link[dir] = n;
    k = 0;
    for (avl_node* p = y; p != n; p = p->link[tree.path_dir[k++]])
        p->bal = static_cast<int8_t>(p->bal + (tree.path_dir[k] ? 1 : -1));

    avl_node* w;
    if (y->bal == 2 || y->bal == -2) {
        const int up = y->bal == 2 ? 1 : 0;
        const int8_t lean = up == 1 ? 1 : -1;
        avl_node* x = y->link[up];
        if (x->bal == lean) {
            w = rotate(y, 1 - up);
            x->bal = 0;
            y->bal = 0;
        } else {
            w = rotate_double(y, up);
        }
    } else {
        return &n->payload;
    }
    if (z == nullptr)
        tree.root = w;
    else
        z->link[z->link[0] == y ? 0 : 1] = w;
    return &n->payload;
}

avl_payload* avl_find(avl_tree& tree, int64_t key) {
    tree.path_len = 1;
    tree.path_node[0] = nullptr;
    tree.found = nullptr;
    avl_node* p = tree.root;
    while (p != nullptr) {
        if (key == p->payload.dist) {
            tree.found = p;
            return &p->payload;
        }
        const int dir = key >= p->payload.dist ? 1 : 0;
        tree.path_node[tree.path_len] = p;
        tree.path_dir[tree.path_len] = static_cast<uint8_t>(dir);
        if (++tree.path_len >= max_path)
            common::error("maximal avltree heigh exceeded, (try with -w 0 parameter)");
        p = p->link[dir];
    }
    return nullptr;
}

namespace {

// The link that holds the node at path index k: its parent's recorded link, or the root.
avl_node*& parent_link(avl_tree& tree, int64_t k) {
    if (k <= 0)
        return tree.root;
    return tree.path_node[k]->link[tree.path_dir[k]];
}

void push_path(avl_tree& tree, int64_t& k, avl_node* node, int dir) {
    if (k >= max_path)
        common::error("maximal avltree heigh exceeded, (try with -w 0 parameter)");
    tree.path_node[k] = node;
    tree.path_dir[k] = static_cast<uint8_t>(dir);
    ++k;
}

} // namespace

/* Deletion on the path recorded by avl_find: path_node[1 .. path_len-1] are the ancestors of the found
   node, path_dir the side taken from each. The node is replaced by its in-order successor when it has
   two children; then balances are repaired upward until a subtree keeps its height. */
void avl_delete_found(avl_tree& tree) {
    avl_node* p = tree.found;
    if (p == nullptr)
        return;
    int64_t k = tree.path_len;
    avl_node*& slot = parent_link(tree, k - 1);
    if (p->link[1] == nullptr) {
        slot = p->link[0];
    } else {
        avl_node* r = p->link[1];
        if (r->link[0] == nullptr) {
            r->link[0] = p->link[0];
            r->bal = p->bal;
            slot = r;
            push_path(tree, k, r, 1);
        } else {
            const int64_t j = k;
            push_path(tree, k, nullptr, 1); // p's slot, filled with s below
            avl_node* s;
            for (;;) {
                push_path(tree, k, r, 0);
                s = r->link[0];
                if (s->link[0] == nullptr)
                    break;
                r = s;
            }
            s->link[0] = p->link[0];
            r->link[0] = s->link[1];
            s->link[1] = p->link[1];
            s->bal = p->bal;
            parent_link(tree, j - 1) = s;
            tree.path_node[j] = s;
            tree.path_dir[j] = 1;
        }
    }
    delete p;
    tree.found = nullptr;

    while (--k > 0) {
        avl_node* y = tree.path_node[k];
        const int side = tree.path_dir[k]; // the side that lost height
        const int up = 1 - side;           // the side that may now be too high
        const int8_t lean = up == 1 ? 1 : -1;
        y->bal = static_cast<int8_t>(y->bal + lean);
        if (y->bal == lean)
            break; // was 0: the height did not change
        if (y->bal == 0)
            continue;
        avl_node* x = y->link[up];
        if (x->bal == -lean) {
            parent_link(tree, k - 1) = rotate_double(y, up);
        } else {
            parent_link(tree, k - 1) = rotate(y, side);
            if (x->bal == 0) {
                x->bal = static_cast<int8_t>(-lean);
                y->bal = lean;
                break;
            }
            x->bal = 0;
            y->bal = 0;
        }
    }
    tree.path_len = 0;
}

avl_payload* avl_nearest(const avl_tree& tree, int64_t key) {
    avl_node* lower = nullptr;
    avl_node* upper = nullptr;
    avl_node* p = tree.root;
    while (p != nullptr) {
        if (p->payload.dist == key)
            return &p->payload;
        if (p->payload.dist < key) {
            lower = p;
            p = p->link[1];
        } else {
            upper = p;
            p = p->link[0];
        }
    }
    if (lower != nullptr)
        return &lower->payload;
    if (upper != nullptr)
        return &upper->payload;
    return nullptr;
}

void dist_list_unlink(avl_payload& payload) {
    if (payload.prev != nullptr)
        payload.prev->next = payload.next;
    if (payload.next != nullptr)
        payload.next->prev = payload.prev;
    payload.prev = nullptr;
    payload.next = nullptr;
}

} // namespace tarvik::group
