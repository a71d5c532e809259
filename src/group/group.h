// Grouping: the AVL window tree, window queues, partner tables and the regrouping sweeps that link
// alignments continuing one another.
#pragma once

#include <cstdint>

namespace tarvik::search {
struct MA;
}
namespace tarvik::seed {
struct feature;
}

namespace tarvik::group {

struct list_MA;
struct partner_table;

// Payload of a window-tree node: one diagonal dist = left_end - right_end and its queue of alignments.
struct avl_payload {
    int64_t dist = 0;
    list_MA* first = nullptr;
    list_MA* last = nullptr;
    avl_payload* prev = nullptr;  // payload of the next smaller dist
    avl_payload* next = nullptr;  // payload of the next greater dist
};

struct avl_node {
    int8_t bal = 0;                          // height(right) - height(left)
    avl_node* link[2] = {nullptr, nullptr};  // 0: smaller keys, 1: greater keys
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
struct list_MA {
    search::MA* alignment = nullptr;
    list_MA* next = nullptr;
    list_MA* prev = nullptr;
    list_MA* twin = nullptr;               // tree element: its window-queue element
    partner_table* customer = nullptr;     // tree elements: best alignments that could follow
    partner_table* producer = nullptr;     // tree elements: best alignments that could precede
};

struct partner_table {
    int64_t count = 0;  // 0..4
    int64_t score[4] = {};
    list_MA* element[4] = {};
};

struct queue {
    list_MA* first = nullptr;
    list_MA* last = nullptr;
};

// Grouping state of one strand task. Positions are 64-bit so second-file offsets past 2^31 stay exact.
struct state {
    int64_t window = 0;        // current window size, letters of the second file
    int64_t deleted_upto = 0;  // second-file position retired so far
    queue window_queue;
    avl_tree window_tree;
};

}  // namespace tarvik::group

namespace tarvik::group {
// Links alignments of the feature's list that continue one another (the worker's grouping phase).
void regroup_strand(seed::feature& f);
}  // namespace tarvik::group
