// Hit assembly: the periodic and final passes over the chains, chain assembly (join, look-ahead, replace,
// skip, cut), the overlap repair of linked tuples, pieces tried as alignments, the -O limit and the
// trinucleotide entropy of a segment.
#include "common/messages.h"
#include "input/input.h"
#include "search/assembly_pool.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/stats.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tarvik::search {

namespace {

thread_local chain_observer g_observer = nullptr;
thread_local void* g_observer_context = nullptr;
// Set on a pool's thread while it assembles a job: resolve_overlaps defers its warnings there.
thread_local std::vector<overlap_warning>* g_overlap_sink = nullptr;

// Coordinates of a tuple of the chain being assembled; `offset` is the record's diag_offset.
struct coords {
    int64_t off;
    int64_t right_end(const tuple& t) const { return t.right_end; }
    int64_t right_begin(const tuple& t) const { return t.right_end - t.size; }
    int64_t left_end(const tuple& t) const { return t.right_end - t.diag + off; }
    int64_t left_begin(const tuple& t) const { return t.right_end - t.diag + off - t.size; }
};

// Everything chain assembly reads, copied once per node.
struct assembly_context {
    const uint8_t* left;
    int64_t left_len;
    const uint8_t* right;
    int64_t right_len;
    hits& f;
    const stats::scoring& sc;
    coords c;
    int64_t X;
    int64_t rho;
    int64_t rd;
    int64_t open, ext, max_cost;
    double entropy_min;
    int64_t span_min;

    int64_t score(const tuple& t) const { return segment_score(sc, left, right, t, c.off); }

    // Score of the link from a to b: a global alignment of the gap, or the overlap charge.
    int64_t link_score(const tuple& a, const tuple& b, int64_t x) const {
        const int64_t dl = c.left_begin(b) - c.left_end(a);
        const int64_t dr = c.right_begin(b) - c.right_end(a);
        if (dl < 0 || dr < 0)
            return open + ext * std::abs(dl - dr) + 2 * max_cost * std::min(dl, dr);
        return bridge(sc, left, c.left_end(a), dl, right, c.right_end(a), dr, x, f);
    }

