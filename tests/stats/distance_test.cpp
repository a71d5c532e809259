// Seed-hit distance models: rho and delta from the first seed's weight and the rates, the exactness of
// the random-walk convolution, the bound on the waiting-time loop, the diagonal shift order.
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace {

using namespace tarvik::stats;

struct distance_case {
    const char* name;
    int64_t first_seed_bits;
    int mutation, indel, alpha; // percent
    int64_t rho, delta;
};

TEST(Distance, RhoAndDeltaTable) {
    const distance_case cases[] = {
        {"defaults", 18, 25, 8, 5, 135, 6},
        {"22-bit first seed", 22, 25, 8, 5, 256, 9},
        {"odd weight halved downward", 23, 25, 8, 5, 256, 9},
        {"1-bit seed", 1, 25, 8, 5, 1, 1},
        {"no mutation: the first run ends at k", 18, 0, 8, 5, 10, 2},
        {"no indel: the walk stays on the diagonal", 18, 25, 0, 5, 135, 0},
    };
    for (const distance_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t rho =
            waiting_time_distrib_2(c.first_seed_bits / 2, 1.0 - c.mutation / 100.0, c.alpha / 100.0);
        EXPECT_EQ(rho, c.rho);
        EXPECT_EQ(randomwalk_quantile(rho, c.indel / 100.0, c.alpha / 100.0), c.delta);
    }
}

// The waiting-time recurrence as a plain loop over a growing array, with no bound.
int64_t waiting_time_reference(int64_t k, double p, double alpha) {
    const double c = std::pow(p, static_cast<double>(k));
    std::vector<double> d;
    double total = 0, sum = 0;
    for (int64_t t = 0; total < 1 - alpha; ++t) {
        double x = 0;
        if (t == k)
            x = c;
        if (t > k) {
            sum += d[t - k - 1];
            x = (1 - p) * c * (1 - sum);
        }
        d.push_back(x);
        total += x;
    }
    return static_cast<int64_t>(d.size());
}

TEST(Distance, WaitingTimeMatchesUnboundedLoop) {
    const struct {
        int64_t k;
        double p;
    } cases[] = {{0, 0.5}, {1, 0.9}, {3, 0.3}, {9, 0.75}, {9, 0.45}, {9, 0.30}, {12, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " p " << c.p);
        EXPECT_EQ(waiting_time_distrib_2(c.k, c.p, 0.05), waiting_time_reference(c.k, c.p, 0.05));
    }
    EXPECT_EQ(waiting_time_distrib_2(9, 0.75, 1.0), 0); // 1 - alpha <= 0
}

TEST(Distance, WaitingTimeTooLargeIsAnError) {
    const std::string message = "* Error : \"the distance between seed hits (rho) would exceed 1048576 "
                                "positions: use a lower mutation "
                                "rate (-m), a higher tolerance (-a) or a lighter first seed (-p)\" \n";
    // -m 99 with the default first seed: about 10^18 steps without the bound.
    EXPECT_EXIT(waiting_time_distrib_2(9, 0.01, 0.05), testing::ExitedWithCode(1), testing::Eq(message));
    EXPECT_EXIT(waiting_time_distrib_2(int64_t{1} << 40, 1.0, 0.05), testing::ExitedWithCode(1),
                testing::Eq(message));

    // The run reports it before reading anything further and ends with status 1.
    testkit::temp_dir dir;
    const std::string fa = dir.write("a.fa", ">a\nACGTACGTACGTACGTACGTACGTTGCA\n");
    const auto r = testkit::run_tarvik({"-m", "99", fa});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
}

// The n-fold convolution of (x/2, 1 - x, x/2) by squaring, every convolution over the full index range.
std::vector<double> walk_reference(int64_t n, double x) {
    const int64_t size = 2 * n + 1;
    auto conv = [&](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> c(size, 0.0);
        for (int64_t k = 0; k < size; ++k)
            for (int64_t i = 0; i < size; ++i) {
                const int64_t j = k - i + n;
                if (j >= 0 && j < size)
                    c[k] += a[i] * b[j];
            }
        return c;
    };
    std::vector<double> f(size, 0.0), u(size, 0.0);
    f[n] = 1;
    u[n - 1] = x / 2;
    u[n] = 1 - x;
    u[n + 1] = x / 2;
    for (int64_t bits = n; bits; bits >>= 1) {
        if (bits & 1)
            f = conv(f, u);
        u = conv(u, u);
    }
    return f;
}

TEST(Distance, RandomWalkIsTheExactConvolution) {
    for (int64_t n : {1, 2, 3, 7, 64, 135, 300})
        for (double x : {0.0, 0.08, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " x " << x);
            const std::vector<double> got = randomwalk_probability_of_pos3(n, x);
            const std::vector<double> want = walk_reference(n, x);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << "index " << i; // bit for bit
        }
}

TEST(Distance, RandomWalkLongTailsUnderflow) {
    // A long walk: the far tails are exact zeros, the distribution still sums to one.
    const int64_t n = 20000;
    const std::vector<double> a = randomwalk_probability_of_pos3(n, 0.08);
    ASSERT_EQ(a.size(), static_cast<size_t>(2 * n + 1));
    double total = 0;
    for (double v : a)
        total += v;
    EXPECT_NEAR(total, 1.0, 1e-9);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[2 * n], 0.0);
    EXPECT_GT(a[n], 0.0);
    EXPECT_NEAR(a[n + 5], a[n - 5], 1e-15);
}

TEST(Distance, PowerInt) {
    EXPECT_EQ(power_int(0, 0.3), 1.0);
    EXPECT_EQ(power_int(1, 0.3), 0.3);
    EXPECT_EQ(power_int(10, 2.0), 1024.0);
    EXPECT_DOUBLE_EQ(power_int(9, 0.75), std::pow(0.75, 9));
}

TEST(Distance, DeltaShiftOrder) {
    EXPECT_EQ(initialise_deltashift(0), (std::vector<int64_t>{0}));
    EXPECT_EQ(initialise_deltashift(3), (std::vector<int64_t>{0, -1, 1, -2, 2, -3, 3}));
    EXPECT_EQ(initialise_deltashift(6).size(), 13u);
}

} // namespace
