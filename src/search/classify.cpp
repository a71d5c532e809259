// The classification of seed hits by buckets of diagonals and the chain pass of hit criterion 2; the
// argument they rely on is the note at the top of classify.h (C1 to C10).
#include "search/classify.h"

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

namespace tarvik::search {

right_view make_view(const scan_config& cf, const scan_index& ix, int64_t left_size, int64_t off) {
    right_view w;
    w.ix = &ix;
    w.left_size = left_size;
    w.off = off;
    w.rho = cf.rho;
    w.delta = cf.delta;
    w.nshift = std::min<int64_t>(2 * w.delta + 1, static_cast<int64_t>(cf.delta_shift.size()));
    w.shift = cf.delta_shift.data();
    w.tandem = cf.tandem_distance;
    w.epoch = cf.epoch;
    return w;
}

namespace {

inline constexpr int64_t max_buckets = 1024;

/* The new hits a bucket pass takes, at least: six times the hits of an epoch, which every pass carries
 * again, within [8192, 65536]. A classifier that runs alone (the strand has no classification helpers)
 * takes twice as many, within [8192, 131072]: its passes then carry half as many hits again per new hit,
 * and there are only one or two such classifiers, where each worker of the parallel classification has
 * buffers of its own. */
int64_t pass_hits_of(const scan_index& ix, int64_t epoch, bool alone) {
    const auto epoch_hits = static_cast<int64_t>(ix.hits_per_position * static_cast<double>(epoch));
    return alone ? std::clamp<int64_t>(12 * epoch_hits, 8192, 131072)
                 : std::clamp<int64_t>(6 * epoch_hits, 8192, 65536);
}

// Whether any of m[0, n) is at least v.
template <class T> bool any_at_least(const T* m, int64_t n, T v) {
    bool any = false;
    for (int64_t t = 0; t < n; ++t)
        any |= m[t] >= v;
    return any;
}
#if defined(__SSE2__)
// The same on 32-bit ends, four at a time (v >= 0): from n = 4 on, the last four overlap the others, which
// does not change the answer; below that, reads m[0, 4).
inline bool any_at_least(const int32_t* m, int64_t n, int32_t v) {
    const __m128i below = _mm_set1_epi32(v - 1);
    auto at_least = [&](int64_t t) {
        return _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + t)), below);
    };
    if (n < 4)
        return (_mm_movemask_ps(_mm_castsi128_ps(at_least(0))) & ((1 << n) - 1)) != 0;
    __m128i any = at_least(n - 4);
    for (int64_t t = 0; t + 4 < n; t += 4)
        any = _mm_or_si128(any, at_least(t));
    return _mm_movemask_epi8(any) != 0;
}
#endif

// The buckets of diagonals that a classification of one right sequence sorts its hits into (C3): 2^k
// diagonals each from dlo on, with buckets -1 and nb on either side for the margins of the end ones.
struct bucket_plan {
    int64_t dlo = 0;
    int k = 0;
    int64_t nb = 0;
    int64_t delta = 0;
    explicit bucket_plan(const right_view& w) : dlo(w.off - w.left_size), delta(w.delta) {
        // every diagonal u - i + off lies in [off - left_size, off + r_len]
        const int64_t dhi = w.off + w.r_len;
        k = 6;
        while ((int64_t{1} << k) <= 2 * delta)
            ++k;
        while (((dhi - dlo) >> k) >= max_buckets)
            ++k;
        nb = ((dhi - dlo) >> k) + 1;
    }
    int64_t width() const { return int64_t{1} << k; }
    // Whether a hit at offset o of a bucket of `width` diagonals is copied into the margin of the bucket
    // below it, and of the one above (C3).
    static bool in_lower_margin(int64_t o, int64_t delta) { return o < delta; }
    static bool in_upper_margin(int64_t o, int64_t width, int64_t delta) { return o >= width - delta; }
    // Counts a hit on d into the per-bucket counts (count[j + 1] for bucket j - 1, see bucket_pass), its
    // margin copies included.
    void count(int64_t d, int32_t* counts) const {
        const int64_t r = d - dlo, j = (r >> k) + 1, o = r & (width() - 1);
        ++counts[j + 1];
        counts[j] += in_lower_margin(o, delta);
        counts[j + 2] += in_upper_margin(o, width(), delta);
    }
};

