// Grouping containers: the window queue (alignments by end on the second file), the queues of the
// window-tree nodes (by right_end), the partner tables of tree elements, and the clearing of a sweep.
#include "common/messages.h"
#include "group/group.h"
#include "search/search.h"

#include <new>

namespace tarvik::group {

int64_t dist_of(const search::ma_record& a) {
    return a.left_end - a.right_end;
}

namespace {

list_ma* new_element(search::ma_record* a, list_ma* twin, const char* function) {
    list_ma* e = new (std::nothrow) list_ma;
    if (e == nullptr)
        common::allocation_failed("new_list_MA", function);
    e->alignment = a;
    e->twin = twin;
    return e;
}

void link_after(list_ma*& first, list_ma*& last, list_ma* at, list_ma* e) {
    e->prev = at;
    e->next = at->next;
    if (at->next != nullptr)
        at->next->prev = e;
    else
        last = e;
    at->next = e;
    (void)first;
}

void link_before(list_ma*& first, list_ma*& last, list_ma* at, list_ma* e) {
    e->next = at;
    e->prev = at->prev;
    if (at->prev != nullptr)
        at->prev->next = e;
    else
        first = e;
    at->prev = e;
    (void)last;
}

void link_front(list_ma*& first, list_ma*& last, list_ma* e) {
    e->prev = nullptr;
    e->next = first;
    if (first != nullptr)
        first->prev = e;
    else
        last = e;
    first = e;
}

void unlink(list_ma*& first, list_ma*& last, list_ma* e) {
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        first = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        last = e->prev;
    e->prev = nullptr;
    e->next = nullptr;
}

list_ma* extract(list_ma*& first, list_ma*& last, const search::ma_record* a, list_ma** hint) {
    list_ma* found = nullptr;
    if (hint != nullptr) {
        // Outward from the hint in both directions at once.
        for (list_ma *b = *hint, *f = *hint; b != nullptr || f != nullptr;) {
            if (b != nullptr) {
                if (b->alignment == a) {
                    found = b;
                    break;
                }
                b = b->prev;
            }
            if (f != nullptr) {
                if (f->alignment == a) {
                    found = f;
                    break;
                }
                f = f->next;
            }
        }
        if (found == nullptr) {
            common::warning("queue_extract_MA() : missing MA from hint in the queue, or invalid queue");
            return nullptr;
        }
        *hint = found->prev != nullptr ? found->prev : found->next;
    } else {
        if (first == nullptr || last == nullptr) {
            common::warning("queue_extract_MA() : empty queue, missing MA in the queue");
            return nullptr;
        }
        // From both ends at once, until the two walks meet.
        for (list_ma *h = first, *t = last; h != nullptr && t != nullptr; h = h->next, t = t->prev) {
            if (h->alignment == a) {
                found = h;
                break;
            }
            if (t->alignment == a) {
                found = t;
                break;
            }
            if (h == t || h->next == t)
                break;
        }
        if (found == nullptr) {
            common::warning("queue_extract_MA() : missing MA in the queue or invalid queue");
            return nullptr;
        }
    }
    unlink(first, last, found);
    return found;
}

} // namespace

/* Window-queue order: increasing right_end, then increasing left_end. The walk runs from both ends at
   once: after the last element below the new one (from the tail) or before the first one not below it
   (from the head), whichever is met first. */
list_ma* queue_insert_and_sort_ma(queue& q, search::ma_record* a, list_ma* twin) {
    if (q.first == nullptr && q.last == nullptr) {
        list_ma* e = new_element(a, twin, "\"queue_insert_and_sort_MA\"");
        q.first = q.last = e;
        return e;
    }
    if (q.first == nullptr || q.last == nullptr) {
        common::warning("queue_insert_and_sort_MA() : badly formed queue");
        return nullptr;
    }
    list_ma* t = q.last;
    list_ma* h = q.first;
    while (t != nullptr && h != nullptr) {
        const search::ma_record& tm = *t->alignment;
        const search::ma_record& hm = *h->alignment;
        if (tm.right_end < a->right_end || (tm.right_end == a->right_end && tm.left_end < a->left_end)) {
            list_ma* e = new_element(a, twin, "\"queue_insert_and_sort_MA\"");
            link_after(q.first, q.last, t, e);
            return e;
        }
        if (a->right_end < hm.right_end || (a->right_end == hm.right_end && hm.left_end >= a->left_end)) {
            list_ma* e = new_element(a, twin, "\"queue_insert_and_sort_MA\"");
            link_before(q.first, q.last, h, e);
            return e;
        }
        t = t->prev;
        h = h->next;
    }
    common::warning("queue_insert_and_sort_MA() : badly formed queue");
    return nullptr;
}

list_ma* queue_push_and_sort_ma(avl_payload& node, search::ma_record* a, list_ma* twin) {
    list_ma* e = new_element(a, twin, "\"queue_push_and_sort_MA\"");
    list_ma* t = node.last;
    while (t != nullptr && t->alignment->right_end > a->right_end)
        t = t->prev;
    if (t != nullptr)
        link_after(node.first, node.last, t, e);
    else
        link_front(node.first, node.last, e);
    return e;
}

list_ma* new_data(avl_payload& node, avl_payload* near, list_ma* twin) {
    list_ma* e = new (std::nothrow) list_ma;
    if (e == nullptr)
        common::allocation_failed("first", "\"new_data()\"");
    e->alignment = twin->alignment;
    e->twin = twin;
    node.dist = dist_of(*e->alignment);
    node.first = node.last = e;
    node.prev = node.next = nullptr;
    if (near == nullptr || near == &node)
        return e;
    if (node.dist < near->dist) {
        // near holds the smallest key, so the new payload goes first
        node.next = near;
        near->prev = &node;
    } else {
        node.prev = near;
        node.next = near->next;
        if (near->next != nullptr)
            near->next->prev = &node;
        near->next = &node;
    }
    return e;
}

list_ma* queue_extract_ma(queue& q, const search::ma_record* a, list_ma** hint) {
    return extract(q.first, q.last, a, hint);
}

list_ma* queue_extract_ma(avl_payload& node, const search::ma_record* a, list_ma** hint) {
    return extract(node.first, node.last, a, hint);
}

list_ma* queue_pop_ma(queue& q) {
    list_ma* e = q.first;
    if (e == nullptr)
        return nullptr;
    unlink(q.first, q.last, e);
    return e;
}

list_ma* tree_q_delete(avl_tree& tree, const search::ma_record* a) {
    avl_payload* p = avl_find(tree, dist_of(*a));
    if (p == nullptr) {
        common::warning("tree_q_delete() searched element not found : data empty");
        return nullptr;
    }
    list_ma* e = queue_extract_ma(*p, a, nullptr);
    if (e == nullptr)
        return nullptr;
    if (p->first == nullptr) {
        dist_list_unlink(*p);
        avl_delete_found(tree);
    }
    return e;
}

void free_element(list_ma* e) {
    if (e == nullptr)
        return;
    delete e->customer;
    delete e->producer;
    delete e;
}

partner_table* new_table(const char* object) {
    partner_table* t = new (std::nothrow) partner_table;
    if (t == nullptr)
        common::allocation_failed(object, "\"main_regroup\"");
    return t;
}

/* Entries stay in decreasing score order; a new entry goes after those of equal score. A full table
   takes a strictly better entry in place of its last one, whose partner loses its reciprocal entry. */
bool table_ma_insert(partner_table& table, list_ma* x, int64_t score, list_ma* owner) {
    int64_t i;
    list_ma* evicted = nullptr;
    if (table.count < 4) {
        i = table.count++;
    } else {
        if (table.score[3] >= score)
            return false;
        evicted = table.element[3];
        i = 3;
    }
    while (i > 0 && table.score[i - 1] < score) {
        table.score[i] = table.score[i - 1];
        table.element[i] = table.element[i - 1];
        --i;
    }
    table.score[i] = score;
    table.element[i] = x;
    if (evicted != nullptr && owner != nullptr) {
        if (&table == owner->producer) {
            if (evicted->customer != nullptr)
                table_ma_delete(*evicted->customer, owner);
        } else if (&table == owner->customer) {
            if (evicted->producer != nullptr)
                table_ma_delete(*evicted->producer, owner);
        }
    }
    return true;
}

bool table_ma_delete(partner_table& table, const list_ma* x) {
    int64_t i = 0;
    while (i < table.count && table.element[i] != x)
        ++i;
    if (i == table.count) {
        common::warning("table_MA_delete() element not found");
        return false;
    }
    for (; i + 1 < table.count; ++i) {
        table.score[i] = table.score[i + 1];
        table.element[i] = table.element[i + 1];
    }
    --table.count;
    table.score[table.count] = 0;
    table.element[table.count] = nullptr;
    return true;
}

/* Takes the tree apart from its root: each root element's window-queue twin is freed, then the element
   itself with its tables. An element that cannot be found through its alignment (the tree no longer
   matches the alignment's dist) is taken straight from the root node so that the loop always advances.
   Whatever is left in the window queue afterwards is freed as well. */
void clear_tree(state& g) {
    avl_tree& tree = g.window_tree;
    while (tree.root != nullptr) {
        avl_payload& root = tree.root->payload;
        list_ma* r = root.first;
        if (r == nullptr) {
            // a node without elements: drop it
            avl_find(tree, root.dist);
            dist_list_unlink(root);
            avl_delete_found(tree);
            continue;
        }
        list_ma* hint = r->twin;
        list_ma* q = hint != nullptr ? queue_extract_ma(g.window_queue, r->alignment, &hint) : nullptr;
        if (q == nullptr)
            common::warning("clear_tree() : missing prod_and_cust in Q ");
        else
            free_element(q);
        list_ma* e = tree_q_delete(tree, r->alignment);
        if (e == nullptr) {
            common::warning("clear_tree() : missing prod_and_cust in T ");
            avl_payload* p = avl_find(tree, root.dist);
            unlink(p->first, p->last, r);
            if (p->first == nullptr) {
                dist_list_unlink(*p);
                avl_delete_found(tree);
            }
            e = r;
        }
        free_element(e);
    }
    while (list_ma* q = queue_pop_ma(g.window_queue))
        free_element(q);
    tree = avl_tree{};
}

} // namespace tarvik::group
