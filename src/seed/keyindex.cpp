// Seed key index over one chunk: every window is reduced to its seed key and the window ends are grouped by
// key, with forbidden low-complexity keys, masked windows skipped and over-represented keys trimmed.
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "seed/seed.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <unistd.h>

namespace tarvik::seed {

namespace {

constexpr uint32_t no_key = UINT32_MAX;   // a skipped window (keys have at most 30 bits)
constexpr int64_t forbidden = -2;         // keycode_first and keycode_count mark of a forbidden key
constexpr int64_t prefetch_distance = 16; // windows ahead whose table entries are fetched early

template <class T> void allocate(std::vector<T>& v, size_t n, T value, const char* object) {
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
void mark_forbidden(const std::string& pattern, int64_t weight, std::vector<int64_t>& first,
                    std::vector<int64_t>& count) {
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
bool tables_fit(const key_index& f, int64_t s, int64_t K) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return true;
    const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
    double held = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(f.keycode_first.size()); ++i)
        if (i != s)
            held += 8.0 * static_cast<double>(f.keycode_first[i].size() + f.keycode_bucket[i].size() +
                                              f.keycode_count[i].size());
    const double wanted = 8.0 * (3.0 * static_cast<double>(K) + 1.0);
    return 2.0 * (held + wanted) <= physical;
}

// Class of a count: 0 for counts 0 and 1 (and the forbidden mark), otherwise floor(log2(count)).
int class_of(int64_t count) {
    return count <= 1 ? 0 : 63 - __builtin_clzll(static_cast<uint64_t>(count));
}

} // namespace

/* Tables of seed s with K = 2^weight keys, kept in the key index from chunk to chunk:
 *   keycode_first[key]   building: -1 not seen, -2 forbidden, else first window end;
 *                        grouped: start of the key's group in listcompress; [K] is the full layout's end.
 *   keycode_bucket[key]  full layout, while grouping: the next free entry of the key's group (-1: trimmed
 *                        or forbidden key); released once the groups are filled.
 *   keycode_count[key]   window ends with this key in the chunk; -2 marks a forbidden key for the run, so
 *                        that the marks survive a chunk in the full layout.
 * Listed layout (fewer than 16384 distinct keys): groups in order of first occurrence, each closed by -1.
 * Full layout: groups of keys 0 .. K-1 back to back without terminators, one -1 after the last. */
template <class T>
std::vector<T> build_key_list(const uint8_t* letters, int64_t L, int64_t s, int64_t& size_bytes,
                              key_index& f) {
    const common::run_parameters& P = gp();
    const std::string& pattern = P.gp_motif[s];
    const compiled_seed cs = compile_seed(pattern);
    const int64_t weight = cs.weight;
    if (weight > common::max_seed_weight)
        common::error("seed pattern \"" + pattern + "\" weighs more than 30 bits");
    const int64_t span = cs.span;
    const int64_t K = int64_t{1} << weight;
    const int64_t* mask = input::letter_mask();

    std::vector<int64_t>& first = f.keycode_first[s];
    std::vector<int64_t>& bucket = f.keycode_bucket[s];
    std::vector<int64_t>& count = f.keycode_count[s];
    std::vector<int64_t>& listpos = f.keycode_first_list_pos[s];
    int64_t& listed = f.keycode_first_list_size[s];
    if (static_cast<int64_t>(listpos.size()) < key_list_capacity)
        allocate(listpos, key_list_capacity, int64_t{0}, "feature->keycode_first_list_pos[seed]");

    // 1-2. Reuse the tables of the previous chunk, clearing what it wrote, or create them.
    const bool reuse = static_cast<int64_t>(first.size()) == K + 1 && static_cast<int64_t>(count.size()) == K;
    if (reuse) {
        if (listed >= key_list_capacity) {
            // The full layout clears every key, but a forbidden key stays forbidden: its mark is set once,
            // when the tables are created, and is kept for all later chunks.
            for (int64_t key = 0; key < K; ++key) {
                const bool is_forbidden = count[key] == forbidden;
                first[key] = is_forbidden ? forbidden : -1;
                count[key] = is_forbidden ? forbidden : 0;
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
        if (!tables_fit(f, s, K))
            common::allocation_failed("feature->keycode_bucket[seed]", "CreateKeyList");
        allocate(first, static_cast<size_t>(K + 1), int64_t{-1}, "feature->keycode_first[seed]");
        allocate(count, static_cast<size_t>(K), int64_t{0}, "feature->keycode_count[seed]");
        mark_forbidden(pattern, weight, first, count);
    }
    listed = 0;

    // 3. Key of every window; window ends with their key counted, first occurrences listed.
    const int64_t windows = L >= span ? L - span + 1 : 0;
    // Key of every window start (no_key when skipped), written before it is read: left uninitialised.
    std::unique_ptr<uint32_t[]> key_array(new (std::nothrow)
                                              uint32_t[static_cast<size_t>(std::max<int64_t>(windows, 1))]);
    if (!key_array)
        common::allocation_failed("list", "CreateKeyList");
    uint32_t* const keys = key_array.get();
    for (int64_t j = 0; j < windows; ++j) {
        int64_t key;
        keys[j] = window_key(cs, letters + j, mask, key) ? static_cast<uint32_t>(key) : no_key;
    }
    int64_t total = 0;
    {
        int64_t* const fst = first.data();
        int64_t* const cnt = count.data();
        int64_t* const lp = listpos.data();
        int64_t nlisted = 0;
        for (int64_t j = 0; j < windows; ++j) {
            if (j + prefetch_distance < windows && keys[j + prefetch_distance] != no_key)
                __builtin_prefetch(cnt + keys[j + prefetch_distance], 1);
            const uint32_t key = keys[j];
            if (key == no_key)
                continue;
            const int64_t c = cnt[key];
            if (c == forbidden) {
                keys[j] = no_key;
                continue;
            }
            if (c == 0) {
                fst[key] = j + span;
                if (nlisted < key_list_capacity)
                    lp[nlisted++] = key;
            }
            cnt[key] = c + 1;
            ++total;
        }
        listed = nlisted;
    }
    const bool full_layout = listed >= key_list_capacity;

    // 4. Histogram of count classes: over the listed keys, or over all K keys in the full layout.
    int64_t histogram[64] = {};
    if (full_layout) {
        for (int64_t key = 0; key < K; ++key)
            ++histogram[class_of(count[key])];
    } else {
        for (int64_t i = 0; i < listed; ++i)
            ++histogram[class_of(count[listpos[i]])];
    }

    // 5. Trim: the first class whose running sum passes h is the limit; keys counted above it are removed.
    const double t = P.gp_trim + 1e-32;
    const double h = static_cast<double>(K) * (1.0 - t / std::sqrt(static_cast<double>(K)));
    int limit = 63;
    int64_t running = 0;
    for (int k = 0; k < 63; ++k) {
        running += histogram[k];
        if (static_cast<double>(running) > h) {
            limit = k;
            break;
        }
    }
    if (limit < 63) {
        const int64_t above = (int64_t{1} << (limit + 1)) - 1;
        auto trim = [&](int64_t key) {
            if (first[key] >= 0 && count[key] > above) {
                first[key] = -1;
                total -= count[key];
                ++f.nb_keys_removed;
            }
        };
        if (full_layout) {
            for (int64_t key = 0; key < K; ++key)
                trim(key);
        } else {
            for (int64_t i = 0; i < listed; ++i)
                trim(listpos[i]);
        }
    }

    // 6. Group: give every key its place, then drop each window end into its key's group in window order,
    // so that every group is in increasing order.
    std::vector<T> out;
    try {
        out.resize(static_cast<size_t>(full_layout ? total + 1 : total + listed));
    } catch (const std::exception&) {
        common::allocation_failed("listcompress", "CreateKeyList");
    }
    T* const o = out.data();
    int64_t idx = 0;
    if (full_layout) {
        // Fill cursors for all K keys; they live only while grouping (every cursor read below is written
        // first).
        allocate(bucket, static_cast<size_t>(K), int64_t{0}, "feature->keycode_bucket[seed]");
        for (int64_t key = 0; key < K; ++key) {
            const bool kept = first[key] >= 0;
            first[key] = idx;
            if (kept) {
                bucket[key] = idx;
                idx += count[key];
            } else {
                bucket[key] = -1;
            }
        }
        out[idx] = -1;
        first[K] = total + 1;
        int64_t* const bkt = bucket.data();
        // Two-stage prefetch: the cursor of a window far ahead, then the entry its cursor points at.
        for (int64_t j = 0; j < windows; ++j) {
            if (j + 2 * prefetch_distance < windows && keys[j + 2 * prefetch_distance] != no_key)
                __builtin_prefetch(bkt + keys[j + 2 * prefetch_distance], 0);
            if (j + prefetch_distance < windows && keys[j + prefetch_distance] != no_key) {
                const int64_t ahead = bkt[keys[j + prefetch_distance]];
                if (ahead >= 0)
                    __builtin_prefetch(o + ahead, 1);
            }
            const uint32_t key = keys[j];
            if (key == no_key)
                continue;
            const int64_t c = bkt[key];
            if (c < 0)
                continue;
            o[c] = static_cast<T>(j + span);
            bkt[key] = c + 1;
        }
        bucket.clear();
        bucket.shrink_to_fit();
    } else {
        /* Listed layout: every key met is listed, so keycode_first itself serves as the fill cursor and no
         * table of K cursors is made (a chunk costs the keys it meets, not K). While filling, a kept key's
         * entry runs from its group start to its terminator; a trimmed key's entry holds -3 - (index of
         * its lone terminator), so that the fill skips it. Both are turned into group starts afterwards. */
        int64_t* const fst = first.data();
        for (int64_t i = 0; i < listed; ++i) {
            const int64_t key = listpos[i];
            if (fst[key] >= 0) {
                fst[key] = idx;
                idx += count[key];
                out[idx] = -1;
            } else {
                fst[key] = -3 - idx;
                out[idx] = -1;
            }
            ++idx;
        }
        for (int64_t j = 0; j < windows; ++j) {
            const uint32_t key = keys[j];
            if (key == no_key)
                continue;
            const int64_t c = fst[key];
            if (c < 0)
                continue;
            o[c] = static_cast<T>(j + span);
            fst[key] = c + 1;
        }
        for (int64_t i = 0; i < listed; ++i) {
            const int64_t key = listpos[i];
            fst[key] = fst[key] >= 0 ? fst[key] - count[key] : -3 - fst[key];
        }
    }

    size_bytes = 8 * (total + 1);
    return out;
}

std::vector<int64_t> create_key_list(const uint8_t* letters, int64_t L, int64_t s, int64_t& size_bytes,
                                     key_index& f) {
    return build_key_list<int64_t>(letters, L, s, size_bytes, f);
}

std::vector<int32_t> create_key_list32(const uint8_t* letters, int64_t L, int64_t s, int64_t& size_bytes,
                                       key_index& f) {
    if (L >= INT32_MAX)
        common::allocation_failed("listcompress", "CreateKeyList");
    return build_key_list<int32_t>(letters, L, s, size_bytes, f);
}

} // namespace tarvik::seed
