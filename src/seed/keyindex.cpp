// Seed key index over one chunk: every window is reduced to its seed key and the window ends are grouped by
// key, with forbidden low-complexity keys, masked windows skipped and over-represented keys trimmed.
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "seed/seed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unistd.h>

namespace tarvik::seed {

namespace {

constexpr uint32_t no_key = UINT32_MAX;   // a skipped window (keys have at most 30 bits)
constexpr int64_t forbidden = -2;         // keycode_first and keycode_count mark of a forbidden key
constexpr int64_t prefetch_distance = 16; // windows ahead whose table entries are fetched early
// Windows whose keys are computed at a time: the build walks the chunk twice (counting, then filling the
// groups) and computes the keys of each pass block by block, so that no array as long as the chunk holds
// them. A block's buffer also holds the keys of the windows the prefetches of its last windows look at.
constexpr int64_t key_block = 4096;
constexpr int64_t key_block_ahead = 2 * prefetch_distance;

// Keys of the windows starting at j0 .. j0 + n - 1 (no_key for a skipped window) into out[0 .. n).
void block_keys(const compiled_seed& cs, const uint8_t* letters, int64_t j0, int64_t n, const int64_t* mask,
                uint32_t* out) {
    if (!cs.rolling) {
        for (int64_t b = 0; b < n; ++b) {
            int64_t key;
            out[b] = window_key(cs, letters + j0 + b, mask, key) ? static_cast<uint32_t>(key) : no_key;
        }
        return;
    }
    // Per letter index: its 2-bit code, and 4 when it is masked.
    uint8_t code_and_mask[32];
    for (int l = 0; l < 32; ++l)
        code_and_mask[l] = static_cast<uint8_t>(input::nucleotide_code[l] | (mask[l] != 0 ? 4 : 0));
    const int64_t span = cs.span;
    // The rolling word at every window, then the key term by term over the block (loops without a
    // dependence from one window to the next), then the skipped windows.
    uint64_t words[key_block + key_block_ahead + 1];
    uint64_t word = 0;
    int64_t last_masked = j0 - 1; // the last masked letter read
    auto read = [&](int64_t p) {
        const uint8_t v = code_and_mask[letters[p] & 31u];
        word = (word << 2) | (v & 3u);
        last_masked = (v & 4u) != 0 ? p : last_masked;
    };
    for (int64_t p = j0; p < j0 + span - 1; ++p)
        read(p);
    for (int64_t b = 0; b < n; ++b) {
        read(j0 + b + span - 1);
        words[b] = word;
        out[b] = last_masked >= j0 + b ? 1 : 0;
    }
    uint64_t keys[key_block + key_block_ahead + 1];
    std::fill(keys, keys + n, uint64_t{0});
    for (size_t k = 0; k < cs.terms; ++k) {
        const unsigned shift = cs.term_shift[k];
        const uint64_t term_mask = cs.term_mask[k];
        for (int64_t b = 0; b < n; ++b)
            keys[b] |= (words[b] >> shift) & term_mask;
    }
    for (int64_t b = 0; b < n; ++b)
        out[b] = out[b] != 0 ? no_key : static_cast<uint32_t>(keys[b]);
}

/* Calls visit(j, keys + b) for every window j = j0 + b of [from, to) in increasing order, block by block,
 * keys[b] being the key of window j and keys[b + 1 .. b + key_block_ahead] those after it (no_key past
 * the chunk's last window, windows - 1). */
template <class Visit>
void for_each_window(const compiled_seed& cs, const uint8_t* letters, int64_t from, int64_t to,
                     int64_t windows, const int64_t* mask, Visit&& visit) {
    uint32_t keys[key_block + key_block_ahead + 1];
    for (int64_t j0 = from; j0 < to; j0 += key_block) {
        const int64_t n = std::min(key_block, to - j0);
        const int64_t with_ahead = std::min(key_block + key_block_ahead + 1, windows - j0);
        block_keys(cs, letters, j0, with_ahead, mask, keys);
        std::fill(keys + with_ahead, keys + key_block + key_block_ahead + 1, no_key);
        for (int64_t b = 0; b < n; ++b)
            visit(j0 + b, keys + b);
    }
}

template <class Visit>
void for_each_window(const compiled_seed& cs, const uint8_t* letters, int64_t windows, const int64_t* mask,
                     Visit&& visit) {
    for_each_window(cs, letters, 0, windows, windows, mask, visit);
}

// Runs fn(k) for k = 0 .. n - 1 on the team.
template <class Fn> void run_on(const build_team& team, int64_t n, Fn& fn) {
    team.run(
        team.self, n, [](void* context, int64_t k) { (*static_cast<Fn*>(context))(k); }, &fn);
}

// Room the per-slice tables of a parallel build may take.
constexpr int64_t slice_tables_bytes = int64_t{32} << 20;

/* A chunk's windows cut into n slices, slice k being [from(k), from(k + 1)): part[k] holds the slice's
 * count per key, then, while grouping, its fill cursor per key. Only a full-layout index is built this
 * way, since the listed layout is for chunks of few distinct keys. */
template <class T> struct window_slices {
    int64_t n = 0, windows = 0;
    std::vector<std::unique_ptr<T[]>> part; // K entries each, zeroed by the slice's own count task
    // Slice k is windows [cuts[k], cuts[k + 1]), all of whose ends lie in band band_of[k] of a 3-byte index.
    std::vector<int64_t> cuts, band_of;
    int64_t from(int64_t k) const { return cuts[static_cast<size_t>(k)]; }
    // Cuts the windows into about `slices` slices, and at the first window of every band from 1 on.
    template <class BandFrom> void cut(int64_t slices, int64_t bands, BandFrom band_from) {
        cuts.clear();
        for (int64_t k = 0; k <= slices; ++k)
            cuts.push_back(windows * k / slices);
        for (int64_t b = 1; b < bands; ++b)
            cuts.push_back(band_from(b));
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        n = static_cast<int64_t>(cuts.size()) - 1;
        band_of.assign(static_cast<size_t>(n), 0);
        for (int64_t k = 0, b = 0; k < n; ++k) {
            while (b + 1 < bands && band_from(b + 1) <= cuts[static_cast<size_t>(k)])
                ++b;
            band_of[static_cast<size_t>(k)] = b;
        }
    }
};

/* The per-key steps between the slices' count and their fill run on the team too, on ranges of keys: each
 * range task reads and writes only its own keys' entries of the tables and of the slices' tables, and its
 * own partial results, which are then summed in range order. */
inline constexpr int64_t key_ranges = 64;
struct key_range_results {
    int64_t total = 0;   // the window ends of the range's keys
    int64_t removed = 0; // keys the trim removed
    int64_t kept = 0;    // entries the range's kept keys take in the grouped array, band steps included
    int64_t histogram[64] = {};
};

// How many slices a chunk of `windows` windows and K keys is built in: 0 when one thread builds it.
int64_t slices_for(const build_team* team, int64_t windows, int64_t K, size_t entry_bytes) {
    if (!team || !team->run || team->workers < 2 || team->min_slice < 1 || K < key_list_capacity)
        return 0; // (fewer keys than the list holds make the listed layout)
    const int64_t by_room = slice_tables_bytes / (K * static_cast<int64_t>(entry_bytes));
    const int64_t n = std::min({team->workers, windows / team->min_slice, by_room});
    return n >= 2 ? n : 0;
}

template <class V> void release(V& v) {
    v.clear();
    v.shrink_to_fit();
}

template <class V, class T> void allocate(V& v, size_t n, T value, const char* object) {
    try {
        v.clear();
        v.shrink_to_fit();
        v.assign(n, value);
    } catch (const std::exception&) {
        common::allocation_failed(object, "CreateKeyList");
    }
}

// Marks the keys of the low-complexity words of the seed as forbidden. Only the '#' and '@' positions
// take part: a word over them gets the key of the key table ('#' the 2-bit code, '@' the 1-bit class,
// first position most significant). Weight 12 and more: the four one-letter words; 16 and more: also every
// word over each two-letter alphabet.
template <class T>
void mark_forbidden(const std::string& pattern, int64_t weight, common::huge_vector<T>& first,
                    common::huge_vector<T>& count) {
    if (weight < 12)
        return;
    std::vector<char> pos;
    for (char c : pattern)
        if (c == '#' || c == '@')
            pos.push_back(c);
    auto mark = [&](uint64_t key) {
        first[key] = forbidden;
        count[key] = forbidden;
    };
    // Key of the word whose letter at position i is letters[choice bit i].
    auto word_key = [&](const int64_t letters[2], uint64_t choice) {
        uint64_t key = 0;
        const size_t m = pos.size();
        for (size_t i = 0; i < m; ++i) {
            const int64_t c = letters[(choice >> (m - 1 - i)) & 1];
            key = pos[i] == '#' ? (key << 2) | static_cast<uint64_t>(c)
                                : (key << 1) | static_cast<uint64_t>(c & 1);
        }
        return key;
    };
    for (int64_t c = 0; c < 4; ++c) {
        const int64_t one[2] = {c, c};
        mark(word_key(one, 0));
    }
    if (weight < 16)
        return;
    static constexpr int64_t alphabets[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
    const uint64_t words = uint64_t{1} << pos.size();
    for (const auto& a : alphabets)
        for (uint64_t choice = 0; choice < words; ++choice)
            mark(word_key(a, choice));
}

// Whether the key tables of seed s (K keys) fit beside those the key index already holds. Both strand tasks
// hold such tables at the same time, so together they must stay within the physical memory: past it the
// allocation would succeed on paper and the system would end the process without a word while filling it.
bool tables_fit(const key_index& f, int64_t s, int64_t K, size_t entry_bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return true;
    const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
    double held = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(f.keycode_first.size()); ++i)
        if (i != s)
            held += 8.0 * static_cast<double>(f.keycode_first[i].size() + f.keycode_bucket[i].size() +
                                              f.keycode_count[i].size()) +
                    4.0 * static_cast<double>(f.keycode_first32[i].size() + f.keycode_bucket32[i].size() +
                                              f.keycode_count32[i].size());
    const double wanted = static_cast<double>(entry_bytes) * (3.0 * static_cast<double>(K) + 1.0);
    return 2.0 * (held + wanted) <= physical;
}

/* The running sum of keys by count class that the trim's limit class must pass, for K keys and the share t
 * (-t). Fewer than K - h keys lie above the limit class (the histogram counts K keys at most), and they are
 * the keys removed. */
double trim_bound(int64_t K, double t) {
    return static_cast<double>(K) * (1.0 - (t + 1e-32) / std::sqrt(static_cast<double>(K)));
}

// Class of a count: 0 for counts 0 and 1 (and the forbidden mark), otherwise floor(log2(count)).
int class_of(int64_t count) {
    return count <= 1 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(count));
}

} // namespace

