// Karlin-Altschul statistics of local ungapped alignment scores: lambda and K of the scoring system under the
// letter composition of the two files, e-values, bit scores and the score threshold of an e-value.
#include "common/messages.h"
#include "common/params.h"
#include "stats/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace tarvik::stats {

namespace {

constexpr char lambda_message[] =
    "Lambda value cannot be computed : a common reason is a strong AT/GC sequence bias, so please fix it "
    "with "
    "the \\'-L\\' option, or change the scoring system with the \\'-C\\' parameter";

constexpr double ln2 = 0.6931471805599453;

// F(lambda) = sum over the 16 pairs of p_ij * exp(lambda * s_ij); its positive root F = 1 is lambda.
double lambda_sum(const std::array<double, 16>& p, const matrix32& s, double lambda) {
    double f = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            f += p[4 * i + j] * std::exp(lambda * static_cast<double>(s[i][j]));
    return f;
}

} // namespace

/* Root of F(lambda) = 1 for lambda > 0: bracket by doubling from [0, 1], then bisect to 1e-9. F is convex
 * with F(0) = sum p <= 1 and F'(0) = expected score < 0, so the root exists exactly when some pair of
 * positive frequency scores positively; otherwise F stays below 1 and the doubling would never end. */
double compute_lambda(const std::array<double, 16>& pair_freq, const matrix32& matrix) {
    double expected = 0.0;
    bool positive_pair = false;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double p = pair_freq[4 * i + j];
            expected += p * static_cast<double>(matrix[i][j]);
            if (p > 0.0 && matrix[i][j] > 0)
                positive_pair = true;
        }
    if (expected >= 0.0 || !positive_pair)
        common::error(lambda_message);

    double lo = 0.0, hi = 1.0;
    if (lambda_sum(pair_freq, matrix, 1.0) < 1.0) {
        lo = 1.0;
        for (;;) {
            hi = 2.0 * lo;
            if (!std::isfinite(hi)) // F underflowed to 0 everywhere: no root representable
                common::error(lambda_message);
            if (lambda_sum(pair_freq, matrix, hi) < 1.0)
                lo = hi;
            else
                break;
        }
    }
    double mid = (lo + hi) * 0.5;
    while (hi - lo > 1e-9) {
        mid = (lo + hi) * 0.5;
        if (lambda_sum(pair_freq, matrix, mid) > 1.0)
            hi = mid;
        else
            lo = mid;
    }
    return mid;
}

/* K for integer scores of span 1 (Karlin-Altschul):
 *   T = sum_{k=1..19} (1/k) * [ sum_{S<0} e^(lambda S) P_k(S) + sum_{S>=0} P_k(S) ]
 *   H = sum p_ij s_ij e^(lambda s_ij)
 *   K = e^(-2T) / (lambda H) * lambda / (1 - e^(-lambda))
 * P_k is the distribution of the sum of k scores, held in an array where index x is the sum x - 20|m|. */
double compute_k(const std::array<double, 16>& pair_freq, double lambda, const matrix32& matrix) {
    int64_t hi_score = 0, lo_score = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            hi_score = std::max(hi_score, matrix[i][j]);
            lo_score = std::min(lo_score, matrix[i][j]);
        }
    // Scores bounded by 2^22 keep the products below in range; anything larger fails the length test anyway.
    const bool too_large = hi_score >= 4194305 || lo_score <= -4194305;
    const int64_t length = too_large ? 4194305 : 20 * (hi_score - lo_score) + 21;
    if (length >= 4194305)
        common::error("compute K is not possible, because the scores given (-C parameter) are too large");

    std::unique_ptr<double[]> pr(new (std::nothrow) double[length]());
    if (!pr)
        common::allocation_failed("pr", "computeK");
    std::unique_ptr<double[]> pr_new(new (std::nothrow) double[length]());
    if (!pr_new)
        common::allocation_failed("pr_new", "computeK");

    const int64_t zero = 20 * (-lo_score); // index of the sum 0
    double* old_p = pr.get();
    double* new_p = pr_new.get();
    old_p[zero] = 1.0;

    double T = 0.0;
    for (int64_t k = 1; k < 20; ++k) {
        // The sum of k - 1 scores lies in [(k-1) lo, (k-1) hi]; adding one score stays inside the array.
        const int64_t from = zero + (k - 1) * lo_score;
        const int64_t to = zero + (k - 1) * hi_score;
        for (int64_t x = from; x <= to; ++x) {
            const double q = old_p[x];
            if (q == 0.0)
                continue;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    new_p[x + matrix[i][j]] += pair_freq[4 * i + j] * q;
        }
        for (int64_t x = from; x <= to; ++x)
            old_p[x] = 0.0;

        double negative = 0.0;
        for (int64_t x = 0; x < zero; ++x) {
            const double factor = std::exp(lambda * static_cast<double>(x - zero));
            if (factor > 1e17)
                common::error("compute K,  exponent is too large");
            negative += factor * new_p[x];
        }
        double positive = 0.0;
        for (int64_t x = zero; x < length; ++x)
            positive += new_p[x];
        T += (negative + positive) / static_cast<double>(k);
        std::swap(old_p, new_p);
    }

    double H = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double s = static_cast<double>(matrix[i][j]);
            H += pair_freq[4 * i + j] * s * std::exp(lambda * s);
        }
    const double C = std::exp(-2.0 * T) / (lambda * H);
    return C * lambda / (1.0 - std::exp(-lambda));
}

double compute_evalue(int64_t m, int64_t n, int64_t score, double K, double lambda) {
    return K * static_cast<double>(m) * static_cast<double>(n) *
           std::exp(-lambda * static_cast<double>(score));
}

double compute_bit_score(int64_t score, double K, double lambda) {
    return (lambda * static_cast<double>(score) - std::log(K)) / ln2;
}

int64_t compute_minimal_score(int64_t m, int64_t n, double K, double lambda, double evalue) {
    const double kmn = K * static_cast<double>(m) * static_cast<double>(n);
    const double inv_lambda = 1.0 / lambda;
    return static_cast<int64_t>(std::floor((std::log(kmn) - std::log(evalue)) * inv_lambda));
}

/* letter_freq[0..3] from the first file's counts, [4..7] from the second's; pair_freq[4i + j] their products.
 * A file without any A, C, G or T has its counts set to 1 each, so it counts as uniform from here on. */
void compute_letter_and_pair_freq(input::dnafile& first, input::dnafile& second, common::run_values& v) {
    input::dnafile* files[2] = {&first, &second};
    for (int w = 0; w < 2; ++w) {
        std::array<int64_t, 4> counts = files[w]->nucleotide_count;
        int64_t sum = counts[0] + counts[1] + counts[2] + counts[3];
        if (sum == 0) {
            counts = {1, 1, 1, 1};
            sum = 4;
            files[w]->nucleotide_count = counts;
        }
        for (int i = 0; i < 4; ++i)
            v.gv_letter_freq[4 * w + i] = static_cast<double>(counts[i]) / static_cast<double>(sum);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            v.gv_pair_freq[4 * i + j] = v.gv_letter_freq[i] * v.gv_letter_freq[4 + j];
}

} // namespace tarvik::stats
