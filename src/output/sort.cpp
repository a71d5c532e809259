// Ordering of alignment lists: the criterion and chunk keys, the stable list sort, the strand sort and the
// merges of the two strands and of each first-file chunk into the run's result list.
#include "common/messages.h"
#include "common/params.h"
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"

#include <cstdint>
#include <iterator>
#include <limits>

namespace tarvik::output {

using search::ma_record;

namespace {

// float -> int64 truncation, saturating instead of overflowing for values beyond the 64-bit range.
int64_t truncate_float(float x) {
    if (!(x == x))
        return 0;
    if (x >= 9.2233720368547758e18f)
        return std::numeric_limits<int64_t>::max();
    if (x <= -9.2233720368547758e18f)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

// 1000 - 1000 * mutations / letters, truncating toward zero; an empty span counts as identical.
int64_t identity_key(int64_t mutations, int64_t letters) {
    if (letters == 0)
        return 1000;
    return 1000 - (1000 * mutations) / letters;
}

int64_t key_score(const ma_record& a, const input::file_pair&) {
    return a.score;
}
int64_t key_entropy(const ma_record& a, const input::file_pair&) {
    return truncate_float(a.entropy * 1000.0f);
}
int64_t key_mutual_information(const ma_record& a, const input::file_pair&) {
    return truncate_float(a.mutual_information * 1000.0f);
}
int64_t key_score_entropy(const ma_record& a, const input::file_pair&) {
    return truncate_float(static_cast<float>(a.score) * a.entropy);
}
// The chunk length minus the end in forward coordinates, for both strands.
int64_t key_first_position(const ma_record& a, const input::file_pair& files) {
    return a.reverse ? a.left_begin : files.first->chunksize[a.left_chunk] - a.left_end;
}
int64_t key_second_position(const ma_record& a, const input::file_pair&) {
    return 2147483647 - a.right_begin;
}
int64_t key_alignment_identity(const ma_record& a, const input::file_pair&) {
    return identity_key(a.ts + a.tv + a.gaps, a.right_end - a.right_begin + a.q_base_insert);
}
int64_t key_first_identity(const ma_record& a, const input::file_pair&) {
    const int64_t span = a.left_end - a.left_begin;
    return identity_key(a.ts + a.tv + a.q_base_insert, span < 0 ? -span : span);
}
int64_t key_second_identity(const ma_record& a, const input::file_pair&) {
    return identity_key(a.ts + a.tv + a.t_base_insert, a.right_end - a.right_begin);
}

int64_t chunk_none(const ma_record&, const input::file_pair&) {
    return 0;
}
int64_t chunk_left(const ma_record& a, const input::file_pair&) {
    return a.left_chunk;
}
int64_t chunk_right(const ma_record& a, const input::file_pair&) {
    return a.right_chunk;
}
// One value per chunk pair: left_chunk is below the first file's chunk count, so no two pairs share a key
// (with the second file's count as the multiplier, pairs collide once the first file has more chunks).
int64_t chunk_both(const ma_record& a, const input::file_pair& files) {
    return files.first->nbchunks * a.right_chunk + a.left_chunk;
}

constexpr key_function criteria[9] = {
    key_score,          key_entropy,         key_mutual_information, key_score_entropy,
    key_first_position, key_second_position, key_alignment_identity, key_first_identity,
    key_second_identity};
constexpr key_function chunk_keys[9] = {chunk_none,  chunk_none,  chunk_none,  chunk_none, chunk_left,
                                        chunk_right, chunk_right, chunk_right, chunk_both};

// A key function with the files it reads.
struct bound_key {
    key_function f;
    const input::file_pair* files;
    int64_t operator()(const ma_record& a) const { return f(a, *files); }
};

struct sort_context {
    bound_key key;
    bound_key chunk;
    bool grouped;
    uint64_t base; // subtracted from every key: 0, or the smallest key when keys leave 0 .. 2^31 - 1
    uint64_t rank(const ma_record& a) const { return static_cast<uint64_t>(key(a)) - base; }
};

constexpr uint64_t top_key_bit = uint64_t{1} << 30; // the highest bit of keys in 0 .. 2^31 - 1

void append(ma_list& l, ma_record* first, ma_record* last) {
    if (l.last)
        l.last->next = first;
    else
        l.head = first;
    l.last = last;
}

/* Most significant bit first: units whose rank has `bit` set go to the ones list, the others to the zeros
 * list, both in arrival order; each list is sorted on the lower bits; ones precede zeros. A unit is one
 * element, or in grouped mode a maximal run of equal chunk key (ranked by its first element). The input ends
 * with a null next, and so does the result. */
ma_list radix_sort(ma_record* head, uint64_t bit, const sort_context& c) {
    ma_list ones, zeros;
    int64_t ones_units = 0, zeros_units = 0;
    for (ma_record* e = head; e;) {
        ma_record* run_last = e;
        if (c.grouped) {
            const int64_t ck = c.chunk(*e);
            while (run_last->next && c.chunk(*run_last->next) == ck)
                run_last = run_last->next;
        }
        ma_record* following = run_last->next;
        run_last->next = nullptr;
        if (c.rank(*e) & bit) {
            append(ones, e, run_last);
            ++ones_units;
        } else {
            append(zeros, e, run_last);
            ++zeros_units;
        }
        e = following;
    }
    if (bit > 1) {
        if (zeros_units > 1)
            zeros = radix_sort(zeros.head, bit >> 1, c);
        if (ones_units > 1)
            ones = radix_sort(ones.head, bit >> 1, c);
    }
    if (!ones.head)
        return zeros;
    if (zeros.head) {
        ones.last->next = zeros.head;
        ones.last = zeros.last;
    }
    return ones;
}

/* Keys within 0 .. 2^31 - 1 are sorted as they are, from `bit` (2^30) down. In grouped mode the bit
 * patterns decide which runs of equal chunk key meet and move together, so the keys are not shifted to
 * start from the smallest one. Bits above the largest key are skipped: every unit goes to the zeros list
 * there, in order, so those levels change nothing. Only when a key is negative or 2^31 or more, which the
 * plain sort cannot order, are the keys ranked from the smallest one and the sort started at the top bit of
 * their range. */
ma_list sort_with(ma_list list, bound_key key, bound_key chunk, bool grouped, uint64_t bit) {
    if (!list.head)
        return {};
    list.last->next = nullptr;
    int64_t lo = key(*list.head), hi = lo;
    for (const ma_record* e = list.head->next; e; e = e->next) {
        const int64_t k = key(*e);
        lo = k < lo ? k : lo;
        hi = k > hi ? k : hi;
    }
    if (lo == hi)
        return list; // all keys equal: the stable order is the present one
    uint64_t base = 0;
    if (lo < 0 || hi >= (int64_t{1} << 31)) {
        base = static_cast<uint64_t>(lo);
        const uint64_t range = static_cast<uint64_t>(hi) - base;
        bit = uint64_t{1} << 63;
        while (!(bit & range))
            bit >>= 1;
    } else {
        while (bit > 1 && bit > static_cast<uint64_t>(hi))
            bit >>= 1;
    }
    const sort_context c{key, chunk, grouped, base};
    return radix_sort(list.head, bit, c);
}

// A list being consumed by a merge: `cur` is the next element to take, null once `last` has been taken. A
// null `next` before `last` is reached marks the list corrupted.
struct merge_cursor {
    ma_record* cur;
    ma_record* last;
    bool broken = false;
    void advance() {
        if (cur == last) {
            cur = nullptr;
        } else {
            cur = cur->next;
            broken = cur == nullptr;
        }
    }
};

/* Merges two sorted lists, taking the element of `a` when before(a, b) holds and the element of `b` otherwise
 * (so ties go to b). If one list breaks off before its last element, the merged list ends at the last element
 * taken and `corruption` is printed. */
template <class Before>
ma_list merge_lists(ma_list a_list, ma_list b_list, Before before, const char* corruption) {
    merge_cursor a{a_list.head, a_list.last}, b{b_list.head, b_list.last};
    ma_list out;
    while (a.cur && b.cur) {
        merge_cursor& taken = before(*a.cur, *b.cur) ? a : b;
        ma_record* e = taken.cur;
        taken.advance();
        append(out, e, e);
        if (taken.broken) {
            out.last->next = nullptr;
            common::warning(corruption);
            return out;
        }
    }
    merge_cursor& rest = a.cur ? a : b;
    if (rest.cur)
        append(out, rest.cur, rest.last);
    out.last->next = nullptr;
    return out;
}

// Strictly-before tests of the merges: by key, or by (right_chunk ascending, key descending).
struct by_key {
    bound_key key;
    bool operator()(const ma_record& x, const ma_record& y) const { return key(x) > key(y); }
};
struct by_right_chunk_then_key {
    bound_key key;
    bool operator()(const ma_record& x, const ma_record& y) const {
        return x.right_chunk < y.right_chunk || (x.right_chunk == y.right_chunk && key(x) > key(y));
    }
};

/* Inserts the block (all from one first-file chunk) into the result, which is kept in first-file chunk order:
 * after the last element, before the first, or before the first element whose left_chunk is not smaller. */
void insert_chunk_block(ma_list block, ma_list& result) {
    if (block.last->next) {
        common::warning(R"(MergeSort_MALists() : \"query chunk sorted\" list is corrupted)");
        block.last->next = nullptr;
    }
    const int64_t chunk = block.head->left_chunk;
    if (result.last->left_chunk < chunk) {
        result.last->next = block.head;
        result.last = block.last;
        return;
    }
    if (block.last->left_chunk < result.head->left_chunk || result.head->left_chunk >= chunk) {
        block.last->next = result.head;
        result.head = block.head;
        return;
    }
    ma_record* before = result.head;
    while (before->next && before->next->left_chunk < chunk)
        before = before->next;
    block.last->next = before->next;
    before->next = block.head;
    if (!block.last->next)
        result.last = block.last;
}

} // namespace

key_function criterion_key(int64_t u) {
    return u >= 0 && u < 9 ? criteria[u] : key_score;
}
key_function chunk_key_function(int64_t g) {
    return g >= 0 && g < 9 ? chunk_keys[g] : chunk_none;
}
int64_t sort_key(const ma_record& ma, const input::file_pair& files) {
    return criterion_key(gp().gp_sort_key)(ma, files);
}
int64_t chunk_key(const ma_record& ma, const input::file_pair& files) {
    return chunk_key_function(gp().gp_sort_chunk_key)(ma, files);
}

ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files) {
    return sort_list_ma(list, bit, grouped, files, gp().gp_sort_chunk_key);
}

ma_list sort_list_ma(ma_list list, int64_t bit, bool grouped, const input::file_pair& files,
                     int64_t chunk_key_index) {
    return sort_with(list, {criterion_key(gp().gp_sort_key), &files},
                     {chunk_key_function(chunk_key_index), &files}, grouped,
                     bit > 0 ? static_cast<uint64_t>(bit) : top_key_bit);
}

void sort_strand_list(search::hits& f) {
    if (!f.list_ma_head)
        return;
    const bound_key key{criterion_key(gp().gp_sort_key), &f.files};
    const bound_key chunk{chunk_key_function(gp().gp_sort_chunk_key), &f.files};
    if (gp().gp_sort < 20) {
        const ma_list sorted = sort_with({f.list_ma_head, f.list_ma_tail}, key, chunk, false, top_key_bit);
        f.list_ma_head = sorted.head;
        f.list_ma_tail = sorted.last;
        return;
    }
    // Runs of equal right_chunk, each sorted on its own and relinked in their previous order.
    f.list_ma_tail->next = nullptr;
    ma_list all;
    for (ma_record* run = f.list_ma_head; run;) {
        ma_record* run_last = run;
        while (run_last->next && run_last->next->right_chunk == run->right_chunk)
            run_last = run_last->next;
        ma_record* following = run_last->next;
        run_last->next = nullptr;
        const ma_list sorted =
            run == run_last ? ma_list{run, run} : sort_with({run, run_last}, key, chunk, false, top_key_bit);
        append(all, sorted.head, sorted.last);
        run = following;
    }
    f.list_ma_head = all.head;
    f.list_ma_tail = all.last;
}

ma_list merge_sort_forward_reverse(ma_list fw, ma_list rv, const input::file_pair& files) {
    if (!fw.head)
        return rv;
    if (!rv.head)
        return fw;
    const bound_key key{criterion_key(gp().gp_sort_key), &files};
    if (gp().gp_sort < 20)
        return merge_lists(fw, rv, by_key{key},
                           R"(MergeSort_forward_reverse() : \"non text chunk sorted\" list is corrupted)");
    return merge_lists(fw, rv, by_right_chunk_then_key{key},
                       R"(MergeSort_forward_reverse() : \"text chunk sorted\" list is corrupted)");
}

void merge_sort_ma_lists(ma_list chunk, ma_list& result, const input::file_pair& files) {
    if (!chunk.head)
        return;
    if (!result.head) {
        result = chunk;
        return;
    }
    const bound_key key{criterion_key(gp().gp_sort_key), &files};
    switch (gp().gp_sort_group) {
    case 0:
        result = merge_lists(chunk, result, by_key{key},
                             R"(MergeSort_MALists() : \"non chunk sorted\" list is corrupted)");
        return;
    case 2:
    case 5:
        result = merge_lists(chunk, result, by_right_chunk_then_key{key},
                             R"(MergeSort_MALists() : \"text chunk sorted\" list is corrupted)");
        return;
    default:
        insert_chunk_block(chunk, result);
        return;
    }
}

/* The merges of groups 0, 2 and 5 without a pass over the result per chunk. Cut a list into blocks: a block
 * opens at an element that comes strictly after every earlier element of its list in the merge order and
 * holds the elements up to the next such one. In a merge of two lists (neither need be sorted: group 5 orders
 * a chunk's second-file runs by their best key) a block moves whole: once its first element h is taken, every
 * later element x of the block comes no later than h, and h no later than the other list's head, so x is
 * taken next (for the list that wins ties; for the other one the same with "strictly"). The merge is then the
 * stable merge of the two block sequences by the place of their first elements, which come strictly later
 * block after block. So the result is always its blocks in order of place, ties in the order of the chunks
 * they came from, and a new chunk's block goes right after the last block of the result whose place does not
 * come after its own, or in front when every one does: `last_of_block` finds it. Blocks of equal place in the
 * result form one block of the result's own cut, so the index holds one entry per place. A chunk list whose
 * chain breaks before its last element, or a result whose chain does, goes the way above, which reports it,
 * and the index is built again from the result at the next merge. */
namespace {

bool well_formed(const ma_list& l) {
    for (const ma_record* a = l.head; a != l.last; a = a->next)
        if (!a->next)
            return false;
    return true;
}

} // namespace

void merge_sort_ma_lists(ma_list chunk, ma_list& result, const input::file_pair& files, merge_index& index) {
    const int64_t g = gp().gp_sort_group;
    if (!chunk.head)
        return; // nothing changes, and the index stays that of the result
    if ((g != 0 && g != 2 && g != 5) || !result.head || !well_formed(chunk) ||
        (!index.built && !well_formed(result))) {
        merge_sort_ma_lists(chunk, result, files);
        index.built = false;
        return;
    }
    const bound_key key{criterion_key(gp().gp_sort_key), &files};
    const auto place_of = [&](const ma_record& a) {
        return merge_index::place{g == 0 ? 0 : a.right_chunk, key(a)};
    };
    auto& blocks = index.last_of_block;
    if (!index.built) {
        blocks.clear();
        merge_index::place open = place_of(*result.head);
        for (ma_record* a = result.head; a != result.last; a = a->next) {
            const merge_index::place next = place_of(*a->next);
            if (open < next) {
                blocks.emplace_hint(blocks.end(), open, a);
                open = next;
            }
        }
        blocks.emplace_hint(blocks.end(), open, result.last);
        result.last->next = nullptr; // as every merge leaves it
        index.built = true;
    }
    ma_record* first = chunk.head;
    merge_index::place open = place_of(*first);
    for (;;) {
        ma_record* last = first;
        merge_index::place next{};
        while (last != chunk.last && !(open < (next = place_of(*last->next))))
            last = last->next;
        ma_record* const following = last == chunk.last ? nullptr : last->next;
        const auto after = blocks.upper_bound(open); // the first block that comes strictly after this one
        if (after == blocks.begin()) {
            last->next = result.head;
            result.head = first;
            blocks.emplace_hint(after, open, last);
        } else {
            const auto at = std::prev(after);
            ma_record* before = at->second;
            if (before == result.last) {
                last->next = nullptr;
                result.last = last;
            } else {
                last->next = before->next;
            }
            before->next = first;
            if (at->first < open)
                blocks.emplace_hint(after, open, last);
            else
                at->second = last;
        }
        if (!following)
            return;
        first = following;
        open = next;
    }
}

} // namespace tarvik::output