    // b lies within rho letters after a's end on both sequences.
    bool near(const tuple& a, const tuple& b) const {
        return c.left_begin(b) - c.left_end(a) <= rho && c.right_begin(b) - c.right_end(a) <= rho;
    }
};

// Tries the tuples first..last (score S; `before` is the tuple before them in the node, or nullptr) as an
// alignment: extends them, applies the -O check, the threshold and the entropy tests, and either moves them
// into a new MA or frees them.
void try_piece(const assembly_context& a, tuple_list* node, tuple* before, tuple* first, tuple* last,
               int64_t S) {
    hits& f = a.f;
    const int64_t lb = a.c.left_begin(*first), rb = a.c.right_begin(*first);
    const int64_t le = a.c.left_end(*last), re = a.c.right_end(*last);
    const int64_t rd = a.rd;
    const int64_t lroom_b = std::min(lb, rd), rroom_b = std::min(rb, rd);
    const int64_t lroom_e = std::min(std::max<int64_t>(0, a.left_len - le), rd);
    const int64_t rroom_e = std::min(std::max<int64_t>(0, a.right_len - re), rd);
    const bool greedy = lb >= rd && rb >= rd && a.left_len - le >= rd && a.right_len - re >= rd;

    extension eb, ee;
    if (greedy) {
        eb = greedy_begin_extension(a.sc, a.left, lb, lroom_b, a.right, rb, rroom_b, a.X);
        ee = greedy_end_extension(a.sc, a.left, le, lroom_e, a.right, re, rroom_e, a.X);
    } else {
        eb = banded_begin_extension(a.sc, a.left, lb, lroom_b, a.right, rb, rroom_b, a.X, f);
        ee = banded_end_extension(a.sc, a.left, le, lroom_e, a.right, re, rroom_e, a.X, f);
    }
    const int64_t T = eb.gain + S + ee.gain;
    check_ungapped_limit(f, T);

    bool reject = T <= f.ungapped_threshold;
    double entropy_left = 0, entropy_right = 0;
    if (!reject) {
        entropy_left = segment_entropy(a.left, eb.left, ee.left - eb.left);
        reject = entropy_left <= a.entropy_min;
    }
    if (!reject) {
        entropy_right = segment_entropy(a.right, eb.right, ee.right - eb.right);
        reject = entropy_right <= a.entropy_min;
    }
    if (reject) {
        release_tuple_run(f, node, before, first, last);
        return;
    }
    if (greedy) {
        eb = banded_begin_extension(a.sc, a.left, lb, lroom_b, a.right, rb, rroom_b, a.X, f);
        ee = banded_end_extension(a.sc, a.left, le, lroom_e, a.right, re, rroom_e, a.X, f);
    }
    create_ma(eb.left, eb.right, ee.left, ee.right, eb.gain, ee.gain, std::min(entropy_left, entropy_right),
              node, before, first, last, S + eb.gain + ee.gain, f);
}

// Unlinks `t` (whose predecessor is `pred`, or nullptr when t is the node's first) and frees it.
void drop_tuple(hits& f, tuple_list* node, tuple* pred, tuple* t) {
    release_tuple_run(f, node, pred, t, t);
}

void clear_slots(const tuple_list* node, diag_slots slots) {
    if (slots.forget) {
        for (const tuple* t = node->first; t; t = t->next)
            slots.forget(slots.context, t);
        return;
    }
    if (!slots.ptr)
        return;
    for (const tuple* t = node->first; t; t = t->next) {
        tuple*& slot = slots.ptr[t->diag & slots.mask];
        if (slot == t)
            slot = nullptr;
    }
}

// Hands a node to chain assembly, first making sure no diagonal slot of the scan can reach its tuples.
// With a pool the node's tuples become a job when the -O guard allows it (the pool then merges the
// results before the pass returns); otherwise the node is assembled here and now.
void assemble_node(tuple_list* node, const uint8_t* left, int64_t left_len, const uint8_t* right,
                   int64_t right_len, hits& f, diag_slots slots, assembly_pool* pool) {
    clear_slots(node, slots);
    if (g_observer)
        g_observer(g_observer_context, node->first, f.diag_offset);
    if (pool && pool->offer(node, f))
        return;
    chain_assembly(node, left, left_len, right, right_len, f);
    if (pool)
        pool->counts_changed(f);
}

} // namespace

void capture_overlap_warnings(std::vector<overlap_warning>* sink) {
    g_overlap_sink = sink;
}

void print_overlap_warning(const overlap_warning& w) {
    common::warning("negative gap size in RESOLVE_OVERLAPS");
    if (common::quiet())
        return;
    display_tuple(stderr, w.a);
    display_tuple(stderr, w.b);
    common::flush_all();
}

void set_chain_observer(chain_observer fn, void* context) {
    g_observer = fn;
    g_observer_context = context;
}

double segment_entropy(const uint8_t* letters, int64_t start, int64_t n) {
    if (n < 3)
        return 0.0;
    int64_t counts[64] = {};
    const uint8_t* s = letters + start;
    int64_t code = (input::nucleotide_code[s[0]] << 2) | input::nucleotide_code[s[1]];
    for (int64_t i = 2; i < n; ++i) {
        code = ((code << 2) | input::nucleotide_code[s[i]]) & 63;
        ++counts[code];
    }
    return stats::trinucleotide_entropy(counts);
}

void check_ungapped_limit(hits& f, int64_t T) {
    const int64_t c = T > 0 ? static_cast<int64_t>(std::bit_width(static_cast<uint64_t>(T))) : 0;
    const int64_t B = c == 0 ? 0 : (c >= 63 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << c) - 1);
    const int64_t v = f.tu_count[c];
    ++f.tu_count[c];
    if (v >= f.config->max_ungapped && f.ungapped_threshold < B) {
        if (common::quiet()) {
            // Withheld (counted) with its lines: the run that raised it will be discarded.
            common::warning("-O limit reached => increasing score threshold");
            f.ungapped_threshold = B;
            f.min_score = std::max(f.min_score, B);
            return;
        }
        std::fputc('\n', stderr);
        common::gv_line_pending = false;
        common::warning("-O limit reached => increasing score threshold");
        f.ungapped_threshold = B;
        f.min_score = std::max(f.min_score, B);
        std::fprintf(stderr,
                     "  the ungapped score threshold is now set to %" PRId64
                     ", the minimal alignment score is %" PRId64 "\n",
                     f.ungapped_threshold, f.min_score);
        common::flush_all();
    }
}