/* Tables of seed s with K = 2^weight keys, kept in the key index from chunk to chunk, of the width T of
 * the positions (keycode_first32 and so on for 32-bit positions):
 *   keycode_first[key]   building: -1 not seen, -2 forbidden, else first window end;
 *                        grouped: start of the key's group in listcompress; [K] is the full layout's end.
 *   keycode_bucket[key]  full layout, while grouping: the next free entry of the key's group (-1: trimmed
 *                        or forbidden key); released once the groups are filled.
 *   keycode_count[key]   window ends with this key in the chunk; -2 marks a forbidden key for the run, so
 *                        that the marks survive a chunk in the full layout.
 * Listed layout (fewer than 16384 distinct keys): groups in order of first occurrence, each closed by -1.
 * Full layout: groups of keys 0 .. K-1 back to back without terminators, one -1 after the last.
 * The grouped array `Out` is a common::huge_vector<T>, or packed_positions (3-byte entries) with T = int32_t:
 * the per-key tables then are the 32-bit ones, the same as for a vector of int32_t. The keys of the windows
 * are computed twice, once for counting and once for filling the groups, a block at a time (for_each_window):
 * both passes see the same keys in the same window order.
 * Bands: with 3-byte positions, a chunk of more than one band (seed.band window ends each; window end p lies
 * in band p / band) lists the windows of each band after a band step: a kept key's group is its band 0 ends,
 * a step, its band 1 ends less band, and so on, bands - 1 steps in all, whether or not the key has ends in
 * the later bands. The groups are filled band after band, each band's windows in window order (the slices of
 * a parallel build are cut at the first window of each band too), and a step takes the place between two
 * bands in every kept group, so each group holds its key's ends in increasing order, as one pass over the
 * chunk would. */
