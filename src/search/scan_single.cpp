// The seed scan of hit criterion 1 in one pass over flat diagonal tables: a hit that finds no neighbour may
// start a chain by its single-hit extension, whose ends the tables then hold, so the scan cannot run apart
// from the chains as the split scan of criterion 2 does.
#include "common/messages.h"
#include "search/scan_state.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace tarvik::search {

namespace {

inline constexpr int64_t used_capacity = 16384;
inline constexpr int64_t used_sort_from = 256;
inline constexpr int64_t prefetch_hits = 64;      // hits per key whose diagonal slots are fetched early
inline constexpr int64_t prefetch_in_flight = 96; // hits whose diagonal slots are being fetched

int64_t slot_mask(const scan_config& cf, int64_t left_size) {
    const int64_t need = left_size + cf.rho + cf.delta + 32772;
    int64_t m = 1;
    while (m <= need)
        m = 2 * m + 1;
    return m;
}

/* Scan of one right sequence R[0, r_len) against the indexed left sequence, in one pass over the flat
 * diagonal tables (see scan_state). Slot is the entry type of the position table, Positions the reader of
 * the index's positions (see positions_of). */
template <variant V, class Slot, class Positions>
void scan_right(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base, int64_t total) {
    const scan_config& cf = *f.config;
    const scan_index& ix = st.index;
    const uint8_t* const L = f.left_data;
    const int64_t left_size = f.left_size;
    const int64_t off = f.diag_offset;
    const int64_t rho = cf.rho;
    const int64_t delta = cf.delta;
    const int64_t nshift = std::min<int64_t>(2 * delta + 1, static_cast<int64_t>(cf.delta_shift.size()));
    const int64_t* const shift = cf.delta_shift.data();
    const int64_t span_min = cf.span_min;
    const int64_t m = st.mask;
    Slot* pos_table = nullptr;
    if constexpr (sizeof(Slot) == 4)
        pos_table = st.pos32.get();
    else
        pos_table = st.pos64.get();
    Slot* const pos = pos_table;
    slot_tuples& tuples = st.tuples;
    int64_t* const used = st.used.get();
    const int64_t nseeds = ix.nseeds;
    // Assembly consumes a tuple: its slot, when it still leads there, loses its flag.
    struct forget_context {
        Slot* pos;
        slot_tuples* tuples;
        int64_t mask;
    } forget_ctx{pos, &tuples, m};
    diag_slots slots;
    slots.context = &forget_ctx;
    slots.forget = [](void* c, const tuple* t) {
        auto& x = *static_cast<forget_context*>(c);
        // A slot has a cell in `tuples` exactly while its flag is set.
        const int64_t k = t->diag & x.mask;
        if (x.tuples->get(k) == t) {
            x.pos[k] &= ~Slot{1};
            x.tuples->erase(k);
        }
    };

    // Entry of right end F with pointer flag p, and the right end an entry holds (-1 none).
    auto entry = [](int64_t F, Slot p) { return static_cast<Slot>(((F + 1) << 1) | p); };
    auto end_of = [](Slot e) { return (static_cast<int64_t>(e) >> 1) - 1; };

    auto note = [&](int64_t slot) {
        if constexpr (V == variant::two) {
            if (st.used_count < used_capacity)
                used[st.used_count++] = slot;
        } else {
            (void)slot;
        }
    };

    // A third prefetch stage beside the walk's: the diagonal slots of a key's hits, slot_ahead positions
    // before their turn.
    key_walk<V, Slot, Positions> walk{
        ix, R, r_len, st.chunk_keys, st.ring.data(), left_size, off, cf.tandem_distance};
    const int64_t slot_ahead = st.slot_ahead;
    walk.start(0);

    // Progress at right position q, then an assembly pass: periodic, or the final one after the last
    // position.
    auto assembly_at = [&](int64_t q, bool final) {
        assembly_sync(f);
        if (f.progress)
            f.progress(f, pos_base + q, total);
        charge(f, f.cputime_chain);
        assembly_pass(L, left_size, R, r_len, final, f, slots);
        charge(f, f.cputime_align);
    };
    // Positions [from, to) without a key: only the periodic passes and the progress remain, at the same
    // positions as in the walk.
    auto pass_over = [&](int64_t from, int64_t to) {
        for (int64_t q = (from + periodic_mask) & ~periodic_mask; q < to; q += periodic_mask + 1) {
            f.right_pos = q;
            assembly_at(q, false);
        }
    };
    /* With the second file's keys at hand and every seed's index small enough for its presence bits,
     * stretches of windows without an indexed key are passed over in one step: once the ring holds no key
     * for q .. q + 2 ahead - 1, the walk goes on at the next window that has one. */
    const int32_t* const chunk_keys = st.chunk_keys;
    const int64_t right_stride = ix.right_stride;
    bool sparse = chunk_keys != nullptr;
    for (int64_t s = 0; s < nseeds; ++s)
        sparse = sparse && ix.has_present[static_cast<size_t>(s)] != 0;
    auto indexed_at = [&](int64_t q) {
        for (int64_t s = 0; s < nseeds; ++s) {
            const int64_t key = chunk_keys[s * right_stride + q];
            if (key >= 0 && !ix.absent(s, key))
                return true;
        }
        return false;
    };

    const int64_t walk_end = ix.no_positions ? 0 : r_len;
    if (ix.no_positions) {
        pass_over(0, r_len);
        if (r_len > 0)
            f.right_pos = r_len - 1;
    }
    for (int64_t q = 0; q < walk_end; ++q) {
        if (sparse && walk.last_key_at < q) {
            int64_t next = q + 2 * ahead;
            while (next < r_len && !indexed_at(next))
                ++next;
            if (next >= r_len) {
                pass_over(q, r_len);
                f.right_pos = r_len - 1;
                break;
            }
            pass_over(q, next);
            q = next;
            walk.start(q);
        }
        f.right_pos = q;
        walk.ahead_of(q);
        for (int64_t s = 0; s < nseeds; ++s) {
            const seed::key_start<Slot>* const kf = walk.first(s);
            const Positions lc = positions_of<Positions>(ix, s);
            const int64_t span = ix.span[static_cast<size_t>(s)];
            const int64_t key = walk.advance(s, q, kf, lc);
            if (const int64_t kc =
                    st.ring[static_cast<size_t>(s * ring_size + ((q + slot_ahead) & ring_mask))];
                kc >= 0) {
                const int64_t ec = kf[kc];
                const int64_t fc = kf[kc + 1];
                if (ec >= 0 && ec != fc) {
                    const int64_t uc = q + slot_ahead + span;
                    const int64_t stop = fc > ec ? std::min(fc, ec + prefetch_hits) : ec + prefetch_hits;
                    for (int64_t idx = ec; idx < stop; ++idx) {
                        const int64_t i = lc[idx];
                        if (i < 0)
                            break;
                        const int64_t dc = uc - i + off;
                        __builtin_prefetch(pos + ((dc - delta) & m));
                        if constexpr (sizeof(Slot) == 8)
                            __builtin_prefetch(pos + (dc & m));
                        __builtin_prefetch(pos + ((dc + delta) & m));
                    }
                }
            }
            if (key < 0)
                continue;
            const int64_t u = q + span;
            const int64_t lo = V == variant::forward ? 0 : u;
            const int64_t hi = V == variant::forward ? q : q + left_size;
            const int64_t recent = std::max<int64_t>(0, u - rho);
            const int64_t recent_entry = (recent + 1) << 1; // entries of right ends >= recent

            f.nb_single_hit += walk.walk_group(key, u, kf, lc, [&](int64_t i, int64_t d) {
                const int64_t left_min = i - rho - off; // F - e >= left_min
                int64_t found = -1, F = -1;
                if (d - delta >= lo && d + delta <= hi) {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = d + shift[j];
                        const int64_t Ej = pos[ej & m];
                        if (Ej >= recent_entry && end_of(static_cast<Slot>(Ej)) - ej >= left_min) {
                            found = ej;
                            F = end_of(static_cast<Slot>(Ej));
                            break;
                        }
                    }
                } else {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = j == 0 ? d : std::max(lo, std::min(hi, d + shift[j]));
                        const int64_t Ej = pos[ej & m];
                        if (Ej >= recent_entry && end_of(static_cast<Slot>(Ej)) - ej >= left_min) {
                            found = ej;
                            F = end_of(static_cast<Slot>(Ej));
                            break;
                        }
                    }
                }
                const int64_t sd = d & m;
                if (found >= 0) {
                    const int64_t fs = found & m;
                    tuple* t = (pos[fs] & 1) ? tuples.get(fs) : nullptr;
                    if (!t) {
                        ++f.nb_chains_built;
                        t = create_tuple(f, F, found, span_min);
                        append_chain(f, t);
                        tuples.set(fs, t);
                        pos[fs] |= 1;
                    }
                    const int64_t reach = u - (span + 1);
                    for (;;) {
                        if (t->diag == d && t->right_end >= reach) {
                            if (u >= t->right_end) {
                                t->size += u - t->right_end;
                                t->right_end = u;
                                pos[sd] = entry(u, pos[sd] & 1);
                                note(sd);
                            }
                            break;
                        }
                        if (!t->next) {
                            tuple* nt = create_tuple(f, u, d, span);
                            t->next = nt;
                            tuples.set(sd, nt);
                            pos[sd] = entry(u, 1);
                            note(sd);
                            break;
                        }
                        t = t->next;
                    }
                    return;
                }
                // Single-hit extension, when the diagonal has no entry at or after the limit.
                const int64_t limit = V == variant::two ? u - rho : q - rho;
                const int64_t last = end_of(pos[sd]);
                if (last < 0 || last < limit) {
                    ++f.nb_single_hit_tests;
                    int64_t b = 0, en = 0;
                    const int64_t sc = single_hit_extension(*f.scores, L, left_size, R, r_len, i, u, b, en);
                    if (sc > f.ungapped_threshold) {
                        ++f.nb_single_hit_ext;
                        ++f.nb_chains_built;
                        tuple* t = create_tuple(f, en, d, en - b);
                        append_chain(f, t);
                        tuples.set(sd, t);
                        pos[sd] = entry(en, 1);
                        note(sd);
                        return;
                    }
                }
                if ((pos[sd] & 1) != 0)
                    tuples.erase(sd);
                pos[sd] = entry(u, 0);
                note(sd);
            });
        }
        if ((q & periodic_mask) == 0)
            assembly_at(q, false);
    }
    assembly_at(r_len, true);
}

} // namespace

