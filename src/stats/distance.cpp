// Seed-hit distance models: rho, a quantile of the waiting time for a run of k matches, and delta, a
// quantile of the drift of a symmetric random walk of indels over rho steps; the diagonal shift order.
#include "common/messages.h"
#include "stats/stats.h"

#include <algorithm>
#include <exception>
#include <string>

namespace tarvik::stats {

namespace {

// Largest rho accepted. Beyond it the seed-hit distance is no longer a useful bound, and the random walk
// below (three arrays of 2 rho + 1 doubles and about rho log rho convolution work) grows out of proportion.
constexpr int64_t max_rho = int64_t{1} << 20;

[[noreturn]] void rho_too_large() {
    common::error(
        "the distance between seed hits (rho) would exceed " + std::to_string(max_rho) +
        " positions: use a lower mutation rate (-m), a higher tolerance (-a) or a lighter first seed (-p)");
}

std::vector<double> allocate_walk(size_t n, const char* name) {
    try {
        return std::vector<double>(n, 0.0);
    } catch (const std::exception&) {
        common::allocation_failed(name, "randomwalk_probability_of_pos3");
    }
}

// A distribution over positions -n .. n held at indexes 0 .. 2n (position 0 at index n); entries outside
// [lo, hi] are 0.
struct walk {
    std::vector<double> v;
    int64_t lo = 0, hi = -1;
};

// c = a (*) b restricted to indexes 0 .. 2n. Only the nonzero ranges of a and b are visited; every output
// entry still receives its terms in increasing order of the index of a, so the result is bit for bit the
// full convolution (the skipped terms are exact zeros).
void convolve(const walk& a, const walk& b, walk& c, int64_t n) {
    std::fill(c.v.begin() + std::max<int64_t>(c.lo, 0), c.v.begin() + std::max(c.hi + 1, c.lo), 0.0);
    const int64_t size = 2 * n + 1;
    const int64_t clo = std::max<int64_t>(a.lo + b.lo - n, 0);
    const int64_t chi = std::min<int64_t>(a.hi + b.hi - n, size - 1);
    double* const out = c.v.data();
    const double* const bv = b.v.data();
    for (int64_t i = a.lo; i <= a.hi; ++i) {
        const double ai = a.v[i];
        // Output index i + j - n, kept inside [clo, chi].
        const int64_t jlo = std::max(b.lo, clo - i + n);
        const int64_t jhi = std::min(b.hi, chi - i + n);
        const int64_t shift = i - n;
        for (int64_t j = jlo; j <= jhi; ++j)
            out[j + shift] += ai * bv[j];
    }
    int64_t lo = clo, hi = chi;
    while (lo <= hi && out[lo] == 0.0)
        ++lo;
    while (hi >= lo && out[hi] == 0.0)
        --hi;
    c.lo = lo;
    c.hi = hi;
}

} // namespace

double power_int(uint64_t k, double x) {
    double result = 1.0;
    while (k != 0) {
        if (k & 1)
            result *= x;
        k >>= 1;
        x *= x;
    }
    return result;
}

/* P(T = t) for T the index at which the first run of k successes ends (success probability p):
 *   t < k: 0;  t = k: p^k;  t > k: (1 - p) p^k (1 - P(T <= t - k - 1)).
 * The ring holds the last k + 1 values. Returns one more than the first t with P(T <= t) >= 1 - alpha.
 * The result is exact up to max_rho; past it the run ends with an error instead of looping for ~1/p^k
 * steps. */
int64_t waiting_time_distrib_2(int64_t k, double p, double alpha) {
    if (k < 0)
        k = 0;
    const double target = 1.0 - alpha;
    if (target <= 0)
        return 0;
    if (k + 1 > max_rho) // the earliest possible end is t = k + 1
        rho_too_large();
    const double c = power_int(static_cast<uint64_t>(k), p);
    std::vector<double> ring;
    try {
        ring.assign(static_cast<size_t>(k + 1), 0.0);
    } catch (const std::exception&) {
        common::allocation_failed("last_k_prob", "waiting_time_distrib_2");
    }
    const double q = (1.0 - p) * c;
    double total = 0, sum = 0;
    int64_t t = 0, slot = 0;
    while (total < target) {
        if (t >= max_rho)
            rho_too_large();
        double d;
        if (t < k) {
            d = 0;
        } else if (t == k) {
            d = c;
        } else {
            sum += ring[slot];
            d = q * (1.0 - sum);
        }
        ring[slot] = d;
        if (++slot == k + 1)
            slot = 0;
        ++t;
        total += d;
    }
    return t;
}

std::vector<double> randomwalk_probability_of_pos3(int64_t n, double x) {
    if (n < 0)
        n = 0;
    const size_t size = static_cast<size_t>(std::max<int64_t>(2 * n + 1, 3));
    walk u, f, t;
    u.v = allocate_walk(size, "u");
    f.v = allocate_walk(size, "f");
    t.v = allocate_walk(size, "t");
    f.v[n] = 1.0;
    f.lo = f.hi = n;
    if (n == 0)
        return std::move(f.v);
    u.v[n - 1] = x / 2;
    u.v[n] = 1 - x;
    u.v[n + 1] = x / 2;
    u.lo = n - 1;
    u.hi = n + 1;
    for (uint64_t bits = static_cast<uint64_t>(n);;) {
        if (bits & 1) {
            convolve(f, u, t, n);
            std::swap(f, t);
        }
        bits >>= 1;
        if (bits == 0)
            break; // the square after the highest bit would not be used
        convolve(u, u, t, n);
        std::swap(u, t);
    }
    return std::move(f.v);
}

int64_t randomwalk_quantile(int64_t n, double x, double alpha) {
    const std::vector<double> a = randomwalk_probability_of_pos3(n, x);
    if (n < 0)
        n = 0;
    const double target = 1.0 - alpha;
    double s = a[n];
    int64_t j = 0;
    if (s < target && n > 0) {
        do {
            ++j;
            s = s + a[n - j] + a[n + j];
        } while (s < target && j != n);
    }
    return j;
}

std::vector<int64_t> initialise_deltashift(int64_t gv_delta) {
    std::vector<int64_t> shift;
    try {
        shift.reserve(static_cast<size_t>(2 * gv_delta + 2));
        // Entry j, counted from 1, is j * s / 2 with s = +1, -1, +1, ...: 0, -1, +1, -2, +2, ...
        for (int64_t j = 1; j <= 2 * gv_delta + 1; ++j)
            shift.push_back(j * (j % 2 == 1 ? 1 : -1) / 2);
    } catch (const std::exception&) {
        common::allocation_failed("gv_delta_shift", "\"initialise_deltashift\"");
    }
    return shift;
}

} // namespace tarvik::stats