template <class Slot> void count_carried(classifier_of<Slot>& c, const bucket_plan& bp) {
    c.starts.assign(static_cast<size_t>(bp.nb + 4), 0);
    for (const auto& e : c.gathered)
        bp.count(e.d, c.starts.data());
}

// Keeps the hits of positions next - epoch on, which are all that may be recent for a hit at next or later
// (C2), as hits that only raise M.
template <class Slot>
void carry(classifier_of<Slot>& c, const right_view& w, const bucket_plan& bp, int64_t next) {
    const int64_t from = next - w.epoch;
    const scan_index& ix = *w.ix;
    auto keep = std::partition_point(c.gathered.begin(), c.gathered.end(), [&](const auto& e) {
        return c.u(e) - ix.span[static_cast<size_t>(c.seed(e))] < from; // positions grow along the hits
    });
    c.gathered.erase(c.gathered.begin(), keep);
    // The kept hits end after `from`: their ends are rebased there (C4).
    const int64_t base = std::max(c.base, from);
    using value = typename classifier_of<Slot>::value;
    const auto less = static_cast<value>((base - c.base) << 6);
    for (auto& e : c.gathered)
        e.x = (e.x - less) | 1;
    c.base = base;
    c.carried = static_cast<int64_t>(c.gathered.size());
    count_carried(c, bp);
}

// Appends the found hits of a bucket pass to `out` in scan order (C4): those of one position and seed stand
// in scan order already, so a stable counting sort by position and seed where they are dense, a comparison
// sort on the whole order (position, seed, falling diagonal) where they are few.
template <class Slot>
void emit_in_scan_order(classifier_of<Slot>& c, int64_t nseeds, std::vector<found_hit_of<Slot>>& out) {
    auto& got = c.found;
    if (got.empty())
        return;
    int64_t qmin = got[0].q, qmax = got[0].q;
    for (const auto& x : got) {
        qmin = std::min(qmin, x.q);
        qmax = std::max(qmax, x.q);
    }
    const int64_t keys = (qmax - qmin + 1) * nseeds;
    auto key = [&](const auto& x) { return (x.q - qmin) * nseeds + x.seed; };
    if (keys > 4 * static_cast<int64_t>(got.size())) {
        std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) {
            return x.q != y.q ? x.q < y.q : x.seed != y.seed ? x.seed < y.seed : x.h.d > y.h.d;
        });
        for (const auto& x : got)
            out.push_back(x.h);
        return;
    }
    auto& starts = c.found_starts;
    starts.assign(static_cast<size_t>(keys + 1), 0);
    for (const auto& x : got)
        ++starts[static_cast<size_t>(key(x) + 1)];
    for (int64_t k = 0; k < keys; ++k)
        starts[static_cast<size_t>(k + 1)] += starts[static_cast<size_t>(k)];
    const size_t at = out.size();
    out.resize(at + got.size());
    for (const auto& x : got)
        out[at + static_cast<size_t>(starts[static_cast<size_t>(key(x))]++)] = x.h;
}

/* The bucket pass over the gathered hits: finds the neighbour of each hit not yet classified from M, as the
 * scan in one pass would (C1), over buckets of diagonals with their margins (C3), appends the found hits to
 * `out` in scan order (C4), then carries the hits that later positions may still find (C2). */
