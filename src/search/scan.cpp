// The seed scans: index the left sequence, walk every window of the right sequence, chain seed hits that
// lie near each other into tuples, hand finished chains to the assembly, draw progress dots and charge
// the cpu-time fields of the feature.
#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <time.h>
#include <vector>

namespace tarvik::search {

int64_t cpu_clock_us() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t single_hit_extension(const uint8_t* left, int64_t left_len, const uint8_t* right, int64_t right_len,
                             int64_t i, int64_t u, int64_t& begin, int64_t& end) {
    const auto& M = gv().gv_matrix;
    const int64_t X = gp().gp_xdrop;
    int64_t best_r = 0, sum = 0;
    end = u;
    for (int64_t l = i, r = u; l < left_len && r < right_len; ++l, ++r) {
        sum += M[left[l]][right[r]];
        if (sum > best_r) {
            best_r = sum;
            end = r + 1;
        } else if (sum < -(best_r + X)) {
            break;
        }
    }
    int64_t best_l = 0;
    sum = 0;
    begin = u;
    for (int64_t l = i - 1, r = u - 1; l >= 0 && r >= 0; --l, --r) {
        sum += M[left[l]][right[r]];
        if (sum > best_l) {
            best_l = sum;
            begin = r;
        } else if (sum < -(best_l + X)) {
            break;
        }
    }
    return best_r + best_l;
}

namespace {

enum class variant { forward, reverse, two };

inline void charge(seed::feature& f, int64_t& field) {
    const int64_t t = cpu_clock_us();
    field += t - f.clock_last;
    f.clock_last = t;
}

// Progress dots for position pos of total letters.
void draw_progress(seed::feature& f, int64_t pos, int64_t total) {
    const auto& p = gp();
    int64_t budget = 0;
    if (p.gp_selected_chunk != 0) {
        budget = p.gp_reverse == 2 ? 40 : 80;
    } else {
        const auto& dots = gv().gv_first_file->dots;
        if (f.left_chunk >= 0 && f.left_chunk < static_cast<int64_t>(dots.size()))
            budget = dots[f.left_chunk];
    }
    while (f.nb_dots < budget && pos * budget > f.nb_dots * total) {
        std::fputc('.', stderr);
        std::fflush(stderr);
        driver::gv_line_pending = true;
        ++f.nb_dots;
    }
}

inline constexpr int64_t periodic_mask = 32767; // assembly every 32768 positions
inline constexpr int64_t used_capacity = 16384;
inline constexpr int64_t used_sort_from = 256;
inline constexpr int64_t ahead = 24;     // prefetch distance, in right positions
inline constexpr int64_t ring_size = 64; // > 2 * ahead, a power of 2
inline constexpr int64_t ring_mask = ring_size - 1;

// Per-scan state: the diagonal tables (slot of diagonal d = d & mask), the touched-slot record of the
// two-sequence scan, and the seed indexes.
struct scan_state {
    std::unique_ptr<int64_t[]> pos; // right end of the last hit or tuple seen on the diagonal, -1 none
    std::unique_ptr<tuple*[]> ptr;  // tuple that hit belongs to; nullptr for a lone hit
    int64_t mask = 0;
    std::unique_ptr<int64_t[]> used; // two-sequence scan: slots written in the current chunk
    int64_t used_count = 0;

