// Tuples, chain nodes and alignment records: creation from the record's pools, release of runs of
// tuples and of nodes, create_ma, and the tuple display line.
#include "common/messages.h"
#include "search/search.h"
#include "seed/seed.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace tarvik::search {

tuple* create_tuple(hits& f, int64_t right_end, int64_t diag, int64_t size) {
    tuple* t = f.tuple_pool.get();
    if (!t)
        common::allocation_failed("__tuple_tmp__", "CreateTuple");
    t->right_end = right_end;
    t->diag = static_cast<int32_t>(diag);
    t->size = static_cast<int32_t>(size);
    return t;
}

tuple_list* create_tuple_list(hits& f) {
    tuple_list* tl = f.node_pool.get();
    if (!tl)
        common::allocation_failed("tl", "CreateTupleList");
    return tl;
}

tuple_list* append_chain(hits& f, tuple* t) {
    tuple_list* tl = f.node_pool.get();
    if (!tl)
        common::allocation_failed("_tl_tmp", "CreateTupleList");
    tl->first = t;
    tuple_list** tail = &f.tl_tail;
    if (f.batch) {
        // The chains of a batch go to the record of their first tuple's left end (C11 in classify.h).
        left_batch& b = *f.batch;
        const int32_t j = b.record_at(t->right_end - t->diag + f.diag_offset);
        batch_record& r = b.records[static_cast<size_t>(j)];
        if (r.tl_tail == r.tl_head)
            b.active.push_back(j);
        tail = &r.tl_tail;
    }
    (*tail)->next = tl;
    *tail = tl;
    return tl;
}

void swap_record(hits& f, batch_record& r) {
    std::swap(f.left_data, r.left_data);
    std::swap(f.left_size, r.left_size);
    std::swap(f.left_chunk, r.left_chunk);
    std::swap(f.ungapped_threshold, r.ungapped_threshold);
    std::swap(f.min_score, r.min_score);
    std::swap(f.diag_offset, r.diag_offset);
    std::swap(f.tl_head, r.tl_head);
    std::swap(f.tl_tail, r.tl_tail);
    std::swap(f.list_ma_head, r.list_ma_head);
    std::swap(f.list_ma_tail, r.list_ma_tail);
    std::swap(f.nb_dots, r.nb_dots);
}

void free_tuples(hits& f, tuple* first) {
    while (first) {
        // The successor is read before put, since the pool owns the tuple afterwards.
        tuple* n = first->next;
        if (!f.tuple_pool.put(first))
            common::allocation_failed("__tuple_tmp__", "CreateTuple");
        first = n;
    }
}

namespace {

// Takes the run first..last (after `before`, or at the node's head) out of the node's chain.
void unlink_run(tuple_list* node, tuple* before, tuple* last) {
    tuple* after = last->next;
    if (before)
        before->next = after;
    else
        node->first = after;
    // Ends the detached run at last, so that walks over it cannot run on into the tuples left in
    // the node.
    last->next = nullptr;
}

} // namespace

// Unlinking comes first because free_tuples runs to a null next. With A B C D and the run B..C,
// the node keeps A D and only B and C go back to the pool.
void release_tuple_run(hits& f, tuple_list* node, tuple* before, tuple* first, tuple* last) {
    unlink_run(node, before, last);
    free_tuples(f, first);
}

// Gives back a node and its remaining tuples, and returns the following node so that a walk can go
// on. pred must be the node just before it, never null; it becomes the tail when the last node
// goes, so later appends stay linked.
tuple_list* release_node(hits& f, tuple_list* node, tuple_list* pred) {
    if (f.tl_tail == node)
        f.tl_tail = pred;
    free_tuples(f, node->first);
    tuple_list* succ = node->next;
    pred->next = succ;
    if (!f.node_pool.put(node))
        common::allocation_failed("tl", "CreateTupleList");
    return succ;
}