bool resolve_overlaps(tuple& a, tuple& b, int64_t offset, int64_t span_min) {
    const coords c{offset};
    if (!(c.right_end(b) >= c.right_begin(a) && c.left_end(b) >= c.left_begin(a))) {
        if (g_overlap_sink)
            g_overlap_sink->push_back({a, b});
        else
            print_overlap_warning({a, b});
        return false;
    }
    if (c.left_begin(b) < c.left_end(a) || c.right_begin(b) < c.right_end(a)) {
        const int64_t k =
            std::max({c.left_end(a) - c.left_begin(b), c.right_end(a) - c.right_begin(b), span_min});
        b.size = std::max<int64_t>(0, b.size - k);
        if (a.size - k < 0) {
            a.right_end -= a.size;
            a.size = 0;
        } else {
            a.right_end -= k;
            a.size -= k;
        }
    }
    return true;
}

void chain_assembly(tuple_list* node, const uint8_t* left, int64_t left_len, const uint8_t* right,
                    int64_t right_len, hits& f) {
    const assembly_context a{left,
                             left_len,
                             right,
                             right_len,
                             f,
                             *f.scores,
                             coords{f.diag_offset},
                             f.scores->xdrop,
                             f.config->rho,
                             f.config->rho_delta,
                             f.scores->gap_open,
                             f.scores->gap_extend,
                             f.scores->max_cost,
                             f.config->entropy_min,
                             f.config->span_min};
    const int64_t off = f.diag_offset;
    const int64_t X = a.X;

restart:
    int64_t S = 0; // the first tuple's score, once one scores 1 or more
    while (node->first && (S = a.score(*node->first)) < 1)
        drop_tuple(f, node, nullptr, node->first);
    if (!node->first)
        return;

    tuple* first = node->first;
    tuple* cur = first;
    tuple* prev = nullptr;
    int64_t s_prev = 0;

    // A link that cannot be repaired: one tuple goes and the node starts over. In the replace case cur
    // goes; otherwise cur when it has a predecessor and is not longer than b, else the tuple after cur.
    auto unrepairable = [&](bool replace_case, const tuple& b) {
        if (replace_case || (prev && cur->size <= b.size))
            drop_tuple(f, node, prev, cur);
        else
            drop_tuple(f, node, cur, cur->next);
    };

    while (tuple* n = cur->next) {
        const int64_t s_n = a.score(*n);
        const int64_t b = a.link_score(*cur, *n, X + s_n);
        const int64_t total = S + b + s_n;
        const int64_t M = std::max(S, s_n);

        if (total > M) {
            // Join, unless a later tuple close enough is a better successor.
            tuple* before_q = n;
            bool better = false;
            for (tuple* q = n->next; q && a.near(*cur, *q); before_q = q, q = q->next) {
                const int64_t s_q = a.score(*q);
                if (s_q <= s_n)
                    continue;
                const int64_t b4 = a.link_score(*cur, *q, X + s_q);
                if (b4 + s_q <= 0)
                    continue;
                const int64_t b5 = a.link_score(*n, *q, X + s_q);
                if (b4 + s_q > s_q + b + s_n + b5) {
                    if (!resolve_overlaps(*cur, *q, off, a.span_min)) {
                        unrepairable(false, *q);
                        goto restart;
                    }
                    release_tuple_run(f, node, cur, n, before_q);
                    better = true;
                    break;
                }
            }
            if (better)
                continue;
            if (!resolve_overlaps(*cur, *n, off, a.span_min)) {
                unrepairable(false, *n);
                goto restart;
            }
            prev = cur;
            s_prev = S;
            cur = n;
            S = total;
            continue;
        }

        // Replace cur by n.
        if (prev && a.near(*prev, *n)) {
            const int64_t t2 = s_prev + a.link_score(*prev, *n, X + s_n) + s_n;
            if (t2 >= M) {
                if (!resolve_overlaps(*prev, *n, off, a.span_min)) {
                    unrepairable(true, *n);
                    goto restart;
                }
                drop_tuple(f, node, prev, cur);
                cur = n;
                S = t2;
                continue;
            }
        }

        // Skip n.
        if (tuple* q = n->next; q && a.near(*cur, *q)) {
            const int64_t s_q = a.score(*q);
            const int64_t t3 = S + a.link_score(*cur, *q, X + s_n) + s_q;
            if (t3 >= std::max(s_q, S)) {
                if (!resolve_overlaps(*cur, *q, off, a.span_min)) {
                    unrepairable(false, *q);
                    goto restart;
                }
                drop_tuple(f, node, cur, n);
                prev = cur;
                s_prev = S;
                cur = q;
                S = t3;
                continue;
            }
        }

        // Cut.
        if (S > s_n) {
            if (s_n > f.ungapped_threshold)
                try_piece(a, node, cur, n, n, s_n);
            else
                drop_tuple(f, node, cur, n);
        } else {
            if (S > f.ungapped_threshold)
                try_piece(a, node, nullptr, first, cur, S);
            else
                release_tuple_run(f, node, nullptr, first, cur);
            first = cur = n;
            prev = nullptr;
            S = s_n;
        }
    }
    try_piece(a, node, nullptr, first, cur, S);
}