    int64_t nseeds = 0;
    std::vector<seed::compiled_seed> seeds;
    std::vector<std::vector<int64_t>> lists; // grouped positions per seed
    std::vector<const int64_t*> first;       // keycode_first per seed
    std::vector<int64_t> span;
    std::vector<int64_t> ring; // keys computed ahead, ring_size per seed
};

int64_t slot_mask(int64_t left_size) {
    const auto& v = gv();
    const int64_t need = left_size + v.gv_rho + v.gv_delta + 32772;
    int64_t m = 1;
    while (m <= need)
        m = 2 * m + 1;
    return m;
}

// Stamps the clock, creates the chain head, allocates the diagonal tables and indexes the left sequence.
void open_scan(scan_state& st, seed::feature& f, variant V) {
    f.clock_last = cpu_clock_us();
    if (!f.tl_head) {
        f.tl_head = CreateTupleList(f);
        f.tl_tail = f.tl_head;
    }
    f.diag_offset = V == variant::forward ? 0 : f.left_size;
    st.mask = slot_mask(f.left_size);
    const int64_t slots = st.mask + 1;
    st.pos.reset(new (std::nothrow) int64_t[slots]);
    if (!st.pos)
        driver::allocation_failed("last_tuple_pos_with_diag", "errmessage");
    st.ptr.reset(new (std::nothrow) tuple*[slots]);
    if (!st.ptr)
        driver::allocation_failed("last_tuple_ptr_with_diag", "errmessage");
    std::fill_n(st.pos.get(), slots, -1);
    std::fill_n(st.ptr.get(), slots, nullptr);

    const auto& p = gp();
    st.nseeds = p.gv_motif_count;
    st.seeds.resize(st.nseeds);
    st.lists.resize(st.nseeds);
    st.first.resize(st.nseeds);
    st.span.resize(st.nseeds);
    st.ring.assign(st.nseeds * ring_size, -1);
    for (int64_t s = 0; s < st.nseeds; ++s) {
        st.seeds[s] = seed::compile_seed(p.gp_motif[s]);
        st.span[s] = p.gv_span[s];
        int64_t size_bytes = 0;
        st.lists[s] = seed::CreateKeyList(f.left_data, f.left_size, s, size_bytes, f);
        st.first[s] = f.keycode_first[s].data();
    }
    if (V == variant::two) {
        st.used.reset(new (std::nothrow) int64_t[used_capacity]);
        if (!st.used)
            driver::allocation_failed("last_chunk_diag_used", "\"Assemble\"");
        st.used_count = 0;
    }
    charge(f, f.cputime_preproc);
}

// Two-sequence scan, between chunks: resets the slots the previous chunk wrote.
void clear_touched_slots(scan_state& st) {
    if (st.used_count >= used_capacity) {
        std::fill_n(st.pos.get(), st.mask + 1, -1);
        std::fill_n(st.ptr.get(), st.mask + 1, nullptr);
    } else {
        if (st.used_count >= used_sort_from)
            std::sort(st.used.get(), st.used.get() + st.used_count);
        for (int64_t k = 0; k < st.used_count; ++k) {
            st.pos[st.used[k]] = -1;
            st.ptr[st.used[k]] = nullptr;
        }
    }
    st.used_count = 0;
}

/* Scan of one right sequence R[0, R_len) against the indexed left sequence.
 * Hit (i, u): i = left window end, u = right window end, diagonal d = u - i + diag_offset.
 * pos_base / total: the progress position of R[0] and the length of the whole scanned text. */
template <variant V>
void scan_right(scan_state& st, seed::feature& f, const uint8_t* R, int64_t R_len, int64_t pos_base,
                int64_t total) {
    const auto& p = gp();
    const auto& v = gv();
    const uint8_t* const L = f.left_data;
    const int64_t left_size = f.left_size;
    const int64_t off = f.diag_offset;
    const int64_t rho = v.gv_rho;
    const int64_t delta = v.gv_delta;
    const int64_t nshift = std::min<int64_t>(2 * delta + 1, static_cast<int64_t>(v.gv_delta_shift.size()));
    const int64_t* const shift = v.gv_delta_shift.data();
    const int64_t tandem = p.gp_tandem_distance;
    const int64_t span_min = p.gv_span_min;
    const bool criterion1 = p.gp_hit_criterion == 1;
    const int64_t* const mask_table = input::letter_mask();
    const int64_t m = st.mask;
    int64_t* const pos = st.pos.get();
    tuple** const ptr = st.ptr.get();
    int64_t* const used = st.used.get();
    const int64_t nseeds = st.nseeds;
    const diag_slots slots{ptr, m};

    auto note = [&](int64_t slot) {
        if constexpr (V == variant::two) {
            if (st.used_count < used_capacity)
                used[st.used_count++] = slot;
        } else {
            (void)slot;
        }
    };

    /* Keys are computed ahead of the walk and the memory each hit will touch is prefetched in three
     * stages: the key's index entry (2 * ahead positions before its turn), its group of left positions
     * (ahead), the diagonal slots of its hits (ahead / 2). ring[s * ring_size + (q & ring_mask)] holds the
     * key of the window of seed s at q, or -1 when there is none. Prefetching changes nothing else. */
    int64_t* const ring = st.ring.data();
    auto key_at = [&](int64_t s, int64_t q) {
        int64_t key = -1;
        if (q > R_len - st.span[s] || !seed::window_key(st.seeds[s], R + q, mask_table, key))
            key = -1;
        ring[s * ring_size + (q & ring_mask)] = key;
        if (key >= 0)
            __builtin_prefetch(st.first[s] + key);
    };
    for (int64_t s = 0; s < nseeds; ++s)
        for (int64_t q = 0; q < 2 * ahead; ++q)
            key_at(s, q);

    for (int64_t q = 0; q < R_len; ++q) {
        f.right_pos = q;
        for (int64_t s = 0; s < nseeds; ++s) {
            const int64_t* const kf = st.first[s];
            const int64_t* const lc = st.lists[s].data();
            const int64_t span = st.span[s];
            int64_t* const keys = ring + s * ring_size;
            key_at(s, q + 2 * ahead);
            if (const int64_t kb = keys[(q + ahead) & ring_mask]; kb >= 0) {
                if (const int64_t eb = kf[kb]; eb >= 0)
                    __builtin_prefetch(lc + eb);
            }
            if (const int64_t kc = keys[(q + ahead / 2) & ring_mask]; kc >= 0) {
                const int64_t ec = kf[kc];
                const int64_t fc = kf[kc + 1];
                if (ec >= 0 && ec != fc) {
                    const int64_t uc = q + ahead / 2 + span;
                    const int64_t stop = fc > ec ? std::min(fc, ec + 8) : ec + 8;
                    for (int64_t idx = ec; idx < stop; ++idx) {
                        const int64_t i = lc[idx];
                        if (i < 0)
                            break;
                        const int64_t dc = uc - i + off;
                        __builtin_prefetch(pos + ((dc - delta) & m));
                        __builtin_prefetch(pos + (dc & m));
                        __builtin_prefetch(pos + ((dc + delta) & m));
                    }
                }
            }
            const int64_t key = keys[q & ring_mask];
            if (key < 0)
                continue;
            const int64_t e = kf[key];
            if (e < 0)
                continue;
            const int64_t fnext = kf[key + 1];
            if (e == fnext)
                continue;
            const int64_t group_end = fnext > e ? fnext : std::numeric_limits<int64_t>::max();
            const int64_t u = q + span;
            const int64_t lo = V == variant::forward ? 0 : u;
            const int64_t hi = V == variant::forward ? q : q + left_size;
            const int64_t recent = std::max<int64_t>(0, u - rho);

            for (int64_t idx = e; idx < group_end; ++idx) {
                const int64_t i = lc[idx];
                if (i < 0)
                    break;
                if constexpr (V == variant::forward) {
                    if (i >= u - tandem)
                        break;
                } else if constexpr (V == variant::reverse) {
                    if (i >= left_size - u)
                        break;
                }
                const int64_t d = u - i + off;
                const int64_t left_min = i - rho - off; // F - e >= left_min
                int64_t found = -1, F = -1;
                if (d - delta >= lo && d + delta <= hi) {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = d + shift[j];
                        const int64_t Fj = pos[ej & m];
                        if (Fj >= recent && Fj - ej >= left_min) {
                            found = ej;
                            F = Fj;
                            break;
                        }
                    }
                } else {
                    for (int64_t j = 0; j < nshift; ++j) {
                        const int64_t ej = j == 0 ? d : std::max(lo, std::min(hi, d + shift[j]));
                        const int64_t Fj = pos[ej & m];
                        if (Fj >= recent && Fj - ej >= left_min) {
                            found = ej;
                            F = Fj;
                            break;
                        }
                    }
                }
                const int64_t sd = d & m;
                if (found >= 0) {
                    tuple* t = ptr[found & m];
                    if (!t) {
                        ++f.nb_chains_built;
                        t = CreateTuple(f, F, found, span_min);
                        append_chain(f, t);
                        ptr[found & m] = t;
                    }
                    const int64_t reach = u - (span + 1);
                    for (;;) {
                        if (t->diag == d && t->right_end >= reach) {
                            if (u >= t->right_end) {
                                t->size += u - t->right_end;
                                t->right_end = u;
                                pos[sd] = u;
                                note(sd);
                            }
                            break;
                        }
                        if (!t->next) {
                            tuple* nt = CreateTuple(f, u, d, span);
                            t->next = nt;
                            ptr[sd] = nt;
                            pos[sd] = u;
                            note(sd);
                            break;
                        }
                        t = t->next;
                    }
                } else {
                    bool done = false;
                    if (criterion1) {
                        const int64_t limit = V == variant::two ? u - rho : q - rho;
                        if (pos[sd] < 0 || pos[sd] < limit) {
                            ++f.nb_single_hit_tests;
                            int64_t b = 0, en = 0;
                            const int64_t sc = single_hit_extension(L, left_size, R, R_len, i, u, b, en);
                            if (sc > f.ungapped_threshold) {
                                ++f.nb_single_hit_ext;
                                ++f.nb_chains_built;
                                tuple* t = CreateTuple(f, en, d, en - b);
                                append_chain(f, t);
                                ptr[sd] = t;
                                pos[sd] = en;
                                note(sd);
                                done = true;
                            }
                        }
                    }
                    if (!done) {
                        ptr[sd] = nullptr;
                        pos[sd] = u;
                        note(sd);
                    }
                }
                ++f.nb_single_hit;
            }
        }
        if ((q & periodic_mask) == 0) {
            draw_progress(f, pos_base + q, total);
            charge(f, f.cputime_chain);
            assembly_pass(L, left_size, R, R_len, false, f, slots);
            charge(f, f.cputime_align);
        }
    }
    draw_progress(f, pos_base + R_len, total);
    charge(f, f.cputime_chain);
    assembly_pass(L, left_size, R, R_len, true, f, slots);
    charge(f, f.cputime_align);
}

void close_scan(scan_state& st, seed::feature& f) {
    st.pos.reset();
    st.ptr.reset();
    st.used.reset();
    st.lists.clear();
    st.first.clear();
    charge(f, f.cputime_preproc);
}

} // namespace

void scan_one_sequence_forward(seed::feature& f) {
    scan_state st;
    open_scan(st, f, variant::forward);
    scan_right<variant::forward>(st, f, f.left_data, f.left_size, 0, f.left_size);
    close_scan(st, f);
}

void scan_one_sequence_reverse(const uint8_t* forward, seed::feature& f) {
    scan_state st;
    open_scan(st, f, variant::reverse);
    scan_right<variant::reverse>(st, f, forward, f.left_size, 0, f.left_size);
    close_scan(st, f);
}

void scan_two_sequences(seed::feature& f) {
    const input::dnafile& second = *gv().gv_second_file;
    scan_state st;
    open_scan(st, f, variant::two);
    f.right_chunk = 0;
    for (int64_t c = 0; c < second.nbchunks; ++c) {
        if (c > 0)
            clear_touched_slots(st);
        const int64_t start = second.chunkstart[c];
        scan_right<variant::two>(st, f, second.data.data() + start, second.chunksize[c], start, second.size);
        ++f.right_chunk;
    }
    close_scan(st, f);
}

} // namespace tarvik::search