template <variant V, class Slot>
void bucket_pass(classifier_of<Slot>& c, const right_view& w, const bucket_plan& bp, int64_t next,
                 std::vector<found_hit_of<Slot>>& out) {
    using C = classifier_of<Slot>;
    using gathered_hit = typename C::gathered_hit;
    using value = typename C::value;
    using hit = found_hit_of<Slot>;
    using wide = decltype(hit::d);
    using small = decltype(hit::span);
    const scan_index& ix = *w.ix;
    const int64_t n = static_cast<int64_t>(c.gathered.size());
    if (n > c.carried) {
        const int64_t delta = w.delta, rho = w.rho, nshift = w.nshift;
        const int64_t* const shift = w.shift;
        const int64_t nj = bp.nb + 2, bw = bp.width(), dlo = bp.dlo;
        const int k = bp.k;
        // starts[j] = the first entry of bucket j - 1, the guard buckets -1 and nb included
        int32_t* const starts = c.starts.data();
        for (int64_t j = 0; j < nj; ++j)
            starts[j + 1] += starts[j];
        c.bucketed.resize(static_cast<size_t>(starts[nj]));
        c.fill.assign(c.starts.begin(), c.starts.begin() + nj);
        gathered_hit* const bk = c.bucketed.data();
        int32_t* const fill = c.fill.data();
        for (const gathered_hit& x : c.gathered) {
            const int64_t r = x.d - dlo, j = (r >> k) + 1, o = r & (bw - 1);
            bk[fill[j]++] = x;
            if (bucket_plan::in_lower_margin(o, delta)) [[unlikely]] {
                bk[fill[j - 1]] = x;
                bk[fill[j - 1]++].x |= 1;
            }
            if (bucket_plan::in_upper_margin(o, bw, delta)) [[unlikely]] {
                bk[fill[j + 1]] = x;
                bk[fill[j + 1]++].x |= 1;
            }
        }
        if (static_cast<int64_t>(c.bucket_ends.size()) < bw + 2 * delta + 4)
            c.bucket_ends.assign(static_cast<size_t>(bw + 2 * delta + 4), -1);
        value* const ends = c.bucket_ends.data();
        auto& got = c.found;
        got.clear();
        for (int64_t j = bp.nb; j >= 1; --j) {                 // the last bucket first (C4)
            const int64_t base = dlo + ((j - 1) << k) - delta; // ends[x - base] holds M(x)
            const gathered_hit* const e0 = bk + starts[j];
            const gathered_hit* const e1 = bk + starts[j + 1];
            for (const gathered_hit* e = e0; e < e1; ++e) {
                value* const m = ends + (e->d - base - delta); // M(d - delta) .. M(d + delta)
                const int64_t u = c.u(*e);
                if (!C::raises_only(*e)) {
                    const int64_t d = e->d;
                    const int64_t recent = std::max<int64_t>(0, u - rho);
                    if (any_at_least(m, 2 * delta + 1, static_cast<value>(recent))) {
                        const int64_t span = ix.span[static_cast<size_t>(C::seed(*e))], q = u - span;
                        const int64_t lo = V == variant::forward ? 0 : u;
                        const int64_t hi = V == variant::forward ? q : q + w.left_size;
                        const int64_t left_min = u - d - rho; // F - e >= left_min
                        // The clamped diagonals stay within d - delta .. d + delta, since d lies in [lo, hi].
                        const bool inside = d - delta >= lo && d + delta <= hi;
                        for (int64_t s = 0; s < nshift; ++s) {
                            const int64_t ej =
                                inside || s == 0 ? d + shift[s] : std::max(lo, std::min(hi, d + shift[s]));
                            const int64_t Fj = m[ej - d + delta];
                            if (Fj >= recent && Fj - ej >= left_min) {
                                got.push_back(
                                    {q,
                                     C::seed(*e),
                                     {static_cast<wide>(d), static_cast<wide>(u), static_cast<wide>(Fj),
                                      static_cast<small>(span), static_cast<small>(ej - d)}});
                                break;
                            }
                        }
                    }
                }
                if (m[delta] < u)
                    m[delta] = static_cast<value>(u);
            }
            for (const gathered_hit* e = e0; e < e1; ++e)
                ends[e->d - base] = -1;
        }
        emit_in_scan_order(c, ix.nseeds, out);
    }
    carry(c, w, bp, next);
}

} // namespace