void open_single_pass(scan_state& st, const hits& f, variant V) {
    const int64_t need = slot_mask(*f.config, f.left_size);
    const bool narrow = st.narrow;
    /* The two-sequence scan keeps its diagonal tables from one first-file chunk to the next (they are left
     * empty at the end of each scan): a larger table than the chunk needs gives the same results, since two
     * diagonals that share a slot still lie more than left_size + rho + delta apart, so an entry of one is
     * never recent for the other. A table more than four times too large is made again at the right size,
     * so that emptying it never costs much more than the chunk's own scan. */
    const bool keep = V == variant::two && st.mask >= need &&
                      (narrow ? st.pos32.get() != nullptr : st.pos64.get() != nullptr) &&
                      (st.mask <= 4 * need + 3 || st.mask < (int64_t{1} << 20));
    if (!keep) {
        st.mask = need;
        st.pos32.release();
        st.pos64.release();
        if (!(narrow ? st.pos32.allocate(need + 1) : st.pos64.allocate(need + 1)))
            common::allocation_failed("last_tuple_pos_with_diag", "errmessage");
    }
    st.ring.assign(static_cast<size_t>(st.index.nseeds * ring_size), -1);
    constexpr int64_t half_ahead = ahead / 2;
    // About prefetch_in_flight hits lie between the prefetch of a hit's diagonal slots and its turn.
    const double hits_per_position = st.index.hits_per_position;
    const double d = hits_per_position > 0 ? static_cast<double>(prefetch_in_flight) / hits_per_position
                                           : static_cast<double>(half_ahead);
    st.slot_ahead = std::clamp<int64_t>(static_cast<int64_t>(d), 1, half_ahead);
    if (V == variant::two) {
        if (!st.used)
            st.used.reset(new (std::nothrow) int64_t[used_capacity]);
        if (!st.used)
            common::allocation_failed("last_chunk_diag_used", "\"Assemble\"");
        st.used_count = 0;
    }
}

