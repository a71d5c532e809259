// Time and size of the dot plot's SVG text and page per alignment, on hand-built lists over two 5 Mb files of
// 20 records: short chance-like alignments spread at random (pixel marks, the largest file) and long ones, of
// the three weights.
#include "input/input.h"
#include "output/output.h"
#include "search/search.h"
#include "testkit/testkit.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using namespace tarvik;

input::dnafile records_file(uint64_t seed) {
    input::dnafile f;
    testkit::rng r(seed);
    for (int k = 0; k < 20; ++k) {
        const int64_t size = 150000 + static_cast<int64_t>(r.below(200000));
        f.chunkname.push_back("record_" + std::to_string(k));
        f.chunkword.push_back("record" + std::to_string(k));
        f.chunkstart.push_back(f.size);
        f.chunksize.push_back(size);
        f.size += size;
    }
    f.nbchunks = 20;
    f.filename = "generated.fa";
    return f;
}

// `count` alignments of `length` letters at random places and strands, of bit scores from 40 to 440.
std::vector<output::plot_alignment> alignments(const input::dnafile& a, const input::dnafile& b,
                                               int64_t count, int64_t length) {
    testkit::rng r(7);
    std::vector<output::plot_alignment> list;
    for (int64_t k = 0; k < count; ++k) {
        output::plot_alignment m;
        m.first_record = static_cast<int64_t>(r.below(static_cast<uint64_t>(a.nbchunks)));
        m.second_record = static_cast<int64_t>(r.below(static_cast<uint64_t>(b.nbchunks)));
        const int64_t n1 = a.chunksize[m.first_record], n2 = b.chunksize[m.second_record];
        m.first_begin = static_cast<int64_t>(r.below(static_cast<uint64_t>(n1 - length)));
        m.second_begin = static_cast<int64_t>(r.below(static_cast<uint64_t>(n2 - length)));
        m.first_end = m.first_begin + length;
        m.second_end = m.second_begin + length;
        m.reverse = r.below(2) == 1;
        m.bits = 40 + static_cast<double>(r.below(400));
        m.score = static_cast<int64_t>(m.bits * 4);
        m.evalue = 1e-5;
        m.identity = 90;
        list.push_back(m);
    }
    return list;
}

template <std::string (*Write)(const std::vector<output::plot_alignment>&, const input::file_pair&, double)>
void BM_dotplot(benchmark::State& state) {
    const input::dnafile a = records_file(1), b = records_file(2);
    const std::vector<output::plot_alignment> list = alignments(a, b, state.range(0), state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = Write(list, input::file_pair{&a, &b}, 1e-3);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["bytes"] = static_cast<double>(bytes);
}
// Alignments of 50 letters (under one pixel: pixel marks) and of 20 kb (segments of about 3 pixels).
BENCHMARK(BM_dotplot<output::dotplot_svg>)
    ->Name("BM_dotplot_svg")
    ->Args({300000, 50})
    ->Args({300000, 20000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dotplot<output::dotplot_page>)
    ->Name("BM_dotplot_page")
    ->Args({300000, 50})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
