// Seed key index throughput: a 10 Mb random chunk indexed with the two default seeds; the window keys of the
// same chunk as the table lookups compute them, and as the scans' key walk does with each kernel set.
#include "driver/driver.h"
#include "search/kernels.h"
#include "search/search.h"
#include "seed/seed.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

constexpr size_t chunk_letters = 10'000'000;

const std::vector<uint8_t>& chunk() {
    static const std::vector<uint8_t> letters = [] {
        testkit::rng r(2024);
        std::vector<uint8_t> v(chunk_letters);
        for (auto& l : v)
            l = static_cast<uint8_t>(r.below(4)); // letter indexes of A, C, G, T
        return v;
    }();
    return letters;
}

// Both default seeds, with the key index's tables reused from one chunk to the next as in a run; the
// 64-bit index, the 32-bit one the scans use for chunks of fewer than 2^29 letters and the 3-byte one they
// use for chunks of at most 2^24 - 2 letters.
template <int Width> void BM_CreateKeyList_default_seeds(benchmark::State& state) {
    const auto& seq = chunk();
    auto f = std::make_unique<tarvik::seed::key_index>();
    tarvik::seed::alloc_init_feature(*f);
    int64_t positions = 0;
    for (auto _ : state) {
        for (int64_t s = 0; s < tarvik::gp().gv_motif_count; ++s) {
            int64_t size_bytes = 0;
            const auto n = static_cast<int64_t>(seq.size());
            if constexpr (Width == 3) {
                auto list = tarvik::seed::create_key_list24(
                    seq.data(), n, tarvik::seed::key_seed_of(tarvik::gp(), s), size_bytes, *f);
                benchmark::DoNotOptimize(list.data());
            } else if constexpr (Width == 4) {
                auto list = tarvik::seed::create_key_list32(
                    seq.data(), n, tarvik::seed::key_seed_of(tarvik::gp(), s), size_bytes, *f);
                benchmark::DoNotOptimize(list.data());
            } else {
                auto list = tarvik::seed::create_key_list(
                    seq.data(), n, tarvik::seed::key_seed_of(tarvik::gp(), s), size_bytes, *f);
                benchmark::DoNotOptimize(list.data());
            }
            positions += size_bytes / 8 - 1;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * seq.size()));
    state.counters["positions/s"] =
        benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateKeyList_default_seeds<8>)
    ->Name("BM_CreateKeyList_default_seeds")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateKeyList_default_seeds<4>)
    ->Name("BM_CreateKeyList32_default_seeds")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateKeyList_default_seeds<3>)
    ->Name("BM_CreateKeyList24_default_seeds")
    ->Unit(benchmark::kMillisecond);

// The key of every window alone, for both default seeds.
void BM_window_key_default_seeds(benchmark::State& state) {
    const auto& seq = chunk();
    const auto& p = tarvik::gp();
    std::vector<tarvik::seed::compiled_seed> seeds;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        seeds.push_back(tarvik::seed::compile_seed(p.gp_motif[s]));
    const int64_t* mask = tarvik::input::letter_mask();
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& cs : seeds)
            for (size_t j = 0; j + cs.span <= seq.size(); ++j) {
                int64_t key;
                if (tarvik::seed::window_key(cs, seq.data() + j, mask, key))
                    sum += key;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * seq.size()));
}
BENCHMARK(BM_window_key_default_seeds)->Unit(benchmark::kMillisecond);

// The keys of every window for both default seeds as the key walk computes them: the kernel set's window
// keys, key_batch windows a call, into the walk's ring. Reports nanoseconds a window (both seeds' keys).
void BM_walk_window_keys(benchmark::State& state) {
    namespace search = tarvik::search;
    const auto set = static_cast<search::kernel_set>(state.range(0));
    const search::kernel_set before = search::current_kernel_set();
    if (!search::use_kernel_set(set)) {
        state.SkipWithError("this processor cannot run these kernels");
        return;
    }
    const auto& seq = chunk();
    const auto& p = tarvik::gp();
    std::vector<tarvik::seed::compiled_seed> seeds;
    for (int64_t s = 0; s < p.gv_motif_count; ++s)
        seeds.push_back(tarvik::seed::compile_seed(p.gp_motif[s]));
    const search::rolling_seeds rs = search::rolling_seeds_of(seeds);
    std::vector<int64_t> ring(seeds.size() * search::ring_size);
    const auto n = static_cast<int64_t>(seq.size());
    for (auto _ : state) {
        search::rolling_words words;
        search::kernels().window_keys(rs, words, seq.data(), n, 0, rs.span_max - 1, ring.data());
        for (int64_t q = 0; q < n; q += search::key_batch) {
            search::kernels().window_keys(rs, words, seq.data(), n, q + rs.span_max - 1, search::key_batch,
                                          ring.data());
            benchmark::DoNotOptimize(ring.data());
        }
    }
    state.SetLabel(search::kernel_set_name(set));
    state.counters["ns/window"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    search::use_kernel_set(before);
}
BENCHMARK(BM_walk_window_keys)
    ->Arg(static_cast<int>(tarvik::search::kernel_set::portable))
    ->Arg(static_cast<int>(tarvik::search::kernel_set::avx2))
    ->Arg(static_cast<int>(tarvik::search::kernel_set::avx512))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
