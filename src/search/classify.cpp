// The classification of seed hits by buckets of diagonals and the chain pass of hit criterion 2; the
// argument they rely on is the note at the top of classify.h (C1 to C11).
#include "search/classify.h"

#include "search/classify_kernels.h"
#include "search/kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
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

// Buckets a plan has at most (guards aside): the bucket pass walks each of them.
inline constexpr int64_t max_buckets = 1024;

bucket_plan::bucket_plan(const right_view& w) : dlo(w.off - w.left_size), delta(w.delta) {
    // every diagonal u - i + off lies in [off - left_size, off + r_len]
    const int64_t dhi = w.off + w.r_len;
    k = 6;
    while ((int64_t{1} << k) <= 2 * delta)
        ++k;
    while (((dhi - dlo) >> k) >= max_buckets)
        ++k;
    nb = ((dhi - dlo) >> k) + 1;
    scale = k <= 32 ? uint64_t{1} << (32 - k) : 0;
}

namespace {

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

/* M of a bucket and its margins, 2^k + 2 delta diagonals, lies `ends_padding` entries after the start of the
 * classifier's table, and as many and 16 more lie after it: the kernels test a margin copy's window as any
 * other (delta diagonals past the margins), 16 entries at a time. */
int64_t ends_padding(int64_t delta) {
    return delta;
}

// Room for `more` chunks beyond those of the classifier's store, all of them free.
template <class Slot> void add_chunks(classifier_of<Slot>& c, size_t more) {
    using C = classifier_of<Slot>;
    const size_t have = c.next_chunk.size();
    if ((have + more) * C::chunk_hits > std::numeric_limits<uint32_t>::max())
        throw std::bad_alloc();
    c.store.resize((have + more) * C::chunk_hits);
    c.next_chunk.resize(have + more);
    for (size_t n = have + more; n > have; --n)
        c.free_chunks.push_back(static_cast<uint32_t>(n - 1));
}

// A free chunk (the store grows when none is left).
template <class Slot> uint32_t take_chunk(classifier_of<Slot>& c) {
    if (c.free_chunks.empty())
        add_chunks(c, std::max<size_t>(c.next_chunk.size(), 64));
    const uint32_t n = c.free_chunks.back();
    c.free_chunks.pop_back();
    return n;
}

// Chains a chunk after the full chunk of a bucket's tail `at`; returns the bucket's new tail, its first
// place.
template <class Slot> uint32_t chain_chunk(classifier_of<Slot>& c, uint32_t at) {
    using C = classifier_of<Slot>;
    const uint32_t n = take_chunk(c);
    c.next_chunk[(at - 1) / C::chunk_hits] = n;
    return n * C::chunk_hits;
}

// Calls fn(a, b) for the places [a, b) of bucket b's hits in the store, chunk by chunk, in scan order.
template <class Slot, class Fn> void for_each_stretch(const classifier_of<Slot>& c, int64_t b, Fn fn) {
    using C = classifier_of<Slot>;
    const uint32_t tail = c.tail[static_cast<size_t>(b)];
    for (uint32_t at = c.head[static_cast<size_t>(b)];;) {
        const uint32_t chunk = at / C::chunk_hits;
        if (chunk == tail / C::chunk_hits) {
            fn(at, tail);
            return;
        }
        fn(at, (chunk + 1) * C::chunk_hits);
        at = c.next_chunk[chunk] * C::chunk_hits;
    }
}

// The buckets of the right sequence of w, empty, for a classification that starts at `from` (C4).
template <class Slot> void plan_buckets(classifier_of<Slot>& c, const right_view& w, int64_t from) {
    using C = classifier_of<Slot>;
    c.plan = bucket_plan(w);
    const auto lists = static_cast<size_t>(c.plan.nb + 2);
    /* A bucket pass holds the carried hits (about an epoch's), the new ones and the hits of one more
     * position: room for that from the start, so that the store does not double past it (each worker of the
     * parallel classification has its own; where an epoch holds more hits than half a pass, as on a long
     * left sequence, half a pass would not do). */
    const auto epoch_hits = static_cast<int64_t>(w.ix->hits_per_position * static_cast<double>(w.epoch));
    const auto room = static_cast<size_t>(c.pass_hits + std::max(c.pass_hits / 2, epoch_hits));
    const size_t chunks = lists + room / C::chunk_hits + 64;
    if (c.next_chunk.size() < chunks)
        add_chunks(c, chunks - c.next_chunk.size());
    c.free_chunks.clear();
    for (size_t n = c.next_chunk.size(); n > 0; --n)
        c.free_chunks.push_back(static_cast<uint32_t>(n - 1));
    c.head.resize(lists);
    c.tail.resize(lists);
    c.carried_to.resize(lists);
    for (size_t b = 0; b < lists; ++b) {
        c.head[b] = take_chunk(c) * C::chunk_hits;
        c.tail[b] = c.head[b];
        c.carried_to[b] = c.head[b];
    }
    c.ends.assign(static_cast<size_t>(ends_padding(c.plan.delta) + c.plan.width() + 2 * c.plan.delta +
                                      ends_padding(c.plan.delta) + 16),
                  C::none);
    c.base = from;
    c.pass_from = from;
    c.fresh = 0;
    c.carried = 0;
    c.planned = true;
}

/* Keeps the hits of positions next - epoch on, which are all that may be recent for a hit at next or later
 * (C2), as hits that only raise M, each in its bucket with its margin copies; the others' chunks are freed
 * and the guard buckets emptied. */
template <class Slot> void carry(classifier_of<Slot>& c, const right_view& w, int64_t next) {
    using C = classifier_of<Slot>;
    using value = typename C::value;
    using gathered_hit = typename C::gathered_hit;
    const int64_t from = next - w.epoch;
    const int64_t* const span = w.ix->span.data();
    gathered_hit* const store = c.store.data();
    auto before = [&](const gathered_hit& g) { return c.u(g.x) - span[C::seed(g.x)] < from; };
    const int64_t lists = c.plan.nb + 2;
    // The kept hits end after `from`: their ends are rebased there (C4).
    const int64_t base = std::max(c.base, from);
    const auto less = static_cast<value>((base - c.base) << 6);
    int64_t kept = 0;
    for (int64_t b = 0; b < lists; ++b) {
        const bool guard = b == 0 || b == lists - 1;
        const uint32_t tail = c.tail[static_cast<size_t>(b)];
        uint32_t at = c.head[static_cast<size_t>(b)];
        for (;;) { // positions grow along a bucket's hits
            const uint32_t chunk = at / C::chunk_hits;
            const bool last = chunk == tail / C::chunk_hits;
            const uint32_t stop = last ? tail : (chunk + 1) * C::chunk_hits;
            if (!guard && at < stop && !before(store[stop - 1])) {
                at = static_cast<uint32_t>(std::partition_point(store + at, store + stop, before) - store);
                break;
            }
            if (last) {
                at = tail;
                break;
            }
            c.free_chunks.push_back(chunk);
            at = c.next_chunk[chunk] * C::chunk_hits;
        }
        c.head[static_cast<size_t>(b)] = at;
        c.carried_to[static_cast<size_t>(b)] = tail;
        for_each_stretch(c, b, [&](uint32_t a, uint32_t e) {
            for (uint32_t t = a; t < e; ++t)
                store[t].x -= less;
            kept += e - a;
        });
    }
    c.base = base;
    c.carried = kept;
    c.fresh = 0;
    c.pass_from = next;
}

// The found hits of a pass in scan order: by position, then seed (by their order key), then falling
// diagonal, the order in which the buckets replayed from the last one found them (C4).
template <class Slot>
void put_in_scan_order(classifier_of<Slot>& c, int64_t next, int64_t nseeds,
                       std::vector<found_hit_of<Slot>>& out) {
    auto& got = c.found;
    const size_t n = got.size(), at = out.size();
    if (n == 0)
        return;
    const auto keys = static_cast<uint64_t>((next - c.pass_from) * nseeds);
    if (keys > std::max<uint64_t>(4096, 8 * n)) {
        std::stable_sort(got.begin(), got.end(),
                         [](const auto& x, const auto& y) { return x.order < y.order; });
        for (const auto& x : got)
            out.push_back(x.h);
        return;
    }
    auto& count = c.order_counts;
    count.assign(static_cast<size_t>(keys) + 1, 0);
    for (const auto& x : got)
        ++count[static_cast<size_t>(x.order) + 1];
    for (size_t k = 1; k <= keys; ++k)
        count[k] += count[k - 1];
    out.resize(at + n);
    for (const auto& x : got)
        out[at + count[static_cast<size_t>(x.order)]++] = x.h;
}

// The replay of one bucket's hits: the set's kernel on 32-bit values, the plain loop on 64-bit ones.
template <class V>
void replay_plain(const replay_frame<V>& f, const typename classifier_of<V>::gathered_hit* e,
                  const typename classifier_of<V>::gathered_hit* end) {
    for (; e < end; ++e) {
        const V x = e->x;
        V* const md = f.ends + (e->r - f.low);
        const V recent = static_cast<V>((x & ~V{63}) - f.rho64);
        const V* const m = md - f.delta;
        const int64_t exact = std::min<int64_t>(f.window, 64);
        uint64_t bits = 0;
        for (int64_t t = 0; t < exact; ++t)
            bits |= static_cast<uint64_t>(m[t] >= recent) << t;
        bool any = bits != 0;
        for (int64_t t = exact; t < f.window; ++t)
            any |= m[t] >= recent;
        if (any)
            find_neighbour(f, e->r, x, bits);
        if (*md < x)
            *md = x;
    }
}

/* The bucket pass over the gathered hits: finds the neighbour of each hit not yet classified from M, as the
 * scan in one pass would (C1), bucket by bucket with their margins (C3), from the last one, appends the
 * found hits to `out` in scan order (C4), then carries the hits that later positions may still find (C2). */
template <variant V, class Slot>
void bucket_pass(classifier_of<Slot>& c, const right_view& w, int64_t next,
                 std::vector<found_hit_of<Slot>>& out) {
    using C = classifier_of<Slot>;
    using value = typename C::value;
    const scan_index& ix = *w.ix;
    if (c.fresh > 0) {
        const bucket_plan& bp = c.plan;
        replay_frame<value> f;
        f.ends = c.ends.data() + ends_padding(w.delta);
        f.rho64 = static_cast<value>(w.rho << 6);
        f.window = 2 * w.delta + 1;
        f.base = c.base;
        f.dlo = bp.dlo;
        f.delta = w.delta;
        f.rho = w.rho;
        f.left_size = w.left_size;
        f.nshift = w.nshift;
        f.shift = w.shift;
        f.span = ix.span.data();
        f.scan = V;
        f.batch = w.batch;
        f.pass_from = c.pass_from;
        f.nseeds = ix.nseeds;
        f.found = &c.found;
        c.found.clear();
        const typename C::gathered_hit* const store = c.store.data();
        value* const ends = f.ends;
        replay_kernel replay32 = nullptr;
        if constexpr (sizeof(value) == 4)
            replay32 = kernels().replay;
        for (int64_t b = bp.nb; b >= 1; --b) {
            f.low =
                ((b - 1) << bp.k) - w.delta; // ends[0] holds M of the bucket's lower margin's first diagonal
            // The carried hits first, which only raise M: the stretches up to the chunk where they end.
            const uint32_t carried_to = c.carried_to[static_cast<size_t>(b)];
            bool carried = true;
            for_each_stretch(c, b, [&](uint32_t a, uint32_t e) {
                uint32_t mid = a;
                if (carried) {
                    carried = a / C::chunk_hits != carried_to / C::chunk_hits;
                    mid = carried ? e : carried_to;
                    for (uint32_t t = a; t < mid; ++t) {
                        value* const md = ends + (store[t].r - f.low);
                        if (*md < store[t].x)
                            *md = store[t].x;
                    }
                }
                if constexpr (sizeof(value) == 4)
                    replay32(f, store + mid, store + e);
                else
                    replay_plain(f, store + mid, store + e);
            });
            const int64_t low = f.low;
            for_each_stretch(c, b, [&](uint32_t a, uint32_t e) {
                for (const typename C::gathered_hit *g = store + a, *stop = store + e; g != stop; ++g)
                    ends[g->r - low] = C::none;
            });
        }
        put_in_scan_order(c, next, ix.nseeds, out);
    }
    carry(c, w, next);
}

/* What a gathered hit needs besides the common path of gather_group: a new chunk for its bucket when it
 * filled the bucket's chunk (its tail is now `at`), and its copies in the margins of the neighbouring buckets
 * when it lies in one (C3). Returns the store, which a new chunk may have moved. */
template <class Slot>
[[gnu::noinline]] typename classifier_of<Slot>::gathered_hit*
gather_rare(classifier_of<Slot>& c, int64_t b, uint32_t at, typename classifier_of<Slot>::gathered_hit g) {
    using C = classifier_of<Slot>;
    uint32_t* const lists = c.tail.data() + 1;
    if ((at & (C::chunk_hits - 1)) == 0)
        lists[b] = chain_chunk(c, at);
    const int64_t bw = c.plan.width(), delta = c.plan.delta, o = g.r & (bw - 1);
    auto copy = [&](int64_t to) {
        uint32_t place = lists[to];
        c.store[place] = {g.r, static_cast<typename C::value>(g.x | 1)};
        if ((++place & (C::chunk_hits - 1)) == 0)
            place = chain_chunk(c, place);
        lists[to] = place;
    };
    if (bucket_plan::in_lower_margin(o, delta))
        copy(b - 1);
    if (bucket_plan::in_upper_margin(o, bw, delta))
        copy(b + 1);
    return c.store.data();
}

// A group of entries [e, end) of a key at one position: its hits' bound i < limit (left_limit), r = ru - i
// (r = d - dlo = u - i + left_size), and x, the packed end and seed they share.
template <class Slot, class Positions> struct position_group {
    Positions lc;
    int64_t e, end, limit, ru;
    typename classifier_of<Slot>::value x;
};

/* The hits of a position's groups gathered into their buckets (C3): walk_group's walk (with the scan's
 * bound), in a function of its own so that its loop keeps its values in registers. Returns the hits gathered,
 * copies aside. */
template <variant V, class Slot, class Positions>
[[gnu::noinline]] int64_t gather_groups(classifier_of<Slot>& c, const position_group<Slot, Positions>* groups,
                                        int64_t n) {
    using C = classifier_of<Slot>;
    using value = typename C::value;
    using gathered_hit = typename C::gathered_hit;
    using bits = std::make_unsigned_t<value>;
    const unsigned k = static_cast<unsigned>(c.plan.k);
    const int64_t bw = c.plan.width(), delta = c.plan.delta;
    const auto mask = static_cast<value>(bw - 1), inner = static_cast<value>(bw - 2 * delta);
    // r >> k as (r 2^(32 - k)) >> 32 on 32-bit r, which takes no shift by a register.
    const uint64_t scale = c.plan.scale;
    gathered_hit* store = c.store.data();
    uint32_t* const lists =
        c.tail.data() + 1; // lists[b]: the tail of bucket b, the guards -1 and nb included
    int64_t gathered = 0;
    for (const position_group<Slot, Positions>* g = groups; g < groups + n; ++g) {
        const int64_t limit = g->limit;
        const value x = g->x;
        const auto r_from = static_cast<value>(g->ru), r_less_delta_from = static_cast<value>(g->ru - delta);
        const uint8_t* const first = g->lc.at(g->e);
        const uint8_t* const stop = g->lc.at(g->end);
        const uint8_t* p = first;
        int64_t base = 0, steps = 0; // an index in bands: the band of the entries, the steps passed
        for (; p != stop; p += Positions::stride) {
            int64_t i = Positions::entry(p);
            if (i < 0)
                break;
            if constexpr (is_banded<Positions>) {
                if (!banded_position(i, g->lc.band, base, steps))
                    continue;
            }
            if constexpr (V != variant::two) {
                if (i >= limit)
                    break;
            }
            const auto r = static_cast<value>(r_from - i);
            int64_t b = 0;
            if constexpr (sizeof(value) == 4)
                b = static_cast<int64_t>((static_cast<uint64_t>(static_cast<bits>(r)) * scale) >> 32);
            else
                b = static_cast<int64_t>(static_cast<bits>(r) >> k);
            const uint32_t at = lists[b];
            store[at] = {r, x};
            lists[b] = at + 1;
            // A full chunk, or a hit in a margin: the chunk's tail place is a multiple of chunk_hits.
            if (((at + 1) & (C::chunk_hits - 1)) == 0 ||
                bucket_plan::in_a_margin(static_cast<value>(r_less_delta_from - i), mask, inner)) [[unlikely]]
                store = gather_rare(c, b, at + 1, {r, x});
        }
        gathered += (p - first) / Positions::stride - steps;
    }
    return gathered;
}

/* The diagonals [lo, hi] a hit on d of the window at q ending at u may lie on, into which its neighbour
 * search clamps the shifted diagonals: those whose left window end at u lies within the left sequence (the
 * forward scan of a sequence against itself pairs only windows before u), and in a batch of records within
 * the hit's own record, which is the range of the record scanned alone (C11). */
template <class V>
void neighbour_range(const replay_frame<V>& f, int64_t q, int64_t u, int64_t d, int64_t& lo, int64_t& hi) {
    if (f.scan == variant::forward) {
        lo = 0;
        hi = q;
        return;
    }
    const int64_t off = f.dlo + f.left_size;
    lo = u;
    hi = q + f.left_size;
    if (f.batch) {
        const auto& [begin, end] = f.batch->bounds[static_cast<size_t>(f.batch->record_at(u - d + off))];
        lo = u + off - end;
        hi = q + off - begin;
    }
}

} // namespace