void clear_touched_slots(scan_state& st) {
    st.tuples.clear();
    if (st.used_count >= used_capacity) {
        if (st.narrow)
            st.pos32.clear();
        else
            st.pos64.clear();
    } else {
        if (st.used_count >= used_sort_from)
            std::sort(st.used.get(), st.used.get() + st.used_count);
        for (int64_t k = 0; k < st.used_count; ++k) {
            if (st.narrow)
                st.pos32.get()[st.used[k]] = 0;
            else
                st.pos64.get()[st.used[k]] = 0;
        }
    }
    st.used_count = 0;
}

template <variant V>
void scan_single_pass(scan_state& st, hits& f, const uint8_t* R, int64_t r_len, int64_t pos_base,
                      int64_t total) {
    using packed = seed::packed_reader;
    using plain32 = seed::plain_reader<int32_t>;
    using plain64 = seed::plain_reader<int64_t>;
    if (st.index.width == 3 && st.index.banded)
        scan_right<V, int32_t, seed::banded_reader>(st, f, R, r_len, pos_base, total);
    else if (st.index.width == 3)
        scan_right<V, int32_t, packed>(st, f, R, r_len, pos_base, total);
    else if (st.index.width == 4)
        scan_right<V, int32_t, plain32>(st, f, R, r_len, pos_base, total);
    else
        scan_right<V, int64_t, plain64>(st, f, R, r_len, pos_base, total);
}

template void scan_single_pass<variant::forward>(scan_state&, hits&, const uint8_t*, int64_t, int64_t,
                                                 int64_t);
template void scan_single_pass<variant::reverse>(scan_state&, hits&, const uint8_t*, int64_t, int64_t,
                                                 int64_t);
template void scan_single_pass<variant::two>(scan_state&, hits&, const uint8_t*, int64_t, int64_t, int64_t);

} // namespace tarvik::search
