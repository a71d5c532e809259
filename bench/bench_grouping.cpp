// Grouping throughput (alignments/s through regroup_strand with the default windows 64, 1024, 16384) on
// generated alignment lists spread over a 10 Mb second sequence. About a third of the alignments are the
// second halves of split similarities (same diagonal or a few letters off, 10 to 60 letters after the
// first half) and can be linked; the rest lie on unrelated diagonals.
#include "driver/driver.h"
#include "group/group.h"
#include "search/search.h"
#include "seed/seed.h"
#include "stats/scoring.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

constexpr int64_t second_size = 10 * 1000 * 1000;

// One alignment: a single tuple [left_begin, +size) x [right_begin, +size), score 5 per letter.
struct shape {
    int64_t left_begin, right_begin, size;
};

std::vector<shape> generate(int64_t count) {
    std::vector<shape> v;
    v.reserve(static_cast<size_t>(count));
    testkit::rng r(0x6A09E667F3BCC909ULL);
    auto pick = [&r](int64_t n) { return static_cast<int64_t>(r.below(static_cast<uint64_t>(n))); };
    const int64_t step = second_size / count;
    int64_t right = 0;
    while (static_cast<int64_t>(v.size()) < count) {
        const int64_t size = 80 + pick(320);
        const int64_t left = pick(second_size);
        v.push_back({left, right, size});
        if (r.below(3) == 0 && static_cast<int64_t>(v.size()) < count) {
            const int64_t gap = 10 + pick(50);
            const int64_t shift = pick(7) - 3;
            v.push_back({left + size + gap + shift, right + size + gap, 80 + pick(320)});
        }
        right += step + pick(step);
        if (right > second_size - 1000)
            right = pick(second_size / 2); // a second layer of hits over the same stretch
    }
    return v;
}

void build(tarvik::search::hits& f, const std::vector<shape>& shapes) {
    for (const shape& s : shapes) {
        auto* a = new tarvik::search::ma_record;
        a->tuples =
            tarvik::search::create_tuple(f, s.right_begin + s.size, s.right_begin - s.left_begin, s.size);
        a->left_begin = s.left_begin;
        a->right_begin = s.right_begin;
        a->left_end = s.left_begin + s.size;
        a->right_end = s.right_begin + s.size;
        a->score = 5 * s.size;
        if (f.list_ma_tail == nullptr)
            f.list_ma_head = a;
        else
            f.list_ma_tail->next = a;
        f.list_ma_tail = a;
    }
}

void release(tarvik::search::hits& f) {
    for (tarvik::search::ma_record* a = f.list_ma_head; a != nullptr;) {
        tarvik::search::ma_record* nx = a->next;
        tarvik::search::free_ma(f, a);
        a = nx;
    }
    f.list_ma_head = f.list_ma_tail = nullptr;
}

void BM_regroup_strand(benchmark::State& state) {
    auto& v = tarvik::driver::gv_mutable();
    v.gv_max_cost = 5;
    v.gv_delta = 6;
    tarvik::input::dnafile second;
    second.size = second_size;
    const std::vector<shape> shapes = generate(state.range(0));
    tarvik::search::hits f;
    tarvik::align::trinucleotide_counts tri;
    tarvik::group::state g;
    f.files = {&second, &second};
    const tarvik::stats::scoring scores = tarvik::stats::make_scoring(tarvik::gp(), tarvik::gv());
    f.scores = &scores;
    int64_t linked = 0;
    for (auto _ : state) {
        state.PauseTiming();
        release(f);
        build(f, shapes);
        const int64_t before = g.nb_align_linked;
        state.ResumeTiming();
        tarvik::group::regroup_strand(f, tri, g);
        benchmark::DoNotOptimize(f.list_ma_head);
        linked = g.nb_align_linked - before;
    }
    release(f);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["linked"] = static_cast<double>(linked);
}
BENCHMARK(BM_regroup_strand)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
