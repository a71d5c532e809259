// Grouping: the AVL window tree, window queues, partner tables and the regrouping sweeps that link
// alignments continuing one another.
#pragma once

#include "align/align.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tarvik::search {
struct ma_record;
struct tuple;
} // namespace tarvik::search

namespace tarvik::group {

struct list_ma;
struct partner_table;

// Payload of a window-tree node: one diagonal dist = left_end - right_end and its queue of alignments.
struct avl_payload {
    int64_t dist = 0;
    list_ma* first = nullptr;
    list_ma* last = nullptr;
    avl_payload* prev = nullptr; // payload of the next smaller dist
    avl_payload* next = nullptr; // payload of the next greater dist
};

struct avl_node {
    int8_t bal = 0;                         // height(right) - height(left)
    avl_node* link[2] = {nullptr, nullptr}; // 0: smaller keys, 1: greater keys
    avl_payload payload;
};

struct avl_tree {
    avl_node* root = nullptr;
    int64_t path_len = 0;
    avl_node* path_node[256] = {};
    uint8_t path_dir[256] = {};
    avl_node* found = nullptr;
};

// Element of a window queue or of a tree node's queue.
struct list_ma {
    search::ma_record* alignment = nullptr;
    list_ma* next = nullptr;
    list_ma* prev = nullptr;
    list_ma* twin = nullptr;           // tree element: its window-queue element
    partner_table* customer = nullptr; // tree elements: best alignments that could follow
    partner_table* producer = nullptr; // tree elements: best alignments that could precede
    // Tree elements: the alignment's last tuple, looked up once. The chain of an alignment does not change
    // while its element is in the tree: only a link splices chains, and both alignments' elements leave
    // the tree with it (the merged alignment gets a new element).
    const search::tuple* last_tuple = nullptr;
};

// Up to four partners, scores decreasing; equal scores keep their insertion order.
struct partner_table {
    int64_t count = 0; // 0..4
    int64_t score[4] = {};
    list_ma* element[4] = {};
};

struct queue {
    list_ma* first = nullptr;
    list_ma* last = nullptr;
};

// Grouping state of one strand task and the phase's counters. Positions are 64-bit so second-file offsets
// past 2^31 stay exact.
struct state {
    int64_t window = 0;       // current window size, letters of the second file
    int64_t deleted_upto = 0; // second-file position retired so far
    queue window_queue;
    avl_tree window_tree;
    std::vector<search::ma_record*> absorbed;        // alignments absorbed in the current sweep
    std::unordered_set<search::ma_record*> extended; // live alignments that absorbed another (whole strand)
    int64_t tuple_steps = 0; // tuples stepped over to find chain ends (whole strand; read by the tests)
    int64_t nb_grouping_tests = 0;
    int64_t nb_align_postpros = 0;
    int64_t nb_align_linked = 0;
};

// Window tree. Every operation returns the payload of a node, never the node.
// Payload of the node with `key`, inserting an empty one (dist set, not yet in the dist list) if needed.
avl_payload* new_avl_node(avl_tree& tree, int64_t key);
// Payload with `key` or none; records the search path and the node for avl_delete_found.
avl_payload* avl_find(avl_tree& tree, int64_t key);
// Removes and frees the node found by the immediately preceding avl_find.
void avl_delete_found(avl_tree& tree);
// Node with `key`; else greatest key below; else smallest key above; none when empty.
avl_payload* avl_nearest(const avl_tree& tree, int64_t key);
// Takes the payload out of the dist-ordered list.
void dist_list_unlink(avl_payload& payload);

// dist of an alignment: the diagonal its end lies on.
int64_t dist_of(const search::ma_record& a);

// Window queue and tree-node queues. Elements are allocated here and freed with free_element.
list_ma* queue_insert_and_sort_ma(queue& q, search::ma_record* a, list_ma* twin);
list_ma* queue_push_and_sort_ma(avl_payload& node, search::ma_record* a, list_ma* twin);
list_ma* new_data(avl_payload& node, avl_payload* near, list_ma* twin);
// Without a hint (nullptr) searches from both ends; with one, outward from *hint, which then moves to the
// element's former predecessor (or successor).
list_ma* queue_extract_ma(queue& q, const search::ma_record* a, list_ma** hint);
list_ma* queue_extract_ma(avl_payload& node, const search::ma_record* a, list_ma** hint);
list_ma* queue_pop_ma(queue& q);
list_ma* tree_q_delete(avl_tree& tree, const search::ma_record* a);
void free_element(list_ma* e); // the element and its two tables

// Partner tables. `owner` is the element whose table this is.
bool table_ma_insert(partner_table& table, list_ma* x, int64_t score, list_ma* owner);
bool table_ma_delete(partner_table& table, const list_ma* x);
partner_table* new_table(const char* object); // zeroed; allocation failure ends the run

// Empties the window tree and the window queue, freeing every element and table.
void clear_tree(state& g);

// Sweeps over the list of the hit state h (the tuples and MAs they free go back to its pools).
void find_partners(list_ma* e, state& g);
void window_deleter(int64_t limit, search::hits& h, state& g);
// Splices the tuple chains of z and w (z's tail onto w's head); false when no pair of tuples fits.
bool splice_tuples(search::ma_record& z, search::ma_record& w, search::hits& f);
// One sweep with the current window over the run starting at `first`; `before` is the alignment just
// before the run in the strand's list (none at the head). `first` moves when its alignment is absorbed.
// Returns the first alignment after the run, or none.
search::ma_record* main_regroup(search::ma_record*& first, search::ma_record* before, search::hits& h,
                                state& g);
// Window after `window` for coefficient `coef`; false when the sequence ends (no larger 64-bit window).
bool next_window(int64_t window, double coef, int64_t& out);

// Links alignments of the list of h that continue one another (the worker's grouping phase), then computes
// the statistics of every extended alignment again over its whole length, with `tri` for their counts.
void regroup_strand(search::hits& h, align::trinucleotide_counts& tri, state& g);
// The statistics of the filtering pass over the whole alignment, without the drop decision.
void recompute_statistics(search::ma_record& a, const search::hits& h, align::trinucleotide_counts& tri);

} // namespace tarvik::group