template <class T, class Out>
Out build_key_list(const uint8_t* letters, int64_t L, const key_seed& seed, int64_t& size_bytes, key_index& f,
                   const build_team* team) {
    constexpr bool packed = std::is_same_v<Out, packed_positions>;
    static_assert(!packed || sizeof(T) == 4, "3-byte positions go with the 32-bit per-key tables");
    const int64_t s = seed.number;
    const std::string& pattern = seed.pattern;
    const compiled_seed cs = compile_seed(pattern);
    const int64_t weight = cs.weight;
    if (weight > common::max_seed_weight)
        common::error("seed pattern \"" + pattern + "\" weighs more than 30 bits");
    const int64_t span = cs.span;
    const int64_t K = int64_t{1} << weight;
    const int64_t* mask = input::letter_mask();

    common::huge_vector<T>& first = f.first_table<T>()[s];
    std::vector<T>& bucket = f.bucket_table<T>()[s];
    common::huge_vector<T>& count = f.count_table<T>()[s];
    std::vector<int64_t>& listpos = f.keycode_first_list_pos[s];
    int64_t& listed = f.keycode_first_list_size[s];
    if (static_cast<int64_t>(listpos.size()) < key_list_capacity)
        allocate(listpos, key_list_capacity, int64_t{0}, "feature->keycode_first_list_pos[seed]");

    // 1-2. Reuse the tables of the previous chunk, clearing what it wrote, or create them. The tables of
    // the other width, if a previous chunk made them, go: a new width starts from fresh tables.
    const bool reuse = static_cast<int64_t>(first.size()) == K + 1 && static_cast<int64_t>(count.size()) == K;
    if (reuse) {
        if (listed >= key_list_capacity) {
            // The full layout clears every key, but a forbidden key stays forbidden: its mark is set once,
            // when the tables are created, and is kept for all later chunks.
            for (int64_t key = 0; key < K; ++key) {
                const bool is_forbidden = count[key] == forbidden;
                first[key] = static_cast<T>(is_forbidden ? forbidden : -1);
                count[key] = static_cast<T>(is_forbidden ? forbidden : 0);
            }
        } else {
            if (listed >= 256)
                std::sort(listpos.begin(), listpos.begin() + listed);
            for (int64_t i = 0; i < listed; ++i) {
                const int64_t key = listpos[i];
                first[key] = -1;
                count[key] = 0;
            }
        }
        first[K] = -1;
    } else {
        if constexpr (sizeof(T) == 4) {
            release(f.keycode_first[s]);
            release(f.keycode_count[s]);
        } else {
            release(f.keycode_first32[s]);
            release(f.keycode_count32[s]);
        }
        if (!tables_fit(f, s, K, sizeof(T)))
            common::allocation_failed("feature->keycode_bucket[seed]", "CreateKeyList");
        allocate(first, static_cast<size_t>(K + 1), T{-1}, "feature->keycode_first[seed]");
        allocate(count, static_cast<size_t>(K), T{0}, "feature->keycode_count[seed]");
        mark_forbidden(pattern, weight, first, count);
    }
    listed = 0;

    // 3. Window ends counted by key, first occurrences listed.
    const int64_t windows = L >= span ? L - span + 1 : 0;
    const int64_t band = seed.band;
    const int64_t bands = packed && L >= band ? L / band + 1 : 1;
    if (bands > 1 && (weight > key_list24_band_max_weight || band < 1 || band > key_list24_band))
        common::allocation_failed("listcompress", "CreateKeyList");
    // The first window whose end lies in band b.
    auto band_from = [&](int64_t b) { return std::clamp<int64_t>(b * band - span, 0, windows); };
    int64_t total = 0;
    window_slices<T> sl;
    sl.windows = windows;
    if (const int64_t n = slices_for(team, windows, K, sizeof(T)); n > 0)
        sl.cut(n, bands, band_from);
    if (sl.n > 0) {
        /* Each slice counts its windows by key in a table of its own; the first slice also lists the
         * first occurrences, in window order, as the count in one pass does: while it lists fewer than
         * key_list_capacity keys, its list is the whole chunk's so far. The slices read the shared count
         * table only for its forbidden marks, which nothing writes meanwhile, and write only their own
         * tables and, for the first, the list. */
        try {
            for (int64_t k = 0; k < sl.n; ++k)
                sl.part.push_back(std::make_unique_for_overwrite<T[]>(static_cast<size_t>(K)));
        } catch (const std::exception&) {
            sl = {}; // no room: one thread builds the index
        }
    }
    if (sl.n > 0) {
        const T* const cnt = count.data();
        int64_t* const lp = listpos.data();
        int64_t first_listed = 0;
        auto count_slice = [&](int64_t k) {
            T* const part = sl.part[static_cast<size_t>(k)].get();
            std::fill_n(part, K, T{0});
            int64_t nl = 0;
            for_each_window(cs, letters, sl.from(k), sl.from(k + 1), windows, mask,
                            [&](int64_t, const uint32_t* keys) {
                                if (keys[prefetch_distance] != no_key)
                                    __builtin_prefetch(part + keys[prefetch_distance], 1);
                                const uint32_t key = keys[0];
                                if (key == no_key)
                                    return;
                                const T c = part[key];
                                if (k == 0 && c == 0 && nl < key_list_capacity && cnt[key] != forbidden)
                                    lp[nl++] = key;
                                part[key] = static_cast<T>(c + 1);
                            });
            if (k == 0)
                first_listed = nl;
        };
        run_on(*team, sl.n, count_slice);
        if (first_listed < key_list_capacity)
            sl = {}; // few distinct keys so far: the listed layout may do, which one pass decides
    }
    std::vector<key_range_results> ranges;
    auto range_from = [K](int64_t r) { return K * r / key_ranges; };
    if (sl.n > 0) {
        // The full layout: the slices' counts summed key by key, forbidden keys left out, and the
        // histogram of step 4 taken over the range's keys.
        ranges.resize(static_cast<size_t>(key_ranges));
        T* const fst = first.data();
        T* const cnt = count.data();
        auto sum_range = [&](int64_t r) {
            key_range_results& out = ranges[static_cast<size_t>(r)];
            for (int64_t key = range_from(r); key < range_from(r + 1); ++key) {
                if (cnt[key] != forbidden) {
                    int64_t sum = 0;
                    for (const std::unique_ptr<T[]>& part : sl.part)
                        sum += part[static_cast<size_t>(key)];
                    if (sum > 0) {
                        cnt[key] = static_cast<T>(sum);
                        fst[key] = 0; // seen; the full layout needs no first window end
                        out.total += sum;
                    }
                }
                ++out.histogram[class_of(cnt[key])];
            }
        };
        run_on(*team, key_ranges, sum_range);
        for (const key_range_results& r : ranges)
            total += r.total;
        listed = key_list_capacity;
    } else {
        T* const fst = first.data();
        T* const cnt = count.data();
        int64_t* const lp = listpos.data();
        int64_t nlisted = 0;
        for_each_window(cs, letters, windows, mask, [&](int64_t j, const uint32_t* keys) {
            if (keys[prefetch_distance] != no_key)
                __builtin_prefetch(cnt + keys[prefetch_distance], 1);
            const uint32_t key = keys[0];
            if (key == no_key)
                return;
            const T c = cnt[key];
            if (c == forbidden)
                return;
            if (c == 0) {
                fst[key] = static_cast<T>(j + span);
                if (nlisted < key_list_capacity)
                    lp[nlisted++] = key;
            }
            cnt[key] = static_cast<T>(c + 1);
            ++total;
        });
        listed = nlisted;
    }
    const bool full_layout = listed >= key_list_capacity;

    // 4. Histogram of count classes: over the listed keys, or over all K keys in the full layout.
    int64_t histogram[64] = {};
    if (sl.n > 0) {
        for (const key_range_results& r : ranges)
            for (int c = 0; c < 64; ++c)
                histogram[c] += r.histogram[c];
    } else if (full_layout) {
        for (int64_t key = 0; key < K; ++key)
            ++histogram[class_of(count[key])];
    } else {
        for (int64_t i = 0; i < listed; ++i)
            ++histogram[class_of(count[listpos[i]])];
    }

    // 5. Trim: the first class whose running sum passes h is the limit; keys counted above it are removed.
    const double h = trim_bound(K, seed.trim);
    int limit = 63;
    int64_t running = 0;
    for (int k = 0; k < 63; ++k) {
        running += histogram[k];
        if (static_cast<double>(running) > h) {
            limit = k;
            break;
        }
    }
    // Removes a counted key above the limit from the index, taking its count off `from_total`; true when
    // the key stays indexed.
    const int64_t above = limit < 63 ? (int64_t{1} << (limit + 1)) - 1 : std::numeric_limits<int64_t>::max();
    auto trim = [&](int64_t key, int64_t& from_total, int64_t& removed) {
        if (first[key] < 0)
            return false;
        if (count[key] <= above)
            return true;
        first[key] = -1;
        from_total -= count[key];
        ++removed;
        return false;
    };
    if (sl.n > 0) {
        // Per range; the range also counts the entries its kept keys take in the grouped array.
        auto trim_range = [&](int64_t r) {
            key_range_results& out = ranges[static_cast<size_t>(r)];
            for (int64_t key = range_from(r); key < range_from(r + 1); ++key)
                if (trim(key, out.total, out.removed))
                    out.kept += count[key] + bands - 1;
        };
        run_on(*team, key_ranges, trim_range);
        total = 0;
        for (const key_range_results& r : ranges) {
            total += r.total;
            f.nb_keys_removed += r.removed;
        }
    } else if (limit < 63) {
        if (full_layout) {
            for (int64_t key = 0; key < K; ++key)
                trim(key, total, f.nb_keys_removed);
        } else {
            for (int64_t i = 0; i < listed; ++i)
                trim(listpos[i], total, f.nb_keys_removed);
        }
    }

    // 6. Group: give every key its place, then drop each window end into its key's group in window order,
    // so that every group is in increasing order. Windows of forbidden keys find a negative cursor.
    int64_t steps = 0; // band steps in all: bands - 1 for every kept key
    if (bands > 1) {
        int64_t kept_keys = 0;
        if (full_layout) {
            for (int64_t key = 0; key < K; ++key)
                kept_keys += first[key] >= 0;
        } else {
            for (int64_t i = 0; i < listed; ++i)
                kept_keys += first[listpos[i]] >= 0;
        }
        steps = kept_keys * (bands - 1);
    }
    Out out;
    try {
        const int64_t entries = (full_layout ? total + 1 : total + listed) + steps;
        if constexpr (packed)
            out = packed_positions(entries);
        else
            out.resize(static_cast<size_t>(entries));
    } catch (const std::exception&) {
        common::allocation_failed("listcompress", "CreateKeyList");
    }
    // Entry i of the grouped array takes v; the address of entry i, for prefetches.
    auto* const o = out.data();
    auto put = [o](int64_t i, int64_t v) {
        if constexpr (packed)
            packed_positions::store(o, i, v);
        else
            o[i] = static_cast<T>(v);
    };
    auto address = [o](int64_t i) -> const void* {
        if constexpr (packed)
            return o + 3 * i;
        else
            return o + i;
    };
    // The full layout's fill of windows [from, to): each window end goes where its key's cursor in `bkt`
    // points (-1: a trimmed or forbidden key), with a two-stage prefetch: the cursor of a window far ahead,
    // then the entry its cursor points at.
    auto fill_windows = [&](T* const bkt, int64_t from, int64_t to, int64_t base) {
        for_each_window(cs, letters, from, to, windows, mask, [&](int64_t j, const uint32_t* keys) {
            if (keys[2 * prefetch_distance] != no_key)
                __builtin_prefetch(bkt + keys[2 * prefetch_distance], 0);
            if (keys[prefetch_distance] != no_key) {
                const T ahead = bkt[keys[prefetch_distance]];
                if (ahead >= 0)
                    __builtin_prefetch(address(ahead), 1);
            }
            const uint32_t key = keys[0];
            if (key == no_key)
                return;
            const T c = bkt[key];
            if (c < 0)
                return;
            put(c, j + span - base);
            bkt[key] = static_cast<T>(c + 1);
        });
    };
    int64_t idx = 0;
    if (sl.n > 0) {
        /* Slice k's cursor of a key starts where the slices before it end in the key's group, so that the
         * group holds the slices' window ends one slice after the other, each in window order: the same
         * increasing order as one pass. The slices write disjoint entries of the array (3-byte entries are
         * written byte by byte, never by a wider store) and read only their own cursors. */
        T* const fst = first.data();
        std::vector<int64_t> range_start(static_cast<size_t>(key_ranges) + 1, 0);
        for (int64_t r = 0; r < key_ranges; ++r)
            range_start[static_cast<size_t>(r) + 1] =
                range_start[static_cast<size_t>(r)] + ranges[static_cast<size_t>(r)].kept;
        auto place_range = [&](int64_t r) {
            int64_t at = range_start[static_cast<size_t>(r)];
            for (int64_t key = range_from(r); key < range_from(r + 1); ++key) {
                const bool kept = fst[key] >= 0;
                fst[key] = static_cast<T>(at);
                int64_t c = at;
                for (int64_t k = 0; k < sl.n; ++k) {
                    if (kept && k > 0 &&
                        sl.band_of[static_cast<size_t>(k)] != sl.band_of[static_cast<size_t>(k) - 1])
                        put(c++, band); // the step into the slice's band
                    T& cursor = sl.part[static_cast<size_t>(k)][static_cast<size_t>(key)];
                    const int64_t n = cursor;
                    cursor = static_cast<T>(kept ? c : -1);
                    c += n;
                }
                if (kept)
                    at += count[key] + bands - 1;
            }
        };
        run_on(*team, key_ranges, place_range);
        idx = range_start[static_cast<size_t>(key_ranges)];
        put(idx, -1);
        first[K] = static_cast<T>(idx + 1);
        auto fill_slice = [&](int64_t k) {
            fill_windows(sl.part[static_cast<size_t>(k)].get(), sl.from(k), sl.from(k + 1),
                         sl.band_of[static_cast<size_t>(k)] * band);
        };
        run_on(*team, sl.n, fill_slice);
    } else if (full_layout) {
        // Fill cursors for all K keys; they live only while grouping (every cursor read below is written
        // first).
        allocate(bucket, static_cast<size_t>(K), T{0}, "feature->keycode_bucket[seed]");
        for (int64_t key = 0; key < K; ++key) {
            const bool kept = first[key] >= 0;
            first[key] = static_cast<T>(idx);
            if (kept) {
                bucket[key] = static_cast<T>(idx);
                idx += count[key] + bands - 1;
            } else {
                bucket[key] = -1;
            }
        }
        put(idx, -1);
        first[K] = static_cast<T>(idx + 1);
        T* const bkt = bucket.data();
        for (int64_t b = 0; b < bands; ++b) {
            if (b > 0)
                for (int64_t key = 0; key < K; ++key)
                    if (bkt[key] >= 0)
                        put(bkt[key]++, band);
            fill_windows(bkt, band_from(b), band_from(b + 1), b * band);
        }
        release(bucket);
    } else {
        /* Listed layout: every key met is listed, so keycode_first itself serves as the fill cursor and no
         * table of K cursors is made (a chunk costs the keys it meets, not K). While filling, a kept key's
         * entry runs from its group start to its terminator; a trimmed key's entry holds -3 - (index of
         * its lone terminator), so that the fill skips it. Both are turned into group starts afterwards. */
        T* const fst = first.data();
        for (int64_t i = 0; i < listed; ++i) {
            const int64_t key = listpos[i];
            if (fst[key] >= 0) {
                fst[key] = static_cast<T>(idx);
                idx += count[key] + bands - 1;
                put(idx, -1);
            } else {
                fst[key] = static_cast<T>(-3 - idx);
                put(idx, -1);
            }
            ++idx;
        }
        for (int64_t b = 0; b < bands; ++b) {
            if (b > 0)
                for (int64_t i = 0; i < listed; ++i)
                    if (const int64_t key = listpos[i]; fst[key] >= 0)
                        put(fst[key]++, band);
            const int64_t base = b * band;
            for_each_window(cs, letters, band_from(b), band_from(b + 1), windows, mask,
                            [&](int64_t j, const uint32_t* keys) {
                                const uint32_t key = keys[0];
                                if (key == no_key)
                                    return;
                                const T c = fst[key];
                                if (c < 0)
                                    return;
                                put(c, j + span - base);
                                fst[key] = static_cast<T>(c + 1);
                            });
        }
        for (int64_t i = 0; i < listed; ++i) {
            const int64_t key = listpos[i];
            fst[key] = static_cast<T>(fst[key] >= 0 ? fst[key] - count[key] - (bands - 1) : -3 - fst[key]);
        }
    }

    size_bytes = 8 * (total + 1);
    return out;
}

