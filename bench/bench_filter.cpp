// Time of the filtering pass (gapped statistics, entropy and mutual information of every alignment) per
// megabase of aligned sequence, on hand-built alignments over generated related sequences.
#include "align/align.h"
#include "driver/driver.h"
#include "input/input.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"
#include "stats/stats.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarvik;

// Letter indexes of A, C, G, T are 0..3.
uint8_t random_letter(testkit::rng& r) {
    return static_cast<uint8_t>(r.below(4));
}

// Copy of `a` with substitutions at rate `sub` and indels (length 1..4) at rate `indel`.
std::vector<uint8_t> mutated(testkit::rng& r, const std::vector<uint8_t>& a, double sub, double indel) {
    std::vector<uint8_t> o;
    for (size_t i = 0; i < a.size(); ++i) {
        if (r.unit() < indel) {
            const size_t len = 1 + r.below(4);
            if (r.below(2)) {
                for (size_t k = 0; k < len; ++k)
                    o.push_back(random_letter(r));
            } else {
                i += len - 1;
                continue;
            }
        }
        o.push_back(r.unit() < sub ? static_cast<uint8_t>((a[i] + 1 + r.below(3)) % 4) : a[i]);
    }
    return o;
}

// A list of MAs over one left and one right sequence: each MA has a begin side, tuples of 12 to 40 pairs
// separated by regions of 0 to 40 letters related at 25% substitutions and 8% indels, and an end side.
struct workload {
    std::vector<uint8_t> left, right;
    std::unique_ptr<search::hits> f = std::make_unique<search::hits>();
    align::trinucleotide_counts tri;
    int64_t helper_time = 0;
    stats::scoring scores = stats::make_scoring(gp(), gv());
    int64_t aligned_letters = 0; // left letters covered by the MAs

    explicit workload(int64_t total_letters) {
        testkit::rng r(12345);
        f->scores = &scores;
        const int64_t delta = gv().gv_delta;
        auto append_related = [&](size_t len, int64_t max_diff) {
            for (;;) {
                std::vector<uint8_t> a(len);
                for (auto& x : a)
                    x = random_letter(r);
                std::vector<uint8_t> b = mutated(r, a, 0.25, 0.08);
                const int64_t diff = static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size());
                if (max_diff >= 0 && (diff > max_diff || -diff > max_diff))
                    continue;
                left.insert(left.end(), a.begin(), a.end());
                right.insert(right.end(), b.begin(), b.end());
                return;
            }
        };
        while (aligned_letters < total_letters) {
            auto* ma = new search::ma_record;
            ma->left_begin = static_cast<int64_t>(left.size());
            ma->right_begin = static_cast<int64_t>(right.size());
            ma->score = 1000;
            ma->entropy = 6;
            append_related(4 + r.below(30), delta + 1);
            search::tuple* last = nullptr;
            const int tuples = 5 + static_cast<int>(r.below(40));
            for (int t = 0; t < tuples; ++t) {
                if (t > 0)
                    append_related(r.below(41), -1);
                std::vector<uint8_t> seg(12 + r.below(29));
                for (auto& x : seg)
                    x = random_letter(r);
                std::vector<uint8_t> seg2 = mutated(r, seg, 0.1, 0.0);
                const int64_t lb = static_cast<int64_t>(left.size()), rb = static_cast<int64_t>(right.size());
                const int64_t n = static_cast<int64_t>(seg.size());
                left.insert(left.end(), seg.begin(), seg.end());
                right.insert(right.end(), seg2.begin(), seg2.end());
                search::tuple* tp = search::create_tuple(*f, rb + n, rb - lb, n);
                (last ? last->next : ma->tuples) = tp;
                last = tp;
            }
            append_related(4 + r.below(30), delta + 1);
            ma->left_end = static_cast<int64_t>(left.size());
            ma->right_end = static_cast<int64_t>(right.size());
            aligned_letters += ma->left_end - ma->left_begin;
            (f->list_ma_head ? f->list_ma_tail->next : f->list_ma_head) = ma;
            f->list_ma_tail = ma;
            for (int k = 0; k < 20; ++k) {
                left.push_back(random_letter(r));
                right.push_back(random_letter(r));
            }
        }
    }
    ~workload() {
        for (search::ma_record* m = f->list_ma_head; m;) {
            search::ma_record* n = m->next;
            search::free_ma(*f, m);
            m = n;
        }
    }
};

void BM_filter_list_MA(benchmark::State& state) {
    auto& v = driver::gv_mutable();
    auto& p = driver::gp_mutable();
    stats::build_matrix_from_costs(p.gp_costs, v);
    v.gv_delta = 6;
    v.gv_tri_pair_freq.assign(4096, 1.0 / 4096);
    // Every MA passes both tests, so the list is the same on each run.
    p.gp_entropy = 0;
    workload w(state.range(0));
    const int64_t chunkstart[1] = {0};
    for (auto _ : state) {
        align::filter_list_ma(*w.f, w.tri, w.left.data(), w.right.data(), chunkstart, w.helper_time);
        benchmark::DoNotOptimize(w.f->list_ma_head);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w.aligned_letters);
    // Seconds per megabase of aligned (left) sequence.
    state.counters["s_per_Mb"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * w.aligned_letters / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_filter_list_MA)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
