// Regrouping: sweeps a window along the second file over each run of alignments of one second-file
// chunk, records for every alignment its best possible predecessors and successors on nearby
// diagonals, and links a pair when the earlier one is retired from the window and each is the other's
// best partner. Alignments that absorbed another get their statistics computed again at the end.
#include "align/align.h"
#include "common/messages.h"
#include "common/params.h"
#include "group/group.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>

namespace tarvik::group {

namespace {

using search::ma_record;
using search::tuple;

// Tuple ends: R on the right sequence, L on the left one (up to a constant that cancels in differences).
inline int64_t right_of(const tuple* t) {
    return t->right_end;
}
inline int64_t left_of(const tuple* t) {
    return t->right_end - t->diag;
}

constexpr int64_t band_bound = 131072;        // distance and band-area bound of a candidate pair
constexpr int64_t splice_area_bound = 524288; // gap-area bound of a splice candidate

// Gap and overlap part of a link score: O + X*|gL - gR| + (2*M*v if v < 0 else -M*v), v = min(gL, gR).
int64_t link_penalty(int64_t gl, int64_t gr, int64_t O, int64_t X, int64_t M) {
    const int64_t v = std::min(gl, gr);
    const int64_t diff = gl > gr ? gl - gr : gr - gl;
    return O + X * diff + (v < 0 ? 2 * M * v : -M * v);
}

// The entries of a table at this moment (the table may change while they are visited).
struct entries {
    int64_t count = 0;
    list_ma* element[4] = {};
};
entries snapshot(const partner_table* t, int64_t from) {
    entries s;
    if (t == nullptr)
        return s;
    for (int64_t i = from; i < t->count; ++i)
        s.element[s.count++] = t->element[i];
    return s;
}

int64_t magnitude(int64_t v) {
    return v < 0 ? -v : v;
}

// Removes the entries of `a` and `b` from a table without touching theirs (both are being freed).
void purge(partner_table* t, const list_ma* a, const list_ma* b) {
    if (t == nullptr)
        return;
    int64_t k = 0;
    for (int64_t i = 0; i < t->count; ++i) {
        if (t->element[i] == a || t->element[i] == b)
            continue;
        t->score[k] = t->score[i];
        t->element[k++] = t->element[i];
    }
    for (int64_t i = k; i < t->count; ++i) {
        t->score[i] = 0;
        t->element[i] = nullptr;
    }
    t->count = k;
}

// Last tuple of a tree element's alignment (which has tuples), found once per element: a candidate is met
// by every later alignment whose diagonal range covers it, and the chains of joined alignments are long.
const tuple* last_tuple_of(list_ma* e, state& g) {
    if (e->last_tuple == nullptr) {
        const tuple* t = e->alignment->tuples;
        while (t->next != nullptr) {
            t = t->next;
            ++g.tuple_steps;
        }
        e->last_tuple = t;
    }
    return e->last_tuple;
}

// Enters the tree element of an alignment already in the window queue (element q); `last` is the
// alignment's last tuple when the caller knows it.
list_ma* tree_insert(avl_tree& tree, list_ma* q, const tuple* last = nullptr) {
    const int64_t d = dist_of(*q->alignment);
    avl_payload* near = avl_nearest(tree, d);
    avl_payload* node = new_avl_node(tree, d);
    list_ma* e =
        node->first != nullptr ? queue_push_and_sort_ma(*node, q->alignment, q) : new_data(*node, near, q);
    if (e != nullptr)
        e->last_tuple = last;
    return e;
}

// Frees a retired or merged tree element; its partners lose their entries of it first.
void drop_partners(list_ma* e) {
    const entries cust = snapshot(e->customer, 0);
    for (int64_t i = 0; i < cust.count; ++i)
        if (cust.element[i]->producer != nullptr)
            table_ma_delete(*cust.element[i]->producer, e);
    const entries prod = snapshot(e->producer, 0);
    for (int64_t i = 0; i < prod.count; ++i)
        if (prod.element[i]->customer != nullptr)
            table_ma_delete(*prod.element[i]->customer, e);
}

// Absorbs W into Z after a successful splice; Ze is Z's retired tree element, C is W's tree element and
// w_last W's last tuple, which ends Z's chain from now on.
void link_alignments(ma_record& z, ma_record& w, list_ma* ze, list_ma* c, const tuple* w_last, state& g) {
    const common::run_parameters& p = gp();
    const int64_t m = link_penalty(w.left_begin - z.left_end, w.right_begin - z.right_end, p.gp_gap_open,
                                   p.gp_gap_extend, gv().gv_max_cost);

    list_ma* c_tree = tree_q_delete(g.window_tree, &w);
    if (c_tree != nullptr && c_tree != c)
        c = c_tree; // the tree's own element of W
    ++g.nb_align_linked;
    list_ma* hint = c->twin;
    list_ma* wq = queue_extract_ma(g.window_queue, &w, hint != nullptr ? &hint : nullptr);
    if (wq != nullptr) {
        if (wq->customer != nullptr || wq->producer != nullptr)
            common::warning("window_deleter : list_MA_pac->customer is not empty");
        free_element(wq);
    }

    w.tuples = nullptr;
    g.absorbed.push_back(&w);
    g.extended.erase(&w);
    g.extended.insert(&z);
    z.score = z.score + m + w.score;
    z.left_end = w.left_end;
    z.right_end = w.right_end;

    // Ze's other customers and C's other producers forget the pair; the first of each is the pair itself.
    const entries ze_cust = snapshot(ze->customer, 1);
    const entries c_prod = snapshot(c->producer, 1);
    for (int64_t i = 0; i < ze_cust.count; ++i)
        if (ze_cust.element[i]->producer != nullptr)
            table_ma_delete(*ze_cust.element[i]->producer, ze);
    for (int64_t i = 0; i < c_prod.count; ++i)
        if (c_prod.element[i]->customer != nullptr)
            table_ma_delete(*c_prod.element[i]->customer, c);
    delete ze->customer;
    ze->customer = nullptr;
    delete c->producer;
    c->producer = nullptr;

    list_ma* qz = queue_insert_and_sort_ma(g.window_queue, &z, nullptr);
    if (qz == nullptr) {
        // Z cannot re-enter the window: its inherited partners forget both old elements.
        drop_partners(c);
        drop_partners(ze);
        free_element(ze);
        free_element(c);
        return;
    }
    list_ma* s = tree_insert(g.window_tree, qz, w_last);
    s->customer = c->customer;
    s->producer = ze->producer;
    c->customer = nullptr;
    ze->producer = nullptr;
    // A pair that also ran the other way (W before Z) leaves entries of the two dying elements.
    purge(s->customer, c, ze);
    purge(s->producer, c, ze);
    // The partners take S in place of C and Ze, with Z's new total score. An entry S could not place is
    // also dropped from S's own table, so that every entry keeps its reciprocal one.
    const entries cust = snapshot(s->customer, 0);
    for (int64_t i = 0; i < cust.count; ++i) {
        list_ma* x = cust.element[i];
        if (x->producer == nullptr)
            continue;
        table_ma_delete(*x->producer, c);
        if (!table_ma_insert(*x->producer, s, z.score, x))
            table_ma_delete(*s->customer, x);
    }
    const entries prod = snapshot(s->producer, 0);
    for (int64_t i = 0; i < prod.count; ++i) {
        list_ma* x = prod.element[i];
        if (x->customer == nullptr)
            continue;
        table_ma_delete(*x->customer, ze);
        if (!table_ma_insert(*x->customer, s, z.score, x))
            table_ma_delete(*s->producer, x);
    }
    find_partners(s, g);
    free_element(ze);
    free_element(c);
}

} // namespace

/* Candidate predecessors of E's alignment A are walked diagonal by diagonal outward from A's end
   diagonal, nearer begin-diagonal distance first, within lo..hi = d0 -+ (reach + 1) where d0 is A's
   begin diagonal and reach = trunc(score / -X) + trunc(O / X). A candidate B must end within
   131072 / D letters of A's begin on both sequences, the band between B's last and A's first tuple
   must stay within 131072 cells, and the link score
       S = A.score + B.score + O + X*|gL - gR| + (2*M*v if v < 0 else -M*v),  v = min(gL, gR)
   must beat both single scores; the pair then enters B's customers and A's producers. */
void find_partners(list_ma* e, state& g) {
    const int64_t O = gp().gp_gap_open;
    const int64_t X = gp().gp_gap_extend;
    const int64_t M = gv().gv_max_cost;
    const int64_t D = 2 * gv().gv_delta + 1;
    const int64_t near_bound = band_bound / D;
    const ma_record& a = *e->alignment;
    const tuple* t1 = a.tuples;

    avl_payload* p = avl_nearest(g.window_tree, dist_of(a));
    if (p == nullptr || t1 == nullptr)
        return;
    // With no cost for a gap's length every diagonal is within reach.
    constexpr int64_t far = int64_t{1} << 60;
    const int64_t reach = X == 0 ? far : std::min(far, a.score / (-X) + O / X);
    const int64_t d0 = a.left_begin - a.right_begin;
    const int64_t lo = d0 - reach - 1;
    const int64_t hi = d0 + reach + 1;
    avl_payload* down = p;
    avl_payload* up = p->next;

    while (down != nullptr || up != nullptr) {
        for (list_ma* c = p->last; c != nullptr; c = c->prev) {
            ++g.nb_grouping_tests;
            const ma_record& b = *c->alignment;
            if (&b == &a)
                continue;
            const int64_t gr = a.right_begin - b.right_end;
            const int64_t gl = a.left_begin - b.left_end;
            if (!(magnitude(gr) < near_bound && magnitude(gl) < near_bound))
                continue;
            if (b.tuples == nullptr)
                continue;
            const tuple* tn = last_tuple_of(c, g);
            const int64_t dr = right_of(t1) - right_of(tn);
            const int64_t dl = left_of(t1) - left_of(tn);
            if ((std::min(dr, dl) - t1->size) * (D + magnitude(dr - dl)) > band_bound)
                continue;
            const int64_t s = a.score + b.score + link_penalty(gl, gr, O, X, M);
            if (!(s > std::max(a.score, b.score)))
                continue;
            if (c->customer == nullptr || e->producer == nullptr)
                continue;
            if (table_ma_insert(*c->customer, e, s, c)) {
                if (!table_ma_insert(*e->producer, c, s, e))
                    table_ma_delete(*c->customer, e);
            }
        }
        if (p == down)
            down = down->prev;
        else
            up = up->next;
        if (down != nullptr && down->dist < lo)
            down = nullptr;
        if (up != nullptr && up->dist > hi)
            up = nullptr;
        if (down != nullptr && up != nullptr)
            p = up->dist - d0 < d0 - down->dist ? up : down;
        else
            p = down != nullptr ? down : up;
    }
}

/* Splice of Z's chain z1.. onto W's chain w1..: choose a tuple h of Z and p of W that follow each other
   with the smallest gap area gL*gR (an overlap counts 0, the latest overlap wins; areas from 524288 up
   are refused), trim p so that it starts at or after h's end, drop Z's tuples after h and W's before p.
   When Z starts after W on either sequence, h is z1 and p the first tuple of W ending after it. */
bool splice_tuples(ma_record& z, ma_record& w, search::hits& f) {
    tuple* z1 = z.tuples;
    tuple* w1 = w.tuples;
    if (z1 == nullptr || w1 == nullptr)
        return false;
    tuple* h = nullptr;
    tuple* p = nullptr;
    if (right_of(z1) > right_of(w1) || left_of(z1) > left_of(w1)) {
        for (tuple* u = w1; u != nullptr; u = u->next) {
            if (right_of(u) >= right_of(z1) && left_of(u) >= left_of(z1)) {
                p = u;
                break;
            }
        }
        if (p == nullptr)
            return false;
        h = z1;
    } else {
        tuple* e0 = z1;
        while (e0->next != nullptr && right_of(e0->next) <= right_of(w1) && left_of(e0->next) <= left_of(w1))
            e0 = e0->next;
        int64_t best = splice_area_bound;
        auto consider = [&](tuple* e, tuple* u) {
            const int64_t gl = left_of(u) - left_of(e) - u->size;
            const int64_t gr = right_of(u) - right_of(e) - u->size;
            if (gl <= 0 || gr <= 0) {
                best = 0;
                h = e;
                p = u;
            } else if (gl < best && gr < best && gl * gr < best) {
                best = gl * gr;
                h = e;
                p = u;
            }
        };
        if (right_of(w1) >= right_of(e0) && left_of(w1) >= left_of(e0))
            consider(e0, w1);
        tuple* pos = w1;
        for (tuple* e = e0; e != nullptr; e = e->next) {
            tuple* u = pos;
            while (u != nullptr && !(right_of(u) >= right_of(e) && left_of(u) >= left_of(e)))
                u = u->next;
            if (u == nullptr)
                continue;
            pos = u;
            consider(e, u);
        }
        if (h == nullptr)
            return false;
    }
    if (left_of(p) - p->size < left_of(h) || right_of(p) - p->size < right_of(h))
        p->size = static_cast<int32_t>(
            std::min({int64_t{p->size}, left_of(p) - left_of(h), right_of(p) - right_of(h)}));
    search::free_tuples(f, h->next);
    if (p != w1) {
        tuple* before_p = w1;
        while (before_p->next != p)
            before_p = before_p->next;
        before_p->next = nullptr;
        search::free_tuples(f, w1);
    }
    h->next = p;
    w.tuples = nullptr;
    return true;
}

/* Retires the alignments ending before `limit`, oldest first. A retired alignment Z and its best
   customer W are linked when Z is also W's best producer and their tuples splice; after one link the
   call ends (Z, now longer, is back in the window). */
void window_deleter(int64_t limit, search::hits& h, state& g) {
    while (g.window_queue.first != nullptr && g.window_queue.first->alignment->right_end < limit) {
        ma_record& z = *g.window_queue.first->alignment;
        list_ma* ze = tree_q_delete(g.window_tree, &z);
        free_element(queue_pop_ma(g.window_queue));
        if (ze == nullptr) {
            common::warning("window_deleter : missing list_MA_left in T ");
            continue;
        }
        while (ze->customer != nullptr && ze->customer->count > 0) {
            list_ma* c = ze->customer->element[0];
            ma_record& w = *c->alignment;
            if (c->producer == nullptr || c->producer->count == 0 || c->producer->element[0] != ze) {
                const entries cust = snapshot(ze->customer, 0);
                for (int64_t i = 0; i < cust.count; ++i)
                    if (cust.element[i]->producer != nullptr)
                        table_ma_delete(*cust.element[i]->producer, ze);
                // Ze's own table is freed with Ze; clear it so that no pair is looked at twice.
                ze->customer->count = 0;
                break;
            }
            // The splice keeps W's last tuple (it drops tuples of W only before the one it joins to).
            const tuple* w_last = w.tuples != nullptr ? last_tuple_of(c, g) : nullptr;
            if (splice_tuples(z, w, h)) {
                link_alignments(z, w, ze, c, w_last, g);
                return;
            }
            table_ma_delete(*ze->customer, c);
            table_ma_delete(*c->producer, ze);
        }
        const entries prod = snapshot(ze->producer, 0);
        for (int64_t i = 0; i < prod.count; ++i)
            if (prod.element[i]->customer != nullptr)
                table_ma_delete(*prod.element[i]->customer, ze);
        free_element(ze);
    }
}

search::ma_record* main_regroup(search::ma_record*& first, search::ma_record* before, search::hits& h,
                                state& g) {
    g.deleted_upto = 0;
    g.window_queue = queue{};
    g.window_tree = avl_tree{};
    g.absorbed.clear();
    const int64_t chunk = first->right_chunk;
    const int64_t window = g.window;

    ma_record* after = nullptr;
    for (ma_record* a = first; a != nullptr; a = a->next) {
        if (a->right_chunk != chunk) {
            after = a;
            break;
        }
        if (a->tuples == nullptr)
            continue; // nothing to splice; the alignment stays as it is
        list_ma* qe = queue_insert_and_sort_ma(g.window_queue, a, nullptr);
        if (qe == nullptr)
            continue; // a badly formed queue: leave the alignment out of the sweep
        list_ma* te = tree_insert(g.window_tree, qe);
        te->customer = new_table("l->customer");
        te->producer = new_table("l->producer");
        find_partners(te, g);
        const int64_t limit = a->right_begin - window;
        if (limit > g.deleted_upto) {
            g.deleted_upto = limit;
            window_deleter(limit, h, g);
        }
        ++g.nb_align_postpros;
    }
    g.deleted_upto = h.files.second->size;
    window_deleter(g.deleted_upto, h, g);
    clear_tree(g);

    // Drop the absorbed alignments; the run's first kept alignment becomes its new start.
    std::sort(g.absorbed.begin(), g.absorbed.end());
    ma_record* kept = nullptr; // last kept alignment of the run
    ma_record* new_first = nullptr;
    for (ma_record* a = first; a != after;) {
        ma_record* nx = a->next;
        if (std::binary_search(g.absorbed.begin(), g.absorbed.end(), a)) {
            if (kept == nullptr) {
                common::warning("main_regroup() : prev_MA undefined");
                if (before == nullptr)
                    h.list_ma_head = nx;
                else
                    before->next = nx;
            } else {
                kept->next = nx;
            }
            search::free_ma(h, a);
        } else {
            if (new_first == nullptr)
                new_first = a;
            kept = a;
            h.list_ma_tail = a;
        }
        a = nx;
    }
    g.absorbed.clear();
    first = new_first;
    return after;
}

bool next_window(int64_t window, double coef, int64_t& out) {
    constexpr double two_63 = 9223372036854775808.0;
    const double product = static_cast<double>(window) * coef;
    if (!(product < two_63))
        return false;
    int64_t w = static_cast<int64_t>(product);
    if (w <= window) {
        if (window == INT64_MAX)
            return false;
        w = window + 1;
    }
    out = w;
    return true;
}

void recompute_statistics(search::ma_record& a, const search::hits& h, align::trinucleotide_counts& tri) {
    for (int i = 0; i < 3; ++i) {
        a.mutations_left[i] = 0;
        a.mutations_right[i] = 0;
    }
    a.ts = a.tv = a.gaps = 0;
    a.q_base_insert = a.t_base_insert = a.q_num_insert = a.t_num_insert = 0;
    tri.left.fill(0);
    tri.right.fill(0);
    tri.match.fill(0);
    tri.pair.fill(0);
    const input::dnafile& second = *h.files.second;
    const uint8_t* right = second.data.data() + second.chunkstart[a.right_chunk];
    align::alignment_sg_stats_ma(*h.scores, h.left_data, right, a, tri);
    const double e = std::min({stats::trinucleotide_entropy(tri.match.data()),
                               stats::trinucleotide_entropy(tri.left.data()),
                               stats::trinucleotide_entropy(tri.right.data())});
    if (static_cast<double>(a.entropy) > e)
        a.entropy = static_cast<float>(e);
    a.mutual_information = static_cast<float>(align::trinucleotide_mutual_information(tri));
}

void regroup_strand(search::hits& h, align::trinucleotide_counts& tri, state& g) {
    const common::run_parameters& p = gp();
    const int64_t wmin = p.gp_window_min;
    const int64_t wmax = p.gp_window_max;
    const double coef = p.gp_window_coef;
    g.extended.clear();

    if (coef > 1 && h.list_ma_head != nullptr) {
        ma_record* before = nullptr; // last alignment of the previous run
        ma_record* node = h.list_ma_head;
        while (node != nullptr) {
            ma_record* next = node;
            while (next != nullptr && next->right_chunk == node->right_chunk)
                next = next->next;
            if (wmin <= wmax) {
                int64_t window = wmin;
                for (;;) {
                    g.window = window;
                    next = main_regroup(node, before, h, g);
                    if (node == nullptr)
                        break; // cannot happen: the absorbing alignment stays in the run
                    int64_t w2 = 0;
                    if (!next_window(window, coef, w2) || w2 > wmax)
                        break;
                    window = w2;
                }
            }
            for (ma_record* a = node; a != nullptr && a != next; a = a->next)
                before = a;
            node = next;
        }
    }
    if (h.list_ma_tail != nullptr)
        h.list_ma_tail->next = nullptr;

    // A link extends Z over W without aligning the joined stretch: align every extended alignment again.
    if (!g.extended.empty() && h.left_data != nullptr) {
        for (ma_record* a = h.list_ma_head; a != nullptr; a = a->next)
            if (g.extended.count(a) != 0)
                recompute_statistics(*a, h, tri);
    }
    g.extended.clear();
}

} // namespace tarvik::group
