// Composition statistics: the trinucleotide pair frequencies of the two files, the entropy of trinucleotide
// counts, and the rescaling of the A/C/G/T scores of the substitution matrix to the letter composition.
#include "stats/stats.h"

#include <cmath>
#include <cstdint>

namespace tarvik::stats {

namespace {

constexpr double ln2 = 0.6931471805599453;
constexpr double ln_one_sixteenth = -2.772588722239781;
constexpr int64_t letter_u = 7;    // upper-case U; T is 3
constexpr int64_t lower_case = 16; // offset of the lower-case letters

// Frequencies of 64 trinucleotide counts; a table without any count is taken as uniform (1/64 each), so the
// products below never vanish for lack of data and their logarithms stay finite.
std::array<double, 64> trinucleotide_frequencies(const std::array<int64_t, 64>& c) {
    double sum = 0.0;
    for (int64_t x : c)
        sum += static_cast<double>(x);
    std::array<double, 64> f;
    for (int k = 0; k < 64; ++k)
        f[k] = sum > 0.0 ? static_cast<double>(c[k]) / sum : 1.0 / 64.0;
    return f;
}

} // namespace

double trinucleotide_entropy(const int64_t counts[64]) {
    int64_t total = 0;
    for (int k = 0; k < 64; ++k)
        total += counts[k];
    if (total == 0)
        return 0.0;
    const double n = static_cast<double>(total);
    double h = 0.0;
    for (int k = 0; k < 64; ++k)
        if (counts[k] != 0) {
            const double f = static_cast<double>(counts[k]) / n;
            h -= f * std::log(f);
        }
    return h / ln2;
}

/* tri_pair_freq[64x + y] = c1[x] c2[y] / (S1 S2): trinucleotide x of the first file against y of the second
 * under independence. A file whose counts sum to 0 (no complete A/C/G/T triplet) counts as uniform. */
void compute_tri_pair_freq(const std::array<int64_t, 64>& first, const std::array<int64_t, 64>& second,
                           std::vector<double>& tri_pair_freq) {
    const std::array<double, 64> f1 = trinucleotide_frequencies(first);
    const std::array<double, 64> f2 = trinucleotide_frequencies(second);
    tri_pair_freq.assign(4096, 0.0);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y)
            tri_pair_freq[64 * x + y] = f1[x] * f2[y];
}

/* Each A/C/G/T pair (i, j) with expected frequency p = pair_freq[4i + j] + 0.01 gets c = ln p / ln(1/16),
 * which is 1 for p = 1/16 and grows as the pair gets rarer. A match score x becomes trunc(|c| x + 0.5), a
 * mismatch score trunc(|1/c| x - 0.5): frequent matches gain less, frequent mismatches cost more. The same
 * factors apply to the four case blocks; U (and u) then repeat T (and t) in rows and columns. */
bool adjust_matrix_to_composition(const std::array<double, 16>& pair_freq, matrix32& matrix) {
    double factor[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double c = std::log(pair_freq[4 * i + j] + 0.01) / ln_one_sixteenth;
            factor[i][j] = i == j ? std::fabs(c) : std::fabs(1.0 / c);
        }

    bool changed = false;
    for (int64_t ro : {int64_t{0}, lower_case})
        for (int64_t co : {int64_t{0}, lower_case}) {
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    int64_t& cell = matrix[ro + i][co + j];
                    const double scaled = factor[i][j] * static_cast<double>(cell);
                    const int64_t updated = static_cast<int64_t>(i == j ? scaled + 0.5 : scaled - 0.5);
                    if (updated != cell)
                        changed = true;
                    cell = updated;
                }
            for (int i = 0; i < 4; ++i)
                matrix[ro + i][co + letter_u] = matrix[ro + i][co + 3];
            for (int j = 0; j < 4; ++j)
                matrix[ro + letter_u][co + j] = matrix[ro + 3][co + j];
            matrix[ro + letter_u][co + letter_u] = matrix[ro + 3][co + 3];
        }
    return changed;
}

} // namespace tarvik::stats
