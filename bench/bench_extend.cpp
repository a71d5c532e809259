// The kernels chain assembly spends its time in, once per kernel set this processor runs: the bridge, the
// greedy extensions on both sides and the segment score, on the shapes of chance chains (unrelated letters,
// gaps up to rho, tuples up to delta diagonals apart) under the default settings and under -m 30 -X 40
// (rho 225, delta 8). Reports calls/s, and for the bridge its steps/s (a step is one row of the band; the
// shapes hold the shorter gap's length in steps, nearly all of which these bridges reach). A set the
// processor cannot run is named and skipped.
#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "stats/scoring.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarvik;

std::vector<uint8_t> random_letters(testkit::rng& r, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& l : v)
        l = static_cast<uint8_t>(r.below(4)); // letter indexes of A, C, G, T
    return v;
}

// One setting's inputs: letters, 4096 bridge shapes and the scoring.
struct shapes {
    const char* name;
    std::vector<uint8_t> left, right;
    struct shape {
        int64_t lstart, dl, rstart, dr, x;
    };
    std::vector<shape> bridges;
    int64_t steps = 0; // the shorter gap's length, summed over the shapes
    int64_t room = 0;  // the greedy extensions' rooms (rho + delta + 1)
    int64_t xdrop = 0;
    stats::scoring scores;

    shapes(const char* n, int64_t rho, int64_t delta, int64_t x) : name(n) {
        testkit::rng r(4242);
        left = random_letters(r, 1 << 20);
        right = random_letters(r, 1 << 20);
        const int64_t span = 1 << 20;
        for (int i = 0; i < 4096; ++i) {
            const int64_t dl = 1 + static_cast<int64_t>(r.below(static_cast<uint64_t>(rho)));
            const int64_t k = static_cast<int64_t>(r.below(static_cast<uint64_t>(2 * delta + 1))) - delta;
            const int64_t dr = std::max<int64_t>(1, dl - k);
            const int64_t ls = 300 + static_cast<int64_t>(r.below(static_cast<uint64_t>(span - 900)));
            const int64_t rs = 300 + static_cast<int64_t>(r.below(static_cast<uint64_t>(span - 900)));
            // The drop bound of a bridge is X plus the next tuple's score (12 to 40 letters of matches).
            bridges.push_back({ls, dl, rs, dr, x + 5 * (12 + static_cast<int64_t>(r.below(29)))});
            steps += std::min(dl, dr);
        }
        auto& p = driver::gp_mutable();
        auto& v = driver::gv_mutable();
        stats::build_matrix_from_costs(p.gp_costs, v);
        v.gv_rho = rho;
        v.gv_delta = delta;
        v.gv_rho_delta = rho + delta + 1;
        const int64_t saved_x = p.gp_xdrop;
        p.gp_xdrop = x;
        scores = stats::make_scoring(p, v);
        p.gp_xdrop = saved_x;
        room = rho + delta + 1;
        xdrop = x;
    }
};

const shapes& setting(int which) {
    static const shapes defaults("defaults", 135, 6, 25);
    static const shapes divergent("m30X40", 225, 8, 40);
    return which == 0 ? defaults : divergent;
}

void bm_bridge(benchmark::State& state, search::kernel_set set, int which) {
    const shapes& k = setting(which);
    search::use_kernel_set(set);
    auto f = std::make_unique<search::hits>();
    search::init_hits(*f);
    int64_t sum = 0;
    for (auto _ : state) {
        int64_t round = 0;
        for (const auto& q : k.bridges)
            round += search::bridge(k.scores, k.left.data(), q.lstart, q.dl, k.right.data(), q.rstart, q.dr,
                                    q.x, *f);
        benchmark::DoNotOptimize(round);
        sum += round;
    }
    state.counters["bridges/s"] = benchmark::Counter(static_cast<double>(k.bridges.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["steps/s"] =
        benchmark::Counter(static_cast<double>(k.steps), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

void bm_greedy(benchmark::State& state, search::kernel_set set, int which) {
    const shapes& k = setting(which);
    search::use_kernel_set(set);
    int64_t sum = 0;
    for (auto _ : state) {
        int64_t round = 0;
        for (const auto& q : k.bridges) {
            round += search::greedy_begin_extension(k.scores, k.left.data(), q.lstart, k.room, k.right.data(),
                                                    q.rstart, k.room, k.xdrop)
                         .gain;
            round += search::greedy_end_extension(k.scores, k.left.data(), q.lstart, k.room, k.right.data(),
                                                  q.rstart, k.room, k.xdrop)
                         .gain;
        }
        benchmark::DoNotOptimize(round);
        sum += round;
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(k.bridges.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

void bm_segment_score(benchmark::State& state, search::kernel_set set) {
    const shapes& k = setting(0);
    search::use_kernel_set(set);
    int64_t sum = 0;
    for (auto _ : state) {
        int64_t round = 0;
        for (const auto& q : k.bridges) {
            const search::tuple t{nullptr, q.rstart + 12 + q.dl % 29,
                                  static_cast<int32_t>(q.rstart - q.lstart),
                                  static_cast<int32_t>(12 + q.dl % 29)};
            round += search::segment_score(k.scores, k.left.data(), k.right.data(), t, 0);
        }
        benchmark::DoNotOptimize(round);
        sum += round;
    }
    state.counters["tuples/s"] = benchmark::Counter(static_cast<double>(k.bridges.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["checksum"] = static_cast<double>(sum) / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    for (search::kernel_set set : search::all_kernel_sets) {
        const std::string name = search::kernel_set_name(set);
        if (!search::kernel_set_supported(set)) {
            std::printf("the %s kernels: this processor cannot run them, not measured\n", name.c_str());
            continue;
        }
        for (int which : {0, 1}) {
            const std::string tag = name + "/" + (which == 0 ? "defaults" : "m30X40");
            benchmark::RegisterBenchmark(("BM_bridge/" + tag).c_str(), bm_bridge, set, which);
            benchmark::RegisterBenchmark(("BM_greedy_both_sides/" + tag).c_str(), bm_greedy, set, which);
        }
        benchmark::RegisterBenchmark(("BM_segment_score/" + name).c_str(), bm_segment_score, set);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
