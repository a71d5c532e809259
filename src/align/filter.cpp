// The filtering pass of a strand's list: the score test, the gapped statistics of every MA that passes it,
// the entropy and mutual information of its aligned trinucleotides, and the low-complexity drop.
#include "align/align.h"
#include "align/engine.h"
#include "common/params.h"
#include "stats/stats.h"

#include <algorithm>
#include <cmath>

namespace tarvik::align {

namespace {
constexpr double ln2 = 0.6931471805599453;
}

/* Sum over the pair cells with a nonzero count, row by row, of f ln f / ln 2, where f is the cell's share
   of all pairs on the diagonal x = y and the background tri_pair_freq[64 x + y] elsewhere. A background of
   0 (letters the composition counts leave out) contributes 0, like a zero count. */
double trinucleotide_mutual_information(const record& f) {
    const seed::int_directtable& t = f.tri_count_pair;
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

int filter_ma(record& f, search::ma_record& ma, const uint8_t* left, const uint8_t* right) {
    if (ma.score <= f.min_score)
        return 1;
    // alignment_sg_stats_ma clears the MA's thirteen counters and the record's four tables first.
    alignment_sg_stats_ma(left, right, ma, f);
    const double e = std::min({stats::trinucleotide_entropy(f.tri_count_match.data()),
                               stats::trinucleotide_entropy(f.tri_count_left.data()),
                               stats::trinucleotide_entropy(f.tri_count_right.data())});
    if (static_cast<double>(ma.entropy) > e)
        ma.entropy = static_cast<float>(e);
    ma.mutual_information = static_cast<float>(trinucleotide_mutual_information(f));
    // The threshold is compared with the stored single-precision value.
    return gp().gp_entropy > static_cast<double>(ma.entropy) ? 1 : 0;
}

int filter_list_ma(record& f, const uint8_t* left, const uint8_t* second_data,
                   const int64_t* second_chunkstart) {
    search::ma_record* head = nullptr;
    search::ma_record* kept = nullptr; // last MA that stays
    for (search::ma_record* ma = f.list_ma_head; ma;) {
        search::ma_record* next = ma->next;
        const uint8_t* right = second_data + second_chunkstart[ma->right_chunk];
        if (filter_ma(f, *ma, left, right)) {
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