template <class Slot>
void start_classifier(classifier_of<Slot>& c, const scan_index& ix, int64_t epoch, bool alone) {
    c.gathered.clear();
    c.carried = 0;
    c.ring.assign(static_cast<size_t>(ix.nseeds * ring_size), -1);
    c.pass_hits = pass_hits_of(ix, epoch, alone);
    /* A bucket pass holds the carried hits (about an epoch's), the new ones and the hits of one more
     * position: room for that from the start, so that the buffers do not double past it (each worker of the
     * parallel classification has its own; where an epoch holds more hits than half a pass, as on a long
     * left sequence, half a pass would not do). */
    const auto epoch_hits = static_cast<int64_t>(ix.hits_per_position * static_cast<double>(epoch));
    const auto room = static_cast<size_t>(c.pass_hits + std::max(c.pass_hits / 2, epoch_hits) + 4096);
    if (c.gathered.capacity() < room) {
        c.gathered.reserve(room);
        c.bucketed.reserve(room + room / 16);
    }
}

template <variant V, class Slot, class Positions>
void classify_hits(classifier_of<Slot>& c, const right_view& w, int64_t from, int64_t to, bool emit,
                   std::vector<found_hit_of<Slot>>& out) {
    const scan_index& ix = *w.ix;
    if (ix.no_positions)
        return;
    const bucket_plan bp(w);
    if (c.gathered.empty()) {
        c.base = from; // below every window end of the positions from `from` on
        count_carried(c, bp);
    } // otherwise the previous call's carry() left the counts of the carried hits
    int32_t* counts = c.starts.data();
    const int64_t nseeds = ix.nseeds;
    key_walk<V, Slot, Positions> walk{ix, w.R, w.r_len, w.keys, c.ring.data(), w.left_size, w.off, w.tandem};
    walk.start(from);
    int64_t hits = 0;
    for (int64_t q = from; q < to; ++q) {
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* const kf = walk.first(s);
            const Positions lc = positions_of<Positions>(ix, s);
            const int64_t key = walk.advance(s, q, kf, lc);
            if (key < 0)
                continue;
            const int64_t u = q + ix.span[static_cast<size_t>(s)];
            const int64_t visited = walk.walk_group(key, u, kf, lc, [&](int64_t, int64_t d) {
                bp.count(d, counts);
                c.gathered.push_back(c.pack(d, u, s));
            });
            if (emit)
                hits += visited;
        }
        if (emit) {
            const int64_t fresh = static_cast<int64_t>(c.gathered.size()) - c.carried;
            const bool far = q + 1 - c.base >= int64_t{1} << 24; // C4
            if ((fresh >= std::max(c.pass_hits, c.carried) || far) && q + 1 < to) {
                bucket_pass<V>(c, w, bp, q + 1, out);
                counts = c.starts.data();
            }
        }
    }
    if (emit)
        bucket_pass<V>(c, w, bp, to, out);
    else
        carry(c, w, bp, to);
    c.classified += hits;
}

template <class Hit> void chain_hits(hits& f, chain_pointers& cp, const Hit* h, int64_t n) {
    const int64_t span_min = f.config->span_min;
    recent_table<chain_pointer>& ptrs = cp.tuples;
    // Chains of 32-bit right ends keep their count and end in the node (see tuple_list).
    constexpr bool counted = std::is_same_v<decltype(Hit::u), int32_t>;
    for (int64_t k = 0; k < n; ++k) {
        const Hit& x = h[k];
        while (x.q() >= cp.generation_end) { // C5
            ptrs.next_generation();
            cp.generation_end += cp.epoch;
        }
        const chain_pointer* const at = ptrs.find(x.found());
        tuple* t = nullptr;
        tuple_list* node = nullptr;
        if (at && at->F == x.F) { // C5
            t = at->t;
            node = at->node;
        } else {
            ++f.nb_chains_built;
            t = create_tuple(f, x.F, x.found(), span_min);
            node = append_chain(f, t);
            if constexpr (counted)
                node->count_first(x.F);
            ptrs.set(x.found(), {t, x.F, node});
        }
        const int64_t reach = x.u - (x.span + 1);
        for (;;) {
            if (t->diag == x.d && t->right_end >= reach) {
                if (x.u >= t->right_end) {
                    t->size += x.u - t->right_end;
                    t->right_end = x.u;
                    if constexpr (counted)
                        node->count(x.u, false);
                    ptrs.set(x.d, {t, x.u, node});
                }
                break;
            }
            if (!t->next) {
                tuple* nt = create_tuple(f, x.u, x.d, x.span);
                t->next = nt;
                if constexpr (counted)
                    node->count(x.u, true);
                ptrs.set(x.d, {nt, x.u, node});
                break;
            }
            t = t->next;
        }
    }
}