template <class V> void find_neighbour(const replay_frame<V>& f, V r, V x, uint64_t recent_bits) {
    using C = classifier_of<V>;
    if (C::raises_only(x))
        return;
    const int64_t u = f.base + (static_cast<int64_t>(x) >> 6), seed = C::seed(x);
    const int64_t span = f.span[seed], q = u - span, d = f.dlo + r;
    const int64_t recent = std::max<int64_t>(0, u - f.rho);
    int64_t lo = 0, hi = 0;
    neighbour_range(f, q, u, d, lo, hi);
    const int64_t left_min = u - d - f.rho; // F - e >= left_min
    // The clamped diagonals stay within d - delta .. d + delta, since d lies in [lo, hi].
    const bool inside = d - f.delta >= lo && d + f.delta <= hi;
    const V* const m = f.ends + (r - f.low) - f.delta; // M(d - delta) .. M(d + delta)
    for (int64_t s = 0; s < f.nshift; ++s) {
        const int64_t ej = inside || s == 0 ? d + f.shift[s] : std::max(lo, std::min(hi, d + f.shift[s]));
        const int64_t j = ej - d + f.delta;
        // The kernel's bits tell which ends are recent; beyond them, the test itself.
        if (j < 64 && ((recent_bits >> j) & 1) == 0)
            continue;
        const V e = m[j];
        const int64_t Fj = f.base + (static_cast<int64_t>(e) >> 6);
        if (j >= 64 && (e == C::none || Fj < recent))
            continue;
        if (Fj - ej >= left_min) {
            using wide = decltype(found_hit_of<V>::d);
            using small = decltype(found_hit_of<V>::span);
            f.found->push_back({static_cast<uint64_t>((q - f.pass_from) * f.nseeds + seed),
                                {static_cast<wide>(d), static_cast<wide>(u), static_cast<wide>(Fj),
                                 static_cast<small>(span), static_cast<small>(ej - d)}});
            return;
        }
    }
}