namespace {

// The walk of assembly_pass; the nodes it releases may have handed their tuples to the pool.
void pass_body(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len, bool final,
               hits& f, diag_slots slots, assembly_pool* pool) {
    tuple_list* pred = f.tl_head;
    tuple_list* node = pred->next;
    // Chains assembled here have the letters of the next chain fetched while they run (a pool's helpers
    // fetch those of their own jobs).
    const auto fetch_next = [&](const tuple_list* n) {
        if (!pool && n->next)
            prefetch_chain_letters(n->next->first, left, left_len, right, right_len, f.diag_offset,
                                   f.config->rho_delta);
    };
    if (final) {
        while (node) {
            if (node->first) {
                fetch_next(node);
                assemble_node(node, left, left_len, right, right_len, f, slots, pool);
            }
            node = release_node(f, node, pred);
        }
        return;
    }
    const int64_t active_from = f.right_pos - f.config->rho_delta;
    int active = 0;
    while (node && node != f.tl_tail) {
        // The nodes and tuples lie anywhere in memory: fetch the node after the next one and, when the next
        // chain is judged by its tuples rather than its counts, its first tuple (the next node itself was
        // fetched so one node earlier).
        if (const tuple_list* nx = node->next) {
            __builtin_prefetch(nx->next);
            if (!nx->counted())
                __builtin_prefetch(nx->first);
        }
        const bool is_active = node->ends_from(active_from);
        if (!node->first || is_active) {
            if (is_active && ++active >= 5)
                break;
            pred = node;
            node = node->next;
            continue;
        }
        fetch_next(node);
        assemble_node(node, left, left_len, right, right_len, f, slots, pool);
        node = release_node(f, node, pred);
    }
}

} // namespace

void assembly_pass(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len, bool final,
                   hits& f, diag_slots slots) {
    if (!f.tl_head)
        return;
    assembly_pool* const pool = f.pool && f.pool->helpers() > 0 ? f.pool : nullptr;
    if (pool)
        pool->open_pass(left, left_len, right, right_len, f);
    pass_body(left, left_len, right, right_len, final, f, slots, pool);
    if (pool && final)
        pool->drain(f);
    else if (pool)
        pool->close_pass(f);
}

/* C11: each record's chains are assembled at the points where the scan of the record alone runs its passes,
 * with the record's letters, length, diagonal offset and thresholds in f, and its pool's jobs merged into
 * its list before the next record's; a record without chains would have nothing to assemble. The records'
 * passes touch nothing of one another but the -O class counts, which a batch is kept only if they could
 * have raised no threshold. */
void assembly_pass_by_record(const uint8_t* right, int64_t right_len, bool final, hits& f) {
    left_batch& b = *f.batch;
    std::sort(b.active.begin(), b.active.end());
    size_t still = 0;
    for (const int32_t j : b.active) {
        batch_record& r = b.records[static_cast<size_t>(j)];
        swap_record(f, r);
        assembly_pass(f.left_data, f.left_size, right, right_len, final, f);
        assembly_sync(f);
        swap_record(f, r);
        if (r.tl_tail != r.tl_head)
            b.active[still++] = j;
    }
    b.active.resize(still);
}

} // namespace tarvik::search