ma_record* create_ma(int64_t left_begin, int64_t right_begin, int64_t left_end, int64_t right_end,
                     int64_t left_ext_score, int64_t right_ext_score, double entropy, tuple_list* node,
                     tuple* before, tuple* first, tuple* last, int64_t score, hits& f) {
    ma_record* ma = new (std::nothrow) ma_record;
    if (!ma)
        common::allocation_failed("ma", "CreateMA");
    ma->left_begin = left_begin;
    ma->right_begin = right_begin;
    ma->left_end = left_end;
    ma->right_end = right_end;
    ma->left_ext_score = left_ext_score;
    ma->right_ext_score = right_ext_score;
    ma->score = score;
    ma->entropy = static_cast<float>(entropy);

    // Ownership of the run passes from the node to the record here; free_ma later returns it to
    // the pool.
    unlink_run(node, before, last);
    ma->tuples = first;

    ma->reverse = static_cast<int8_t>(f.reverse);
    ma->left_chunk = f.left_chunk;
    ma->right_chunk = f.right_chunk;

    // Scan diagonals carry diag_offset; the record keeps right end minus left end. With an offset
    // of 1000, a hit ending at 100 left and 120 right goes from 1020 to 20.
    for (tuple* t = first; t; t = t->next)
        t->diag -= f.diag_offset;

    if (f.list_ma_head)
        f.list_ma_tail->next = ma;
    else
        f.list_ma_head = ma;
    f.list_ma_tail = ma;
    ++f.nb_align_detected;
    return ma;
}

// Does not touch the record list or its count, so a caller walking the list must read next
// beforehand.
void free_ma(hits& f, ma_record* ma) {
    free_tuples(f, ma->tuples);
    delete ma;
}

void display_tuple(FILE* out, const tuple& t) {
    std::fprintf(out,
                 "\t tuple : [(TBL:%9" PRId64 ",TEL:%9" PRId64 "),(TBR:%9" PRId64 ",TBL:%9" PRId64
                 ")] \t diag : %9" PRId64 " \t size : %9" PRId64 " \n",
                 t.right_end - t.diag - t.size, t.right_end - t.diag, t.right_end - t.size, t.right_end,
                 int64_t{t.diag}, int64_t{t.size});
}

// Only sets the upper bound; the entries appear when grow_buffer01 is called.
void initialise_alignment(int64_t n, hits& f) {
    f.buffer01.clear();
    f.buffer01_capacity = n + 1;
}

void grow_buffer01(hits& f, int64_t n) {
    const int64_t have = static_cast<int64_t>(f.buffer01.size());
    if (have >= n)
        return;
    // Doubling keeps the number of growths small; new entries are zero like a fresh table.
    const int64_t want = std::min(f.buffer01_capacity, std::max(n, 2 * have));
    try {
        f.buffer01.resize(static_cast<size_t>(want), 0);
    } catch (const std::exception&) {
        common::allocation_failed("feature->buffer01", "initialise_aligment");
    }
}

void create_count_ma(hits& f) {
    try {
        f.tu_count.assign(64, 0);
    } catch (const std::exception&) {
        common::allocation_failed("f->TUcount", "CreateCountMA");
    }
}

/* Tuples and nodes never leave the pool that made them, whose blocks live as long as its record: `to` hands
 * out records of from's blocks, and from's later chains may take records of to's. The driver's records live
 * until the run ends, so every pool outlives the records it lends. */
void hand_over_scan(hits& from, hits& to) {
    if (!to.tuple_pool.take_free(from.tuple_pool))
        common::allocation_failed("__tuple_tmp__", "CreateTuple");
    if (!to.node_pool.take_free(from.node_pool))
        common::allocation_failed("tl", "CreateTupleList");
    from.buffer01.swap(to.buffer01);
    to.scan_tables = std::move(from.scan_tables);
}

void init_hits(hits& f) {
    // A fresh record has every counter, timer, threshold and list at 0 or empty (see its field defaults).
    f.nb_dots = 1;
    initialise_alignment(buffer01_entries, f);
    create_count_ma(f);
}

} // namespace tarvik::search