template void start_classifier(classifier_of<int32_t>&, const scan_index&, int64_t, bool);
template void start_classifier(classifier_of<int64_t>&, const scan_index&, int64_t, bool);
template void chain_hits(hits&, chain_pointers&, const found_hit*, int64_t);
template void chain_hits(hits&, chain_pointers&, const found_hit32*, int64_t);
template void classify_hits<variant::forward, int32_t, seed::banded_reader>(classifier_of<int32_t>&,
                                                                            const right_view&, int64_t,
                                                                            int64_t, bool,
                                                                            std::vector<found_hit32>&);
template void classify_hits<variant::forward, int32_t, seed::packed_reader>(classifier_of<int32_t>&,
                                                                            const right_view&, int64_t,
                                                                            int64_t, bool,
                                                                            std::vector<found_hit32>&);
template void classify_hits<variant::forward, int32_t, seed::plain_reader<int32_t>>(
    classifier_of<int32_t>&, const right_view&, int64_t, int64_t, bool, std::vector<found_hit32>&);
template void classify_hits<variant::forward, int64_t, seed::plain_reader<int64_t>>(classifier_of<int64_t>&,
                                                                                    const right_view&,
                                                                                    int64_t, int64_t, bool,
                                                                                    std::vector<found_hit>&);
template void classify_hits<variant::reverse, int32_t, seed::banded_reader>(classifier_of<int32_t>&,
                                                                            const right_view&, int64_t,
                                                                            int64_t, bool,
                                                                            std::vector<found_hit32>&);
template void classify_hits<variant::reverse, int32_t, seed::packed_reader>(classifier_of<int32_t>&,
                                                                            const right_view&, int64_t,
                                                                            int64_t, bool,
                                                                            std::vector<found_hit32>&);
template void classify_hits<variant::reverse, int32_t, seed::plain_reader<int32_t>>(
    classifier_of<int32_t>&, const right_view&, int64_t, int64_t, bool, std::vector<found_hit32>&);
template void classify_hits<variant::reverse, int64_t, seed::plain_reader<int64_t>>(classifier_of<int64_t>&,
                                                                                    const right_view&,
                                                                                    int64_t, int64_t, bool,
                                                                                    std::vector<found_hit>&);
template void classify_hits<variant::two, int32_t, seed::banded_reader>(classifier_of<int32_t>&,
                                                                        const right_view&, int64_t, int64_t,
                                                                        bool, std::vector<found_hit32>&);
template void classify_hits<variant::two, int32_t, seed::packed_reader>(classifier_of<int32_t>&,
                                                                        const right_view&, int64_t, int64_t,
                                                                        bool, std::vector<found_hit32>&);
template void classify_hits<variant::two, int32_t, seed::plain_reader<int32_t>>(classifier_of<int32_t>&,
                                                                                const right_view&, int64_t,
                                                                                int64_t, bool,
                                                                                std::vector<found_hit32>&);
template void classify_hits<variant::two, int64_t, seed::plain_reader<int64_t>>(classifier_of<int64_t>&,
                                                                                const right_view&, int64_t,
                                                                                int64_t, bool,
                                                                                std::vector<found_hit>&);

} // namespace tarvik::search
