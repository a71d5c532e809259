// Seed key index throughput: a 10 Mb random chunk indexed with the two default seeds.
#include "driver/driver.h"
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

} // namespace

BENCHMARK_MAIN();
