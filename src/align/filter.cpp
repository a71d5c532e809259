// The filtering pass of a strand's list: the score test, the gapped statistics of every MA that passes it,
// the entropy and mutual information of its aligned trinucleotides, and the low-complexity drop.
#include "align/align.h"
#include "align/engine.h"
#include "common/params.h"
#include "stats/stats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace tarvik::align {

namespace {
constexpr double ln2 = 0.6931471805599453;
}

/* Sum over the pair cells with a nonzero count, row by row, of f ln f / ln 2, where f is the cell's share
   of all pairs on the diagonal x = y and the background tri_pair_freq[64 x + y] elsewhere. A background of
   0 (letters the composition counts leave out) contributes 0, like a zero count. */
double trinucleotide_mutual_information(const trinucleotide_counts& tri) {
    const seed::int_directtable& t = tri.pair;
    if (t.rows() != 64 || t.cols() != 64)
        return 0;
    int64_t total = 0;
    for (int64_t x = 0; x < 64; ++x)
        for (int64_t y = 0; y < 64; ++y)
            total += t[x][y];
    if (total == 0)
        return 0;
    const std::vector<double>& background = gv().gv_tri_pair_freq;
    const bool have_background = background.size() >= 4096;
    double sum = 0;
    for (int64_t x = 0; x < 64; ++x) {
        for (int64_t y = 0; y < 64; ++y) {
            if (t[x][y] == 0)
                continue;
            const double p = x == y ? static_cast<double>(t[x][y]) / static_cast<double>(total)
                                    : (have_background ? background[static_cast<size_t>(64 * x + y)] : 0.0);
            if (p > 0)
                sum += p * std::log(p);
        }
    }
    return sum / ln2;
}

int filter_ma(const search::hits& f, trinucleotide_counts& tri, search::ma_record& ma, const uint8_t* left,
              const uint8_t* right) {
    if (ma.score <= f.min_score)
        return 1;
    // alignment_sg_stats_ma clears the MA's thirteen counters and the four tables of counts first.
    alignment_sg_stats_ma(*f.scores, left, right, ma, tri);
    const double e = std::min({stats::trinucleotide_entropy(tri.match.data()),
                               stats::trinucleotide_entropy(tri.left.data()),
                               stats::trinucleotide_entropy(tri.right.data())});
    if (static_cast<double>(ma.entropy) > e)
        ma.entropy = static_cast<float>(e);
    ma.mutual_information = static_cast<float>(trinucleotide_mutual_information(tri));
    // The threshold is compared with the stored single-precision value.
    return gp().gp_entropy > static_cast<double>(ma.entropy) ? 1 : 0;
}

namespace {

// MAs a thread takes at a time in the parallel filter.
constexpr size_t filter_grain = 16;

/* The filter of many MAs on the strand's helpers. Each MA's test reads only the MA, the letters, the
 * scoring, the run parameters and min_score, and writes only the MA and the thread's own counts
 * (alignment_sg_stats_ma clears them first), so the MAs may be tested in any order and on
 * any thread: the list is then pruned in its order, as the filter in one pass does. */
struct parallel_filter {
    const search::hits* f = nullptr;
    const uint8_t* left = nullptr;
    const uint8_t* second_data = nullptr;
    const int64_t* second_chunkstart = nullptr;
    std::vector<search::ma_record*> mas;
    std::vector<char> drop;
    std::atomic<size_t> next{0};

    static void task(void* context, int64_t) {
        auto& pf = *static_cast<parallel_filter*>(context);
        trinucleotide_counts scratch;
        const size_t n = pf.mas.size();
        for (size_t from; (from = pf.next.fetch_add(filter_grain, std::memory_order_relaxed)) < n;) {
            for (size_t i = from; i < std::min(n, from + filter_grain); ++i) {
                search::ma_record& ma = *pf.mas[i];
                const uint8_t* right = pf.second_data + pf.second_chunkstart[ma.right_chunk];
                pf.drop[i] = static_cast<char>(filter_ma(*pf.f, scratch, ma, pf.left, right));
            }
        }
    }
};

} // namespace

int filter_list_ma(search::hits& f, trinucleotide_counts& tri, const uint8_t* left,
                   const uint8_t* second_data, const int64_t* second_chunkstart, int64_t& helper_time) {
    parallel_filter pf;
    if (const int workers = search::helper_workers(f); workers > 1) {
        for (search::ma_record* ma = f.list_ma_head; ma; ma = ma->next)
            pf.mas.push_back(ma);
        if (pf.mas.size() >= 4 * filter_grain) {
            pf.f = &f;
            pf.left = left;
            pf.second_data = second_data;
            pf.second_chunkstart = second_chunkstart;
            pf.drop.assign(pf.mas.size(), 0);
            search::run_on_helpers(f, workers, &parallel_filter::task, &pf, helper_time);
        } else {
            pf.mas.clear();
        }
    }
    search::ma_record* head = nullptr;
    search::ma_record* kept = nullptr; // last MA that stays
    size_t i = 0;
    for (search::ma_record* ma = f.list_ma_head; ma; ++i) {
        search::ma_record* next = ma->next;
        const uint8_t* right = second_data + second_chunkstart[ma->right_chunk];
        if (pf.mas.empty() ? filter_ma(f, tri, *ma, left, right) != 0 : pf.drop[i] != 0) {
            search::free_ma(f, ma);
        } else {
            if (kept)
                kept->next = ma;
            else
                head = ma;
            kept = ma;
        }
        ma = next;
    }
    if (kept)
        kept->next = nullptr;
    f.list_ma_head = head;
    f.list_ma_tail = kept;
    return 0;
}

} // namespace tarvik::align