void replay_portable(const replay_frame<int32_t>& f, const classifier_of<int32_t>::gathered_hit* e,
                     const classifier_of<int32_t>::gathered_hit* end) {
    replay_plain(f, e, end);
}

template <class Slot>
void start_classifier(classifier_of<Slot>& c, const scan_index& ix, int64_t epoch, bool alone) {
    c.planned = false;
    c.ring.assign(static_cast<size_t>(ix.nseeds * ring_size), -1);
    c.pass_hits = pass_hits_of(ix, epoch, alone);
}

template <variant V, class Slot, class Positions>
void classify_hits(classifier_of<Slot>& c, const right_view& w, int64_t from, int64_t to, bool emit,
                   std::vector<found_hit_of<Slot>>& out) {
    const scan_index& ix = *w.ix;
    if (ix.no_positions)
        return;
    if (!c.planned)
        plan_buckets(c, w, from);
    const int64_t nseeds = ix.nseeds;
    std::array<int64_t, 32> entries{}; // per seed (32 at most, as the key index's tables)
    std::array<position_group<Slot, Positions>, 32> groups;
    for (int64_t s = 0; s < nseeds; ++s)
        entries[static_cast<size_t>(s)] = entries_of(ix, s);
    key_walk<V, Slot, Positions> walk{ix, w.R, w.r_len, w.keys, c.ring.data(), w.left_size, w.off, w.tandem};
    walk.start(from);
    // The positions of the next bucket pass: where the new hits reach pass_at, or the first position 2^24
    // beyond base (C4).
    int64_t fresh = c.fresh, hits = 0;
    int64_t pass_at = std::max(c.pass_hits, c.carried), far = c.base + (int64_t{1} << 24) - 1;
    const int64_t* const span = ix.span.data();
    for (int64_t q = from; q < to; ++q) {
        walk.ahead_of(q);
        int64_t n = 0;
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* const kf = walk.first(s);
            const Positions lc = positions_of<Positions>(ix, s);
            const int64_t key = walk.advance(s, q, kf, lc);
            if (key < 0)
                continue;
            const auto [e, end] = walk.group(key, kf);
            if (e < end) {
                const int64_t u = q + span[s];
                position_group<Slot, Positions>& g = groups[static_cast<size_t>(n++)];
                g.lc = lc;
                g.e = e;
                g.end = std::min(end, entries[static_cast<size_t>(s)]);
                g.limit = walk.left_limit(u);
                g.ru = u + w.left_size;
                g.x = c.pack(u, s);
            }
        }
        if (n > 0)
            fresh += gather_groups<V>(c, groups.data(), n);
        if (emit && (fresh >= pass_at || q >= far) && q + 1 < to) {
            hits += fresh;
            c.fresh = fresh;
            bucket_pass<V>(c, w, q + 1, out);
            fresh = 0;
            pass_at = std::max(c.pass_hits, c.carried);
            far = c.base + (int64_t{1} << 24) - 1;
        }
    }
    c.fresh = fresh;
    if (emit) {
        hits += fresh;
        bucket_pass<V>(c, w, to, out);
    } else {
        carry(c, w, to);
    }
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

template void find_neighbour(const replay_frame<int32_t>&, int32_t, int32_t, uint64_t);
template void find_neighbour(const replay_frame<int64_t>&, int64_t, int64_t, uint64_t);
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