bool trim_keeps_every_key(int64_t weight, double trim) {
    // A running sum above h >= K - 1 is K: no key lies above the limit class (see trim_bound). Below, K - 1
    // keys of one window each and one of two make the limit class 0, and the last key goes.
    const int64_t K = int64_t{1} << weight;
    return trim_bound(K, trim) >= static_cast<double>(K - 1);
}

key_seed key_seed_of(const common::run_parameters& p, int64_t s) {
    return {s, p.gp_motif[static_cast<size_t>(s)], p.gp_trim};
}

common::huge_vector<int64_t> create_key_list(const uint8_t* letters, int64_t L, const key_seed& seed,
                                             int64_t& size_bytes, key_index& f, const build_team* team) {
    return build_key_list<int64_t, common::huge_vector<int64_t>>(letters, L, seed, size_bytes, f, team);
}

common::huge_vector<int32_t> create_key_list32(const uint8_t* letters, int64_t L, const key_seed& seed,
                                               int64_t& size_bytes, key_index& f, const build_team* team) {
    if (L > key_list32_max_letters)
        common::allocation_failed("listcompress", "CreateKeyList");
    return build_key_list<int32_t, common::huge_vector<int32_t>>(letters, L, seed, size_bytes, f, team);
}

packed_positions create_key_list24(const uint8_t* letters, int64_t L, const key_seed& seed,
                                   int64_t& size_bytes, key_index& f, const build_team* team) {
    if (L > key_list24_max_letters)
        common::allocation_failed("listcompress", "CreateKeyList");
    return build_key_list<int32_t, packed_positions>(letters, L, seed, size_bytes, f, team);
}

} // namespace tarvik::seed
